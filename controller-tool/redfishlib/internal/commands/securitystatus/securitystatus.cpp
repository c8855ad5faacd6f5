#include "redfishlib/internal/commands/securitystatus/securitystatus.hpp"

#include <map>

#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"

namespace morvarest::commands::securitystatus {
namespace {

using logging::Field;

const std::map<std::string, int>& securityStateIntegers() {
  static const std::map<std::string, int> kStates = {
      {"Factory", 1},      {"Wipe", 2}, {"Production", 3}, {"SecureStandard", 4},
      {"HighSecurity", 4}, {"FIPS", 5}, {"SuiteB", 6},     {"CNSA", 6},
  };
  return kStates;
}

// Every failure carries a return code, so a supervising program never reads one as success.
model::CommandOutcome failed(int code, const std::string& reason) {
  model::CommandOutcome outcome = helpers::FailureOutcome(code, reason);
  outcome.result.Data = json::Value();
  return outcome;
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"user", {"string", "Username for authentication"}},
      {"username", {"string", "Username for authentication"}},
      {"password", {"string", "Password for authentication"}},
      {"url", {"string", "Target host URL"}},
      {"sessionid", {"string", "Session ID for session-based authentication"}},
  };
  return kArgs;
}

void Register(Registry& registry) { registry.Register(std::make_shared<SecurityStatusCommand>()); }

std::string extractSecurityState(const rapidjson::Value* body) {
  if (body == nullptr) return "Unknown";
  const rapidjson::Value* state = helpers::json_access::member(body, "SecurityState");
  if (state == nullptr || !state->IsString()) return "Unknown";
  auto found = securityStateIntegers().find(helpers::json_access::textOf(state));
  return found == securityStateIntegers().end() ? "0" : std::to_string(found->second);
}

common::Status SecurityStatusCommand::Validate(model::CommandContext context) {
  const model::Args& args = helpers::ArgsOf(context);
  const auto logger = context.Logger();
  if (auto known = ValidateKnownArgs(args, ValidArgs(), kName); !known.ok()) {
    logger.Debug("securitystatus: unknown argument provided", {Field::Err(known.error())});
    return known;
  }
  if (auto typed = ValidateArgTypes(args, ValidArgs()); !typed.ok()) {
    logger.Debug("securitystatus: argument type validation failed", {Field::Err(typed.error())});
    return typed;
  }
  if (auto flow = helpers::ValidateFlowRequirements(context, helpers::AuthVariant::kUrlOnly);
      !flow.ok()) {
    logger.Debug("securitystatus: flow requirements not met", {Field::Err(flow.error())});
    return flow;
  }
  return common::okStatus();
}

model::CommandOutcome SecurityStatusCommand::Execute(model::CommandContext context) {
  const auto logger = context.Logger();
  const model::Host* host = context.Host.get();
  if (host == nullptr)
    return failed(output::RCInvalidCommandLineError, std::string(helpers::kUnknownFlowMessage));
  const std::string type = host->AuthType();
  const model::BasicAuth* basic = host->auth ? host->auth->basic() : nullptr;
  if (type == model::kAuthBasic && basic != nullptr &&
      (basic->Username.empty() != basic->Password.empty())) {
    return helpers::SuccessOutcome({}, "ERROR   : Credentials: Missing");
  }

  logger.Debug("securitystatus: resolving host",
               {Field::String("authType", type), Field::String("url", host->URL)});
  bool basicMode = false;
  if (type == model::kAuthSession) {
    const model::SessionAuth* session = host->auth->session();
    if (session == nullptr || session->Token.empty()) {
      return failed(output::RCInvalidCommandLineError, std::string(helpers::kTokenExpectedMessage));
    }
  } else if (type == model::kAuthBasic && host->URL.empty()) {
    return failed(output::RCInvalidCommandLineError, std::string(helpers::kUrlExpectedMessage));
  } else if (type == model::kAuthBasic && basic != nullptr && !basic->Username.empty()) {
    basicMode = true;
  } else {
    logger.Debug("securitystatus: unrecognised or incomplete auth configuration",
                 {Field::String("authType", type),
                  Field::String("error", std::string(helpers::kUnknownFlowMessage))});
    return failed(output::RCInvalidCommandLineError, std::string(helpers::kUnknownFlowMessage));
  }

  logger.Debug("securitystatus: executing",
               {Field::String("url", host->URL), Field::Bool("basicAuth", basicMode)});
  restclient::RequestContext request = restclient::NewRequestContextFromCommand(
      context, kSecurityServicePath, restclient::NewRequestData(context.Host));
  restclient::VerbResult got = request.DoGet(restclient::Context::WithTimeout(
      restclient::Context::Background(context.Waits), helpers::kRequestDeadline));
  if (!got.Err.ok()) {
    logger.Debug("securitystatus: GET request failed",
                 {Field::String("path", kSecurityServicePath), Field::Err(got.Err.error())});
  }
  const int code = got.Response.ResponseCode;
  logger.Debug("securitystatus: response received",
               {Field::Int("code", code), Field::Bool("basicAuth", basicMode)});

  if (code == 200) {
    std::string state = extractSecurityState(got.Response.Body());
    logger.Debug("securitystatus: state resolved", {Field::String("state", state)});
    std::string message = basicMode ? "Security State is " + state + "\nCredentials: Valid"
                                    : "Security State is " + state;
    logger.Debug("securitystatus: response message composed", {Field::String("message", message)});
    return helpers::SuccessOutcome({}, message);
  }
  if (code == 401 && basicMode)
    return helpers::SuccessOutcome({}, "ERROR   : Credentials: Invalid");
  if (code == 401) return failed(output::RCRisSessionExpired, "[401] Unauthorized");
  std::string reason = got.Err.ok() ? std::string() : got.Err.error().text();
  if (code == 0)
    return failed(output::RCGeneralError, reason.empty() ? "no response received" : reason);
  return failed(output::RCGeneralError,
                reason.empty() ? "[" + std::to_string(code) + "] request failed" : reason);
}

}  // namespace morvarest::commands::securitystatus
