// morvareset: restarts the controller through the manager reset action.
#pragma once

#include <string>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::morvareset {

inline constexpr const char* kName = "morvareset";
inline constexpr const char* kManagerPath = "/redfish/v1/Managers/1/";

const ArgTable& ValidArgs();

class MorvaresetCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override { return "Restart the controller"; }
  std::string Name() const override { return kName; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::morvareset
