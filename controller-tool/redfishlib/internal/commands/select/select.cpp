#include "redfishlib/internal/commands/select/select.hpp"

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/selector/selector.hpp"

namespace morvarest::commands::selectcmd {
namespace {

using logging::Field;

model::CommandOutcome failWithError(int code, const std::string& reason) {
  return helpers::FailureOutcome(code, reason);
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"cmdOptions", {"stringslice", "Positional type selector"}},
      {"refresh", {"bool", "Reload the data of the selected type and clear patches"}},
      {"verbose", {"bool", "Enable verbose output"}},
      {"includelogs", {"bool", "Include logs in the data retrieval process"}},
      {"path", {"string", "Starting point for data collection (default /redfish/v1/)"}},
  };
  return kArgs;
}

void Register(Registry& registry) {
  auto command = std::make_shared<SelectCommand>();
  registry.RegisterAs("select", command);
  registry.RegisterAs("sel", command);
}

common::Status SelectCommand::Validate(model::CommandContext context) {
  const model::Args& args = helpers::ArgsOf(context);
  if (args.count("outputType") != 0) {
    return MakeValidationError("select: error: The option -j is not available for select\nError:",
                               3);
  }
  if (args.count("json") != 0) {
    return MakeValidationError(
        "select: error: The option --json is not available for select\nError:", 3);
  }
  if (auto known = ValidateKnownArgs(args, ValidArgs(), "select"); !known.ok()) return known;
  if (auto types = ValidateArgTypes(args, ValidArgs()); !types.ok()) return types;
  return selector::ValidateFlowRequirements(context);
}

model::CommandOutcome SelectCommand::Execute(model::CommandContext context) {
  const auto logger = context.Logger();
  helpers::NormalizeHostInPlace(context);
  const model::Args& args = helpers::ArgsOf(context);
  const std::string type = selector::SelectorArg(args);

  if (!type.empty()) {
    auto instances = helpers::ResolveInstances(type, context);
    if (!instances.ok()) {
      logger.Warn("select failed: unable to resolve instances",
                  {Field::String("selector", type), Field::Err(instances.error())});
      auto outcome = failWithError(23, instances.error().text());
      outcome.error = instances.error();
      return outcome;
    }
    if (instances->empty()) {
      const std::string reason = "Unable to locate instance for " + common::text::asciiLower(type);
      logger.Warn("select failed: no instances found", {Field::String("selector", type)});
      return failWithError(23, reason);
    }
    selector::ApplySelectorState(type, context);
    std::string message;
    if (model::BoolArg(args, "verbose")) message = selector::SelectedOptionsLine(*instances, type);
    logger.Debug("select completed successfully",
                 {Field::String("selector", type),
                  Field::Int("matchedInstances", static_cast<int64_t>(instances->size()))});
    return helpers::SuccessOutcome(json::Value::Object(), message);
  }

  const std::string stored = model::SelectedType(context.CmdState);
  if (!stored.empty()) {
    std::string shown = stored;
    auto instances = helpers::ResolveInstances(stored, context);
    if (instances.ok() && !instances->empty()) {
      auto display = selector::OrderedDisplayTypes(*instances, stored);
      if (!display.empty()) shown = selector::JoinComma(display);
    }
    logger.Debug("select completed: reported current selection",
                 {Field::String("selection", shown)});
    return helpers::SuccessOutcome(json::Value::Object(), "Current selection: " + shown);
  }

  logger.Warn("select failed: no selector and no stored selection");
  return failWithError(24, kNoSelectionMessage);
}

}  // namespace morvarest::commands::selectcmd
