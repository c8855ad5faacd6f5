#include "redfishlib/internal/commands/login/login.hpp"

#include <rapidjson/document.h>

#include "common/text.hpp"
#include "common/url.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/common/probe.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/common/vnic.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"
#include "redfishlib/internal/security/url_mask.hpp"

namespace morvarest::commands::login {
namespace {

using logging::Field;

constexpr const char* kHelpText = "login: authenticate to a remote Morva target";
constexpr const char* kPartialHostAppMessage =
    "ERROR  : Please enter all the necessary host application information.\n";
constexpr const char* kCredentialsRequiredMessage =
    "ERROR   : Please enter username and password in order to login without app account.\n";
constexpr const char* kInvalidCredentialsMessage =
    "Invalid credentials. Unable to authenticate to Morva.\nPlease ensure to specify correct username and password.";
constexpr int kAppAccountMinimumGen = 7;

std::string trimmed(std::string_view text) { return std::string(common::text::trimSpace(text)); }

// The host name of a URL without its port; absent when the URL does not parse.
std::optional<std::string> hostNameOf(const std::string& url) {
  auto parsed = common::parseUrl(url);
  if (!parsed.ok()) return std::nullopt;
  return parsed->hostname();
}

bool isVnicHost(const std::string& normalizedURL, const std::string& vnicURL) {
  auto host = hostNameOf(normalizedURL);
  if (!host) return true;
  auto vnic = hostNameOf(vnicURL);
  return vnic && *host == *vnic;
}

// A response header by its exact name, else by the same name in any letter case.
std::string headerValue(const restclient::ResponseData& response, const std::string& name) {
  if (auto found = response.ResponseHeaders.find(name); found != response.ResponseHeaders.end()) {
    return found->second;
  }
  for (const auto& [key, value] : response.ResponseHeaders) {
    if (common::text::equalsIgnoreCase(key, name)) return value;
  }
  return {};
}

std::string bodyText(const restclient::ResponseData& response, const char* key) {
  return helpers::json_access::textOf(helpers::json_access::member(response.Body(), key));
}

model::CommandOutcome invalidCredentialsResult(const model::CommandContext& context) {
  helpers::WriteProgressMessage(context.Writer, "Authenticating to Morva...");
  context.Logger().Warn("Login failed due to invalid credentials",
                        {Field::String("host", security::MaskURLParameters(context.Host->URL))});
  // The reason is printed; a message beside it would print the same text twice.
  return helpers::FailureOutcomeWithMessage(output::RCInvalidCredentials,
                                            kInvalidCredentialsMessage, std::string());
}

model::CommandOutcome executeBasicLogin(const model::CommandContext& context,
                                        model::BasicAuth credentials) {
  rapidjson::Document body(rapidjson::kObjectType);
  body.AddMember("UserName",
                 rapidjson::Value(credentials.Username.data(),
                                  static_cast<rapidjson::SizeType>(credentials.Username.size()),
                                  body.GetAllocator()),
                 body.GetAllocator());
  body.AddMember("Password",
                 rapidjson::Value(credentials.Password.data(),
                                  static_cast<rapidjson::SizeType>(credentials.Password.size()),
                                  body.GetAllocator()),
                 body.GetAllocator());
  context.Host->auth = model::Auth{model::kAuthBasic, std::move(credentials)};

  auto data = restclient::NewRequestData(context.Host, body);
  if (!data.ok()) return helpers::ErrorOutcome(data.error());
  restclient::RequestContext request =
      restclient::NewRequestContextFromCommand(context, kSessionsPath, *data);
  restclient::VerbResult posted = request.DoPost(restclient::Context::Background(context.Waits));
  if (!posted.Err.ok()) {
    if (posted.Response.ResponseCode == 401) return invalidCredentialsResult(context);
    // Any other failure is one too: no answer at all is an unreachable controller, an answer of
    // another kind a failed request, each with its code so the run never ends in success.
    const int code = posted.Response.ResponseCode == 0 ? output::RCServerDownOrUnreachable
                                                       : output::RCGeneralError;
    // The transport's own reason (connection refused, redirect refused, ...), not only its kind.
    std::string cause = posted.Response.Description(posted.Err.error());
    if (cause.empty()) cause = posted.Err.error().text();
    const std::string reason = "login failed: " + cause;
    return helpers::FailureOutcomeWithMessage(code, reason, std::string());
  }

  std::string token = headerValue(posted.Response, "X-Auth-Token");
  if (token.empty()) token = bodyText(posted.Response, "token");
  std::string location = headerValue(posted.Response, "Location");
  if (location.empty()) location = bodyText(posted.Response, "@odata.id");
  if (token.empty()) return invalidCredentialsResult(context);

  if (auto persisted = persistSession(context, token, location); !persisted.ok()) {
    return helpers::ErrorOutcome(persisted.error());
  }
  return buildSessionResult(context, token, location);
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"help", {"bool", "Show command help"}},
      {"otp", {"string", "One-time password"}},
      {"o", {"string", "One-time password"}},
      {"no_app_token", {"bool", "Disable app-token flow"}},
      {"no_app_account", {"bool", "Disable app-account flow"}},
      {"s", {"bool", "Show session ID"}},
      {"show_session_id", {"bool", "Show session ID"}},
      {"show_session_loc", {"bool", "Show session location"}},
      {"hostappid", {"string", "Host application ID for app-account"}},
      {"hostappname", {"string", "Host application name for app-account"}},
      {"salt", {"string", "Salt for app-account"}},
  };
  return kArgs;
}

