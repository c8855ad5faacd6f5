#include "app/server/morvaadapter/cli/executor.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "common/text.hpp"

namespace fm::morvaadapter::cli {

namespace {

constexpr int64_t kDefaultRunTimeoutMs = 10 * 60 * 1000;
// The once-only logging run must not hang a server start on a stuck tool.
constexpr std::chrono::seconds kBaselineTimeout{60};

bool fileExists(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  // Any outcome other than "does not exist" counts as found.
  return !(error && (error == std::errc::no_such_file_or_directory)) &&
         status.type() != std::filesystem::file_type::not_found;
}

common::Result<std::string> resolveUnder(const std::string& installRoot,
                                         std::initializer_list<const char*> parts,
                                         std::string_view toolName) {
  std::filesystem::path root = installRoot;
  if (root.empty()) {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
      return common::Error::wrap("failed to resolve executable path",
                                 common::Error(error.message()));
    }
    root = self.parent_path();
  }
  std::filesystem::path folder = root;
  for (const char* part : parts) folder /= part;
  const auto tool = folder / toolName;
  if (!fileExists(tool)) return models::wrapf(models::ErrBinaryNotFound, tool.string());
  return folder.string();
}

struct Baseline {
  std::once_flag once;
  std::atomic<bool> ran{false};
  std::optional<common::Error> error;
} baseline;

}  // namespace

common::Result<std::string> ResolveToolPaths(const std::string& installRoot) {
  return resolveUnder(installRoot, {"rest"}, kScriptToolName);
}

common::Result<std::string> ResolveMorvarestToolPath(const std::string& installRoot) {
  return resolveUnder(installRoot, {"rest", "morvarest"}, kToolName);
}

common::Result<std::unique_ptr<Executor>> NewExecutor(const std::string& folder,
                                                      const std::string& tempDir,
                                                      std::shared_ptr<models::Logger> logger,
                                                      std::string_view toolName,
                                                      std::size_t maxOutputBytes) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(folder, error);
  if (error) {
    return common::Error::wrap("failed to resolve absolute path for MorvaadapterCliDir",
                               common::Error(error.message()));
  }
  const std::string tool = (absolute / toolName).string();
  if (logger) logger->Info("looking for morvarest", {"path", tool});
  if (!fileExists(tool)) {
    if (logger) logger->Debug("morvarest binary not found", {"path", tool});
    return models::wrapf(models::ErrBinaryNotFound, tool);
  }
  return std::make_unique<Executor>(absolute.string(), tempDir, std::move(logger),
                                    std::string(toolName), maxOutputBytes);
}

std::string credentialsInput(std::string_view user, std::string_view password) {
  return common::credentials::encodeDescriptorText(user, password);
}

std::vector<std::string> buildCommandEnv(const std::string& /*toolDir*/, const std::string& tempDir,
                                         std::size_t maxAnswerBytes) {
  std::vector<std::string> overrides{"TMP=" + tempDir, "TEMP=" + tempDir, "TMPDIR=" + tempDir,
                                     "MORVAADAPTER_READ_TIMEOUT=600"};
  if (maxAnswerBytes != 0)
    overrides.push_back("MORVAREST_MAX_ANSWER_BYTES=" + std::to_string(maxAnswerBytes));
  return common::process::environmentWith(overrides);
}

std::vector<std::string> splitArgs(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        current += c;
      }
    } else if (c == ' ' || c == '\t') {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string extractOperation(std::string_view command) {
  static constexpr std::array<std::string_view, 14> kOperations{
      "login",      "logout",     "rawget",       "rawpost",       "rawpatch",
      "rawdelete",  "uploadcomp", "downloadcomp", "flashfwpkg",    "detectmorva",
      "appaccount", "korblin",    "getinventory", "securitystatus"};
  const std::string lower = common::text::asciiLower(command);
  for (std::string_view operation : kOperations) {
    if (lower.find(operation) != std::string::npos) return std::string(operation);
  }
  return "unknown";
}

std::vector<std::string> redactPasswordArgs(const std::vector<std::string>& args) {
  std::vector<std::string> out = args;
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (args[i] == "-p" || args[i] == "--password") out[i + 1] = "REDACTED";
  }
  return out;
}

std::string joinArgs(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out += ' ';
    out += arg;
  }
  return out;
}

std::string Executor::toolPath() const {
  return (std::filesystem::path(MorvaadapterCliDir) / toolName_).string();
}

