#include "app/server/morvaadapter/cli/cli_adapter.hpp"

#include <algorithm>

#include "app/server/morvaadapter/cli/output_parsing.hpp"
#include "app/server/morvaadapter/models/controller_messages.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::morvaadapter::cli {

namespace {

using models::NodeMode;
using models::retCode;
using models::toInt;

// The tool's exit status for a package it cannot unpack: another run refuses it again.
constexpr int kUnpackFailedExit = 7;

bool isLocalAddress(std::string_view address) {
  return address.empty() || address == "localhost" || address == "127.0.0.1";
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

ClassifyResult stop(int code, std::optional<common::Error> err = std::nullopt) {
  return ClassifyResult{.retCode = code, .action = RetryAction::kStop, .err = std::move(err)};
}

ClassifyResult retry(int code, std::optional<common::Error> err = std::nullopt) {
  return ClassifyResult{.retCode = code, .action = RetryAction::kRetry, .err = std::move(err)};
}

// How the tool reports a controller answer past the limit it was given; the bytes follow.
constexpr std::string_view kAnswerOverLimit = "controller answer over the limit of ";

// The limit the tool names when it gave up on a controller's answer, or nothing.
std::optional<std::string_view> answerLimit(std::string_view output) {
  const size_t at = output.find(kAnswerOverLimit);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = output.substr(at + kAnswerOverLimit.size());
  const size_t digits = rest.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos) return std::nullopt;
  return rest.substr(0, digits);
}

}  // namespace

std::optional<common::Error> checkArgumentValue(std::string_view what, std::string_view value) {
  const bool hostile =
      value.find('"') != std::string_view::npos || value.find('\'') != std::string_view::npos ||
      value.find('\0') != std::string_view::npos || (!value.empty() && value.front() == '-');
  if (!hostile) return std::nullopt;
  return common::Error("invalid " + std::string(what) + " " + common::text::quote(value) +
                       ": quotes, NUL and a leading \"-\" are not allowed");
}

namespace {

// The tool's last non-blank output line, or its exit status when it printed nothing.
std::string toolReason(std::string_view output, int exitStatus) {
  std::string_view reason = common::text::trimSpace(output);
  if (size_t line = reason.find_last_of('\n'); line != std::string_view::npos)
    reason = common::text::trimSpace(reason.substr(line + 1));
  if (reason.empty()) return "exit status " + std::to_string(exitStatus);
  return std::string(reason);
}

// Why the tool could not reach the controller, as its transport logged it ("cannot connect: ...");
// the tool's last line when it logged none.
std::string transportReason(std::string_view output, int exitStatus) {
  constexpr std::string_view kKey = "\"error\": \"";
  for (size_t at = output.find(kKey); at != std::string_view::npos;
       at = output.find(kKey, at + 1)) {
    std::string_view rest = output.substr(at + kKey.size());
    std::string_view reason = rest.substr(0, rest.find('"'));
    // "GET <url>: cannot connect: ..." names the request first; the reason follows it.
    if (size_t colon = reason.find(": ");
        reason.starts_with("GET ") && colon != std::string_view::npos)
      reason = reason.substr(colon + 2);
    if (!reason.empty()) return std::string(reason);
  }
  return toolReason(output, exitStatus);
}

}  // namespace

bool isPermanentMORVAResponse(std::string_view output) {
  // The tool exits 63 for a plain 404 too, printing the controller's message (the standard
  // "resource at the URI ... was not found") or "HTTP 404" without one: a resource the controller
  // lacks stays missing, and the inventory reads such resources as optional.
  return models::classifyControllerMessage(output) != models::ControllerMessageKind::kOther ||
         contains(output, "HTTP 404") ||
         ValidateReturnCode("", output, models::NodeMode::kRemote) == RetCode::kResourceNotFound;
}

// ---------------------------------------------------------------------------------------------
// Profiles

