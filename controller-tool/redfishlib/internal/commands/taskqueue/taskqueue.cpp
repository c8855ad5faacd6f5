#include "redfishlib/internal/commands/taskqueue/taskqueue.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <tuple>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"

namespace morvarest::commands::taskqueue {

const common::Error errTaskQueueMissingIDToken =
    common::Error::sentinel("taskqueue missing id token");
const common::Error errTaskQueueNoContentsForOperation =
    common::Error::sentinel("taskqueue no contents for operation");

namespace {

using helpers::json_access::member;
using helpers::json_access::textOf;
using logging::Field;

constexpr const char* kRepositoryExpanded =
    "/redfish/v1/UpdateService/ComponentRepository/?$expand=.";
constexpr const char* kBiosPath = "/redfish/v1/systems/1/bios/";
constexpr const char* kInventoryPrefix = "/redfish/v1/UpdateService/FirmwareInventory/";
constexpr const char* kInvalidCommand = "The command you have entered is invalid.";
constexpr const char* kHelpText =
    "Run to add or remove tasks from the task queue. Added tasks are appended to the end of the queue. Note: Morva 5 "
    "required.\nExample:\n\ttaskqueue create 30\n\ttaskqueue create <COMP_NAME>\n\ttaskqueue --cleanqueue\n\ttaskqueue "
    "--resetqueue\n\ttaskqueue";
constexpr const char* kDuplicateMessage =
    "This file already has a task queue for flashing associated with it. Reset the taskqueue and retry if you need to "
    "add this task again.";
constexpr const char* kTargetMessage =
    "Provided target was not available, Please provide valid target id\n";

const std::set<std::string>& validSubcommands() {
  static const std::set<std::string> kValid = {"", "create"};
  return kValid;
}

// Task names carry a fresh number from the process-wide generator; host workers share it.
int randomTaskNumber() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  return static_cast<int>(std::uniform_int_distribution<int>(0, 1000000)(generator));
}

std::string goFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "0";
  std::string text(buffer, end);
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.erase(0, 1);
  size_t e = text.find('e');
  std::string mantissa = text.substr(0, e);
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits == "0") return negative ? "-0" : "0";
  // %v of a float64: the shortest digits, in exponent form below 1e-4 and from 1e6 on.
  int count = static_cast<int>(digits.size());
  int point = exponent + 1;
  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 6) {
    out += digits.substr(0, 1);
    if (count > 1) out += "." + digits.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exp;
  }
  if (point <= 0) return out + "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  if (point >= count) return out + digits + std::string(static_cast<size_t>(point - count), '0');
  return out + digits.substr(0, static_cast<size_t>(point)) + "." +
         digits.substr(static_cast<size_t>(point));
}

std::vector<std::string> toStringSlice(const rapidjson::Value* value) {
  std::vector<std::string> out;
  if (value == nullptr || !value->IsArray()) return out;
  for (const auto& item : value->GetArray()) {
    if (item.IsString()) out.emplace_back(item.GetString(), item.GetStringLength());
  }
  return out;
}

