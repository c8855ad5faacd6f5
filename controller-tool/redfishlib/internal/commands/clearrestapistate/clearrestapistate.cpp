#include "redfishlib/internal/commands/clearrestapistate/clearrestapistate.hpp"

#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/security/url_mask.hpp"

namespace morvarest::commands::clearrestapistate {
namespace {
using logging::Field;
namespace ja = helpers::json_access;
constexpr int kGeneral = output::RCGeneralError;
}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {{"verbose", {"bool", "Enable verbose output"}}};
  return kArgs;
}

void Register(Registry& registry) {
  registry.Register(std::make_shared<ClearRestApiStateCommand>());
}

common::Status ClearRestApiStateCommand::Validate(model::CommandContext context) {
  return helpers::StandardValidate(context, ValidArgs(), kName, helpers::AuthVariant::kOutOfBand);
}

model::CommandOutcome ClearRestApiStateCommand::Execute(model::CommandContext context) {
  const auto logger = context.Logger();
  const std::string hostURL = helpers::HostURLAtStart(context, "clearrestapistate");
  const model::Args& args = helpers::ArgsOf(context);
  for (const auto& [key, value] : args) {
    if (key == "verbose") continue;
    logger.Warn("clearrestapistate command takes no arguments.",
                {Field::String("received arguments", key)});
    return helpers::FailureOutcome(output::RCInvalidCommandLineError,
                                   "Error: clearrestapistate command takes no arguments.");
  }
  helpers::TokenOutcome token = helpers::SessionTokenFor(context);
  if (token.RC != 0) return helpers::FailureOutcome(token.RC, token.Reason);
  auto sessionHost = helpers::SessionHost(hostURL, token.Token);

  helpers::RequestOutcome got = helpers::PerformGetRequest(
      logger, kManagerPath, restclient::NewRequestData(sessionHost), context.Waits);
  if (!got.Err.ok()) {
    logger.Warn("Failed to get managers response.", {Field::Err(got.Err.error())});
    return helpers::FailureOutcome(got.RC != 0 ? got.RC : kGeneral, got.Err.error().text());
  }
  if (got.Response.Body() == nullptr) {
    return helpers::FailureOutcome(output::RCNoContentsFoundForOperation,
                                   "Error: Manager. not found.");
  }
  auto qvx = helpers::ExtractOemQvx(got.Response.Body(), logger);
  if (!qvx.ok()) {
    logger.Warn("Failed to process Managers response", {Field::Err(qvx.error())});
    return helpers::FailureOutcome(kGeneral,
                                   "Failed to process Managers response: " + qvx.error().text());
  }
  const rapidjson::Value* actions = ja::member(*qvx, "Actions");
  if (actions == nullptr || !actions->IsObject()) {
    logger.Warn("Unable to get Actions field in Oem Qvx.");
    return helpers::FailureOutcome(kGeneral, "Unable to get Actions field in Oem Qvx.");
  }
  std::string target;
  std::string action = "ClearRestApiState";
  bool matched = false;
  for (auto it = actions->MemberBegin(); it != actions->MemberEnd(); ++it) {
    std::string name(it->name.GetString(), it->name.GetStringLength());
    if (name.find("ClearRestApiState") == std::string::npos) continue;
    matched = true;
    if (model::GenAtLeast(context.MORVAVersion, 5)) {
      auto hash = name.rfind('#');
      action = hash == std::string::npos ? name : name.substr(hash + 1);
    }
    const rapidjson::Value* targetValue = ja::member(&it->value, "target");
    if (targetValue == nullptr || !targetValue->IsString()) {
      logger.Warn("Unable to get target field in Actions data");
      return helpers::FailureOutcome(kGeneral, "Unable to get target field in Actions data");
    }
    target = ja::textOf(targetValue);
    break;
  }
  if (!matched) {
    logger.Warn("Unable to construct POST request details");
    return helpers::FailureOutcome(
        kGeneral, "Unable to construct POST request details: no ClearRestApiState action.");
  }
  json::Value payload = json::Value::Object();
  payload.Set("Action", json::Value::String(action));
  auto data =
      restclient::NewRequestData(helpers::HostForChange(context, token.Token), payload.get());
  if (!data.ok()) {
    logger.Warn("Failed to construct POST request details.", {Field::Err(data.error())});
    return helpers::FailureOutcome(kGeneral, data.error().text());
  }
  restclient::VerbResult posted = helpers::PostWithDeadline(context, target, *data);
  if (!posted.Err.ok()) {
    helpers::WriteFailure failed = helpers::DescribeWriteFailure(
        posted, security::MaskURLParameters(sessionHost->URL), logger,
        "Failed to POST ClearRestApiState request.", "Failed to POST ClearRestApiState request: ");
    return helpers::FailureOutcome(failed.RC, failed.Reason);
  }
  if (helpers::IsTrue(args, "verbose") && args.find("verbose")->second.IsBool()) {
    helpers::Progress(context, helpers::CompletedLine(posted.Response.ResponseCode));
  }
  model::CommandOutcome done = helpers::SuccessOutcome();
  done.result.Error = json::Value::Int(0);
  return done;
}

}  // namespace morvarest::commands::clearrestapistate