const morvarestProfile& scriptProfile() {
  static const morvarestProfile profile{
      .name = "cli_script",
      .toolName = kScriptToolName,
      .binaryDir = [](const Runtime& runtime) { return ResolveToolPaths(runtime.installRoot); },
      .globalFlags =
          [](CLIAdapter& adapter, std::string_view operation) {
            return adapter.scriptGlobalFlags(operation);
          },
      .debugEscalateOnRetry = true,
      .attachCredentials =
          [](CLIAdapter& adapter, std::string_view operation, std::vector<std::string> args) {
            return adapter.appendCredentialsIfNeeded(operation, std::move(args));
          },
      .appendArgs = [](CLIAdapter&, std::string_view,
                       std::vector<std::string> args) { return args; },
      .connect = [](const Context& ctx,
                    CLIAdapter& adapter) { return adapter.connectNodeInternal(ctx); },
      .relogin = [](const Context& ctx,
                    CLIAdapter& adapter) { return adapter.morvaadapterCliLogin(ctx); },
      .classify =
          [](CLIAdapter& adapter, std::string_view operation, int exitStatus,
             std::string_view output, int attempt, int64_t maxAttempts, int64_t delayMs) {
            return adapter.scriptClassify(operation, exitStatus, output, attempt, maxAttempts,
                                          delayMs);
          },
      .postInit = [](const std::string&, const std::string&,
                     const std::shared_ptr<models::Logger>&) {},
  };
  return profile;
}

const morvarestProfile& morvarestProfileV2() {
  static const morvarestProfile profile{
      .name = "cli_morvarest",
      .toolName = kToolName,
      .binaryDir =
          [](const Runtime& runtime) { return ResolveMorvarestToolPath(runtime.installRoot); },
      .globalFlags = [](CLIAdapter&, std::string_view) { return std::vector<std::string>{}; },
      .debugEscalateOnRetry = false,
      .attachCredentials = [](CLIAdapter&, std::string_view,
                              std::vector<std::string> args) { return args; },
      .appendArgs =
          [](CLIAdapter& adapter, std::string_view operation, std::vector<std::string> args) {
            return adapter.morvarestAttachArguments(operation, std::move(args));
          },
      .connect = [](const Context& ctx,
                    CLIAdapter& adapter) { return adapter.morvarestConnect(ctx); },
      .relogin = [](const Context& ctx,
                    CLIAdapter& adapter) { return adapter.morvarestConnect(ctx); },
      .classify =
          [](CLIAdapter& adapter, std::string_view operation, int exitStatus,
             std::string_view output, int attempt, int64_t maxAttempts, int64_t delayMs) {
            return adapter.morvarestClassify(operation, exitStatus, output, attempt, maxAttempts,
                                             delayMs);
          },
      .postInit = ensureMorvarestLogBaseline,
  };
  return profile;
}

// ---------------------------------------------------------------------------------------------
// Construction

CLIAdapter::CLIAdapter(const morvarestProfile& profile, models::AdapterConfig config,
                       std::unique_ptr<CommandExecutor> executor, Runtime runtime)
    : profile_(profile), config_(std::move(config)), executor_(std::move(executor)),
      runtime_(std::move(runtime)) {
  if (!config_.Username.empty()) encodedUser_ = models::EncodeCredential(config_.Username);
  if (!config_.Password.empty()) encodedPass_ = models::EncodeCredential(config_.Password);
}

common::Result<std::unique_ptr<CLIAdapter>>
newAdapterForProfile(const morvarestProfile& profile, const std::string& toolDir,
                     const models::AdapterConfig& config, const Runtime& runtime) {
  std::string folder = toolDir;
  if (folder.empty()) {
    auto resolved = profile.binaryDir(runtime);
    if (!resolved) return std::move(resolved).error();
    folder = *resolved;
  }
  auto executor =
      NewExecutor(folder, config.CacheDir, config.Logger, profile.toolName, config.MaxOutputBytes);
  if (!executor) return std::move(executor).error();
  profile.postInit((*executor)->toolPath(), (*executor)->MorvaadapterCliDir, config.Logger);
  return std::make_unique<CLIAdapter>(profile, config, std::move(executor).value(), runtime);
}

bool CLIAdapter::isRemote() const { return !isLocalAddress(config_.MORVAIPAddress); }

// ---------------------------------------------------------------------------------------------
// Arguments

