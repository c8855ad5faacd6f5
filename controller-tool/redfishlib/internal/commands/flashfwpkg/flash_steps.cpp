#include "redfishlib/internal/commands/flashfwpkg/flash_steps.hpp"

#include <filesystem>
#include <mutex>
#include <random>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/security/url_mask.hpp"

namespace morvarest::commands::flashfwpkg {
namespace {

using helpers::json_access::member;
using helpers::json_access::textOf;
using logging::Field;

constexpr const char* kTaskQueuePath = "/redfish/v1/UpdateService/UpdateTaskQueue/";
constexpr const char* kUploadFailed = "ERROR   : Error uploading component.";

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string displayName(const std::string& entry) {
  return std::filesystem::path(entry).filename().string();
}

void print(const model::CommandContext& context, std::string_view text) {
  helpers::WriteProgressMessage(context.Writer, text);
}

bool argSet(const model::CommandContext& context, const char* name) {
  return context.Command && context.Command->BoolArg(name);
}

// Runs the registered uploadcomp with only these arguments.
model::CommandOutcome runUploadcomp(const model::CommandContext& context, const model::Args& args) {
  if (!context.Dispatch) {
    model::CommandOutcome outcome;
    outcome.message = "Error";
    outcome.error = common::Error(
        "Command \"uploadcomp\" not found. Use the help command to see a list of available commands");
    return outcome;
  }
  model::CommandContext dispatched = context;
  dispatched.Command = std::make_shared<model::Command>();
  dispatched.Command->command = "uploadcomp";
  dispatched.Command->args = args;
  return context.Dispatch("uploadcomp", dispatched);
}

json::Value quotedList(const std::vector<std::string>& items) {
  return json::Value::Strings(items);
}

std::string pythonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + items[i] + "'";
  }
  return out + "]";
}

json::Value taskBody(const std::string& name, const std::string& file,
                     const std::vector<std::string>& updatableBy, bool tpmOverride,
                     const std::vector<std::string>* targets) {
  json::Value body = json::Value::Object();
  body.Set("Name", json::Value::String(name));
  body.Set("Command", json::Value::String("ApplyUpdate"));
  body.Set("Filename", json::Value::String(file));
  body.Set("UpdatableBy", quotedList(updatableBy));
  body.Set("TPMOverride", json::Value::Bool(tpmOverride));
  if (targets != nullptr) body.Set("Targets", quotedList(*targets));
  return body;
}

enum class Verb { kGet, kPatch, kPost };

common::Result<json::Value> send(Verb verb, std::shared_ptr<restclient::RequestData> data,
                                 const std::string& path, const json::Value* payload,
                                 const logging::StructuredLogger& logger,
                                 const common::Context& waits) {
  static constexpr std::string_view kNames[] = {"GET", "PATCH", "POST"};
  std::string name(kNames[static_cast<int>(verb)]);
  std::string shown = security::MaskURLParameters(path);
  restclient::RequestContext request;
  request.RedfishUrl = path;
  request.ContextLogger = logger;
  if (verb == Verb::kGet) {
    request.RequestData = std::move(data);
  } else {
    auto fresh = restclient::NewRequestData(data ? data->Host : nullptr, payload->get());
    if (!fresh.ok()) {
      return common::Error("failed to marshal " + common::text::asciiLower(name) +
                           " payload: " + fresh.error().text());
    }
    request.RequestData = *fresh;
  }
  logger.Debug("initiating " + name + " request", {Field::String("url", shown)});
  restclient::Context background = restclient::Context::Background(waits);
  restclient::VerbResult reply = verb == Verb::kGet     ? request.DoGet(background)
                                 : verb == Verb::kPatch ? request.DoPatch(background)
                                                        : request.DoPost(background);
  if (!reply.Err.ok()) {
    logger.Debug(name + " request failed",
                 {Field::String("url", shown), Field::Err(reply.Err.error())});
    std::string text = reply.Err.error().text();
    if (verb == Verb::kGet && reply.Response.ResponseCode != 0) {
      text += " (HTTP " + std::to_string(reply.Response.ResponseCode) + ")";
    }
    return common::Error(text);
  }
  logger.Debug(name + " request completed", {Field::String("url", shown)});
  if (reply.Response.Body() == nullptr) return json::Value::Object();
  return json::Value(*reply.Response.Body());
}

}  // namespace

std::string componentPath(const std::string& tempDir, const std::string& entry) {
  std::string lower = common::text::asciiLower(entry);
  for (std::string_view suffix : {".fwpkg", ".qxb", ".bin", ".fup", ".pup", ".zip"}) {
    if (endsWith(lower, suffix)) return entry;
  }
  return (std::filesystem::path(tempDir) / entry).string();
}

std::string randomTaskName() {
  static std::mutex mutex;
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(0, 999999);
  std::lock_guard lock(mutex);
  return "Update-" + std::to_string(pick(random));
}

std::vector<std::string> splitTargets(const std::string& targets) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= targets.size()) {
    size_t comma = targets.find(',', start);
    if (comma == std::string::npos) comma = targets.size();
    std::string id(common::text::trimSpace(std::string_view(targets).substr(start, comma - start)));
    if (!id.empty()) out.push_back(id);
    start = comma + 1;
  }
  return out;
}

