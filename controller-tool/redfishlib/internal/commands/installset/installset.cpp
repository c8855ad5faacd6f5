#include "redfishlib/internal/commands/installset/installset.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::installset {
namespace {

using helpers::json_access::member;
using helpers::json_access::textOf;
using logging::Field;

constexpr const char* kRepositoryPath = "/redfish/v1/UpdateService/ComponentRepository/?$expand=.";
constexpr const char* kInstallSetsExpanded = "/redfish/v1/UpdateService/InstallSets/?$expand=.";
constexpr const char* kInvokeAction = "#QvxComponentInstallSet.Invoke";
constexpr const char* kGenerationMessage =
    "Morva Repository commands are only available on Morva 5.";
constexpr const char* kNoSessionMessage =
    "Unable to retrieve session to Morva. Perform login and retry the command.";
constexpr const char* kNeedsFileMessage = "add command requires an install set file.";
constexpr const char* kInvalidFileMessage = "Error: Invalid install set file.";
constexpr const char* kNameInUseMessage = "Error: Install set name is already in use.";
constexpr const char* kNotFoundForInvokeMessage =
    "Error: No install set with the provided name could be found.";
constexpr const char* kNotFoundForDeleteMessage = "Unable to find the specified install set.";
constexpr const char* kAddRecoveryMessage =
    "Adding system recovery set needs to be passed with --user and --password options, add failed\n";
constexpr const char* kDeleteRecoveryMessage =
    "Deleting system recovery set needs to be passed with --user and --password options, delete failed\n";
constexpr const char* kVerbose201 = "[201] The operation completed successfully.";
constexpr const char* kVerbose200 = "[200] The operation completed successfully.";

// Everything one run needs: the context, its logger and the session-token request data.
struct Run {
  const model::CommandContext& context;
  logging::StructuredLogger logger;
  std::shared_ptr<restclient::RequestData> data;

