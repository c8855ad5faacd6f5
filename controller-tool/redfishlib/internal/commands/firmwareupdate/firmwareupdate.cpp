#include "redfishlib/internal/commands/firmwareupdate/firmwareupdate.hpp"

#include <vector>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/common/poll.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::firmwareupdate {
namespace {

using helpers::json_access::member;
using helpers::json_access::textOf;
using logging::Field;
using std::chrono::milliseconds;

constexpr const char* kUpdateServicePath = "/redfish/v1/UpdateService/";
constexpr const char* kInventoryPrefix = "/redfish/v1/UpdateService/FirmwareInventory/";
constexpr int kMaxQuietPolls = 100;
constexpr auto kSpinnerPause = milliseconds(100);
// A controller that stays busy this long is taken as stuck.
constexpr auto kUpdateDeadline = std::chrono::duration_cast<milliseconds>(std::chrono::minutes(60));
constexpr const char* kNeverStartedText =
    "Error occurred while updating the firmware. Check if TPM is enabled. And if TPM enabled provide --tpmenabled "
    "flag";
constexpr const char* kCompletedText =
    "\n\nFirmware update has completed and Morva may reset. \nIf Morva resets the session will be terminated.\nPlease "
    "wait for Morva to initialize completely before logging in again.\nA reboot may be required for firmware changes "
    "to take effect.\n";

const std::vector<std::string>& thirdPartyExtensions() {
  static const std::vector<std::string> kList = {".pup", ".fup", ".qxb"};
  return kList;
}
const std::vector<std::string>& allowedExtensions() {
  static const std::vector<std::string> kList = {".bin", ".fwpkg", ".full", ".vme", ".lpk"};
  return kList;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string stripDoubleQuotes(std::string_view text) {
  size_t begin = text.find_first_not_of('"');
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of('"');
  return std::string(text.substr(begin, end - begin + 1));
}

struct ActionResolution {
  std::string actionName = "Reset";
  std::string targetURI = kUpdateServicePath;
  std::string imageURIKey = "ImageURI";
  bool isTargeted = false;
};

ActionResolution resolveAction(const rapidjson::Value* service, bool withTargets,
                               const logging::StructuredLogger& logger) {
  ActionResolution resolution;
  const rapidjson::Value* actions = withTargets
                                        ? member(member(member(service, "Oem"), "Qvx"), "Actions")
                                        : member(service, "Actions");
  const char* wanted = withTargets ? "AddFromUri" : "SimpleUpdate";
  if (actions == nullptr || !actions->IsObject()) return resolution;
  for (const auto& action : actions->GetObject()) {
    std::string key(action.name.GetString(), action.name.GetStringLength());
    if (key.find(wanted) == std::string::npos) continue;
    std::string target = textOf(member(&action.value, "target"));
    if (target.empty()) continue;
    logger.Debug("found action",
                 {Field::String("actionKey", key), Field::String("target", target)});
    resolution.actionName = !key.empty() && key.front() == '#' ? key.substr(1) : key;
    resolution.targetURI = target;
    resolution.isTargeted = withTargets;
    return resolution;
  }
  return resolution;
}

common::Status handleTargetedUpdate(const std::shared_ptr<restclient::RequestData>& data,
                                    json::Value& payload, const std::string& targets,
                                    bool updateTarget, bool updateRepository,
                                    output::ResponseWriter* writer,
                                    const logging::StructuredLogger& logger,
                                    const common::Context& waits) {
  if (auto verified = helpers::VerifyTargets(data, targets, logger, waits); !verified.ok())
    return verified;
  std::vector<std::string> paths;
  size_t start = 0;
  while (start <= targets.size()) {
    size_t comma = targets.find(',', start);
    std::string_view piece = common::text::trimSpace(std::string_view(targets).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!piece.empty()) paths.push_back(kInventoryPrefix + std::string(piece) + "/");
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  payload.Set("UpdateTarget", json::Value::Bool(updateTarget));
  payload.Set("UpdateRepository", json::Value::Bool(updateRepository));
  payload.Set("Targets", json::Value::Strings(paths));
  std::string encoded = json::Encode(payload.get());
  helpers::WriteProgressMessage(writer, "payload: \"" + encoded + "\"\n");
  logger.Debug("firmware update payload", {Field::String("payload", encoded)});
  return common::okStatus();
}

common::Status extractFirmwareError(const rapidjson::Value* body,
                                    const logging::StructuredLogger& logger) {
  std::string messageId =
      textOf(member(member(member(member(body, "Oem"), "Qvx"), "Result"), "MessageId"));
  if (!messageId.empty()) {
    logger.Warn("firmware update error", {Field::String("messageId", messageId)});
    return common::Error("Firmware update error. " + messageId);
  }
  return common::Error("Error occurred while updating the firmware.");
}

// Reads the update service's state; an answer without one means the service cannot be followed.
common::Result<std::string> readUpdateState(const std::shared_ptr<restclient::RequestData>& data,
                                            helpers::RequestOutcome& got,
                                            const logging::StructuredLogger& logger,
                                            const common::Context& waits) {
  got = helpers::PerformGetRequest(logger, kUpdateServicePath, data, waits);
  const rapidjson::Value* state =
      member(member(member(got.Response.Body(), "Oem"), "Qvx"), "State");
  if (!got.Err.ok() || got.Response.Body() == nullptr || state == nullptr || !state->IsString() ||
      state->GetStringLength() == 0) {
    return common::Error("Unable to contact Update Service. Please re-login and try again.");
  }
  logger.Debug("UpdateService state", {Field::String("state", textOf(state))});
  return textOf(state);
}

// Polls and its requests run on the command's `waits`.
common::Status followUpdate(const common::Context& waits,
                            const std::shared_ptr<restclient::RequestData>& data,
                            output::ResponseWriter* writer,
                            const logging::StructuredLogger& logger) {
  static constexpr const char* kSpinner[] = {"|", "/", "-", "\\"};
  auto* spinner = dynamic_cast<output::ProgressWriter*>(writer);
  UpdatePoll poll;
  size_t position = 0;
  auto status = helpers::PollUntil(waits, kUpdateDeadline, [&]() -> helpers::PollStep {
    if (poll.QuietPolls >= kMaxQuietPolls)
      return {helpers::PollState::Failed, {}, common::Error(kNeverStartedText)};
    helpers::RequestOutcome got;
    auto state = readUpdateState(data, got, logger, waits);
    if (!state.ok()) return {helpers::PollState::Failed, {}, state.error()};
    UpdatePollResult result = pollOnce(poll, *state);
    if (!result.Message.empty()) helpers::WriteProgressMessage(writer, result.Message);
    if (result.Step.State == helpers::PollState::Failed)
      result.Step.Failure = extractFirmwareError(got.Response.Body(), logger);
    for (int frame = 0; frame < result.SpinnerFrames; ++frame) {
      if (spinner != nullptr) spinner->ProgressSpinner("Updating: %s\r", kSpinner[position % 4]);
      ++position;
      if (frame + 1 < result.SpinnerFrames) (void)waits.sleep(kSpinnerPause);
    }
    return result.Step;
  });
  if (status.ok() || !status.error().is(helpers::ErrPollDeadline)) return status;
  logger.Warn("firmware update did not finish in time",
              {Field::Int("minutes", kUpdateDeadline.count() / 60000)});
  return common::Error(
      "Firmware update did not finish within 60 minutes; the controller is still busy.");
}

bool boolArgOr(const model::Command& command, const char* name, bool fallback) {
  const json::Value* value = command.Arg(name);
  return value != nullptr && value->IsBool() ? value->get().GetBool() : fallback;
}

}  // namespace

UpdatePollResult pollOnce(UpdatePoll& poll, std::string_view state) {
  std::string lowered = common::text::asciiLower(state);
  auto startsWith = [&lowered](std::string_view prefix) { return lowered.rfind(prefix, 0) == 0; };
  UpdatePollResult result;
  ++poll.QuietPolls;
  if (startsWith("idle")) {
    result.Step.Wait = milliseconds(2000);
  } else if (startsWith("uploading")) {
    if (poll.UploadingSeen && !poll.UploadingShown) {
      result.Message = "\n Morva is uploading the necessary files. Please wait...\n";
      poll.UploadingShown = true;
    }
    poll.UploadingSeen = true;
    poll.QuietPolls = 0;
    result.Step.Wait = milliseconds(500);
  } else if (startsWith("progressing") || startsWith("updating") || startsWith("verifying") ||
             startsWith("writing") || startsWith("backingup")) {
    poll.QuietPolls = 0;
    result.SpinnerFrames = 2;
    result.Step.Wait = kSpinnerPause;
  } else if (startsWith("complete")) {
    result.Message = kCompletedText;
    result.Step.State = helpers::PollState::Done;
  } else if (startsWith("error")) {
    result.Step.State = helpers::PollState::Failed;
  } else {
    result.Step.Wait = milliseconds(1000);
  }
  return result;
}

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"path", {"string", "Firmware image URI or file path"}},
      {"tpmenabled", {"bool", "Add TPMOverrideFlag for AddFromUri payloads"}},
      {"updatetarget", {"bool", "Include UpdateTarget in targeted update payload"}},
      {"updaterepository", {"bool", "Include UpdateRepository in targeted update payload"}},
      {"targets", {"string", "Comma-separated firmware inventory IDs for targeted update"}},
      {"verbose", {"bool", "Enable verbose output"}},
  };
  return kArgs;
}