std::vector<std::string> CLIAdapter::scriptGlobalFlags(std::string_view operation) {
  std::vector<std::string> flags;
  if (operation != "detectmorva") {
    if (config_.LogLevel == "debug") flags.emplace_back("-d");
    flags.emplace_back("-v");
  }
  flags.emplace_back("--nologo");
  flags.push_back("--cache-dir=" + config_.CacheDir);
  if (!config_.LogDir.empty()) flags.push_back("--logdir=" + config_.LogDir);
  return flags;
}

std::vector<std::string> CLIAdapter::appendCredentialsIfNeeded(std::string_view operation,
                                                               std::vector<std::string> args) {
  const bool haveBoth = !encodedUser_.empty() && !encodedPass_.empty();
  bool attach = false;
  if (operation == "logout" || operation == "detectmorva") {
    attach = false;
  } else if (operation.starts_with("appaccount")) {
    bool exists = false;
    for (const auto& arg : args) exists = exists || contains(arg, "exists");
    attach = !exists && haveBoth;
  } else if (operation == "login") {
    attach = (config_.NoAppToken || !config_.MORVASupportsAppToken) && haveBoth;
  } else {
    attach = !config_.AppAccountExists && haveBoth;
  }
  if (attach) args.insert(args.end(), {"-u", encodedUser_, "-p", encodedPass_, "--enc"});
  return args;
}

std::optional<std::string> CLIAdapter::secretInput(const std::vector<std::string>& argv) const {
  if (std::find(argv.begin(), argv.end(), kCredentialsFdOption) == argv.end()) return std::nullopt;
  return credentialsInput(config_.Username, config_.Password);
}

std::vector<std::string> CLIAdapter::morvarestAttachArguments(std::string_view operation,
                                                              std::vector<std::string> args) {
  if (operation != "logout" && operation != "detectmorva") {
    bool hasUrl = false;
    for (const auto& arg : args) hasUrl = hasUrl || arg.starts_with("--url=");
    if (isRemote() && !hasUrl) args.push_back("--url=" + config_.MORVAIPAddress);
    // On a pipe, not argv: every local account can read a process's command line.
    if (!config_.Username.empty() && !config_.Password.empty()) {
      args.insert(args.end(), {std::string(kCredentialsFdOption),
                               std::to_string(common::process::kSecretInputFd)});
    }
  }
  if (!config_.CacheDir.empty()) args.push_back("--cache-dir=" + config_.CacheDir);
  return args;
}

// ---------------------------------------------------------------------------------------------
// The retry loop

