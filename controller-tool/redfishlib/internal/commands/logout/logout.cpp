#include "redfishlib/internal/commands/logout/logout.hpp"

#include "common/text.hpp"
#include "common/url.hpp"
#include "redfishlib/internal/commands/commandstate/command_state.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"
#include "redfishlib/internal/sessionstore/session_store.hpp"

namespace morvarest::commands::logout {
namespace {

std::string trimmed(std::string_view text) { return std::string(common::text::trimSpace(text)); }

bool usable(const std::optional<model::SessionInfo>& session) {
  return session && !trimmed(session->Token).empty() && !trimmed(session->SessionLocation).empty();
}

// 401, 404 and 410 mean the controller has already ended the session.
bool alreadyEnded(int status) { return status == 401 || status == 404 || status == 410; }

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {{"help", {"bool", "Show command help"}}};
  return kArgs;
}

void Register(Registry& registry) { registry.Register(std::make_shared<LogoutCommand>()); }

std::string sessionLocationPath(std::string_view location) {
  std::string text = trimmed(location);
  if (text.empty()) return {};
  auto parsed = common::parseUrl(text);
  if (!parsed.ok() || parsed->host.empty()) return text.front() == '/' ? text : "/" + text;
  std::string path = parsed->path.empty() ? "/" : parsed->path;
  if (!parsed->rawQuery.empty()) path += "?" + parsed->rawQuery;
  return path;
}

common::Status LogoutCommand::Validate(model::CommandContext context) {
  static const model::Args kNoArgs;
  const model::Args& args = context.Command ? context.Command->args : kNoArgs;
  if (auto checked = helpers::ValidateArgsAgainst(args, ValidArgs(), kName); !checked.ok())
    return checked;
  if (helpers::IsTrue(args, "help")) return common::okStatus();
  if (context.Host && !trimmed(context.Host->URL).empty()) return common::okStatus();
  return common::Error(context.Host ? "host URL is required" : "host is required");
}

model::CommandOutcome LogoutCommand::Execute(model::CommandContext context) {
  if (!context.Host) return helpers::ErrorOutcome(common::Error("host is required"));
  std::string hostURL = helpers::NormalizeHostURL(context.Host->URL);
  std::string identifier = helpers::CacheDirArg(context);

  if (context.Session) {
    std::optional<model::SessionInfo> session = context.Session->Current();
    if (!usable(session)) {
      auto loaded = identifier.empty() ? context.Session->Load(hostURL)
                                       : context.Session->LoadByIdentifier(identifier);
      if (loaded.ok()) {
        if (*loaded) session = *loaded;
      } else if (!loaded.error().is(sessionstore::ErrNotFound)) {
        return helpers::ErrorOutcome(
            common::Error::wrap("loading persisted session failed", loaded.error()));
      }
    }

    std::string token = session ? trimmed(session->Token) : std::string();
    std::string path = session ? sessionLocationPath(session->SessionLocation) : std::string();
    if (!token.empty() && !path.empty()) {
      auto host = std::make_shared<model::Host>();
      host->URL = hostURL;
      host->auth = model::Auth{model::kAuthSession, model::SessionAuth{token}};
      auto data = restclient::NewRequestData(host);
      restclient::RequestContext request =
          restclient::NewRequestContextFromCommand(context, path, data);
      restclient::VerbResult deleted =
          request.DoDelete(restclient::Context::Cleanup(context.Waits));
      if (!deleted.Err.ok() && !alreadyEnded(deleted.Response.ResponseCode)) {
        return helpers::ErrorOutcome(
            common::Error::wrap("logout failed on Morva", deleted.Err.error()));
      }
    }

    common::Status cleared = identifier.empty() ? context.Session->Clear(hostURL)
                                                : context.Session->ClearByIdentifier(identifier);
    if (!cleared.ok()) return helpers::ErrorOutcome(cleared.error());
  }

  const commandstate::FileStore& states = commandstate::DefaultFileStore();
  if (!context.KeepCommandState && commandstate::StateExists(states, hostURL, identifier)) {
    context.Logger().Debug("Clearing command state file on logout");
    (void)commandstate::DeleteState(states, hostURL, identifier);
  }
  return helpers::SuccessOutcome({}, kLoggingOutMessage);
}

}  // namespace morvarest::commands::logout