std::vector<std::string> buildTargets(const std::string& targets) {
  std::vector<std::string> ids;
  size_t start = 0;
  while (start <= targets.size()) {
    size_t comma = targets.find(',', start);
    std::string_view piece = std::string_view(targets).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    std::string_view trimmed = common::text::trimSpace(piece);
    if (!trimmed.empty()) ids.emplace_back(trimmed);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return ids;
}

// The TPM state of Kyr10 and later servers; any failure reads as not enabled.
bool isTPMEnabled(const TaskQueueRun& run) {
  run.logger.Debug("taskqueue TPM BIOS lookup",
                   {Field::String("biosPath", kBiosPath), Field::Bool("kyr10Plus", true)});
  auto bios = doGet(run, run.data, kBiosPath);
  if (!bios.ok()) {
    run.logger.Debug("taskqueue TPM BIOS lookup unavailable",
                     {Field::String("biosPath", kBiosPath), Field::Err(bios.error())});
    return false;
  }
  const rapidjson::Value* state = member(member(&bios->get(), "Attributes"), "TpmState");
  if (state == nullptr || !state->IsString()) {
    run.logger.Debug("taskqueue TPM state missing from Attributes");
    return false;
  }
  std::string text = textOf(state);
  run.logger.Debug("taskqueue TPM state parsed from Attributes", {Field::String("tpmState", text)});
  return common::text::asciiLower(text).find("enabled") != std::string::npos;
}

struct CreateState {
  std::vector<json::Value> components;
  std::vector<json::Value> queue;
  std::vector<std::string> targetPaths;
  std::optional<bool> tpmState;  // carried from the first component keyword on
};

json::Value targetsValue(const std::vector<std::string>& paths) {
  return json::Value::Strings(paths);
}

common::Result<json::Value> buildCreateTask(const TaskQueueRun& run, const std::string& keyword,
                                            CreateState& state) {
  json::Value task = json::Value::Object();
  if (auto seconds = common::text::parseInt64(keyword, {.allowPlus = true})) {
    task.Set("Name", json::Value::String("Wait-" + std::to_string(randomTaskNumber()) + " " +
                                         std::to_string(*seconds) + " seconds"));
    task.Set("Command", json::Value::String("Wait"));
    task.Set("WaitTimeSeconds", json::Value::Int(*seconds));
    task.Set("UpdatableBy", json::Value::Strings({"Bmc"}));
    if (!state.targetPaths.empty()) task.Set("Targets", targetsValue(state.targetPaths));
    return task;
  }
  if (common::text::equalsIgnoreCase(keyword, "reboot")) {
    task.Set("Name", json::Value::String("Reboot-" + std::to_string(randomTaskNumber())));
    task.Set("Command", json::Value::String("ResetServer"));
    task.Set("UpdatableBy", json::Value::Strings({"RuntimeAgent"}));
    return task;
  }
  if (!state.tpmState) {
    run.logger.Debug("taskqueue TPM check starting",
                     {Field::String("keyword", keyword), Field::Bool("useKyr10PlusBiosPath", true),
                      Field::Bool("tpmOverride", run.params.TPMOver)});
    state.tpmState = run.params.TPMOver;
    if (isTPMEnabled(run) && !run.params.TPMOver) {
      return errTaskQueueMissingIDToken.withCause(
          common::Error("TPM is enabled. Retry with --tpmover"));
    }
  }
  for (const json::Value& queued : state.queue) {
    const rapidjson::Value& task_ = queued.get();
    const rapidjson::Value* filename = member(&task_, "Filename");
    static const rapidjson::Value kNoState;
    const rapidjson::Value* state_ = member(&task_, "State");
    if (filename != nullptr && filename->IsString() && textOf(filename) == keyword &&
        !common::text::equalsIgnoreCase(plainText(state_ != nullptr ? *state_ : kNoState),
                                        "exception")) {
      return common::Error(kDuplicateMessage);
    }
  }
  const rapidjson::Value* component = nullptr;
  for (const json::Value& candidate : state.components) {
    const rapidjson::Value* filename = member(&candidate.get(), "Filename");
    if (filename != nullptr && filename->IsString() && textOf(filename) == keyword) {
      component = &candidate.get();
      break;
    }
  }
  if (component == nullptr) {
    run.logger.Warn("taskqueue component not found", {Field::String("keyword", keyword)});
    return errTaskQueueNoContentsForOperation.withCause(
        common::Error("Component referenced is not present on Morva Drive: " + keyword));
  }
  static const rapidjson::Value kNull;
  const rapidjson::Value* name = member(component, "Name");
  task.Set("Name", json::Value::String("Update-" + std::to_string(randomTaskNumber()) + " " +
                                       plainText(name != nullptr ? *name : kNull)));
  task.Set("Command", json::Value::String("ApplyUpdate"));
  task.Set("Filename", json::Value::String(plainText(*member(component, "Filename"))));
  task.Set("UpdatableBy", json::Value::Strings(toStringSlice(member(component, "UpdatableBy"))));
  task.Set("TPMOverride", json::Value::Bool(*state.tpmState));
  if (!state.targetPaths.empty()) task.Set("Targets", targetsValue(state.targetPaths));
  return task;
}

common::Result<json::Value> doPost(const TaskQueueRun& run, const std::string& path,
                                   const rapidjson::Value& task) {
  std::string name = textOf(member(&task, "Name"));
  std::string command = textOf(member(&task, "Command"));
  auto data = restclient::NewRequestData(run.data->Host);
  data->Payload = json::Encode(task);
  run.logger.Debug("redfish POST request",
                   {Field::String("path", path), Field::String("payloadName", name),
                    Field::String("command", command)});
  restclient::RequestContext request = restclient::NewRequestContext(path, data, run.logger);
  restclient::VerbResult result =
      request.DoPost(restclient::Context::Background(run.context.Waits));
  if (!result.Err.ok()) {
    run.logger.Warn("redfish POST failed",
                    {Field::String("path", path), Field::String("payloadName", name),
                     Field::String("command", command),
                     Field::Int("status", result.Response.ResponseCode),
                     Field::Err(result.Err.error())});
    return result.Err.error();
  }
  run.logger.Debug("redfish POST response",
                   {Field::String("path", path), Field::String("payloadName", name),
                    Field::String("command", command),
                    Field::Int("status", result.Response.ResponseCode)});
  const rapidjson::Value* body = result.Response.Body();
  return body != nullptr ? json::Value(*body) : json::Value::Object();
}

model::CommandOutcome executeCreate(const TaskQueueRun& run) {
  CreateState state;
  auto components = getCollectionMembers(run, kRepositoryExpanded);
  if (!components.ok())
    return errorResult(run.context, output::RCTaskQueueError, components.error().text());
  state.components = std::move(components).value();
  auto queue = getCollectionMembers(run, kTaskQueueExpanded);
  if (!queue.ok()) return errorResult(run.context, output::RCTaskQueueError, queue.error().text());
  state.queue = std::move(queue).value();

  if (!run.params.Targets.empty()) {
    for (const std::string& id : buildTargets(run.params.Targets)) {
      std::string path = kInventoryPrefix + id;
      run.logger.Debug("taskqueue verifying target",
                       {Field::String("target", id), Field::String("targetURL", path)});
      if (auto found = doGet(run, run.data, path); !found.ok()) {
        run.logger.Warn("taskqueue target verification failed",
                        {Field::String("target", id), Field::String("targetURL", path),
                         Field::Err(found.error())});
        run.logger.Warn("taskqueue target verification failed",
                        {Field::String("targets", run.params.Targets), Field::Err(found.error())});
        return errorResult(run.context, output::RCInvalidTargetError, kTargetMessage,
                           found.error());
      }
      state.targetPaths.push_back(kInventoryPrefix + id + "/");
    }
  }

  for (const std::string& keyword : run.params.Keywords) {
    run.logger.Debug("taskqueue create keyword", {Field::String("keyword", keyword),
                                                  Field::Bool("useKyr10PlusBiosPath", true)});
    auto task = buildCreateTask(run, keyword, state);
    if (!task.ok()) {
      run.logger.Warn("taskqueue create keyword failed",
                      {Field::String("keyword", keyword), Field::Err(task.error())});
      int code = task.error().is(errTaskQueueMissingIDToken) ? output::RCMissingIDToken
                 : task.error().is(errTaskQueueNoContentsForOperation)
                     ? output::RCNoContentsFoundForOperation
                     : output::RCTaskQueueError;
      return errorResult(run.context, code, task.error().text());
    }
    std::string name = textOf(member(&task->get(), "Name"));
    run.logger.Info("Creating task", {Field::String("name", name)});
    run.logger.Debug("task payload", {Field::Json("payload", task->get())});
    run.progress("Creating task: \"" + name + "\"");
    run.progress("payload: \"" + formatTaskMessagePayload(task->get()) + "\"");
    if (auto posted = doPost(run, kTaskQueuePath, task->get()); !posted.ok()) {
      run.logger.Error("taskqueue create POST failed",
                       {Field::String("path", kTaskQueuePath), Field::String("name", name),
                        Field::Err(posted.error())});
      return errorResult(run.context, output::RCTaskQueueError, posted.error().text());
    }
  }
  return successResult();
}

model::CommandOutcome executePrintQueue(const TaskQueueRun& run) {
  run.logger.Debug("taskqueue print request", {Field::String("path", kTaskQueueExpanded),
                                               Field::Bool("json", run.params.JSON)});
  auto members = getCollectionMembers(run, kTaskQueueExpanded);
  if (!members.ok())
    return errorResult(run.context, output::RCTaskQueueError, members.error().text());
  if (members->empty()) return successResult("No tasks found.");
  static const rapidjson::Value kNull;
  auto field = [](const rapidjson::Value& task, const char* key) -> const rapidjson::Value& {
    const rapidjson::Value* value = member(&task, key);
    return value != nullptr ? *value : kNull;
  };
  if (run.params.JSON) {
    json::Value data = json::Value::Object();
    for (const json::Value& entry : *members) {
      const rapidjson::Value& task = entry.get();
      json::Value shown = json::Value::Object();
      shown.Set("Command", json::Value::String(plainText(field(task, "Command"))));
      shown.Set("State", json::Value::String(plainText(field(task, "State"))));
      if (const rapidjson::Value* filename = member(&task, "Filename"))
        shown.Set("Filename", *filename);
      if (const rapidjson::Value* wait = member(&task, "WaitTimeSeconds"))
        shown.Set("WaitTimeSeconds", *wait);
      data.Set(plainText(field(task, "Name")), shown);
    }
    model::CommandOutcome outcome;
    outcome.result = output::CommandResult::Success(std::move(data));
    return outcome;
  }
  std::string text = "\nCurrent Update Task Queue:\n\n";
  for (const json::Value& entry : *members) {
    const rapidjson::Value& task = entry.get();
    text += "Task " + plainText(field(task, "Name")) + ":\n";
    std::string command = plainText(field(task, "Command"));
    std::string state = plainText(field(task, "State"));
    if (member(&task, "Filename") != nullptr) {
      text += "\tCommand: " + command + "\n\tFilename: " + plainText(field(task, "Filename")) +
              "\n\tState:" + state + "\n";
    } else if (member(&task, "WaitTimeSeconds") != nullptr) {
      text += "\tCommand: " + command + " " + plainText(field(task, "WaitTimeSeconds")) +
              " seconds\n\tState:" + state + "\n";
    } else {
      text += "\tCommand:" + command + "\n\tState: " + state + "\n";
    }
  }
  return successResult(text);
}

}  // namespace

