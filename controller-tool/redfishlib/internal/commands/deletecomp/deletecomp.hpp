// The deletecomp command: deletes the named components of the controller's component repository,
// or with --all every component that is not locked.
#pragma once

#include <string>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"

namespace morvarest::commands::deletecomp {

inline constexpr const char* kCommandName = "deletecomp";

const ArgTable& ValidArgs();

class DeletecompCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Delete named components, or with --all every unlocked one, from the controller's component repository";
  }
  std::string Name() const override { return kCommandName; }
  common::Status Validate(model::CommandContext context) override;
};

common::Status ValidateFlowRequirements(const model::CommandContext& context);

void Register(Registry& registry);

}  // namespace morvarest::commands::deletecomp