  void progress(std::string_view text) const {
    helpers::WriteProgressMessage(context.Writer, text);
  }
  bool verbose() const { return context.Command && context.Command->BoolArg("verbose"); }
  std::string arg(const std::string& name) const {
    return context.Command ? context.Command->StringArg(name) : std::string();
  }
};

json::Value messageData(std::string_view text) {
  json::Value data = json::Value::Object();
  data.Set("message", json::Value::String(text));
  return data;
}

model::CommandOutcome failure(const model::CommandContext& context, int code,
                              const std::string& message) {
  model::CommandOutcome outcome;
  outcome.result = output::CommandResult::Failed(
      context.Command ? context.Command->commandSeqId : 0, code, message);
  outcome.result.Data = messageData(message);
  outcome.error = common::Error(message);
  return outcome;
}

model::CommandOutcome success(json::Value data) {
  model::CommandOutcome outcome;
  outcome.result = output::CommandResult::Success(std::move(data));
  return outcome;
}

// Quote characters typed around a name are not part of it.
std::string stripQuotes(std::string_view text) {
  size_t begin = text.find_first_not_of("\"'");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of("\"'");
  return std::string(text.substr(begin, end - begin + 1));
}

std::vector<const rapidjson::Value*> memberObjects(const rapidjson::Value* body) {
  std::vector<const rapidjson::Value*> out;
  const rapidjson::Value* members = member(body, "Members");
  if (members == nullptr || !members->IsArray()) return out;
  for (const auto& entry : members->GetArray()) {
    if (entry.IsObject()) out.push_back(&entry);
  }
  return out;
}

bool isRecovery(const rapidjson::Value* set) {
  const rapidjson::Value* flag = member(set, "IsRecovery");
  return flag != nullptr && flag->IsTrue();
}

// True when the command's own host carries a user name and a password (blanks do not count).
bool hasBasicCredentials(const model::CommandContext& context) {
  auto [user, password] = helpers::SentBasicCredentials(context.Host.get());
  return !user.empty() && !password.empty();
}

struct ListOutcome {
  std::optional<model::CommandOutcome> failed;
  restclient::ResponseData response;
};

ListOutcome getList(const Run& run, const char* path, const char* warning) {
  ListOutcome list;
  helpers::RequestOutcome got =
      helpers::PerformGetRequest(run.logger, path, run.data, run.context.Waits);
  if (!got.Err.ok()) {
    run.logger.Warn(warning, {Field::Err(got.Err.error())});
    list.failed = failure(run.context, got.RC, got.Err.error().text());
    return list;
  }
  list.response = std::move(got.Response);
  return list;
}

// The text shown for a failed POST: the controller's message, else the client's description,
// else the error itself.
std::string installSetErrorMessage(const restclient::VerbResult& result) {
  std::string message = helpers::ExtractExtendedInfoMessage(result.Response.Body(), "");
  if (!message.empty()) return message;
  if (!result.Err.ok()) {
    std::string description = result.Response.Description(result.Err.error());
    if (!description.empty() && description != restclient::kResponseError) return description;
    return result.Err.error().text();
  }
  return {};
}

// MessageId of the first extended-info entry of an error answer, empty when none.
std::string extendedInfoMessageId(const rapidjson::Value* body) {
  const rapidjson::Value* infos = member(member(body, "error"), "@Message.ExtendedInfo");
  if (infos == nullptr || !infos->IsArray() || infos->Empty() || !(*infos)[0].IsObject()) return {};
  return textOf(member(&(*infos)[0], "MessageId"));
}

// installSetErrorMessage, led in verbose runs by the status and followed by the message id.
std::string postFailureMessage(const Run& run, const restclient::VerbResult& posted) {
  std::string message = installSetErrorMessage(posted);
  if (run.verbose()) {
    message = "[" + std::to_string(posted.Response.ResponseCode) + "] " + message;
    // The controller's message wording need not name the condition; callers that must tell a
    // full controller from other refusals read the id here.
    const std::string id = extendedInfoMessageId(posted.Response.Body());
    if (!id.empty() && message.find(id) == std::string::npos) message += " (" + id + ")";
  }
  return message;
}

restclient::VerbResult doPost(const Run& run, const std::string& path,
                              const rapidjson::Value& body) {
  run.logger.Debug("initiating POST request", {Field::String("url", path)});
  auto data = restclient::NewRequestData(run.data->Host);
  data->Payload = json::Encode(body);
  restclient::RequestContext request = restclient::NewRequestContext(path, data, run.logger);
  restclient::VerbResult result =
      request.DoPost(restclient::Context::Background(run.context.Waits));
  if (!result.Err.ok()) {
    run.logger.Debug("POST request failed",
                     {Field::String("url", path), Field::Err(result.Err.error())});
  } else {
    run.logger.Debug("POST request completed", {Field::String("url", path)});
  }
  return result;
}

common::Status doDelete(const Run& run, const std::string& path) {
  run.logger.Debug("initiating DELETE request", {Field::String("url", path)});
  restclient::RequestContext request = restclient::NewRequestContext(path, run.data, run.logger);
  restclient::VerbResult result =
      request.DoDelete(restclient::Context::Background(run.context.Waits));
  if (!result.Err.ok()) {
    run.logger.Debug("DELETE request failed",
                     {Field::String("url", path), Field::Err(result.Err.error())});
    return result.Err;
  }
  if (result.Response.ResponseCode == 202) {
    run.logger.Warn(
        "DELETE returned unexpected status",
        {Field::String("url", path), Field::Int("statusCode", result.Response.ResponseCode)});
  } else {
    run.logger.Debug("DELETE request completed successfully", {Field::String("url", path)});
  }
  return common::okStatus();
}

// ---- listing --------------------------------------------------------------------------------

model::CommandOutcome printInstallSets(const Run& run) {
  const bool asJson = run.arg("outputType") == "json";
  ListOutcome list = getList(run, kInstallSetsExpanded, "Failed to get install sets");
  if (list.failed) return std::move(*list.failed);
  if (!asJson) run.progress("Install Sets:");
  std::vector<const rapidjson::Value*> sets = memberObjects(list.response.Body());
  if (sets.empty()) {
    run.progress("No install sets found.");
    return success(messageData(""));
  }
  if (asJson) {
    json::Value data = json::Value::Object();
    for (const rapidjson::Value* set : sets) {
      json::Value entry = json::Value::Object();
      entry.Set("IsRecovery", json::Value::Bool(isRecovery(set)));
      const rapidjson::Value* sequence = member(set, "Sequence");
      if (sequence != nullptr && sequence->IsArray()) {
        for (const auto& step : sequence->GetArray()) {
          if (!step.IsObject()) continue;
          entry.Set(textOf(member(&step, "Name")), json::Value::String(formatSequenceStep(step)));
        }
      }
      data.Set(textOf(member(set, "Name")), entry);
    }
    return success(std::move(data));
  }
  for (const rapidjson::Value* set : sets) {
    run.progress("\n" + textOf(member(set, "Name")) + ": " +
                 (isRecovery(set) ? "[Recovery Set]" : ""));
    const rapidjson::Value* sequence = member(set, "Sequence");
    if (sequence == nullptr || !sequence->IsArray() || sequence->Empty()) {
      run.progress("\tNo Sequences in set.");
      continue;
    }
    for (const auto& step : sequence->GetArray()) {
      if (!step.IsObject()) continue;
      run.progress("\t" + textOf(member(&step, "Name")) + ": " + formatSequenceStep(step));
    }
  }
  return success(messageData(""));
}

// ---- add ------------------------------------------------------------------------------------

struct FileRead {
  std::optional<std::string> content;
  std::string error;
};

FileRead readInstallSetFile(const std::string& path) {
  FileRead read;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int code = errno;
    read.error = code == ENOENT ? "Error: [Errno 2] No such file or directory: '" + path + "'"
                                : "open " + path + ": " + std::strerror(code);
    return read;
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      read.error = "read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return read;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  read.content = std::move(content);
  return read;
}

// "WaitTimeSeconds" travels as a whole number: 30.9 becomes 30, " 45s" becomes 45.
void normaliseWaitTime(rapidjson::Value& step) {
  auto found = step.FindMember("WaitTimeSeconds");
  if (found == step.MemberEnd()) return;
  rapidjson::Value& value = found->value;
  if (value.IsNumber()) {
    if (value.IsInt64() || value.IsUint64()) return;
    double whole = std::trunc(value.GetDouble());
    if (std::isfinite(whole) && std::fabs(whole) < 9.0e18)
      value.SetInt64(static_cast<std::int64_t>(whole));
    return;
  }
  if (!value.IsString()) return;
  std::string_view text(value.GetString(), value.GetStringLength());
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' ||
                              text[at] == '\r' || text[at] == '\v' || text[at] == '\f')) {
    ++at;
  }
  size_t start = at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == digits) return;
  auto number = common::text::parseInt64(text.substr(start, at - start), {.allowPlus = true});
  if (number) value.SetInt64(*number);
}