void TaskQueueRun::progress(std::string_view text) const {
  helpers::WriteProgressMessage(context.Writer, text);
}

model::CommandOutcome errorResult(const model::CommandContext& context, int code,
                                  const std::string& message, std::optional<common::Error> error) {
  model::CommandOutcome outcome;
  outcome.result = output::CommandResult::Failed(
      context.Command ? context.Command->commandSeqId : 0, code, message);
  json::Value data = json::Value::Object();
  data.Set("message", json::Value::String(message));
  outcome.result.Data = std::move(data);
  outcome.error = error ? *error : common::Error(message);
  return outcome;
}

model::CommandOutcome successResult(const std::string& message) {
  model::CommandOutcome outcome;
  json::Value data = json::Value::Object();
  data.Set("message", json::Value::String(message));
  outcome.result = output::CommandResult::Success(std::move(data), message);
  outcome.message = message;
  return outcome;
}

std::string plainText(const rapidjson::Value& value) {
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  if (value.IsBool()) return value.GetBool() ? "true" : "false";
  if (value.IsNull()) return "<nil>";
  if (value.IsNumber()) return goFloat(value.GetDouble());
  if (value.IsArray()) {
    std::string out = "[";
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
      if (i > 0) out += " ";
      out += plainText(value[i]);
    }
    return out + "]";
  }
  std::map<std::string, std::string> sorted;
  for (const auto& entry : value.GetObject()) {  // checked above: only an object is left
    sorted[std::string(entry.name.GetString(), entry.name.GetStringLength())] =
        plainText(entry.value);
  }
  std::string out = "map[";
  bool first = true;
  for (const auto& [key, text] : sorted) {
    if (!first) out += " ";
    first = false;
    out += key + ":" + text;
  }
  return out + "]";
}

