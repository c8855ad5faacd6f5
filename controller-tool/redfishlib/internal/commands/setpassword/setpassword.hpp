// setpassword: changes the BIOS administrator or power-on password, optionally followed by a
// reboot.
#pragma once

#include <string>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::setpassword {

inline constexpr const char* kName = "setpassword";
inline constexpr const char* kBiosPath = "/redfish/v1/systems/1/bios/";

const ArgTable& ValidArgs();

class SetPasswordCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override { return "Change the BIOS administrator or power-on password"; }
  std::string Name() const override { return kName; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::setpassword
