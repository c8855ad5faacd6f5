#include "redfishlib/internal/commands/deletecomp/deletecomp.hpp"

#include <map>
#include <vector>

#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/listcomp/listcomp.hpp"
#include "redfishlib/internal/security/url_mask.hpp"

namespace morvarest::commands::deletecomp {
namespace {

using helpers::json_access::member;
using helpers::json_access::textOf;
using logging::Field;

struct Deletion {
  std::string odataId;
  std::string filename;
  std::string component;  // named mode: the name as requested
};

struct DeleteRun {
  listcomp::RepositoryRun& repository;
  output::ResponseWriter* writer;
  bool verbose = false;

  void print(const std::string& text) const { helpers::WriteProgressMessage(writer, text); }
  const logging::StructuredLogger& logger() const { return repository.logger; }
};

std::string cannotDelete(const std::string& name) {
  return "Error: Cannot find or unable to delete component " + name;
}

// The code of one DELETE: 0, 30 for an expired session, 255 for anything else.
std::pair<int, common::Status> performDeleteComponentRequest(const DeleteRun& run,
                                                             const std::string& path) {
  restclient::RequestContext request =
      restclient::NewRequestContext(path, run.repository.data, run.logger());
  restclient::Context ctx = restclient::Context::WithTimeout(
      restclient::Context::Background(run.repository.waits), helpers::kRequestDeadline);
  restclient::VerbResult result = request.DoDelete(ctx);
  ctx.Cancel();
  if (result.Err.ok()) {
    if (run.verbose) {
      run.print("[" + std::to_string(result.Response.ResponseCode) +
                "] The operation completed successfully.");
    }
    return {0, common::okStatus()};
  }
  const common::Error& error = result.Err.error();
  if (error.is(restclient::ErrResponse)) {
    if (result.Response.ResponseCode == 401 &&
        helpers::isNoValidSessionResponse(result.Response.Body(), run.logger())) {
      run.logger().Warn("No valid session for host " +
                        security::MaskURLParameters(run.repository.hostURL));
      return {output::RCRisSessionExpired,
              common::Error(std::string(helpers::kSessionExpiredMessage))};
    }
    run.logger().Warn("Delete component request failed.",
                      {Field::String("ResponseFailure", result.Response.Description(error))});
  } else if (error.is(restclient::ErrValidation)) {
    run.logger().Warn("Delete component request failed.",
                      {Field::String("ValidationFailure", result.Response.Description(error))});
  } else {
    run.logger().Warn("Delete component request failed.", {Field::Err(error)});
  }
  return {output::RCGeneralError, common::Error("")};
}

std::vector<Deletion> generateDeletableComponents(const std::vector<json::Value>& members,
                                                  const logging::StructuredLogger& logger) {
  std::vector<Deletion> list;
  for (const json::Value& entry : members) {
    const rapidjson::Value& component = entry.get();
    const rapidjson::Value* locked = member(&component, "Locked");
    if (locked == nullptr || !locked->IsBool()) {
      logger.Warn("Unable to get the value for Locked field. Skipping",
                  {Field::Json("component", component)});
      continue;
    }
    std::string filename = textOf(member(&component, "Filename"));
    if (locked->GetBool()) {
      if (!filename.empty()) {
        logger.Warn("Unable to delete " + filename +
                    ". It is in use by an install set or update task.");
      } else {
        logger.Warn("Unable to get the value for field FileName. Skipping",
                    {Field::Json("component", component)});
      }
      continue;
    }
    std::string odataId = textOf(member(&component, "@odata.id"));
    if (odataId.empty()) {
      logger.Warn("Unable to get @odata.id field. Skipping", {Field::Json("component", component)});
      continue;
    }
    logger.Debug("Including the component: " + odataId + " to delete list");
    list.push_back(Deletion{odataId, filename, {}});
  }
  return list;
}

int deleteAll(const DeleteRun& run, const std::vector<Deletion>& list) {
  int code = 0;
  for (const Deletion& entry : list) {
    auto [rc, error] = performDeleteComponentRequest(run, entry.odataId);
    if (!error.ok()) {
      run.logger().Warn("Failed to delete",
                        {Field::String("component", entry.filename), Field::Err(error.error())});
      if (run.verbose) run.print(cannotDelete(entry.filename));
      code = output::RCInvalidCommandLineError;
      continue;
    }
    if (run.verbose) {
      run.print("Deleted " + entry.filename);
      run.print("Component " + entry.filename + " deleted successfully.");
    }
  }
  if (!run.verbose && code == 0) run.print("The operation completed successfully.");
  return code;
}

int deleteNamed(const DeleteRun& run, const std::vector<Deletion>& list,
                const std::vector<json::Value>& members) {
  // Ids first, then file names; a later member under the same key replaces an earlier one.
  std::map<std::string, const rapidjson::Value*> lookup;
  for (const json::Value& entry : members) {
    const rapidjson::Value& component = entry.get();
    if (std::string id = textOf(member(&component, "Id")); !id.empty()) lookup[id] = &component;
    if (std::string filename = textOf(member(&component, "Filename")); !filename.empty()) {
      lookup[filename] = &component;
    }
  }
  int code = 0;
  for (const Deletion& entry : list) {
    const std::string& name = entry.component;
    auto found = lookup.find(name);
    if (found == lookup.end()) {
      run.logger().Warn("Component not found in repository", {Field::String("component", name)});
      if (run.verbose) run.print(cannotDelete(name));
      code = output::RCInvalidCommandLineError;
      continue;
    }
    const rapidjson::Value& component = *found->second;
    std::string odataId = textOf(member(&component, "@odata.id"));
    if (odataId.empty()) {
      run.logger().Warn("Unable to get @odata.id field. Skipping",
                        {Field::Json("component", component)});
      continue;
    }
    const rapidjson::Value* locked = member(&component, "Locked");
    if (locked == nullptr || !locked->IsBool()) {
      run.logger().Warn("Unable to get the value for Locked field. Skipping",
                        {Field::Json("component", component)});
      continue;
    }
    if (locked->GetBool()) {
      std::string filename = textOf(member(&component, "Filename"));
      run.print("ERROR   : Unable to delete " + (filename.empty() ? name : filename) +
                ". It is in use by an install set or update task.\n");
      run.logger().Warn("Failed to delete as the component is locked.",
                        {Field::String("component", name)});
      run.print(cannotDelete(name));
      return output::RCInvalidCommandLineError;
    }
    auto [rc, error] = performDeleteComponentRequest(run, odataId);
    if (!error.ok()) {
      run.logger().Warn("Failed to delete",
                        {Field::String("component", name), Field::Err(error.error())});
      run.print(cannotDelete(name));
      code = output::RCInvalidCommandLineError;
      continue;
    }
    run.print("Deleted " + name);
    run.print("Component " + name + " deleted successfully.");
  }
  return code;
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"component", {"string", "component id or filename"}},
      {"all", {"bool", "Delete all components"}},
      {"a", {"bool", "Delete all components"}},
      {"verbose", {"bool", "Enable verbose output"}},
  };
  return kArgs;
}

