#include "redfishlib/internal/commands/serverstate/serverstate.hpp"

#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"

namespace morvarest::commands::serverstate {
namespace {
using logging::Field;
namespace ja = helpers::json_access;
}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {{"logout", {"bool", "Logout after command completion"}}};
  return kArgs;
}

void Register(Registry& registry) { registry.Register(std::make_shared<ServerStateCommand>()); }

common::Status ServerStateCommand::Validate(model::CommandContext context) {
  if (context.Command) {
    model::Args& args = context.Command->args;
    if (auto found = args.find("cmdOptions"); found != args.end()) {
      if (found->second.IsArray() && !found->second.get().Empty()) {
        return MakeValidationError(
            "Error: Invalid number of parameters, serverstate command does not take any parameters.",
            output::RCInvalidCommandLineError);
      }
      args.erase(found);
    }
  }
  return ValidateKnownArgs(helpers::ArgsOf(context), ValidArgs(), kName);
}

model::CommandOutcome ServerStateCommand::Execute(model::CommandContext context) {
  const auto logger = context.Logger();
  logger.Debug("serverstate: executing",
               {Field::String("url", context.Host ? context.Host->URL : std::string())});
  helpers::RequestOutcome got = helpers::PerformGetRequest(
      logger, "/redfish/v1/Systems/1/", restclient::NewRequestData(context.Host), context.Waits);
  if (!got.Err.ok()) {
    logger.Error("serverstate: request failed", {Field::Err(got.Err.error())});
    return helpers::FailureOutcome(got.RC != 0 ? got.RC : output::RCGeneralError,
                                   got.Err.error().text());
  }
  const rapidjson::Value* qvx = ja::member(ja::member(got.Response.Body(), "Oem"), "Qvx");
  const rapidjson::Value* state = ja::member(qvx, "PostState");
  std::string text = ja::textOf(state);
  if (text.empty()) {
    logger.Error("serverstate: failed to extract PostState");
    return helpers::FailureOutcome(output::RCNoContentsFoundForOperation,
                                   "Unable to retrieve server state");
  }
  logger.Debug("serverstate: PostState extracted", {Field::String("state", text)});
  return helpers::SuccessOutcome({}, "The server is currently in state: " + text);
}

}  // namespace morvarest::commands::serverstate