RunResult Executor::Execute(const Context& ctx, std::string_view command, int64_t timeoutMs) {
  return ExecuteArgs(ctx, splitArgs(command), timeoutMs);
}

RunResult Executor::ExecuteArgs(const Context& ctx, const std::vector<std::string>& args,
                                int64_t timeoutMs, const std::optional<std::string>& secretInput) {
  const int64_t effective = timeoutMs > 0 ? timeoutMs : kDefaultRunTimeoutMs;
  const std::string operation = extractOperation(joinArgs(args));
  RunResult result;
  auto ended = [&result](const common::Error& why) {
    result.error = common::Error::wrap("failed to execute morvaadapter", why);
    return std::move(result);
  };
  if (auto why = ctx.err(); !why) return ended(why.error());
  if (logger_) logger_->LogCommand(operation, joinArgs(redactPasswordArgs(args)));

  common::process::Command command;
  command.program = toolPath();
  command.args = args;
  command.environment = buildCommandEnv(MorvaadapterCliDir, TempDir, maxOutputBytes_);
  command.workingDir = TempDir;
  command.timeout = std::chrono::milliseconds(effective);
  command.maxOutputBytes = maxOutputBytes_;
  command.secretInput = secretInput;
  // An upload or install run left going after a hub death would act on the controller unwatched.
  command.endWithCaller = true;
  // The caller's deadline ends the run too, on the same clock, when it comes first.
  const auto left = ctx.remaining();
  const bool callerDeadline = left && *left < command.timeout;
  if (callerDeadline) command.timeout = std::max(*left, std::chrono::milliseconds(1));
  auto ran = common::process::run(command, ctx.stopToken(), ctx.clock());
  if (!ran) {
    result.error = common::Error::wrap("failed to execute morvaadapter", std::move(ran).error());
    return result;
  }
  result.output = std::move(ran->output);
  if (ran->timedOut && callerDeadline) return ended(common::kErrDeadlineExceeded);
  if (ran->timedOut) {
    result.error = models::wrapf(
        models::ErrCommandTimedOut,
        "command exceeded " + common::text::formatDuration(std::chrono::milliseconds(effective)));
    return result;
  }
  if (ran->stopped) {
    // The context's token is tripped by its deadline as well as by a stop.
    auto why = ctx.err();
    return ended(why ? common::kErrCanceled : why.error());
  }
  if (ran->exitStatus < 0) {
    result.error = common::Error::wrap("failed to execute morvaadapter",
                                       common::Error("signal: " + std::to_string(ran->signal)));
    return result;
  }
  if (ran->outputCapped) {
    result.error =
        models::wrapf(models::ErrOutputTooLarge,
                      "more than " + std::to_string(maxOutputBytes_) + " bytes (" +
                          std::to_string(maxOutputBytes_ >> 20) + " MiB, MORVA_MAX_OUTPUT_MB)");
    result.output.clear();
    return result;
  }
  result.exitStatus = ran->exitStatus;
  if (logger_) logger_->LogResponse(operation, result.exitStatus, result.output);
  return result;
}

void ensureMorvarestLogBaseline(const std::string& toolPath, const std::string& toolDir,
                                const std::shared_ptr<models::Logger>& logger) {
  std::call_once(baseline.once, [&] {
    baseline.ran.store(true);
    common::process::Command command;
    command.program = toolPath;
    command.args = {"logconfig", "--enable-logs", "--enable-debug"};
    command.workingDir = toolDir;
    command.timeout = kBaselineTimeout;
    auto ran = common::process::run(command);
    std::optional<common::Error> failure;
    std::string output;
    if (!ran) {
      failure = ran.error();
    } else {
      output = ran->output;
      if (ran->timedOut) {
        failure =
            common::Error("timed out after " + common::text::formatDuration(kBaselineTimeout));
      } else if (ran->exitStatus != 0) {
        failure = common::Error("exit status " + std::to_string(ran->exitStatus));
      }
    }
    if (failure) {
      baseline.error = common::Error(
          "failed to set morvarest logconfig baseline: " + failure->text() + ": " + output);
      if (logger)
        logger->Warn("morvarest logconfig baseline failed", {"error", baseline.error->text()});
      return;
    }
    if (logger) logger->Info("morvarest logconfig baseline applied", {"output", output});
  });
}

bool morvarestLogBaselineRan() { return baseline.ran.load(); }

std::optional<common::Error> morvarestLogBaselineError() {
  // Written once inside call_once; read only after it.
  return baseline.error;
}

}  // namespace fm::morvaadapter::cli