common::Status ValidateFlowRequirements(const model::CommandContext& context) {
  return helpers::ValidateRemoteHost(context);
}

common::Status DeletecompCommand::Validate(model::CommandContext context) {
  static const model::Args kNoArgs;
  const model::Args& args = context.Command ? context.Command->args : kNoArgs;
  if (auto checked = helpers::ValidateArgsAgainst(args, ValidArgs(), kCommandName); !checked.ok())
    return checked;
  return ValidateFlowRequirements(context);
}

model::CommandOutcome DeletecompCommand::Execute(model::CommandContext context) {
  listcomp::RepositoryRun repository = listcomp::StartRepositoryCommand(context, kCommandName);
  if (repository.failure) return std::move(*repository.failure);
  const model::Command empty;
  const model::Command& command = context.Command ? *context.Command : empty;
  std::string component = command.StringArg("component");
  bool all = command.BoolArg("all");
  if (const json::Value* a = command.Arg("a"); a != nullptr && a->IsBool())
    all = a->get().GetBool();
  if (!all && component.empty()) {
    return helpers::FailureOutcome(output::RCInvalidCommandLineError,
                                   "Error: Please include the component(s) you wish to delete");
  }
  DeleteRun run{repository, context.Writer, command.BoolArg("verbose")};
  listcomp::RepositoryRead read = listcomp::ReadRepository(repository);
  if (read.failure) return std::move(*read.failure);
  if (read.members.empty()) {
    model::CommandOutcome outcome = helpers::SuccessOutcome({}, "No components found to delete");
    outcome.result.Error = json::Value::Int(0);
    return outcome;
  }
  std::vector<Deletion> list;
  if (all) {
    list = generateDeletableComponents(read.members, repository.logger);
  } else {
    size_t start = 0;
    while (true) {
      size_t comma = component.find(',', start);
      list.push_back(Deletion{
          {},
          {},
          component.substr(start, comma == std::string::npos ? std::string::npos : comma - start)});
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  std::vector<std::string> names;
  for (const Deletion& entry : list) names.push_back(all ? entry.odataId : entry.component);
  repository.logger.Debug("Deleting", {Field::Strings("components", names)});
  int code = all ? deleteAll(run, list) : deleteNamed(run, list, read.members);
  if (code != 0) return helpers::FailureOutcome(code, "");
  model::CommandOutcome outcome = helpers::SuccessOutcome();
  outcome.result.Error = json::Value::Int(0);
  return outcome;
}

void Register(Registry& registry) { registry.Register(std::make_shared<DeletecompCommand>()); }

}  // namespace morvarest::commands::deletecomp
