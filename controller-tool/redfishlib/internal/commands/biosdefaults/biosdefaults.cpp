#include "redfishlib/internal/commands/biosdefaults/biosdefaults.hpp"

#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/security/url_mask.hpp"

namespace morvarest::commands::biosdefaults {
namespace {

using logging::Field;
namespace ja = helpers::json_access;
constexpr int kGeneral = output::RCGeneralError;

struct Step {
  int RC = 0;
  std::string Reason;
};

Step postFailure(const restclient::VerbResult& result, const std::string& shownHost,
                 const logging::StructuredLogger& logger, std::string_view what) {
  helpers::WriteFailure failed = helpers::DescribeWriteFailure(
      result, shownHost, logger, "POST bios reset request failed.", what);
  return {failed.RC, std::move(failed.Reason)};
}

Step performBiosPostRequest(std::shared_ptr<restclient::RequestData> getData, bool userDefaults,
                            bool verbose, const logging::StructuredLogger& logger,
                            const model::CommandContext& context) {
  helpers::RequestOutcome got =
      helpers::PerformGetRequest(logger, kBiosPath, getData, context.Waits);
  if (!got.Err.ok()) {
    logger.Warn("Failed to get bios response.", {Field::Err(got.Err.error())});
    return {got.RC == output::RCRisSessionExpired ? got.RC : kGeneral, got.Err.error().text()};
  }
  const rapidjson::Value* body = got.Response.Body();
  if (body == nullptr) return {kGeneral, "Unable to get Systems bios response."};
  const rapidjson::Value* actions = ja::member(body, "Actions");
  if (actions == nullptr || !actions->IsObject())
    return {kGeneral, "Unable to extract Actions data from the BIOS resource."};
  for (auto it = actions->MemberBegin(); it != actions->MemberEnd(); ++it) {
    std::string name(it->name.GetString(), it->name.GetStringLength());
    if (name.find("ResetBios") == std::string::npos) continue;
    if (!it->value.IsObject())
      return {kGeneral, "Unable to get ResetBios field in the BIOS resource."};
    const rapidjson::Value* target = ja::member(&it->value, "target");
    if (target == nullptr || !target->IsString())
      return {kGeneral, "Unable to get target field in the ResetBios action."};
    auto hash = name.rfind('#');
    json::Value payload = json::Value::Object();
    payload.Set("Action",
                json::Value::String(hash == std::string::npos ? name : name.substr(hash + 1)));
    payload.Set("ResetType", json::Value::String(userDefaults ? "default.user" : "default"));
    auto data = restclient::NewRequestData(context.Host, payload.get());
    if (!data.ok()) {
      logger.Warn("Failed to construct POST request details.", {Field::Err(data.error())});
      return {kGeneral, data.error().text()};
    }
    restclient::VerbResult posted = helpers::PostWithDeadline(context, ja::textOf(target), *data);
    if (!posted.Err.ok()) {
      return postFailure(
          posted, security::MaskURLParameters(getData->Host ? getData->Host->URL : std::string()),
          logger, "POST bios reset request failed: ");
    }
    if (verbose) helpers::Progress(context, helpers::CompletedLine(posted.Response.ResponseCode));
    return {};
  }
  return {kGeneral, "POST bios reset request failed: the BIOS resource has no ResetBios action."};
}

// Manufacturing defaults are a BIOS attribute written to the pending settings, applied at the next
// boot.
Step restoreManufacturingDefaults(std::shared_ptr<restclient::RequestData> getData, bool verbose,
                                  const logging::StructuredLogger& logger,
                                  const model::CommandContext& context) {
  helpers::RequestOutcome got =
      helpers::PerformGetRequest(logger, kBiosPath, getData, context.Waits);
  if (!got.Err.ok())
    return {got.RC == output::RCRisSessionExpired ? got.RC : kGeneral, got.Err.error().text()};
  std::string settings = ja::textOf(
      ja::member(ja::member(ja::member(got.Response.Body(), "@Redfish.Settings"), "SettingsObject"),
                 "@odata.id"));
  if (settings.empty()) settings = std::string(kBiosPath) + "settings/";
  json::Value attributes = json::Value::Object();
  attributes.Set("RestoreManufacturingDefaults", json::Value::String("Yes"));
  json::Value payload = json::Value::Object();
  payload.Set("Attributes", attributes);
  auto data = restclient::NewRequestData(context.Host, payload.get());
  if (!data.ok()) return {kGeneral, data.error().text()};
  restclient::RequestContext request =
      restclient::NewRequestContextFromCommand(context, settings, *data);
  restclient::VerbResult patched = request.DoPatch(restclient::Context::WithTimeout(
      restclient::Context::Background(context.Waits), helpers::kRequestDeadline));
  if (!patched.Err.ok()) {
    return postFailure(
        patched, security::MaskURLParameters(getData->Host ? getData->Host->URL : std::string()),
        logger, "PATCH of the BIOS settings failed: ");
  }
  if (verbose) helpers::Progress(context, helpers::CompletedLine(patched.Response.ResponseCode));
  return {};
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"userdefaults", {"bool", "Sets bios to user defaults instead of manufacturing defaults"}},
      {"manufacturingdefaults",
       {"bool",
        "Reset all configuration settings to manufacturing defaults, including boot order and secure boot"}},
      {"reboot", {"string", "Reboot command path options"}},
      {"verbose", {"bool", "Enable verbose output"}},
  };
  return kArgs;
}

