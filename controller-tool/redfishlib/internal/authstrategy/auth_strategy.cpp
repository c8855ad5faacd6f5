#include "redfishlib/internal/authstrategy/auth_strategy.hpp"

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"

namespace morvarest::authstrategy {
namespace {

using logging::Field;

std::string trimmed(std::string_view text) { return std::string(common::text::trimSpace(text)); }

output::CommandResult failed(int code, std::string reason) {
  return output::CommandResult::Failed(0, code, std::move(reason));
}

// A context for a command the strategy runs itself: the job's session manager, logger, writer,
// level controller, log folder, service-root answer, virtual-NIC URL and native table, and nothing
// else.
model::CommandContext innerContext(const model::CommandContext& context, model::Host host,
                                   const std::string& name, const std::string& cacheDir) {
  model::CommandContext inner;
  inner.Host = std::make_shared<model::Host>(std::move(host));
  auto command = std::make_shared<model::Command>();
  command->command = name;
  if (!cacheDir.empty()) command->args["cache-dir"] = json::Value::String(cacheDir);
  inner.Command = std::move(command);
  inner.Session = context.Session;
  inner.ContextLogger = context.ContextLogger;
  inner.Writer = context.Writer;
  inner.LevelController = context.LevelController;
  inner.LogDir = context.LogDir;
  inner.ServiceRoot = context.ServiceRoot;
  inner.VnicURL = context.VnicURL;
  inner.Native = context.Native;
  return inner;
}

void dispatchCleanupLogout(const model::CommandContext& context, const std::string& hostURL,
                           const model::SessionInfo& session, const std::string& cacheDir) {
  if (!context.Dispatch) return;
  model::Host host;
  host.URL = hostURL;
  host.auth = model::Auth{model::kAuthSession, model::SessionAuth{session.Token}};
  model::CommandContext logout = innerContext(context, std::move(host), "logout", cacheDir);
  logout.KeepCommandState = true;
  context.Logger().Info("Cleaning up session with logout",
                        {Field::String("host", hostURL), Field::String("cacheDir", cacheDir)});
  model::CommandOutcome outcome = context.Dispatch("logout", logout);
  if (outcome.error && context.ContextLogger) {
    context.ContextLogger->Debug("Logout dispatch failed (non-fatal)",
                                 {Field::Err(*outcome.error)});
  }
}

// "Login failed: <cause>" once, whether or not the login's own text already says so.
std::string loginFailure(std::string_view reason) {
  constexpr std::string_view kPrefix = "login failed: ";
  if (common::text::asciiLower(reason.substr(0, kPrefix.size())) == kPrefix)
    reason.remove_prefix(kPrefix.size());
  return "Login failed: " + std::string(reason);
}

bool hasToken(const std::optional<model::SessionInfo>& session) {
  return session && !trimmed(session->Token).empty();
}

}  // namespace

std::optional<output::CommandResult> BasicAuthStrategy::Bootstrap(model::CommandContext& context,
                                                                  model::Host host,
                                                                  const std::string& cacheDir) {
  if (!context.Session) return failed(output::RCGeneralError, "Session manager not available");
  std::string hostURL = helpers::NormalizeHostURL(host.URL);
  auto stored = cacheDir.empty() ? context.Session->Load(hostURL)
                                 : context.Session->LoadByIdentifier(cacheDir);
  if (stored.ok() && *stored && hasToken(*stored))
    dispatchCleanupLogout(context, hostURL, **stored, cacheDir);

  const bool exact = helpers::HasExactCredentials(&host);
  auto [username, password] = helpers::SentBasicCredentials(&host);
  if (username.empty() && password.empty()) {
    return failed(output::RCInvalidCredentials, "No credentials provided for basic auth");
  }
  model::Host loginHost;
  loginHost.URL = hostURL;
  loginHost.auth = model::Auth{model::kAuthBasic, model::BasicAuth{username, password, exact}};
  model::CommandContext login = innerContext(context, std::move(loginHost), "login", cacheDir);
  context.Logger().Info("Bootstrapping session with basic auth",
                        {Field::String("host", hostURL), Field::String("username", username),
                         Field::String("cacheDir", cacheDir)});
  if (!context.Dispatch)
    return failed(output::RCInvalidCredentials, "Login failed: command dispatch is not available");
  model::CommandOutcome outcome = context.Dispatch("login", login);
  if (outcome.error)
    return failed(output::RCInvalidCredentials, loginFailure(outcome.error->text()));
  if (outcome.result.Status == output::kStatusFailed) {
    std::string reason = outcome.result.ErrorReason.AsString();
    if (outcome.result.Error.IsNumber() &&
        outcome.result.ErrorCode() == output::RCInvalidCredentials) {
      return failed(output::RCInvalidCredentials, reason);
    }
    return failed(output::RCInvalidCredentials, loginFailure(reason));
  }
  if (!cacheDir.empty() && hasToken(context.Session->Current())) {
    if (auto persisted = context.Session->PersistWithIdentifier(cacheDir, hostURL);
        !persisted.ok()) {
      context.Logger().Warn("Failed to persist session with identifier",
                            {Field::String("cacheDir", cacheDir), Field::Err(persisted.error())});
    }
  }
  return std::nullopt;
}

common::Status BasicAuthStrategy::Cleanup(model::CommandContext& context, model::Host host,
                                          const std::string& cacheDir) {
  if (!context.Session) return common::okStatus();
  std::string hostURL = helpers::NormalizeHostURL(host.URL);
  if (auto current = context.Session->Current(); hasToken(current)) {
    dispatchCleanupLogout(context, hostURL, *current, cacheDir);
  } else if (!cacheDir.empty()) {
    (void)context.Session->ClearByIdentifier(cacheDir);
  } else {
    (void)context.Session->Clear(hostURL);
  }
  return common::okStatus();
}

std::optional<output::CommandResult> SessionAuthStrategy::Bootstrap(model::CommandContext& context,
                                                                    model::Host host,
                                                                    const std::string&) {
  if (!context.Session) return failed(output::RCNoCurrentSession, "Session manager not available");
  const model::SessionAuth* session = host.auth ? host.auth->session() : nullptr;
  if (session == nullptr) return failed(output::RCNoCurrentSession, "Invalid session auth data");
  std::string token = trimmed(session->Token);
  if (token.empty()) return failed(output::RCNoCurrentSession, "Session token is empty");
  context.Logger().Info("Bootstrapping session with existing token",
                        {Field::String("host", host.URL)});
  context.Session->Set(model::SessionInfo{token, ""});
  return std::nullopt;
}

common::Status SessionAuthStrategy::Cleanup(model::CommandContext& context, model::Host host,
                                            const std::string& cacheDir) {
  if (!context.Session) return common::okStatus();
  if (!cacheDir.empty()) {
    (void)context.Session->ClearByIdentifier(cacheDir);
  } else {
    (void)context.Session->Clear(host.URL);
  }
  return common::okStatus();
}

common::Result<std::shared_ptr<AuthStrategy>> StrategyRegistry::Get(const std::string& type) const {
  auto found = strategies_.find(type);
  if (found == strategies_.end()) return common::Error("unsupported auth type: " + type);
  return found->second;
}

StrategyRegistry DefaultRegistry() {
  StrategyRegistry registry;
  registry.Add(model::kAuthBasic, std::make_shared<BasicAuthStrategy>());
  registry.Add(model::kAuthSession, std::make_shared<SessionAuthStrategy>());
  return registry;
}

}  // namespace morvarest::authstrategy
