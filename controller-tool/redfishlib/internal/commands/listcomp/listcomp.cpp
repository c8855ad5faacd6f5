#include "redfishlib/internal/commands/listcomp/listcomp.hpp"

#include <cmath>
#include <cstdint>

#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/common/vnic.hpp"
#include "redfishlib/internal/security/url_mask.hpp"

namespace morvarest::commands::listcomp {
namespace {

using helpers::json_access::member;
using helpers::json_access::textOf;
using logging::Field;

model::CommandOutcome successNoData(std::string message = {}) {
  model::CommandOutcome outcome = helpers::SuccessOutcome({}, std::move(message));
  outcome.result.Error = json::Value::Int(0);
  outcome.result.Message = outcome.message;
  return outcome;
}

std::string wholeNumberText(const rapidjson::Value& value) {
  if (value.IsInt64()) return std::to_string(value.GetInt64());
  if (value.IsUint64()) return std::to_string(value.GetUint64());
  double whole = std::trunc(value.GetDouble());
  if (!std::isfinite(whole) || std::fabs(whole) >= 9.2e18) return json::Encode(value);
  return std::to_string(static_cast<std::int64_t>(whole));
}

common::Status dispatchComponentsResponseString(const std::vector<json::Value>& members,
                                                output::ResponseWriter* writer,
                                                const logging::StructuredLogger& logger) {
  enum class Kind { kText, kBool, kNumber };
  struct Field_ {
    const char* key;
    Kind kind;
  };
  static constexpr Field_ kFields[] = {{"Id", Kind::kText},           {"Name", Kind::kText},
                                       {"Version", Kind::kText},      {"Locked", Kind::kBool},
                                       {"ComponentUri", Kind::kText}, {"Filepath", Kind::kText},
                                       {"SizeBytes", Kind::kNumber}};
  for (const json::Value& entry : members) {
    const rapidjson::Value& component = entry.get();
    for (const Field_& field : kFields) {
      const rapidjson::Value* value = member(&component, field.key);
      bool fits = value != nullptr && (field.kind == Kind::kText   ? value->IsString()
                                       : field.kind == Kind::kBool ? value->IsBool()
                                                                   : value->IsNumber());
      if (!fits) {
        logger.Warn(std::string("Failed to get ") + field.key + " field in",
                    {Field::Json("component", component)});
        return common::Error(std::string("Unable to extract ") + field.key + " for a component");
      }
    }
    const rapidjson::Value* locked = member(&component, "Locked");
    helpers::WriteProgressMessage(
        writer, "Id: " + textOf(member(&component, "Id")) +
                    "\nName: " + textOf(member(&component, "Name")) +
                    "\nVersion: " + textOf(member(&component, "Version")) + "\nLocked:" +
                    (locked != nullptr && locked->IsBool() && locked->GetBool() ? "Yes" : "No") +
                    "\nComponent Uri:" + textOf(member(&component, "ComponentUri")) +
                    "\nFile Path: " + textOf(member(&component, "Filepath")) +
                    "\nSizeBytes: " + wholeNumberText(*member(&component, "SizeBytes")) + "\n");
  }
  return common::okStatus();
}

common::Result<json::Value>
generateComponentsResponseJson(const std::vector<json::Value>& members,
                               const logging::StructuredLogger& logger) {
  json::Value map = json::Value::Object();
  for (const json::Value& entry : members) {
    const rapidjson::Value* id = member(&entry.get(), "Id");
    if (id == nullptr || !id->IsString()) {
      logger.Warn("Failed to get Id field in", {Field::Json("component", entry.get())});
      return common::Error("Unable to extract Id for a component");
    }
    if (id->GetStringLength() == 0) {
      logger.Warn("Unexpected value of field Id found in", {Field::Json("component", entry.get())});
      return common::Error("Unable to extract Id for a component");
    }
    map.Set(textOf(id), entry);
  }
  return map;
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"verbose", {"bool", "Enable verbose output"}},
      {"outputType", {"string", "Output format"}},
  };
  return kArgs;
}