std::string formatTaskMessagePayload(const rapidjson::Value& task) {
  static constexpr const char* kOrder[] = {
      "Name", "Command", "WaitTimeSeconds", "Filename", "UpdatableBy", "TPMOverride", "Targets"};
  std::string out = "{";
  bool first = true;
  for (const char* key : kOrder) {
    const rapidjson::Value* value = member(&task, key);
    if (value == nullptr) continue;
    std::string shown;
    if (value->IsString()) {
      shown = "'";
      for (char c : textOf(value)) shown += c == '\'' ? std::string("\\'") : std::string(1, c);
      shown += "'";
    } else if (value->IsBool()) {
      shown = value->GetBool() ? "True" : "False";
    } else if (value->IsArray()) {
      shown = json::Encode(*value);
      for (char& c : shown) {
        if (c == '"') c = '\'';
      }
    } else {
      shown = json::Encode(*value);
    }
    if (!first) out += ", ";
    first = false;
    out += std::string("'") + key + "': " + shown;
  }
  return out + "}";
}

TaskQueueParams parseTaskQueueParams(const model::CommandContext& context) {
  TaskQueueParams params;
  static const model::Args kNoArgs;
  const model::Args& args = context.Command ? context.Command->args : kNoArgs;
  if (auto options = args.find("cmdOptions"); options != args.end() && options->second.IsArray()) {
    const rapidjson::Value& list = options->second.get();
    for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
      if (!list[i].IsString()) continue;
      std::string_view word(list[i].GetString(), list[i].GetStringLength());
      if (i == 0) {
        params.Subcommand = common::text::asciiLower(common::text::trimSpace(word));
      } else {
        params.Keywords.emplace_back(common::text::trimSpace(word));
      }
    }
  }
  params.Help = model::BoolArg(args, "help");
  params.JSON = model::BoolArg(args, "json");
  if (auto output = args.find("outputType");
      output != args.end() && output->second.IsString() &&
      common::text::equalsIgnoreCase(common::text::trimSpace(output->second.AsString()), "json")) {
    params.JSON = true;
  }
  params.ResetQueue = model::BoolArg(args, "resetqueue");
  params.CleanQueue = model::BoolArg(args, "cleanqueue");
  params.TPMOver = model::BoolArg(args, "tpmover");
  if (auto targets = args.find("targets"); targets != args.end() && targets->second.IsString()) {
    params.Targets = std::string(common::text::trimSpace(targets->second.AsString()));
  }
  std::tie(params.User, params.Password) = helpers::SentBasicCredentials(context.Host.get());
  return params;
}

