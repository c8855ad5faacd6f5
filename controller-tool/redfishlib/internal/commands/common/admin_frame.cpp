#include "redfishlib/internal/commands/common/admin_frame.hpp"

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/common/vnic.hpp"
#include "redfishlib/internal/nativebridge/app_account.hpp"
#include "redfishlib/internal/security/url_mask.hpp"

namespace morvarest::helpers {
namespace {

common::Status refuse(std::string_view text, bool validation) {
  if (validation)
    return commands::MakeValidationError(std::string(text), output::RCInvalidCommandLineError);
  return common::Error(std::string(text));
}

bool hasToken(const model::Host& host) {
  const model::SessionAuth* session = host.auth ? host.auth->session() : nullptr;
  return session != nullptr && !session->Token.empty();
}

bool hasCredentials(const model::Host& host) {
  const model::BasicAuth* basic = host.auth ? host.auth->basic() : nullptr;
  return basic != nullptr && !basic->Username.empty() && !basic->Password.empty();
}

// The tool's own application account stands in for a session when the TPM holds its token.
bool appAccountAvailable(const nativebridge::NativeFunctions* native) {
  auto provider = nativebridge::NewProvider(native);
  if (!provider) return false;
  auto exists = provider->AppIdExistsInTPM();
  (void)provider->Close();
  return exists.ok() && *exists;
}

}  // namespace

common::Status ValidateFlowRequirements(const model::CommandContext& context, AuthVariant variant) {
  const bool noAuth = context.Command && context.Command->BoolArg("no_auth");
  if (noAuth && (variant == AuthVariant::kAppAccount || variant == AuthVariant::kBasicOrSession)) {
    return common::okStatus();
  }
  const bool validation = variant == AuthVariant::kActiveSession;
  const model::Host* host = context.Host.get();
  const std::string type = host != nullptr ? host->AuthType() : std::string();

  if (type == model::kAuthSession) {
    if (variant == AuthVariant::kOutOfBand && host->URL.empty())
      return refuse(kUrlExpectedMessage, false);
    return hasToken(*host) ? common::okStatus() : refuse(kTokenExpectedMessage, validation);
  }
  if (type == model::kAuthBasic) {
    switch (variant) {
    case AuthVariant::kOutOfBand:
    case AuthVariant::kExplicitOob:
    case AuthVariant::kActiveSession:
      if (host->URL.empty()) return refuse(kUrlExpectedMessage, validation);
      return hasCredentials(*host) ? common::okStatus()
                                   : refuse("Out-of-band mode requires credentials.", validation);
    case AuthVariant::kAppAccount:
    case AuthVariant::kBasicOrSession:
      return hasCredentials(*host) ? common::okStatus()
                                   : refuse("basic auth requires username and password", false);
    case AuthVariant::kUrlOnly:
      return host->URL.empty() ? refuse(kUrlExpectedMessage, false) : common::okStatus();
    case AuthVariant::kExplicit:
      if (host->URL.empty()) return refuse(kUrlExpectedMessage, false);
      return hasCredentials(*host) ? common::okStatus()
                                   : refuse("username and password are expected", false);
    }
  }
  switch (variant) {
  case AuthVariant::kOutOfBand: return common::okStatus();
  case AuthVariant::kAppAccount: {
    auto current = context.Session ? context.Session->Current() : std::nullopt;
    if (current && !current->Token.empty()) return common::okStatus();
    return appAccountAvailable(context.Native) ? common::okStatus()
                                               : refuse(kAppAccountUnavailableMessage, false);
  }
  case AuthVariant::kActiveSession:
    return refuse("morvareset requires an active session; please login first", true);
  default: return refuse(kUnknownFlowMessage, false);
  }
}

common::Status StandardValidate(const model::CommandContext& context,
                                const commands::ArgTable& table, const std::string& name,
                                AuthVariant variant) {
  if (auto checked = ValidateArgsAgainst(ArgsOf(context), table, name); !checked.ok())
    return checked;
  return ValidateFlowRequirements(context, variant);
}

const model::Args& ArgsOf(const model::CommandContext& context) {
  static const model::Args kNone;
  return context.Command ? context.Command->args : kNone;
}

std::string HostURLOrVnic(const model::CommandContext& context) {
  if (context.Host && !context.Host->URL.empty()) return context.Host->URL;
  return VnicHostURL(context);
}

std::string HostURLAtStart(const model::CommandContext& context, std::string_view command) {
  std::string hostURL = HostURLOrVnic(context);
  context.Logger().Debug("Starting Execute() for " + std::string(command) + " command.",
                         {logging::Field::String("host", security::MaskURLParameters(hostURL))});
  return hostURL;
}

void NormalizeHostInPlace(const model::CommandContext& context) {
  if (context.Host && !context.Host->URL.empty())
    context.Host->URL = NormalizeHostURL(context.Host->URL);
}

void Progress(const model::CommandContext& context, std::string_view text) {
  WriteProgressMessage(context.Writer, text);
}

TokenOutcome SessionTokenFor(const model::CommandContext& context) {
  TokenOutcome outcome;
  const model::Host* host = context.Host.get();
  if (host != nullptr && host->AuthType() == model::kAuthSession) {
    if (const model::SessionAuth* session = host->auth->session()) {
      outcome.Token = session->Token;
      return outcome;
    }
    context.Logger().Warn("Unable to get session info from command");
    outcome.RC = output::RCGeneralError;
    outcome.Reason = "Unable to get session info from command";
    return outcome;
  }
  auto current = context.Session ? context.Session->Current() : std::nullopt;
  if (!current) {
    context.Logger().Warn("Session info not found in context");
  } else if (current->Token.empty()) {
    context.Logger().Warn("Session token not found in context");
  } else {
    outcome.Token = current->Token;
    return outcome;
  }
  outcome.RC = output::RCRisSessionExpired;
  outcome.Reason = std::string(kSessionExpiredMessage);
  return outcome;
}

std::shared_ptr<model::Host> SessionHost(const std::string& url, const std::string& token) {
  auto host = std::make_shared<model::Host>();
  host->URL = url;
  host->auth = model::Auth{model::kAuthSession, model::SessionAuth{token}};
  return host;
}

json::Value MessageData(const std::string& text) {
  json::Value data = json::Value::Object();
  data.Set("message", json::Value::String(text));
  return data;
}

std::shared_ptr<model::Host> HostForChange(const model::CommandContext& context,
                                           const std::string& token) {
  if (context.Host) {
    const std::string type = context.Host->AuthType();
    if (type == model::kAuthBasic || type == model::kAuthSession) return context.Host;
  }
  auto host = SessionHost(HostURLOrVnic(context), token);
  if (context.Host) host->ProxyURL = context.Host->ProxyURL;
  return host;
}

std::string CompletedLine(int status) {
  return "[" + std::to_string(status) + "] The operation completed successfully.";
}

std::pair<int, common::Status> DispatchRebootWithFlags(const std::string& resetType,
                                                       const model::CommandContext& context,
                                                       std::string& message) {
  if (!common::text::trimSpace(message).empty()) Progress(context, message);
  message.clear();
  if (!context.Dispatch)
    return {output::RCGeneralError, common::Error("reboot command is unavailable")};

  auto command = std::make_shared<model::Command>();
  command->command = "reboot";
  command->args["resetType"] = json::Value::String(resetType);
  if (const json::Value* verbose = context.Command ? context.Command->Arg("verbose") : nullptr;
      verbose != nullptr && verbose->IsBool()) {
    command->args["verbose"] = *verbose;
  }
  model::CommandContext rebootContext = context;
  rebootContext.Command = command;
  model::CommandOutcome outcome = context.Dispatch("reboot", rebootContext);
  if (!outcome.error) return {0, common::okStatus()};
  std::int64_t code = outcome.result.ErrorCode();
  return {code != 0 ? static_cast<int>(code) : output::RCGeneralError, *outcome.error};
}

bool IsNoValidSession(const restclient::VerbResult& result,
                      const logging::StructuredLogger& logger) {
  return result.Response.ResponseCode == 401 &&
         isNoValidSessionResponse(result.Response.Body(), logger);
}

restclient::VerbResult PostWithDeadline(const model::CommandContext& context,
                                        const std::string& path,
                                        std::shared_ptr<restclient::RequestData> data) {
  restclient::RequestContext request =
      restclient::NewRequestContextFromCommand(context, path, std::move(data));
  return request.DoPost(restclient::Context::WithTimeout(
      restclient::Context::Background(context.Waits), kRequestDeadline));
}

WriteFailure DescribeWriteFailure(const restclient::VerbResult& result,
                                  const std::string& shownHost,
                                  const logging::StructuredLogger& logger, std::string_view logText,
                                  std::string_view reasonPrefix) {
  if (IsNoValidSession(result, logger)) {
    logger.Warn("No valid session for host " + shownHost);
    return {output::RCRisSessionExpired, std::string(kSessionExpiredMessage)};
  }
  std::string description = result.Response.Description(result.Err.error());
  logger.Warn(logText, {logging::Field::String("ResponseFailure", description)});
  return {output::RCGeneralError,
          std::string(reasonPrefix) +
              (description.empty() ? result.Err.error().text() : description)};
}

}  // namespace morvarest::helpers