common::Result<std::vector<json::Value>>
ExtractRespositoryMembers(const rapidjson::Value* body, const logging::StructuredLogger& logger) {
  const rapidjson::Value* members = member(body, "Members");
  if (members == nullptr || !members->IsArray()) {
    static const rapidjson::Value kNull;
    logger.Warn("Failed to extract Members field value",
                {Field::Json("Repository response", body != nullptr ? *body : kNull)});
    return common::Error("Unexpected value for Members field in Component Repository response");
  }
  std::vector<json::Value> out;
  for (const auto& entry : members->GetArray()) {
    if (!entry.IsObject()) {
      logger.Warn("Unexpected member type in Members array", {Field::Json("member", entry)});
      return common::Error("Unexpected member type in Members array");
    }
    out.emplace_back(entry);
  }
  return out;
}

RepositoryRun StartRepositoryCommand(const model::CommandContext& context,
                                     const std::string& commandName) {
  RepositoryRun run;
  run.logger = context.Logger();
  run.waits = context.Waits;
  run.hostURL = context.Host && !context.Host->URL.empty() ? context.Host->URL
                                                           : helpers::VnicHostURL(context);
  run.logger.Debug("Starting Execute() for " + commandName + " command.",
                   {Field::String("host", security::MaskURLParameters(run.hostURL))});
  helpers::SessionGate session = helpers::SessionGateHostOrCurrent(context);
  if (session.Failure) {
    run.failure = std::move(session.Failure);
    return run;
  }
  if (auto refused = helpers::GenerationGate(context)) {
    run.failure = std::move(refused);
    return run;
  }
  run.data = restclient::NewRequestData(helpers::SessionHostFor(context, session.Token));
  return run;
}

RepositoryRead ReadRepository(const RepositoryRun& run) {
  RepositoryRead read;
  helpers::RequestOutcome got =
      helpers::PerformGetRequest(run.logger, kRepositoryExpanded, run.data, run.waits);
  if (!got.Err.ok()) {
    run.logger.Warn("Failed to get component repository response.", {Field::Err(got.Err.error())});
    read.failure = got.RC == output::RCRisSessionExpired
                       ? helpers::FailureOutcome(got.RC, got.Err.error().text())
                       : helpers::FailureOutcome(got.RC, "");
    return read;
  }
  auto members = ExtractRespositoryMembers(got.Response.Body(), run.logger);
  if (!members.ok()) {
    run.logger.Warn("Failed to process Component Respository response.",
                    {Field::Err(members.error())});
    read.failure = helpers::FailureOutcome(output::RCGeneralError, "");
    return read;
  }
  read.members = std::move(members).value();
  return read;
}

common::Status ValidateFlowRequirements(const model::CommandContext& context) {
  return helpers::ValidateRemoteHost(context);
}

common::Status ListcompCommand::Validate(model::CommandContext context) {
  static const model::Args kNoArgs;
  const model::Args& args = context.Command ? context.Command->args : kNoArgs;
  if (auto checked = helpers::ValidateArgsAgainst(args, ValidArgs(), kCommandName); !checked.ok())
    return checked;
  return ValidateFlowRequirements(context);
}

model::CommandOutcome ListcompCommand::Execute(model::CommandContext context) {
  RepositoryRun run = StartRepositoryCommand(context, kCommandName);
  if (run.failure) return std::move(*run.failure);
  std::string outputType =
      context.Command ? context.Command->StringArg("outputType") : std::string();
  RepositoryRead read = ReadRepository(run);
  if (read.failure) return std::move(*read.failure);
  if (read.members.empty()) return successNoData("No components found.");
  if (outputType == "json") {
    auto map = generateComponentsResponseJson(read.members, run.logger);
    if (!map.ok()) {
      run.logger.Warn("Failed to generate json for Component Repository response.",
                      {Field::Err(map.error())});
      return helpers::FailureOutcome(output::RCGeneralError, "");
    }
    model::CommandOutcome outcome = helpers::SuccessOutcome(std::move(map).value());
    outcome.result.Error = json::Value::Int(0);
    return outcome;
  }
  if (auto printed = dispatchComponentsResponseString(read.members, context.Writer, run.logger);
      !printed.ok()) {
    run.logger.Warn("Failed to generate Component Repository response.",
                    {Field::Err(printed.error())});
    return helpers::FailureOutcome(output::RCGeneralError, "");
  }
  return successNoData();
}

void Register(Registry& registry) { registry.Register(std::make_shared<ListcompCommand>()); }

}  // namespace morvarest::commands::listcomp
