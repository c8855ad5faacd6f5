#include "redfishlib/internal/commands/maintenancewindow/maintenancewindow.hpp"

#include <chrono>
#include <mutex>
#include <random>
#include <vector>

#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/common/vnic.hpp"
#include "redfishlib/internal/security/url_mask.hpp"

namespace morvarest::commands::maintenancewindow {
namespace {

using helpers::json_access::member;
using helpers::json_access::textOf;
using logging::Field;

constexpr const char* kWindowsPath = "/redfish/v1/UpdateService/MaintenanceWindows/";
constexpr const char* kWindowsExpanded = "/redfish/v1/UpdateService/MaintenanceWindows/?$expand=.";

struct Run {
  const model::CommandContext& context;
  logging::StructuredLogger logger;
  std::string hostURL;
  std::shared_ptr<restclient::RequestData> data;
  std::vector<json::Value> windows;

  void progress(const std::string& text) const {
    helpers::WriteProgressMessage(context.Writer, text);
  }
  bool verbose() const { return context.Command && context.Command->BoolArg("verbose"); }
  std::string arg(const char* name) const {
    return context.Command ? context.Command->StringArg(name) : std::string();
  }
};

struct OperationResult {
  int code = 0;
  std::string message;
};

std::string subcommandOf(const model::Args& args) {
  auto options = args.find("cmdOptions");
  if (options == args.end() || !options->second.IsArray() || options->second.get().Empty())
    return "default";
  const rapidjson::Value& first = options->second.get()[0];
  return first.IsString() ? std::string(first.GetString(), first.GetStringLength()) : std::string();
}

std::string automaticWindowName() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  return "MW-" + std::to_string(std::uniform_int_distribution<int>(0, 1000000)(generator));
}

// How a listed value shows: texts as they are, anything else as JSON, a missing one as nothing.
std::string shown(const rapidjson::Value* value) {
  if (value == nullptr) return {};
  if (value->IsString()) return textOf(value);
  return json::Encode(*value);
}

OperationResult sessionExpired() {
  return {output::RCRisSessionExpired, std::string(helpers::kSessionExpiredMessage)};
}

bool validateAddWindowPayload(const Run& run, const rapidjson::Value& body) {
  bool valid = true;
  auto fail = [&run, &valid](const std::string& reason) {
    if (valid) run.logger.Error("Invalid Maintenance Window:");
    valid = false;
    run.logger.Error(reason);
  };
  std::string name = textOf(member(&body, "Name"));
  for (const json::Value& window : run.windows) {
    if (textOf(member(&window.get(), "Name")) == name && member(&window.get(), "Name") != nullptr &&
        member(&window.get(), "Name")->IsString()) {
      // Each duplicate is announced on its own.
      run.logger.Error("Invalid Maintenance Window:");
      valid = false;
      run.logger.Error("Maintenance window with Name: " + name + " already exists.");
    }
  }
  if (name.size() > 64) fail("Name must be 64 characters or less.");
  if (const rapidjson::Value* description = member(&body, "Description");
      description != nullptr && description->IsString() && description->GetStringLength() > 64) {
    fail("Description must be 64 characters or less.");
  }
  if (const rapidjson::Value* expire = member(&body, "Expire");
      expire != nullptr && !helpers::ValidateDateTime(textOf(expire)).ok()) {
    fail(
        "Invalid redfish date-time format in Expire. Accepted formats: YYYY-MM-DDThh:mm:ss, YYYY-MM-DDThh:mm:ssZ");
  }
  if (!helpers::ValidateDateTime(textOf(member(&body, "StartAfter"))).ok()) {
    fail("Invalid redfish date-time format in StartAfter. Accepted formats: YYYY-MM-DDThh:mm:ss, "
         "YYYY-MM-DDThh:mm:ssZ");
  }
  return valid;
}

OperationResult handleAddMaintenanceWindow(const Run& run) {
  const json::Value* start = run.context.Command ? run.context.Command->Arg("timeWindow") : nullptr;
  if (start == nullptr || !start->IsString()) {
    return {output::RCInvalidCommandLineError,
            "maintenancewindow add: error: the following arguments are required: TIMEWINDOW"};
  }
  const json::Value* nameArg = run.context.Command->Arg("name");
  std::string name =
      nameArg != nullptr && nameArg->IsString() ? nameArg->AsString() : automaticWindowName();
  json::Value body = json::Value::Object();
  body.Set("StartAfter", json::Value::String(start->AsString()));
  body.Set("Name", json::Value::String(name));
  if (std::string description = run.arg("description"); !description.empty()) {
    if (description.size() >= 2 && description.front() == '"' && description.back() == '"') {
      description = description.substr(1, description.size() - 2);
    }
    body.Set("Description", json::Value::String(description));
  }
  if (std::string expire = run.arg("expire"); !expire.empty())
    body.Set("Expire", json::Value::String(expire));

  if (!validateAddWindowPayload(run, body.get())) {
    run.logger.Warn("Validation of add Payload failed.");
    return {output::RCRisValidationError, ""};
  }
  auto data = restclient::NewRequestData(
      run.context.Host ? run.context.Host : std::make_shared<model::Host>(), body.get());
  if (!data.ok()) {
    run.logger.Warn("Failed to construct POST request details.", {Field::Err(data.error())});
    return {output::RCGeneralError, ""};
  }
  restclient::RequestContext request =
      restclient::NewRequestContext(kWindowsPath, *data, run.logger);
  restclient::Context ctx = restclient::Context::WithTimeout(
      restclient::Context::Background(run.context.Waits), helpers::kRequestDeadline);
  restclient::VerbResult result = request.DoPost(ctx);
  ctx.Cancel();
  if (!result.Err.ok()) {
    const common::Error& error = result.Err.error();
    if (error.is(restclient::ErrValidation)) {
      run.logger.Warn("Failed to POST add maintenance window request.",
                      {Field::String("ValidationFailure", result.Response.Description(error))});
    } else if (error.is(restclient::ErrResponse)) {
      if (result.Response.ResponseCode == 401 &&
          helpers::isNoValidSessionResponse(result.Response.Body(), run.logger)) {
        run.logger.Warn("No valid session for host " + security::MaskURLParameters(run.hostURL));
        return sessionExpired();
      }
      run.logger.Warn("Failed to POST add maintenance window request.",
                      {Field::String("ResponseFailure", result.Response.Description(error))});
    } else {
      run.logger.Warn("Failed to POST add maintenance window request. Error:", {Field::Err(error)});
    }
    return {output::RCGeneralError, ""};
  }
  if (run.verbose()) {
    run.progress("[" + std::to_string(result.Response.ResponseCode) +
                 "] The operation completed successfully.");
  }
  run.logger.Info("POST for add maintenance window request completed");
  return {};
}

OperationResult handleDeleteMaintenanceWindow(const Run& run) {
  std::string identifier = run.arg("identifier");
  run.progress("Deleting " + identifier);
  const rapidjson::Value* window = nullptr;
  for (const json::Value& candidate : run.windows) {
    const rapidjson::Value* name = member(&candidate.get(), "Name");
    const rapidjson::Value* id = member(&candidate.get(), "Id");
    if ((name != nullptr && name->IsString() && textOf(name) == identifier) ||
        (id != nullptr && id->IsString() && textOf(id) == identifier)) {
      window = &candidate.get();
      break;
    }
  }
  if (window == nullptr)
    return {output::RCNoContentsFoundForOperation,
            "No maintenance window found with that Name/Id."};
  restclient::RequestContext request =
      restclient::NewRequestContext(textOf(member(window, "@odata.id")), run.data, run.logger);
  restclient::Context ctx = restclient::Context::WithTimeout(
      restclient::Context::Background(run.context.Waits), helpers::kRequestDeadline);
  restclient::VerbResult result = request.DoDelete(ctx);
  ctx.Cancel();
  if (!result.Err.ok()) {
    const common::Error& error = result.Err.error();
    if (error.is(restclient::ErrResponse) && result.Response.ResponseCode == 401 &&
        helpers::isNoValidSessionResponse(result.Response.Body(), run.logger)) {
      run.logger.Warn("No valid session for host " + security::MaskURLParameters(run.hostURL));
      return sessionExpired();
    }
    std::string description = result.Response.Description(error);
    run.logger.Warn("Delete maintenance window request failed.",
                    {Field::String("error", description.empty() ? error.text() : description)});
    return {output::RCGeneralError, ""};
  }
  if (run.verbose()) {
    run.progress("[" + std::to_string(result.Response.ResponseCode) +
                 "] The operation completed successfully.");
  }
  return {};
}

model::CommandOutcome handleListMaintenanceWindows(const Run& run) {
  if (run.windows.empty()) {
    run.logger.Warn("No maintenance windows found on system.");
    return helpers::SuccessOutcome();
  }
  if (run.arg("outputType") == "json") {
    json::Value list = json::Value::Array();
    for (const json::Value& window : run.windows) {
      rapidjson::Value copy(window.get(), list.allocator());
      for (auto it = copy.MemberBegin(); it != copy.MemberEnd();) {
        std::string_view key(it->name.GetString(), it->name.GetStringLength());
        it = key.find("@odata.") != std::string_view::npos ? copy.EraseMember(it) : it + 1;
      }
      list.doc().PushBack(copy, list.allocator());
    }
    return helpers::SuccessOutcome(std::move(list));
  }
  std::string text;
  for (const json::Value& entry : run.windows) {
    const rapidjson::Value& window = entry.get();
    text += shown(member(&window, "Name")) + ":" + shown(member(&window, "Id"));
    if (const rapidjson::Value* description = member(&window, "Description")) {
      std::string value = textOf(description);
      text += "\n\tDescription: " + (value.empty() ? std::string("No description.") : value);
    }
    text += "\n\tStart After: " + shown(member(&window, "StartAfter"));
    if (const rapidjson::Value* expire = member(&window, "Expire")) {
      text += "\n\tExpires at: " + shown(expire);
    } else {
      text += "\n\tExpires at: No expire time set.";
    }
    text += "\n";
  }
  run.progress(text);
  return helpers::SuccessOutcome();
}

model::CommandOutcome withCode(model::CommandOutcome outcome) {
  outcome.result.Error = json::Value::Int(0);
  return outcome;
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"cmdOptions", {"stringslice", "Subcommand name"}},
      {"timeWindow", {"string", "Morva compatible timestamp for start of maintenance window"}},
      {"identifier",
       {"string", "Maintenance window Id or Name from Morva used in delete subcommand"}},
      {"name", {"string", "Optionally include to name the maintenance window"}},
      {"expire", {"string", "Optionally include to add the time a maintenance window expires"}},
      {"description",
       {"string", "Optionally include to add a description to the maintenance window"}},
      {"verbose", {"bool", "Enable verbose output"}},
      {"outputType", {"string", "Output format"}},
  };
  return kArgs;
}

