// clearrestapistate: clears the controller's Redfish API state through the vendor action.
#pragma once

#include <string>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::clearrestapistate {

inline constexpr const char* kName = "clearrestapistate";
inline constexpr const char* kManagerPath = "/redfish/v1/Managers/1/";

const ArgTable& ValidArgs();

class ClearRestApiStateCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override { return "Clear the controller's Redfish API state"; }
  std::string Name() const override { return kName; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::clearrestapistate