common::Result<json::Value> doGet(std::shared_ptr<restclient::RequestData> data,
                                  const std::string& path, const logging::StructuredLogger& logger,
                                  const common::Context& waits) {
  return send(Verb::kGet, std::move(data), path, nullptr, logger, waits);
}
common::Result<json::Value> doPatch(std::shared_ptr<restclient::RequestData> data,
                                    const std::string& path, const json::Value& payload,
                                    const logging::StructuredLogger& logger,
                                    const common::Context& waits) {
  return send(Verb::kPatch, std::move(data), path, &payload, logger, waits);
}
common::Result<json::Value> doPost(std::shared_ptr<restclient::RequestData> data,
                                   const std::string& path, const json::Value& payload,
                                   const logging::StructuredLogger& logger,
                                   const common::Context& waits) {
  return send(Verb::kPost, std::move(data), path, &payload, logger, waits);
}

common::Status verifyTargets(std::shared_ptr<restclient::RequestData> data,
                             const std::string& targets, const logging::StructuredLogger& logger,
                             const common::Context& waits) {
  for (const std::string& id : splitTargets(targets)) {
    if (!doGet(data, "/redfish/v1/UpdateService/FirmwareInventory/" + id, logger, waits).ok()) {
      return common::Error("Provided target was not available, Please provide valid target id\n");
    }
  }
  return common::okStatus();
}

common::Status taskqueueCheck(std::shared_ptr<restclient::RequestData> data,
                              const logging::StructuredLogger& logger,
                              const common::Context& waits) {
  auto system = doGet(data, "/redfish/v1/Systems/1/", logger, waits);
  if (!system.ok())
    return common::Error("failed to get system power state: " + system.error().text());
  std::string power = textOf(member(&system->get(), "PowerState"));
  auto queue = doGet(data, "/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.", logger, waits);
  if (!queue.ok()) return common::Error("failed to get update task queue: " + queue.error().text());
  const rapidjson::Value* members = member(&queue->get(), "Members");
  if (members == nullptr || !members->IsArray() || members->Empty()) return common::okStatus();
  for (const auto& entry : members->GetArray()) {
    if (!entry.IsObject()) continue;
    if (textOf(member(&entry, "State")) == "Exception") {
      return common::Error(
          "Exception found in taskqueue which will prevent firmware from flashing. Please run Morvarest command: "
          "taskqueue --cleanqueue to clear any errors before continuing.");
    }
    bool uefi = false;
    if (const rapidjson::Value* by = member(&entry, "UpdatableBy");
        by != nullptr && by->IsArray()) {
      for (const auto& item : by->GetArray())
        uefi = uefi || (item.IsString() && std::string_view(item.GetString()) == "Uefi");
    }
    if ((uefi && power != "Off") || textOf(member(&entry, "Command")) == "Wait") {
      return common::Error(
          "Taskqueue item found that will prevent firmware from flashing immediately. Please run Morvarest command: "
          "taskqueue --resetqueue to reset the queue if you wish to flash immediately or include --ignorechecks to add "
          "this firmware into the task queue anyway.");
    }
  }
  logger.Warn(
      "Items are in the taskqueue that may delay the flash until they are finished processing. Use the taskqueue "
      "command to monitor updates.\n");
  return common::okStatus();
}

