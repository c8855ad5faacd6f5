// biosdefaults: resets the BIOS settings to their defaults (user or manufacturing), optionally
// followed by a reboot.
#pragma once

#include <string>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::biosdefaults {

inline constexpr const char* kName = "biosdefaults";
inline constexpr const char* kBiosPath = "/redfish/v1/systems/1/bios/";

const ArgTable& ValidArgs();

class BiosDefaultsCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Reset the BIOS settings to their user or manufacturing defaults, optionally followed by a reboot";
  }
  std::string Name() const override { return kName; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::biosdefaults