model::CommandOutcome addInstallSet(const Run& run) {
  std::string file = run.arg("file");
  if (file.empty())
    return failure(run.context, output::RCInvalidCommandLineError, kNeedsFileMessage);
  std::string nameOption = stripQuotes(run.arg("name"));

  FileRead read = readInstallSetFile(file);
  if (!read.content) return failure(run.context, output::RCInvalidFileInputError, read.error);
  auto parsed = json::Value::Parse(*read.content);
  if (!parsed.ok())
    return failure(run.context, output::RCInvalidFileInputError, parsed.error().text());

  json::Value set = json::Value::Object();
  const rapidjson::Value& root = parsed->get();
  if (root.IsObject()) {
    const rapidjson::Value* sequence = member(&root, "Sequence");
    if (sequence == nullptr || !sequence->IsArray()) {
      return failure(run.context, output::RCInvalidFileInputError, kInvalidFileMessage);
    }
    set = *parsed;
    if (!nameOption.empty()) {
      set.Set("Name", json::Value::String(nameOption));
    } else if (textOf(member(&set.get(), "Name")).empty()) {
      set.Set("Name",
              json::Value::String(generateInstallSetName(std::chrono::system_clock::now())));
    }
  } else if (root.IsArray()) {
    for (const auto& entry : root.GetArray()) {
      if (!entry.IsObject()) continue;
      for (const auto& key : entry.GetObject()) {
        std::string name(key.name.GetString(), key.name.GetStringLength());
        if (validSequenceKeys().count(name) == 0) {
          return failure(run.context, output::RCInvalidFileInputError,
                         "Property " + name + " is invalid for an install set.");
        }
      }
    }
    set.Set("Name", json::Value::String(nameOption.empty() ? generateInstallSetName(
                                                                 std::chrono::system_clock::now())
                                                           : nameOption));
    set.Set("Sequence", root);
  } else {
    return failure(run.context, output::RCInvalidFileInputError, kInvalidFileMessage);
  }
  const std::string setName = textOf(member(&set.get(), "Name"));

  ListOutcome repository = getList(run, kRepositoryPath, "Failed to get component repository");
  if (repository.failed) return std::move(*repository.failed);
  std::set<std::string> fileNames;
  for (const rapidjson::Value* component : memberObjects(repository.response.Body())) {
    if (std::string name = textOf(member(component, "Filename")); !name.empty())
      fileNames.insert(name);
  }

  auto sequence = set.doc().FindMember("Sequence");
  // checked above: both forms put a list under "Sequence".
  for (auto& step : sequence->value.GetArray()) {
    if (!step.IsObject()) continue;
    std::string filename = textOf(member(&step, "Filename"));
    if (textOf(member(&step, "Command")) == "ApplyUpdate" && !filename.empty() &&
        fileNames.count(filename) == 0) {
      return failure(run.context, output::RCNoContentsFoundForOperation,
                     "Error: Component referenced in install set is not present on Morva Drive: " +
                         filename);
    }
    normaliseWaitTime(step);
  }

  ListOutcome existing = getList(run, kInstallSetsExpanded, "Failed to get install sets");
  if (existing.failed) return std::move(*existing.failed);
  for (const rapidjson::Value* other : memberObjects(existing.response.Body())) {
    const rapidjson::Value* name = member(other, "Name");
    if (name != nullptr && name->IsString() && textOf(name) == setName) {
      return failure(run.context, output::RCInvalidCommandLineError, kNameInUseMessage);
    }
  }

  if (isRecovery(&set.get())) {
    run.progress("This is a system recovery install set: " + setName);
    run.logger.Warn("Adding system recovery set: " + setName);
    if (!hasBasicCredentials(run.context)) {
      return failure(run.context, output::RCInstallSetError, kAddRecoveryMessage);
    }
  }

  restclient::VerbResult posted = doPost(run, kInstallSetsPath, set.get());
  if (!posted.Err.ok()) {
    const std::string message = postFailureMessage(run, posted);
    run.logger.Warn("Failed to create install set",
                    {Field::String("message", message), Field::Err(posted.Err.error())});
    return failure(run.context, output::RCMorvaResponseError, message);
  }
  if (run.verbose()) run.progress(kVerbose201);
  return success(messageData(""));
}