CliOutcome CLIAdapter::runMorvaadapterCli(const Context& ctx, std::string_view operation,
                                          const std::vector<std::string>& args) {
  int64_t timeoutMs = config_.DefaultTimeoutMs;
  if (operation == "flashfwpkg")
    timeoutMs = config_.FlashFwpkgDefaultTimeoutMs + config_.MORVAUploadTimeout;
  if (operation == "uploadcomp") timeoutMs = config_.DefaultTimeoutMs + config_.MORVAUploadTimeout;
  int64_t delayMs = config_.RetryDelayMs;
  int64_t maxAttempts = config_.DefaultRetryCount;
  const std::vector<std::string> withCredentials =
      profile_.attachCredentials(*this, operation, args);

  CliOutcome last;
  std::optional<common::Error> remembered;
  int lastCode = 0;
  auto finish = [](CliOutcome outcome) {
    // A failure is never reported with the success code.
    if (outcome.err && outcome.code == 0) outcome.code = toInt(RetCode::kGeneralFailure);
    return outcome;
  };

  for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
    std::vector<std::string> attemptArgs = withCredentials;
    if (attempt == 2 && profile_.debugEscalateOnRetry && operation != "login") {
      attemptArgs.insert(attemptArgs.begin(), {"-d", "--nostdoutlog"});
      if (!config_.LogDir.empty()) attemptArgs.push_back("--logdir=" + config_.LogDir);
    }
    std::vector<std::string> argv = profile_.globalFlags(*this, operation);
    argv.emplace_back(operation);
    argv.insert(argv.end(), attemptArgs.begin(), attemptArgs.end());
    argv = profile_.appendArgs(*this, operation, std::move(argv));

    if (config_.Pacer) config_.Pacer->beforeRun();
    RunResult run;
    if (auto* byArgs = dynamic_cast<ArgumentCommandExecutor*>(executor_.get())) {
      run = byArgs->ExecuteArgs(ctx, argv, timeoutMs, secretInput(argv));
    } else {
      run = executor_->Execute(ctx, joinArgs(argv), timeoutMs);
    }
    last.output = run.output;
    if (run.error && run.error->is(models::ErrOutputTooLarge)) {
      // The same controller gives the same answer again.
      common::Error why = common::Error::wrap("controller " + config_.MORVAIPAddress, *run.error);
      if (log())
        log()->Error("morvaadapter output over the limit", {"operation", operation, "error", why});
      return finish(CliOutcome{{}, toInt(RetCode::kGeneralFailure), why, true});
    }
    if (run.error) {
      if (log())
        log()->Error("morvaadapter execution error",
                     {"operation", operation, "attempt", attempt, "error", *run.error});
      // A run that timed out or whose context ended is not tried again.
      if (run.error->is(models::ErrCommandTimedOut) || ctx.done())
        return finish(CliOutcome{run.output, 1, run.error});
      remembered = run.error;
      continue;
    }
    ClassifyResult classified = profile_.classify(*this, operation, run.exitStatus, run.output,
                                                  attempt, maxAttempts, delayMs);
    lastCode = classified.retCode;
    if (classified.action == RetryAction::kStop) {
      return finish(
          CliOutcome{run.output, classified.retCode, classified.err, classified.permanent});
    }
    if (classified.morvaUnavailableRetryCount != 0) {
      maxAttempts = classified.morvaUnavailableRetryCount;
    } else if (classified.maxRetries != 0) {
      maxAttempts = classified.maxRetries;
    }
    if (classified.err) remembered = classified.err;
    if (classified.action == RetryAction::kRetry) {
      if (attempt < maxAttempts) {
        if (log()) {
          log()->LogRetry(operation, attempt, static_cast<int>(maxAttempts),
                          classified.err ? classified.err->text()
                                         : "exitCode=" + std::to_string(run.exitStatus) +
                                               ", retCode=" + std::to_string(classified.retCode));
        }
        // On the context's clock (injected; tests' jumps ahead), ending early with its error.
        const std::chrono::milliseconds delay(delayMs);
        const common::Status waited =
            config_.Pacer ? config_.Pacer->rest(ctx, delay) : ctx.sleep(delay);
        if (!waited) return finish(CliOutcome{run.output, 1, waited.error()});
        delayMs = std::min(delayMs * 2, config_.UpdateServiceFailedMaxDelayMin * 60 * 1000);
        timeoutMs += config_.MORVAUploadTimeout;
      }
      continue;
    }
    // Log in again, then the next attempt at once.
    CliOutcome relogged = profile_.relogin(ctx, *this);
    if (relogged.err || relogged.code != 0) {
      common::Error cause =
          relogged.err ? *relogged.err : common::Error(models::Message(retCode(relogged.code)));
      return finish(CliOutcome{run.output, toInt(RetCode::kLoginFailed),
                               common::Error::wrap("re-login after session expiry failed", cause)});
    }
  }
  if (remembered) return finish(CliOutcome{last.output, 1, remembered});
  return finish(CliOutcome{last.output, lastCode,
                           common::Error("all " + std::to_string(maxAttempts) +
                                         " retries exhausted for " + std::string(operation))});
}

// ---------------------------------------------------------------------------------------------
// Classification

ClassifyResult CLIAdapter::morvarestClassify(std::string_view operation, int exitStatus,
                                             std::string_view output, int attempt,
                                             int64_t maxAttempts, int64_t delayMs) {
  if (exitStatus == 0) return stop(0);
  if (auto limit = answerLimit(output)) {
    // The same controller gives the same answer again.
    common::Error why("controller " + config_.MORVAIPAddress + ": answer over the limit of " +
                      std::string(*limit) + " bytes (MORVA_MAX_OUTPUT_MB)");
    if (log())
      log()->Error("controller answer over the limit", {"operation", operation, "error", why});
    ClassifyResult out = stop(toInt(RetCode::kGeneralFailure), std::move(why));
    out.permanent = true;
    return out;
  }
  return scriptClassify(operation, exitStatus, output, attempt, maxAttempts, delayMs);
}

