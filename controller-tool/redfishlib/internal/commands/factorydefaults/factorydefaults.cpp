#include "redfishlib/internal/commands/factorydefaults/factorydefaults.hpp"

#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/security/url_mask.hpp"

namespace morvarest::commands::factorydefaults {
namespace {

using logging::Field;
namespace ja = helpers::json_access;

struct FactoryRequest {
  std::string path;
  std::vector<std::pair<std::string, std::string>> body;
};

std::optional<std::pair<std::string, std::string>>
discoverFactoryDefaultsAction(const rapidjson::Value* manager,
                              const model::CommandContext& context) {
  const rapidjson::Value* oem = ja::member(manager, "Oem");
  if (oem == nullptr || !oem->IsObject()) return std::nullopt;
  for (const char* vendor : {"Qvx", "Qx"}) {
    const rapidjson::Value* actions = ja::member(ja::member(oem, vendor), "Actions");
    if (actions == nullptr || !actions->IsObject()) continue;
    for (auto it = actions->MemberBegin(); it != actions->MemberEnd(); ++it) {
      std::string name(it->name.GetString(), it->name.GetStringLength());
      if (name.find("ResetToFactoryDefaults") == std::string::npos) continue;
      std::string target = ja::textOf(ja::member(&it->value, "target"));
      if (target.empty()) continue;
      std::string action = "ResetToFactoryDefaults";
      if (model::GenAtLeast(context.MORVAVersion, 5)) {
        auto hash = name.rfind('#');
        action = hash == std::string::npos ? name : name.substr(hash + 1);
      }
      return std::make_pair(target, action);
    }
  }
  return std::nullopt;
}

FactoryRequest buildFactoryDefaultsRequest(const rapidjson::Value* manager,
                                           const model::CommandContext& context) {
  if (auto found = discoverFactoryDefaultsAction(manager, context)) {
    return {found->first, {{"ResetType", "Default"}, {"Action", found->second}}};
  }
  return {kManagerPath,
          {{"Action", "ResetToFactoryDefaults"}, {"Target", "/Oem/Qx"}, {"ResetType", "Default"}}};
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"logout", {"bool", "Logout and clear session after command completes"}},
      {"verbose", {"bool", "Enable verbose output"}},
  };
  return kArgs;
}

void Register(Registry& registry) { registry.Register(std::make_shared<FactoryDefaultsCommand>()); }

common::Status FactoryDefaultsCommand::Validate(model::CommandContext context) {
  return helpers::StandardValidate(context, ValidArgs(), kName, helpers::AuthVariant::kOutOfBand);
}

model::CommandOutcome FactoryDefaultsCommand::Execute(model::CommandContext context) {
  const auto logger = context.Logger();
  const std::string hostURL = helpers::HostURLAtStart(context, "factorydefaults");
  helpers::TokenOutcome token = helpers::SessionTokenFor(context);
  if (token.RC != 0 || token.Token.empty()) {
    model::CommandOutcome outcome = helpers::FailureOutcome(
        output::RCRisSessionExpired, std::string(helpers::kSessionExpiredMessage));
    outcome.error = common::Error("session token missing");
    return outcome;
  }
  helpers::Progress(
      context,
      "Resetting Morva to factory default settings.\nCurrent session will be terminated.\n");
  auto sessionHost = helpers::SessionHost(hostURL, token.Token);
  helpers::RequestOutcome got = helpers::PerformGetRequest(
      logger, kManagerPath, restclient::NewRequestData(sessionHost), context.Waits);
  if (!got.Err.ok()) {
    logger.Warn("Failed to get manager response.", {Field::Err(got.Err.error())});
    return helpers::FailureOutcome(got.RC == output::RCRisSessionExpired ? got.RC
                                                                         : output::RCGeneralError,
                                   got.Err.error().text());
  }
  if (got.Response.Body() == nullptr)
    return helpers::FailureOutcome(output::RCNoContentsFoundForOperation, "Manager. not found.");

  FactoryRequest request = buildFactoryDefaultsRequest(got.Response.Body(), context);
  json::Value payload = json::Value::Object();
  for (const auto& [key, value] : request.body) payload.Set(key, json::Value::String(value));
  logger.Info("Factory defaults request path and body.",
              {Field::String("requestPath", request.path),
               Field::String("requestBody", json::Encode(payload.get()))});
  auto data = restclient::NewRequestData(sessionHost, payload.get());
  if (!data.ok()) {
    logger.Warn("Failed to construct POST request details.", {Field::Err(data.error())});
    return helpers::FailureOutcome(output::RCGeneralError, data.error().text());
  }
  restclient::VerbResult posted = helpers::PostWithDeadline(context, request.path, *data);
  if (!posted.Err.ok()) {
    helpers::WriteFailure failed = helpers::DescribeWriteFailure(
        posted, security::MaskURLParameters(sessionHost->URL), logger,
        "POST factory defaults request failed.", "POST factory defaults request failed: ");
    return helpers::FailureOutcome(failed.RC, failed.Reason);
  }
  model::CommandOutcome done = helpers::SuccessOutcome({}, "The operation completed successfully.");
  done.result.Error = json::Value::Int(0);
  return done;
}

}  // namespace morvarest::commands::factorydefaults