void Register(Registry& registry) { registry.Register(std::make_shared<LoginCommand>()); }

common::Status LoginCommand::Validate(model::CommandContext context) {
  static const model::Args kNoArgs;
  const model::Args& args = context.Command ? context.Command->args : kNoArgs;
  if (auto checked = helpers::ValidateArgsAgainst(args, ValidArgs(), kName); !checked.ok())
    return checked;
  if (helpers::IsTrue(args, "help")) return common::okStatus();
  if (!context.Host) return common::Error("host is required");
  if (trimmed(context.Host->URL).empty()) return common::Error("host URL is required");

  for (const char* name : {"otp", "o"}) {
    auto found = args.find(name);
    if (found == args.end() || !found->second.IsString()) continue;
    if (!trimmed(found->second.AsString()).empty()) return common::Error("otp is not supported");
    break;
  }

  int given = 0;
  for (const char* name : {"hostappid", "hostappname", "salt"}) {
    if (!helpers::TrimmedStringArg(args, name).empty()) ++given;
  }
  if (given != 0 && given != 3)
    return MakeValidationError(kPartialHostAppMessage, output::RCInvalidCommandLineError);
  return common::okStatus();
}

model::CommandOutcome LoginCommand::Execute(model::CommandContext context) {
  context.Logger().Debug("Executing login command");
  static const model::Args kNoArgs;
  const model::Args& args = context.Command ? context.Command->args : kNoArgs;
  if (helpers::IsTrue(args, "help")) return helpers::SuccessOutcome({}, kHelpText);
  if (!context.Host) return helpers::ErrorOutcome(common::Error("host is required"));

  context.Host->URL = helpers::NormalizeHostURL(context.Host->URL);
  const bool exact = helpers::HasExactCredentials(context.Host.get());
  auto [username, password] = helpers::SentBasicCredentials(context.Host.get());

  if (!context.MORVAVersion) {
    RootProbe probe = helpers::ProbeRootInfo(context);
    if (!probe.failure && probe.info) context.MORVAVersion = probe.info;
  }

  if (!helpers::IsTrue(args, "no_app_account") &&
      isVnicHost(context.Host->URL, helpers::VnicHostURL(context)) &&
      model::GenAtLeast(context.MORVAVersion, kAppAccountMinimumGen)) {
    context.Logger().Debug("Logging in using app-account flow");
    return executeAppAccountLogin(context);
  }
  context.Logger().Debug("Logging in using basic login flow");
  if (username.empty() && password.empty()) {
    return helpers::FailureOutcomeWithMessage(output::RCUserNamePasswordRequired,
                                              kCredentialsRequiredMessage,
                                              kCredentialsRequiredMessage);
  }
  return executeBasicLogin(context, model::BasicAuth{username, password, exact});
}

common::Status persistSession(const model::CommandContext& context, const std::string& token,
                              const std::string& location) {
  if (!context.Session) return common::okStatus();
  context.Session->Set(model::SessionInfo{token, location});
  std::string hostURL = context.Host ? context.Host->URL : std::string();
  std::string cacheDir = helpers::CacheDirArg(context);
  common::Status stored;
  if (!cacheDir.empty()) {
    context.Logger().Info("Persisting session with cache-dir",
                          {Field::String("cacheDir", cacheDir)});
    stored = context.Session->PersistWithIdentifier(cacheDir, hostURL);
  } else {
    stored = context.Session->Persist(hostURL);
  }
  if (!stored.ok()) return common::Error::wrap("persisting session failed", stored.error());
  return common::okStatus();
}

model::CommandOutcome buildSessionResult(const model::CommandContext& context,
                                         const std::string& token, const std::string& location) {
  if (context.Host) context.Host->auth.reset();
  static const model::Args kNoArgs;
  const model::Args& args = context.Command ? context.Command->args : kNoArgs;
  std::string message;
  if (helpers::IsTrue(args, "s") || helpers::IsTrue(args, "show_session_id"))
    message += "Session ID:" + token + "\n";
  if (helpers::IsTrue(args, "show_session_loc")) message += "Location:" + location + "\n";
  helpers::WriteProgressMessage(context.Writer, "Discovering data...Done");
  return helpers::SuccessOutcome(json::Value::Object(), std::move(message));
}

}  // namespace morvarest::commands::login