ClassifyResult CLIAdapter::scriptClassify(std::string_view operation, int exitStatus,
                                          std::string_view output, int attempt, int64_t maxAttempts,
                                          int64_t /*delayMs*/) {
  lastMorvaadapterCliRetCode_ = exitStatus;
  if (operation == "login") {
    if (exitStatus == 0 || exitStatus == 146 || exitStatus == 151) return stop(exitStatus);
    if (exitStatus == 149 && output.find("certificate not trusted") != std::string_view::npos) {
      // Reachable, but its certificate's CA is not trusted here: trying again cannot help.
      if (log()) log()->Error("login failed: Morva certificate not trusted", {"attempt", attempt});
      std::string_view line = output.substr(output.find("Morva certificate not trusted"));
      line = line.substr(0, line.find('\n'));
      return stop(toInt(RetCode::kLoginFailed),
                  common::Error("Login failed. " + std::string(line)));
    }
    if (exitStatus == 149) {
      if (log()) {
        log()->Error(
            "login failed with GEN_BEFORE_LOGIN_ERROR (exit 149): Morva not reachable, check network connectivity or "
            "Morva state",
            {"attempt", attempt, "maxRetries", maxAttempts});
      }
      // Only a local controller is reached through the host-channel driver; a remote one failed
      // in its transport, which says why.
      ClassifyResult out = retry(
          toInt(RetCode::kLoginFailed),
          config_.Mode == models::NodeMode::kRemote
              ? common::Error("Morva not reachable: " + transportReason(output, exitStatus))
              : common::Error("Morva not reachable (GEN_BEFORE_LOGIN_ERROR): DRELL driver not "
                              "available or Morva unreachable"));
      if (maxAttempts < 10) out.maxRetries = 10;
      return out;
    }
    return checkLoginFailures(exitStatus, output);
  }
  if (operation == "detectmorva" || operation.starts_with("appaccount") ||
      operation == "flashfwpkg" || operation == "taskqueue") {
    return stop(exitStatus);
  }
  if (operation == "korblin" && (exitStatus == 0 || exitStatus == 73)) return stop(exitStatus);
  if ((operation == "getinventory" || operation == "securitystatus") && exitStatus == 0)
    return stop(0);
  switch (exitStatus) {
  case 30:
    if (log())
      log()->Warn("session expired, re-establishing login",
                  {"operation", operation, "attempt", attempt});
    return ClassifyResult{.retCode = 0, .action = RetryAction::kRelogin, .err = std::nullopt};
  case 31: {
    ClassifyResult out = retry(31);
    out.maxRetries = 6;
    return out;
  }
  case 63: {
    if (isPermanentMORVAResponse(output)) {
      if (log())
        log()->Error("Morva rejected request permanently, skipping retries",
                     {"operation", operation, "attempt", attempt});
      ClassifyResult out = stop(toInt(RetCode::kMorvaReset));
      out.permanent = true;
      return out;
    }
    ClassifyResult out = retry(toInt(RetCode::kMorvaReset));
    if (operation != "rawdelete")
      out.morvaUnavailableRetryCount = config_.MORVAUnavailableRetryCount;
    return out;
  }
  case 102:
  case 103: return retry(toInt(RetCode::kUpdateServiceFailure));
  default: break;
  }
  RetCode code = ValidateReturnCode(operation, output, config_.Mode);
  if (operation == "uploadcomp" && code != RetCode::kInternalServerError) {
    // No controller status: the tool's reason goes to the caller. Only a file the tool cannot
    // unpack (exit 7) is refused for good; anything else (e.g. the update service still busy
    // with an earlier component) is left to the caller's own retries.
    if (log())
      log()->Error("uploadcomp refused, skipping retries",
                   {"exitCode", exitStatus, "attempt", attempt});
    ClassifyResult out =
        stop(toInt(code), common::Error("uploadcomp: " + toolReason(output, exitStatus)));
    out.permanent = exitStatus == kUnpackFailedExit;
    return out;
  }
  return models::IsRetryable(code) ? retry(toInt(code)) : stop(toInt(code));
}

