#include "redfishlib/internal/commands/common/command_frame.hpp"

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/common/vnic.hpp"

namespace morvarest::helpers {
namespace {

using logging::Field;

std::string trimmed(std::string_view text) { return std::string(common::text::trimSpace(text)); }

common::Status refuse(const std::string& message, int rc, bool plain) {
  if (plain) return common::Error(message);
  return commands::MakeValidationError(message, rc);
}

const char* kUrlExpected = "argument --url: expected one argument";

}  // namespace

common::Status ValidateArgsAgainst(const model::Args& args, const commands::ArgTable& table,
                                   const std::string& commandName) {
  if (auto known = commands::ValidateKnownArgs(args, table, commandName); !known.ok()) return known;
  return commands::ValidateArgTypes(args, table);
}

bool IsTrue(const model::Args& args, const std::string& name) {
  auto found = args.find(name);
  if (found == args.end()) return false;
  const json::Value& value = found->second;
  if (value.IsBool()) return value.IsTrue();
  if (!value.IsString()) return false;
  return common::text::asciiLower(trimmed(value.AsString())) == "true";
}

std::string TrimmedStringArg(const model::Args& args, const std::string& name) {
  auto found = args.find(name);
  if (found == args.end() || !found->second.IsString()) return {};
  return trimmed(found->second.AsString());
}

std::string CacheDirArg(const model::CommandContext& context) {
  if (!context.Command) return {};
  return TrimmedStringArg(context.Command->args, "cache-dir");
}

const ExplicitAuthMessages& RawGetAuthMessages() {
  static const ExplicitAuthMessages kMessages{
      "session token is expected",
      output::RCNoCurrentSession,
      "Error: Out-of-band mode requires --url parameter.\n"
      "  Example: rawget /redfish/v1/systems/1 --url <morva_ip> -u <user> -p <pass>",
      output::RCInvalidCommandLineError,
      "Error: Out-of-band mode requires credentials.\n"
      "  Example: rawget /redfish/v1/systems/1 --url <morva_ip> -u <user> -p <pass>",
      output::RCInvalidCommandLineError,
      "unable to determine authentication flow; check arguments",
      output::RCGeneralError,
      false};
  return kMessages;
}

const ExplicitAuthMessages& RawDeleteAuthMessages() {
  static const ExplicitAuthMessages kMessages{
      "session token is expected",
      output::RCInvalidCommandLineError,
      kUrlExpected,
      output::RCInvalidCommandLineError,
      "Out-of-band mode requires credentials.",
      output::RCInvalidCommandLineError,
      "unable to determine authentication flow; check arguments",
      output::RCInvalidCommandLineError,
      false};
  return kMessages;
}

const ExplicitAuthMessages& PlainAuthMessages() {
  static const ExplicitAuthMessages kMessages{
      "session token is expected",
      output::RCInvalidCommandLineError,
      kUrlExpected,
      output::RCInvalidCommandLineError,
      "username and password are expected",
      output::RCInvalidCommandLineError,
      "unable to determine authentication flow; check arguments",
      output::RCInvalidCommandLineError,
      true};
  return kMessages;
}

common::Status ValidateExplicitAuth(const model::CommandContext& context,
                                    const ExplicitAuthMessages& messages) {
  if (context.Command && context.Command->BoolArg("no_auth")) return common::okStatus();
  const model::Host* host = context.Host.get();
  std::string type = host != nullptr ? host->AuthType() : std::string();
  if (type == model::kAuthSession) {
    const model::SessionAuth* session = host->auth->session();
    if (session != nullptr && !session->Token.empty()) return common::okStatus();
    return refuse(messages.Session, messages.SessionRC, messages.Plain);
  }
  if (type == model::kAuthBasic) {
    if (host->URL.empty()) return refuse(messages.URL, messages.URLRC, messages.Plain);
    const model::BasicAuth* basic = host->auth->basic();
    if (basic != nullptr && !basic->Username.empty() && !basic->Password.empty())
      return common::okStatus();
    return refuse(messages.Credentials, messages.CredentialsRC, messages.Plain);
  }
  return refuse(messages.Other, messages.OtherRC, messages.Plain);
}

common::Status ValidateRemoteHost(const model::CommandContext& context) {
  const model::Host* host = context.Host.get();
  std::string type = host != nullptr ? host->AuthType() : std::string();
  if (type == model::kAuthSession) {
    if (host->URL.empty()) return common::Error(kUrlExpected);
    const model::SessionAuth* session = host->auth->session();
    if (session == nullptr || session->Token.empty())
      return common::Error("session token is expected");
  } else if (type == model::kAuthBasic) {
    if (host->URL.empty()) return common::Error(kUrlExpected);
    const model::BasicAuth* basic = host->auth->basic();
    if (basic == nullptr || basic->Username.empty() || basic->Password.empty()) {
      return common::Error("Out-of-band mode requires credentials.");
    }
  }
  return common::okStatus();
}

model::CommandOutcome FailureOutcome(int code, const std::string& reason) {
  model::CommandOutcome outcome;
  outcome.result = output::CommandResult::Failed(0, code, reason);
  outcome.result.Data = json::Value::Object();
  outcome.result.Data.Set("message", json::Value::String(reason));
  outcome.error = common::Error(reason);
  return outcome;
}

model::CommandOutcome FailureOutcomeWithMessage(int code, const std::string& reason,
                                                std::string message) {
  model::CommandOutcome outcome;
  outcome.result = output::CommandResult::Failed(0, code, reason);
  outcome.message = std::move(message);
  outcome.error = common::Error(reason);
  return outcome;
}

model::CommandOutcome SuccessOutcome(json::Value data, std::string message) {
  model::CommandOutcome outcome;
  outcome.result = output::CommandResult::Success(std::move(data));
  outcome.message = std::move(message);
  return outcome;
}

model::CommandOutcome ErrorOutcome(common::Error error) {
  model::CommandOutcome outcome;
  outcome.error = std::move(error);
  return outcome;
}

SessionGate SessionGateCurrent(const model::CommandContext& context) {
  SessionGate gate;
  std::optional<model::SessionInfo> current =
      context.Session ? context.Session->Current() : std::nullopt;
  if (!current) {
    context.Logger().Warn("Session info not found in context");
  } else if (current->Token.empty()) {
    context.Logger().Warn("Session token not found in context");
  } else {
    gate.Token = current->Token;
    return gate;
  }
  gate.Failure = FailureOutcome(output::RCRisSessionExpired, std::string(kSessionExpiredMessage));
  return gate;
}

SessionGate SessionGateHostOrCurrent(const model::CommandContext& context) {
  const model::Host* host = context.Host.get();
  if (host != nullptr && host->AuthType() == model::kAuthSession) {
    SessionGate gate;
    if (const model::SessionAuth* session = host->auth->session()) {
      gate.Token = session->Token;
    } else {
      context.Logger().Warn("Unable to get session info from command");
      gate.Failure = FailureOutcome(output::RCGeneralError, "");
    }
    return gate;
  }
  return SessionGateCurrent(context);
}

std::optional<model::CommandOutcome> GenerationGate(const model::CommandContext& context) {
  if (model::GenAtLeast(context.MORVAVersion, kRepositoryMinimumGen)) return std::nullopt;
  // An unprobed controller is recorded as generation 0.
  int hostGen = context.MORVAVersion ? context.MORVAVersion->Gen : 0;
  context.Logger().Warn(
      "Morva generation is not supported.",
      {Field::Int("Minimum gen:", kRepositoryMinimumGen), Field::Int("host gen:", hostGen)});
  return FailureOutcome(output::RCIncompatibleMORVAVersion, std::string(kRepositoryGen5Message));
}

std::shared_ptr<model::Host> SessionHostFor(const model::CommandContext& context,
                                            const std::string& token) {
  auto host = std::make_shared<model::Host>();
  host->URL = context.Host && !context.Host->URL.empty() ? context.Host->URL : VnicHostURL(context);
  host->auth = model::Auth{model::kAuthSession, model::SessionAuth{token}};
  return host;
}

}  // namespace morvarest::helpers