// ---- invoke and delete ----------------------------------------------------------------------

const rapidjson::Value* findSet(const restclient::ResponseData& response, const std::string& name) {
  for (const rapidjson::Value* set : memberObjects(response.Body())) {
    const rapidjson::Value* setName = member(set, "Name");
    if (setName != nullptr && setName->IsString() && textOf(setName) == name) return set;
  }
  return nullptr;
}

common::Result<json::Value> buildInvokePayload(const Run& run) {
  json::Value body = json::Value::Object();
  struct DateOption {
    const char* arg;
    const char* key;
    const char* debug;
  };
  static constexpr DateOption kDates[] = {
      {"expire", "Expire", "Invalid expire datetime"},
      {"startafter", "StartAfter", "Invalid startafter datetime"}};
  for (const DateOption& option : kDates) {
    std::string value = run.arg(option.arg);
    if (value.empty()) continue;
    if (auto valid = helpers::ValidateDateTime(value); !valid.ok()) {
      run.logger.Debug(option.debug, {Field::String("value", value)});
      return valid.error();
    }
    body.Set(option.key, json::Value::String(value));
  }
  static constexpr std::pair<const char*, const char*> kFlags[] = {
      {"tpmover", "TPMOverride"},
      {"updaterecoveryset", "UpdateRecoverySet"},
      {"cleartaskqueue", "ClearTaskQueue"}};
  for (const auto& [arg, key] : kFlags) {
    if (run.context.Command->BoolArg(arg)) body.Set(key, json::Value::Bool(true));
  }
  return body;
}