ClassifyResult CLIAdapter::checkLoginFailures(int exitStatus, std::string_view output) {
  auto failed = [&](std::string_view logMessage, std::string error, bool withKey = true) {
    if (log()) {
      if (withKey) {
        log()->Error(logMessage, {"exitCode", exitStatus});
      } else {
        log()->Error(logMessage);
      }
    }
    return stop(toInt(RetCode::kLoginFailed), common::Error(std::move(error)));
  };
  switch (exitStatus) {
  case 21: return failed("no clients active", "Login failed. No clients active");
  case 30: return failed("session expired during login", "Login failed. Session expired");
  case 31: return failed("login retries exhausted", "Login failed. Retries have been exhausted");
  case 32:
  case 64: return failed("invalid credentials", "Login failed. Invalid credentials");
  case 33:
    return failed("Morva server down or unreachable",
                  "Login failed. Server is down or unreachable");
  case 34:
    if (log()) log()->Error("DRELL driver missing");
    drellDriverPresent_ = false;
    return stop(toInt(RetCode::kDrellDriverMissing), common::Error("DRELL driver is missing"));
  case 35:
    if (log()) log()->Error("DRELL DLL missing");
    drellDriverPresent_ = false;
    return stop(toInt(RetCode::kDrellDLLMissing), common::Error("DRELL DLL is missing"));
  case 36: return failed("unexpected response from Morva", "Login failed. Unexpected response");
  case 38:
    return failed("failed to create Blobstore handle",
                  "Login failed. Failed to create Blobstore handle");
  case 44:
    return failed("no current session established", "Login failed. No current session established");
  case 75: {
    if (auto state = ExtractSecurityState(output)) {
      securityState_ = *state;
      highSecurity_ = true;
    }
    if (log())
      log()->Warn("high security state detected",
                  {"securityState", models::String(securityState_)});
    return stop(toInt(RetCode::kHighSecurity), common::Error("High security mode is enabled"));
  }
  case 131: return failed("unauthorized access", "Login failed. Unauthorized access");
  case 151:
    if (log()) log()->Warn("inactive app account token");
    return stop(151);
  case 153:
    return failed("app account reactivate error",
                  "Login failed. Morva credentials required for app account reactivation", false);
  case 255: return failed("general failure", "Login failed. General failure");
  default: return failed("login failed", "Login failed. Exit code: " + std::to_string(exitStatus));
  }
}

// ---------------------------------------------------------------------------------------------
// Connect, login, disconnect

std::optional<CliOutcome> CLIAdapter::fingerprintStep(const Context& ctx,
                                                      std::string_view connectName) {
  if (config_.CertificateFingerprint.empty() || config_.MORVAIPAddress.empty() || !isRemote())
    return std::nullopt;
  auto match =
      models::IsValidFingerprint(ctx, config_.MORVAIPAddress, config_.CertificateFingerprint);
  if (!match) {
    return CliOutcome{
        "", 1,
        common::Error::wrap("TLS verification error for " + config_.MORVAIPAddress, match.error())};
  }
  if (!*match) {
    return CliOutcome{
        "", toInt(RetCode::kFingerprintMismatch),
        common::Error("certificate fingerprint mismatch for Morva " + config_.MORVAIPAddress)};
  }
  if (log())
    log()->Info(std::string(connectName) + ": certificate fingerprint verified",
                {"ip", config_.MORVAIPAddress});
  return std::nullopt;
}

CliOutcome CLIAdapter::morvarestConnect(const Context& ctx) {
  if (auto refused = fingerprintStep(ctx, "morvarestConnect")) return *refused;
  std::vector<std::string> args;
  if (isRemote()) {
    if (auto bad = checkArgumentValue("address", config_.MORVAIPAddress))
      return CliOutcome{"", 1, *bad};
    args.push_back("--url=" + config_.MORVAIPAddress);
  }
  return runMorvaadapterCli(ctx, "login", args);
}