model::CommandOutcome applyFwpkg(std::shared_ptr<restclient::RequestData> data,
                                 const std::string& tempDir,
                                 const std::vector<std::string>& imageFiles,
                                 const std::string& compType,
                                 const model::CommandContext& context) {
  logging::StructuredLogger logger = context.Logger();
  logger.Debug("applying firmware package",
               {Field::String("comptype", compType),
                Field::Int("componentCount", static_cast<std::int64_t>(imageFiles.size()))});
  bool force = argSet(context, "forceupload");
  bool tpm = argSet(context, "tpmover");
  bool flashable = compType == "A" || compType == "B" || compType == "BC";
  for (const std::string& entry : imageFiles) {
    std::string component = componentPath(tempDir, entry);
    std::string name = displayName(entry);
    model::Args main = {{"component", json::Value::String(component)}};
    if (force) main["forceupload"] = json::Value::Bool(true);
    if (compType == "A" || compType == "B") {
      logger.Info("Setting --update_target --update_repository options as it is A or B");
      main["update_target"] = json::Value::Bool(true);
      main["update_repository"] = json::Value::Bool(true);
    }
    if (compType == "BC") {
      logger.Info(
          "Setting --update_target --update_repository options and calling uploadcomp once.");
      model::Args first = {{"component", json::Value::String(component)},
                           {"update_target", json::Value::Bool(true)},
                           {"update_repository", json::Value::Bool(true)}};
      if (force) first["forceupload"] = json::Value::Bool(true);
      if (tpm) {
        logger.Info("Setting --tpmover if tpm enabled.");
        first["tpmover"] = json::Value::Bool(true);
      }
      model::CommandOutcome flashed = runUploadcomp(context, first);
      if (flashed.error) {
        if (flashed.result.Error.get().IsInt64()) {
          logger.Warn(
              "uploadcomp command failed",
              {Field::Int("return code", flashed.result.ErrorCode()),
               Field::String("Error reason", output::ValueText(flashed.result.ErrorReason.get()))});
        } else {
          logger.Warn("uploadcomp command failed. Unable to extract return code");
        }
        return helpers::FailureOutcome(output::RCFailedToUploadComponent, kUploadFailed);
      }
      if (!flashed.message.empty()) print(context, flashed.message);
      logger.Info(
          "Continuing the flow with --component such that uploadcomp is called again to upload component to the "
          "repository.");
    }
    for (const char* flagName : {"update_srs", "response", "tpmover"}) {
      if (argSet(context, flagName)) main[flagName] = json::Value::Bool(true);
    }
    if (main.count("update_repository") == 0) print(context, "Uploading firmware: " + name);
    if (main.count("update_target") != 0) print(context, "Flashing firmware: " + name);
    model::CommandOutcome uploaded = runUploadcomp(context, main);
    if (uploaded.error) {
      if (flashable) {
        logger.Warn("Setting RCFirmwareUpdateError as return code");
        return helpers::FailureOutcome(output::RCFirmwareUpdateError,
                                       "ERROR   : Error occurred while updating the firmware.");
      }
      logger.Warn("Setting RCFailedToUploadComponent as return code");
      return helpers::FailureOutcome(output::RCFailedToUploadComponent, kUploadFailed);
    }
    if (!uploaded.message.empty()) print(context, uploaded.message);
    if (compType == "C" || compType == "BC") {
      logger.Warn("Setting a taskqueue item to flash UEFI flashable firmware.\n");
      json::Value task = taskBody(randomTaskName(), name, {"Uefi"}, tpm, nullptr);
      if (!doPost(data, kTaskQueuePath, task, logger, context.Waits).ok()) {
        return helpers::FailureOutcome(output::RCTaskQueueError, "Not able to create UEFI task.");
      }
      print(context, "Created UEFI Task for Component \"" + name + "\" successfully.");
    }
  }
  json::Value result = json::Value::Object();
  result.Set("message", json::Value::String(""));
  return helpers::SuccessOutcome(std::move(result));
}

model::CommandOutcome executeWithTargets(std::shared_ptr<restclient::RequestData> data,
                                         const std::vector<std::string>& imageFiles,
                                         const std::string& tempDir, const std::string& targets,
                                         const model::CommandContext& context) {
  logging::StructuredLogger logger = context.Logger();
  logger.Debug("executing with targets", {Field::String("targets", targets)});
  if (imageFiles.empty())
    return helpers::FailureOutcome(output::RCInvalidCommandLineError, "no components to upload");
  std::string name = displayName(imageFiles.front());
  print(context, "Uploading firmware: " + name);
  model::Args args = {
      {"component", json::Value::String(componentPath(tempDir, imageFiles.front()))}};
  if (argSet(context, "forceupload")) args["forceupload"] = json::Value::Bool(true);
  model::CommandOutcome uploaded = runUploadcomp(context, args);
  if (uploaded.error) {
    return helpers::FailureOutcome(output::RCGeneralError,
                                   "uploadcomp failed for " + name + ": " + uploaded.error->text());
  }
  if (!uploaded.message.empty()) print(context, uploaded.message);

  std::vector<std::string> paths;
  for (const std::string& id : splitTargets(targets))
    paths.push_back("/redfish/v1/UpdateService/FirmwareInventory/" + id + "/");
  if (auto verified = verifyTargets(data, targets, logger, context.Waits); !verified.ok()) {
    return helpers::FailureOutcome(output::RCInvalidCommandLineError, verified.error().text());
  }
  if (auto checked = taskqueueCheck(data, logger, context.Waits); !checked.ok()) {
    if (!argSet(context, "ignorechecks"))
      return helpers::FailureOutcome(output::RCGeneralError, checked.error().text());
    logger.Warn(
        "Taskqueue checks are being ignored. This may delay flashing or cause it to fail.\n");
  }
  bool tpm = argSet(context, "tpmover");
  std::string taskName = randomTaskName();
  json::Value task = taskBody(taskName, name, {"Bmc"}, tpm, &paths);
  print(context, "payload: \"{'Name': '" + taskName + "', 'Command': 'ApplyUpdate', 'Filename': '" +
                     name + "', 'UpdatableBy': " + pythonList({"Bmc"}) + ", 'TPMOverride': " +
                     (tpm ? "True" : "False") + ", 'Targets': " + pythonList(paths) + "}\"");
  print(context, "Creating task: \"" + taskName + "\"");
  if (auto posted = doPost(data, kTaskQueuePath, task, logger, context.Waits); !posted.ok()) {
    return helpers::FailureOutcome(output::RCGeneralError,
                                   "failed to create task queue entry for " + name + ": " +
                                       posted.error().text());
  }
  json::Value result = json::Value::Object();
  result.Set("message", json::Value::String(""));
  return helpers::SuccessOutcome(std::move(result));
}

}  // namespace morvarest::commands::flashfwpkg