model::CommandOutcome invokeInstallSet(const Run& run) {
  std::string name = stripQuotes(run.arg("name"));
  ListOutcome list = getList(run, kInstallSetsExpanded, "Failed to get install sets");
  if (list.failed) return std::move(*list.failed);
  const rapidjson::Value* set = findSet(list.response, name);
  std::string target = textOf(member(member(member(set, "Actions"), kInvokeAction), "target"));
  if (target.empty())
    return failure(run.context, output::RCNoContentsFoundForOperation, kNotFoundForInvokeMessage);
  run.progress("Invoking install set:" + name);

  auto body = buildInvokePayload(run);
  if (!body.ok())
    return failure(run.context, output::RCInvalidCommandLineError, body.error().text());
  restclient::VerbResult posted = doPost(run, target, body->get());
  if (!posted.Err.ok()) {
    const std::string message = postFailureMessage(run, posted);
    run.logger.Warn("Failed to invoke install set",
                    {Field::String("name", name), Field::String("message", message),
                     Field::Err(posted.Err.error())});
    return failure(run.context, output::RCMorvaResponseError, message);
  }
  run.logger.Debug("Install set invoked successfully", {Field::String("name", name)});
  if (run.verbose()) run.progress(kVerbose200);
  return success(messageData(""));
}

model::CommandOutcome deleteInstallSet(const Run& run) {
  std::string name = stripQuotes(run.arg("name"));
  run.progress("Deleting install set: " + name + "...");
  ListOutcome list = getList(run, kInstallSetsExpanded, "Failed to get install sets");
  if (list.failed) return std::move(*list.failed);
  const rapidjson::Value* set = findSet(list.response, name);
  if (set == nullptr)
    return failure(run.context, output::RCNoContentsFoundForOperation, kNotFoundForDeleteMessage);
  if (isRecovery(set)) {
    run.progress("This is a system recovery install set: " + name);
    run.logger.Warn("Deleting system recovery set: " + name);
    if (!hasBasicCredentials(run.context)) {
      return failure(run.context, output::RCInstallSetError, kDeleteRecoveryMessage);
    }
  }
  if (auto deleted = doDelete(run, textOf(member(set, "@odata.id"))); !deleted.ok()) {
    run.logger.Warn("Failed to delete install set",
                    {Field::String("name", name), Field::Err(deleted.error())});
    return failure(run.context, output::RCGeneralError, deleted.error().text());
  }
  if (run.verbose()) run.progress(kVerbose200);
  return success(messageData(""));
}

model::CommandOutcome removeInstallSets(const Run& run) {
  ListOutcome list = getList(run, kInstallSetsExpanded, "Failed to get install sets");
  if (list.failed) return std::move(*list.failed);
  std::vector<const rapidjson::Value*> sets = memberObjects(list.response.Body());
  if (sets.empty()) {
    run.progress("No install sets found.");
    return success(messageData("No install sets found."));
  }
  run.progress("Deleting all install sets...");
  const bool credentials = hasBasicCredentials(run.context);
  for (const rapidjson::Value* set : sets) {
    std::string path = textOf(member(set, "@odata.id"));
    if (path.empty()) continue;
    std::string name = textOf(member(set, "Name"));
    if (isRecovery(set)) {
      run.progress("Attempting to delete recovery set: " + name);
      if (!credentials)
        return failure(run.context, output::RCInstallSetError, kDeleteRecoveryMessage);
      run.progress("Deleting system recovery set: " + name);
      run.logger.Debug("This is to inform that ,Recovery install set " + name +
                       " will also be deleted as RemoveAll option is being used\n");
      if (auto deleted = doDelete(run, path); !deleted.ok()) {
        run.logger.Warn("Failed to delete recovery install set",
                        {Field::String("name", name), Field::Err(deleted.error())});
      }
      continue;
    }
    run.progress("Deleting install set: " + name);
    if (auto deleted = doDelete(run, path); !deleted.ok()) {
      run.logger.Warn("Failed to delete install set",
                      {Field::String("name", name), Field::Err(deleted.error())});
    }
  }
  return success(messageData(""));
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"cmdOptions", {"stringslice", "Subcommand (e.g., ['add'], ['delete'], ['invoke'])"}},
      {"file", {"string", "JSON file containing install set definition (required for add)"}},
      {"name", {"string", "Install set name (auto-generated if not provided for add)"}},
      {"cleartaskqueue", {"bool", "Clear task queue before invoking the install set"}},
      {"expire",
       {"string",
        "ISO 8601 expiration datetime (format: YYYY-MM-DDThh:mm:ss or YYYY-MM-DDThh:mm:ssZ)"}},
      {"startafter",
       {"string",
        "ISO 8601 earliest start datetime (format: YYYY-MM-DDThh:mm:ss or YYYY-MM-DDThh:mm:ssZ)"}},
      {"tpmover", {"bool", "TPM override flag for associated flash operations"}},
      {"updaterecoveryset", {"bool", "Update the system recovery set with the components"}},
      {"removeall", {"bool", "Remove all install sets"}},
      {"outputType", {"string", "Output format. Supported values: json"}},
      {"response", {"bool", "Return the Morva response body"}},
      {"verbose", {"bool", "Enable verbose output"}},
  };
  return kArgs;
}

