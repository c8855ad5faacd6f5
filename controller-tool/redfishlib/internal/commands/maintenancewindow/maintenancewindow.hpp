// The maintenancewindow command: lists, adds and deletes the maintenance windows of the
// controller's update service.
#pragma once

#include <string>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"

namespace morvarest::commands::maintenancewindow {

inline constexpr const char* kCommandName = "maintenancewindow";

const ArgTable& ValidArgs();
const SubCommandRule& ValidSubCommandMap();

class MaintenanceWindowCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "List, add or delete the update service's maintenance windows";
  }
  std::string Name() const override { return kCommandName; }
  common::Status Validate(model::CommandContext context) override;
};

common::Status ValidateFlowRequirements(const model::CommandContext& context);

void Register(Registry& registry);

}  // namespace morvarest::commands::maintenancewindow