const SubCommandRule& ValidSubCommandMap() {
  static const SubCommandRule kRule = [] {
    SubCommandRule rule;
    rule.SubCommandMap["add"] = SubCommandArgs{
        {{"timeWindow", "TIMEWINDOW"}}, {"name", "expire", "description"}, true, false};
    rule.SubCommandMap["delete"] = SubCommandArgs{{{"identifier", "identifier"}}, {}, true, false};
    rule.SubCommandMap["default"] = SubCommandArgs{{}, {}, true, true};
    return rule;
  }();
  return kRule;
}

common::Status ValidateFlowRequirements(const model::CommandContext& context) {
  return helpers::ValidateRemoteHost(context);
}

common::Status MaintenanceWindowCommand::Validate(model::CommandContext context) {
  static const model::Args kNoArgs;
  const model::Args& args = context.Command ? context.Command->args : kNoArgs;
  if (auto checked =
          ValidateSubCommandMap(args, ValidSubCommandMap(), kCommandName, subcommandOf(args));
      !checked.ok()) {
    return checked;
  }
  if (auto types = ValidateArgTypes(args, ValidArgs()); !types.ok()) return types;
  return ValidateFlowRequirements(context);
}

model::CommandOutcome MaintenanceWindowCommand::Execute(model::CommandContext context) {
  Run run{context, context.Logger(), {}, nullptr, {}};
  run.hostURL = context.Host && !context.Host->URL.empty() ? context.Host->URL
                                                           : helpers::VnicHostURL(context);
  run.logger.Debug("Starting Execute() for maintenancewindow command.",
                   {Field::String("host", security::MaskURLParameters(run.hostURL))});
  helpers::SessionGate session = helpers::SessionGateHostOrCurrent(context);
  if (session.Failure) return std::move(*session.Failure);
  if (auto refused = helpers::GenerationGate(context)) return std::move(*refused);
  run.data = restclient::NewRequestData(helpers::SessionHostFor(context, session.Token));

  helpers::RequestOutcome got =
      helpers::PerformGetRequest(run.logger, kWindowsExpanded, run.data, run.context.Waits);
  if (!got.Err.ok()) {
    run.logger.Warn("Failed to get MaintenanceWindows response.", {Field::Err(got.Err.error())});
    return helpers::FailureOutcome(
        got.RC, got.RC == output::RCRisSessionExpired ? got.Err.error().text() : "");
  }
  const rapidjson::Value* members = member(got.Response.Body(), "Members");
  if (members == nullptr || !members->IsArray()) {
    run.logger.Warn("Unable to extract Members from MaintenanceWindows GET response");
    return helpers::FailureOutcome(output::RCGeneralError, "");
  }
  for (const auto& window : members->GetArray()) {
    if (window.IsObject()) run.windows.emplace_back(window);
  }

  static const model::Args kNoArgs;
  std::string subcommand = subcommandOf(context.Command ? context.Command->args : kNoArgs);
  if (subcommand == "default") return withCode(handleListMaintenanceWindows(run));
  OperationResult result;
  if (subcommand == "add") {
    result = handleAddMaintenanceWindow(run);
    if (result.code != 0) {
      run.logger.Warn("Failed to POST add maintenance window request. Error:",
                      {Field::String("error", result.message)});
    }
  } else if (subcommand == "delete") {
    result = handleDeleteMaintenanceWindow(run);
    if (result.code != 0) {
      run.logger.Warn("Failed to delete maintenance window with",
                      {Field::String("identifier", run.arg("identifier")),
                       Field::String("error", result.message)});
    }
  } else {
    run.progress("maintenancewindow: error: " + subcommand +
                 " is not a valid sub-command for maintenancewindow");
    return helpers::FailureOutcome(output::RCInvalidCommandLineError, "");
  }
  if (result.code != 0) return helpers::FailureOutcome(result.code, result.message);
  return withCode(helpers::SuccessOutcome());
}

void Register(Registry& registry) {
  registry.Register(std::make_shared<MaintenanceWindowCommand>());
}

}  // namespace morvarest::commands::maintenancewindow