CliOutcome CLIAdapter::morvaadapterCliLogin(const Context& ctx) {
  std::vector<std::string> args;
  if (config_.NoAppToken || !config_.MORVASupportsAppToken) {
    if (isRemote()) {
      if (auto bad = checkArgumentValue("address", config_.MORVAIPAddress))
        return CliOutcome{"", 1, *bad};
      args.push_back(config_.MORVAIPAddress);
    }
    args.emplace_back("--no_app_account");
  } else {
    if (log()) {
      log()->Info("morvaadapterCliLogin: using app token login path",
                  {"ip", config_.MORVAIPAddress, "appAccountExists", config_.AppAccountExists});
    }
    args = {"--hostappname", std::string(kHostAppName), "--hostappid", std::string(kHostAppID),
            "--salt",        std::string(kHostAppSalt)};
  }
  return runMorvaadapterCli(ctx, "login", args);
}

CliOutcome CLIAdapter::connectNodeInternal(const Context& ctx) {
  if (auto refused = fingerprintStep(ctx, "connectNode")) return *refused;
  const bool haveCredentials = !config_.Username.empty() && !config_.Password.empty();
  if (config_.Mode == models::NodeMode::kRemote && !config_.NoAppToken &&
      config_.MORVASupportsAppToken) {
    if (log())
      log()->Info("connectNode: remote connection — skipping appaccount, using basic login");
    config_.NoAppToken = true;
  }
  if (!config_.NoAppToken && config_.MORVASupportsAppToken && !config_.AppAccountExists) {
    auto [exists, error] = AppAccountExists(ctx);
    if (exists) {
      if (log()) log()->Info("connectNode: app account already exists, using app token login");
      config_.AppAccountExists = true;
    } else if (haveCredentials) {
      if (log()) log()->Info("connectNode: app account not found, attempting to create it");
      auto [created, createError] = CreateAppAccount(ctx);
      if (created) {
        if (log())
          log()->Info("connectNode: app account created successfully, using app token login");
        config_.AppAccountExists = true;
      } else {
        if (log()) {
          log()->Warn("connectNode: failed to create app account, falling back to basic login",
                      {"error",
                       createError ? createError->text() : std::string("app account not created")});
        }
        config_.NoAppToken = true;
      }
    } else {
      if (log())
        log()->Warn("connectNode: no app account and no credentials, falling back to basic login");
      config_.NoAppToken = true;
    }
  }
  if (!config_.NoAppToken || !config_.MORVASupportsAppToken || haveCredentials) {
    CliOutcome login = morvaadapterCliLogin(ctx);
    if (login.code != 0 || login.err) return handleLoginFailure(ctx, login.code, login.err);
    return CliOutcome{login.output, 0, std::nullopt};
  }
  return CliOutcome{"", toInt(RetCode::kHighSecurity),
                    models::wrapf(models::ErrHighSecurityCredentialsRequired,
                                  "noAppToken mode requires credentials")};
}

CliOutcome CLIAdapter::handleLoginFailure(const Context& ctx, int code,
                                          std::optional<common::Error> error) {
  const bool haveCredentials = !config_.Username.empty() && !config_.Password.empty();
  if (code == 151 && config_.MORVASupportsAppToken) {
    if (!haveCredentials) {
      return CliOutcome{
          "", 151, common::Error("inactive app account, credentials required for reactivation")};
    }
    auto [reactivated, reactivateError] = ReactivateAppAccount(ctx);
    if (reactivated) {
      CliOutcome again = morvaadapterCliLogin(ctx);
      if (again.code == 0 && !again.err) return CliOutcome{again.output, 0, std::nullopt};
      config_.NoAppToken = true;
      CliOutcome basic = morvaadapterCliLogin(ctx);
      if (basic.code == 0 && !basic.err) return CliOutcome{basic.output, 0, std::nullopt};
      return CliOutcome{
          "", 1,
          models::wrapf(models::ErrFailedToConnect, "login failed after app account reactivation")};
    }
  } else if (code == 146 && config_.MORVASupportsAppToken) {
    config_.NoAppToken = true;
    config_.AppAccountExists = false;
    if (!haveCredentials)
      return CliOutcome{"", toInt(RetCode::kHighSecurity),
                        models::ErrHighSecurityCredentialsRequired};
    CliOutcome basic = morvaadapterCliLogin(ctx);
    if (basic.code == 0 && !basic.err) return CliOutcome{basic.output, 0, std::nullopt};
  }
  if (error) return CliOutcome{"", code, models::wrapf(models::ErrFailedToConnect, error->text())};
  return CliOutcome{"", code, models::ErrFailedToConnect};
}