void Register(Registry& registry) { registry.Register(std::make_shared<BiosDefaultsCommand>()); }

common::Status BiosDefaultsCommand::Validate(model::CommandContext context) {
  return helpers::StandardValidate(context, ValidArgs(), kName, helpers::AuthVariant::kOutOfBand);
}

model::CommandOutcome BiosDefaultsCommand::Execute(model::CommandContext context) {
  const auto logger = context.Logger();
  const std::string hostURL = helpers::HostURLAtStart(context, "biosdefaults");
  helpers::TokenOutcome token = helpers::SessionTokenFor(context);
  if (token.RC != 0) return helpers::FailureOutcome(token.RC, token.Reason);

  const model::Args& args = helpers::ArgsOf(context);
  const bool verbose = model::BoolArg(args, "verbose");
  const bool user = model::BoolArg(args, "userdefaults");
  const bool manufacturing = model::BoolArg(args, "manufacturingdefaults");
  const std::string reboot = helpers::TrimmedStringArg(args, "reboot");
  auto getData = restclient::NewRequestData(helpers::SessionHost(hostURL, token.Token));

  if (manufacturing) {
    helpers::Progress(context, "Resetting BIOS attributes and settings to manufacturing defaults.");
  } else if (user) {
    helpers::Progress(context, "Resetting BIOS attributes and settings to user defaults.");
  }
  Step step = manufacturing ? restoreManufacturingDefaults(getData, verbose, logger, context)
                            : performBiosPostRequest(getData, user, verbose, logger, context);
  if (step.RC != 0) {
    logger.Warn("Bios reset POST request failed.", {Field::String("error", step.Reason)});
    return helpers::FailureOutcome(step.RC, step.Reason);
  }
  if (!reboot.empty()) {
    if (!context.Dispatch)
      return helpers::FailureOutcome(kGeneral, "reboot command is unavailable");
    model::CommandContext rebootContext = context;
    rebootContext.Command = std::make_shared<model::Command>();
    rebootContext.Command->command = "reboot";
    rebootContext.Command->args["resetType"] = json::Value::String(reboot);
    model::CommandOutcome rebooted = context.Dispatch("reboot", rebootContext);
    if (rebooted.error) {
      logger.Warn("Reboot command failed.", {Field::Err(*rebooted.error)});
      std::int64_t code = rebooted.result.ErrorCode();
      return helpers::FailureOutcome(code != 0 ? static_cast<int>(code) : kGeneral,
                                     rebooted.error->text());
    }
  }
  model::CommandOutcome done = helpers::SuccessOutcome();
  done.result.Error = json::Value::Int(0);
  return done;
}

}  // namespace morvarest::commands::biosdefaults
