#include "redfishlib/internal/commands/detectmorva/detectmorva.hpp"

#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/common/probe.hpp"
#include "redfishlib/internal/commands/common/vnic.hpp"

namespace morvarest::commands::detectmorva {

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"ignore_session", {"bool", "Ignores the current session for Morva detection"}},
      {"outputType", {"string", "Prints output in the specified format. Supported values: json"}},
  };
  return kArgs;
}

void Register(Registry& registry) { registry.Register(std::make_shared<DetectMorvaCommand>()); }

common::Status DetectMorvaCommand::Validate(model::CommandContext context) {
  static const model::Args kNoArgs;
  return helpers::ValidateArgsAgainst(context.Command ? context.Command->args : kNoArgs,
                                      ValidArgs(), kName);
}

model::CommandOutcome DetectMorvaCommand::Execute(model::CommandContext context) {
  context.Logger().Debug("Executing detectmorva command");
  bool json = context.Command && context.Command->StringArg("outputType") == "json";
  bool ignoreSession = context.Command && context.Command->BoolArg("ignore_session");

  if (context.Host && !context.Host->URL.empty())
    context.Host->URL = helpers::NormalizeHostURL(context.Host->URL);
  std::string vnic = helpers::VnicHostURL(context);
  std::string url = context.Host && !context.Host->URL.empty() ? context.Host->URL : vnic;

  std::string message;
  if (url == vnic) {
    message = "Detecting Morva for this server.";
  } else {
    std::string device = url.starts_with("https://") ? url.substr(8) : url;
    message = "Detecting Morva for remote device " + device;
  }
  if (json) message.clear();
  if (!ignoreSession && !json)
    helpers::WriteProgressMessage(context.Writer,
                                  "Using the current logged in session information.");

  RootProbe probe = helpers::ProbeRootInfo(context);
  if (probe.info) {
    int gen = probe.info->Gen;
    message += "\nMorva Type: " + std::to_string(gen);
    if (json) {
      json::Value data = json::Value::Object();
      data.Set("Morva Type", json::Value::Int(gen));
      return helpers::SuccessOutcome(std::move(data), "");
    }
  }
  return helpers::SuccessOutcome({}, std::move(message));
}

}  // namespace morvarest::commands::detectmorva