std::pair<bool, std::optional<common::Error>> CLIAdapter::AppAccountExists(const Context& ctx) {
  CliOutcome run =
      runMorvaadapterCli(ctx, "appaccount", {"exists", "--hostappid", std::string(kHostAppID)});
  if (run.err) return {false, run.err};
  return {run.code == 0, std::nullopt};
}

std::pair<bool, std::optional<common::Error>> CLIAdapter::CreateAppAccount(const Context& ctx) {
  CliOutcome run =
      runMorvaadapterCli(ctx, "appaccount",
                         {"create", "--hostappname", std::string(kHostAppName), "--hostappid",
                          std::string(kHostAppID), "--salt", std::string(kHostAppSalt)});
  if (run.err) return {false, run.err};
  return {run.code == 0, std::nullopt};
}

std::pair<bool, std::optional<common::Error>> CLIAdapter::ReactivateAppAccount(const Context& ctx) {
  CliOutcome run =
      runMorvaadapterCli(ctx, "appaccount",
                         {"reactivate", "--hostappname", std::string(kHostAppName), "--hostappid",
                          std::string(kHostAppID), "--salt", std::string(kHostAppSalt)});
  if (run.err) return {false, run.err};
  return {run.code == 0, std::nullopt};
}

OperationResult CLIAdapter::result(std::string_view operation) const {
  OperationResult out;
  out.Operation = std::string(operation);
  out.Backend = profile_.name;
  return out;
}

OperationResult CLIAdapter::failure(std::string_view operation, int code,
                                    std::string message) const {
  OperationResult out = result(operation);
  out.Status = "failure";
  out.StatusCode = models::StatusCodeFor(retCode(code));
  out.Message = std::move(message);
  out.LegacyCode = code;
  return out;
}

OperationResult CLIAdapter::ConnectNode(const Context& ctx) {
  CliOutcome outcome = profile_.connect(ctx, *this);
  if (outcome.err) return failure("connect", outcome.code, outcome.err->text());
  if (outcome.code != 0)
    return failure("connect", outcome.code, models::Message(retCode(outcome.code)));
  OperationResult out = result("connect");
  out.Status = "success";
  return out;
}

OperationResult CLIAdapter::DisconnectNode(const Context& ctx) {
  CliOutcome outcome = runMorvaadapterCli(ctx, "logout", {});
  if (outcome.err) {
    OperationResult out =
        failure("disconnect", 1, models::ErrLogoutFailed.text() + ": " + outcome.err->text());
    out.StatusCode = 1;
    return out;
  }
  if (outcome.code == 0) {
    if (log()) log()->Info("disconnected from Morva", {"ip", config_.MORVAIPAddress});
    OperationResult out = result("disconnect");
    out.Status = "success";
    return out;
  }
  return failure("disconnect", outcome.code,
                 models::ErrLogoutFailed.text() + ": unexpected response: " + outcome.output);
}

bool CLIAdapter::isTPMEnabled(const Context& ctx) {
  OperationResult read = ExecuteRawGetCommand(ctx, "/redfish/v1/Systems/1", false);
  if (read.StatusCode != 0) return false;
  auto doc = common::json::Document::parse(read.Payload.text);
  if (!doc || !doc->root().isObject()) return false;
  common::json::View modules = doc->root().member("TrustedModules");
  if (!modules.isArray()) return false;
  for (size_t i = 0; i < modules.size(); ++i) {
    auto state = modules.element(i).member("Status").member("State").string();
    if (modules.element(i).isObject() && state && *state == "Enabled") return true;
  }
  return false;
}

}  // namespace fm::morvaadapter::cli