common::Result<json::Value> doGet(const TaskQueueRun& run,
                                  const std::shared_ptr<restclient::RequestData>& data,
                                  const std::string& path) {
  run.logger.Debug("redfish GET request", {Field::String("path", path)});
  restclient::RequestContext request = restclient::NewRequestContext(path, data, run.logger);
  restclient::VerbResult result = request.DoGet(restclient::Context::Background(run.context.Waits));
  if (!result.Err.ok()) {
    common::Error error = result.Err.error();
    if (result.Response.ResponseCode != 0) {
      error = common::Error(error.text() + " (HTTP " +
                            std::to_string(result.Response.ResponseCode) + ")");
    }
    run.logger.Warn("redfish GET failed",
                    {Field::String("path", path),
                     Field::Int("status", result.Response.ResponseCode), Field::Err(error)});
    return error;
  }
  run.logger.Debug("redfish GET response", {Field::String("path", path),
                                            Field::Int("status", result.Response.ResponseCode)});
  const rapidjson::Value* body = result.Response.Body();
  return body != nullptr ? json::Value(*body) : json::Value::Object();
}

common::Status doDelete(const TaskQueueRun& run,
                        const std::shared_ptr<restclient::RequestData>& data,
                        const std::string& path) {
  run.logger.Debug("redfish DELETE request", {Field::String("path", path)});
  restclient::RequestContext request = restclient::NewRequestContext(path, data, run.logger);
  restclient::VerbResult result =
      request.DoDelete(restclient::Context::Background(run.context.Waits));
  if (!result.Err.ok()) {
    common::Error error = result.Err.error();
    if (result.Response.ResponseCode != 0) {
      error = common::Error(error.text() + " (HTTP " +
                            std::to_string(result.Response.ResponseCode) + ")");
    }
    run.logger.Warn("redfish DELETE failed",
                    {Field::String("path", path),
                     Field::Int("status", result.Response.ResponseCode), Field::Err(error)});
    return error;
  }
  run.logger.Debug("redfish DELETE response", {Field::String("path", path),
                                               Field::Int("status", result.Response.ResponseCode)});
  return common::okStatus();
}

