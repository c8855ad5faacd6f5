// factorydefaults: returns the controller to its factory settings through the vendor action.
#pragma once

#include <string>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::factorydefaults {

inline constexpr const char* kName = "factorydefaults";
inline constexpr const char* kManagerPath = "/redfish/v1/Managers/1/";

const ArgTable& ValidArgs();

class FactoryDefaultsCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override { return "Return the controller to its factory settings"; }
  std::string Name() const override { return kName; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::factorydefaults