common::Status validateExtension(const std::string& path) {
  std::string lowered = common::text::asciiLower(path);
  for (const std::string& extension : thirdPartyExtensions()) {
    if (endsWith(lowered, extension)) {
      return common::Error(
          "Error: For flashing 3rd party firmwares, please use flashfwpkg command");
    }
  }
  for (const std::string& extension : allowedExtensions()) {
    if (endsWith(lowered, extension)) return common::okStatus();
  }
  return common::Error(
      "Error: Please input URL pointing to a .bin or .fwpkg or .full or .vme firmware");
}

common::Status FirmwareUpdateCommand::Validate(model::CommandContext context) {
  static const model::Args kNoArgs;
  const model::Args& args = context.Command ? context.Command->args : kNoArgs;
  if (auto checked = helpers::ValidateArgsAgainst(args, ValidArgs(), kCommandName); !checked.ok())
    return checked;
  std::string path = context.Command ? context.Command->StringArg("path") : std::string();
  if (path.empty())
    return MakeValidationError("path is required", output::RCInvalidCommandLineError);
  if (auto extension = validateExtension(path); !extension.ok()) {
    return MakeValidationError(extension.error().text(), output::RCInvalidCommandLineError);
  }
  return common::okStatus();
}

model::CommandOutcome FirmwareUpdateCommand::Execute(model::CommandContext context) {
  logging::StructuredLogger logger = context.Logger();
  logger.Debug("firmwareupdate command started");
  helpers::SessionGate session = helpers::SessionGateCurrent(context);
  if (session.Failure) return std::move(*session.Failure);
  const model::Command empty;
  const model::Command& command = context.Command ? *context.Command : empty;

  std::string image = stripDoubleQuotes(command.StringArg("path"));
  auto host = std::make_shared<model::Host>();
  host->URL = context.Host ? context.Host->URL : std::string();
  host->auth = model::Auth{model::kAuthSession, model::SessionAuth{session.Token}};
  auto data = restclient::NewRequestData(host);
  std::string targets = command.StringArg("targets");
  bool tpmEnabled = boolArgOr(command, "tpmenabled", false);
  bool updateTarget = boolArgOr(command, "updatetarget", true);
  bool updateRepository = boolArgOr(command, "updaterepository", true);

  helpers::RequestOutcome service =
      helpers::PerformGetRequest(logger, kUpdateServicePath, data, context.Waits);
  if (!service.Err.ok()) {
    logger.Error("Unable to find UpdateService.", {Field::Err(service.Err.error())});
    return helpers::FailureOutcome(output::RCNoContentsFoundForOperation,
                                   "Unable to find UpdateService.");
  }
  ActionResolution action = resolveAction(service.Response.Body(), !targets.empty(), logger);

  json::Value payload = json::Value::Object();
  payload.Set("Action", json::Value::String(action.actionName));
  payload.Set(action.imageURIKey, json::Value::String(image));
  if (action.isTargeted) payload.Set("TPMOverrideFlag", json::Value::Bool(tpmEnabled));
  if (!targets.empty()) {
    if (auto targeted = handleTargetedUpdate(data, payload, targets, updateTarget, updateRepository,
                                             context.Writer, logger, context.Waits);
        !targeted.ok()) {
      return helpers::FailureOutcome(output::RCInvalidTargetError, targeted.error().text());
    }
  }
  helpers::WriteProgressMessage(context.Writer, "\nStarting upgrade process...\n\n");
  logger.Info("posting firmware update request",
              {Field::String("targetURI", action.targetURI), Field::String("imageURI", image)});
  helpers::RequestOutcome posted =
      helpers::PerformPostRequest(logger, action.targetURI, *data, payload.get(), context.Waits);
  if (!posted.Err.ok()) {
    return helpers::FailureOutcome(output::RCFirmwareUpdateError,
                                   "failed to initiate firmware update: " +
                                       posted.Err.error().text());
  }
  if (auto progress = followUpdate(context.Waits, data, context.Writer, logger); !progress.ok()) {
    logger.Warn("firmware update progress check failed", {Field::Err(progress.error())});
    return helpers::FailureOutcome(output::RCFirmwareUpdateError, progress.error().text());
  }
  logger.Info("firmwareupdate command completed successfully");
  json::Value data_ = json::Value::Object();
  data_.Set("message", json::Value::String(""));
  return helpers::SuccessOutcome(std::move(data_));
}

void Register(Registry& registry) { registry.Register(std::make_shared<FirmwareUpdateCommand>()); }

}  // namespace morvarest::commands::firmwareupdate