common::Result<std::vector<json::Value>> getCollectionMembers(const TaskQueueRun& run,
                                                              const std::string& path) {
  auto body = doGet(run, run.data, path);
  if (!body.ok()) return body.error();
  std::vector<json::Value> members;
  const rapidjson::Value* list = member(&body->get(), "Members");
  if (list != nullptr && list->IsArray()) {
    for (const auto& entry : list->GetArray()) {
      if (entry.IsObject()) members.emplace_back(entry);
    }
  }
  run.logger.Debug("collection members fetched",
                   {Field::String("path", path),
                    Field::Int("members", static_cast<std::int64_t>(members.size()))});
  return members;
}

common::Status ValidateAuthRequirements(const model::CommandContext& context) {
  return helpers::ValidateExplicitAuth(context, helpers::PlainAuthMessages());
}

common::Status TaskQueueCommand::Validate(model::CommandContext context) {
  static const model::Args kNoArgs;
  if (model::BoolArg(context.Command ? context.Command->args : kNoArgs, "help"))
    return common::okStatus();
  TaskQueueParams params = parseTaskQueueParams(context);
  if (validSubcommands().count(params.Subcommand) == 0) {
    return MakeValidationError(kInvalidCommand, output::RCInvalidCommandLineError);
  }
  if (params.Subcommand == "create" && params.Keywords.empty()) {
    return MakeValidationError(kInvalidCommand, output::RCInvalidCommandLineError);
  }
  return ValidateAuthRequirements(context);
}

model::CommandOutcome TaskQueueCommand::Execute(model::CommandContext context) {
  TaskQueueRun run{context, context.Logger(), nullptr, {}};
  run.logger.Info("taskqueue command execution started");
  run.params = parseTaskQueueParams(context);
  if (run.params.Help) {
    model::CommandOutcome outcome = successResult(kHelpText);
    return outcome;
  }
  if (!model::GenAtLeast(context.MORVAVersion, 5)) {
    return errorResult(context, output::RCIncompatibleMORVAVersion,
                       "Morva Repository commands are only available on Morva 5.");
  }
  run.data =
      restclient::NewRequestData(context.Host ? context.Host : std::make_shared<model::Host>());
  if (run.params.Subcommand == "create") return executeCreate(run);
  if (run.params.ResetQueue) {
    model::CommandOutcome reset = executeResetQueue(run);
    if (reset.error) return reset;
  } else if (run.params.CleanQueue) {
    model::CommandOutcome clean = executeCleanQueue(run);
    if (clean.error) return clean;
  }
  return executePrintQueue(run);
}

void Register(Registry& registry) { registry.Register(std::make_shared<TaskQueueCommand>()); }

}  // namespace morvarest::commands::taskqueue