const std::set<std::string>& validSequenceKeys() {
  static const std::set<std::string> kKeys = {"Name", "UpdatableBy", "Command", "WaitTimeSeconds",
                                              "Filename"};
  return kKeys;
}

std::string getSubcommand(const model::Args& args) {
  auto found = args.find("cmdOptions");
  if (found == args.end() || !found->second.IsArray()) return {};
  const rapidjson::Value& list = found->second.get();
  if (list.Empty() || !list[0].IsString()) return {};
  std::string_view word(list[0].GetString(), list[0].GetStringLength());
  return common::text::asciiLower(common::text::trimSpace(word));
}

std::string generateInstallSetName(std::chrono::system_clock::time_point now) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  if (micros < 0) micros += 1000000;
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H%M%S", &parts);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
  return std::string(stamp) + fraction;
}

std::string formatSequenceStep(const rapidjson::Value& step) {
  std::string command = textOf(member(&step, "Command"));
  if (std::string filename = textOf(member(&step, "Filename")); !filename.empty())
    return command + " " + filename;
  const rapidjson::Value* wait = member(&step, "WaitTimeSeconds");
  if (wait == nullptr) return command;
  long long seconds = 0;
  if (wait->IsInt64()) {
    seconds = wait->GetInt64();
  } else if (wait->IsNumber()) {
    double whole = std::trunc(wait->GetDouble());
    if (std::isfinite(whole) && std::fabs(whole) < 9.0e18) seconds = static_cast<long long>(whole);
  }
  return command + " " + std::to_string(seconds) + " seconds";
}

common::Status ValidateFlowRequirements(const model::CommandContext& context) {
  if (!context.Command) return common::okStatus();
  if (getSubcommand(context.Command->args) == "add" && context.Command->StringArg("file").empty()) {
    return MakeValidationError(kNeedsFileMessage, output::RCInvalidCommandLineError);
  }
  return common::okStatus();
}

common::Status InstallSetCommand::Validate(model::CommandContext context) {
  static const model::Args kNoArgs;
  const model::Args& args = context.Command ? context.Command->args : kNoArgs;
  if (auto checked = helpers::ValidateArgsAgainst(args, ValidArgs(), kCommandName); !checked.ok())
    return checked;
  return ValidateFlowRequirements(context);
}

model::CommandOutcome InstallSetCommand::Execute(model::CommandContext context) {
  if (!context.Command) context.Command = std::make_shared<model::Command>();
  Run run{context, context.Logger(), nullptr};
  if (!model::GenAtLeast(context.MORVAVersion, 5)) {
    return failure(context, output::RCIncompatibleMORVAVersion, kGenerationMessage);
  }
  std::string token;
  if (context.Host && context.Host->AuthType() == model::kAuthSession) {
    if (const model::SessionAuth* session = context.Host->auth->session()) token = session->Token;
  }
  if (token.empty() && context.Session) {
    if (auto current = context.Session->Current()) token = current->Token;
  }
  if (token.empty()) return failure(context, output::RCNoCurrentSession, kNoSessionMessage);

  auto host = std::make_shared<model::Host>();
  host->URL = context.Host ? context.Host->URL : std::string();
  host->auth = model::Auth{model::kAuthSession, model::SessionAuth{token}};
  run.data = restclient::NewRequestData(host);

  if (context.Command->BoolArg("removeall")) return removeInstallSets(run);
  std::string subcommand = getSubcommand(context.Command->args);
  if (subcommand == "add") return addInstallSet(run);
  if (subcommand == "invoke") return invokeInstallSet(run);
  if (subcommand == "delete") return deleteInstallSet(run);
  return printInstallSets(run);
}

void Register(Registry& registry) { registry.Register(std::make_shared<InstallSetCommand>()); }

}  // namespace morvarest::commands::installset
