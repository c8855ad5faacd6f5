// The "flashfwpkg" command: flashes one firmware package through the controller's update service,
// and switches whether the service accepts third-party firmware.
#pragma once

#include <string>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"

namespace morvarest::commands::flashfwpkg {

const ArgTable& ValidArgs();

class FlashFwpkgCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Flash one firmware package through the controller's update service";
  }
  std::string Name() const override { return "flashfwpkg"; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

common::Status ValidateFlowRequirements(const model::CommandContext& context);

}  // namespace morvarest::commands::flashfwpkg
