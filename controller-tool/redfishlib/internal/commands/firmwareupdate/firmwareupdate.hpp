// The firmwareupdate command: asks the controller's update service to fetch a firmware image from
// a location and flash it, then follows the service's state until the update ends.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"

namespace morvarest::commands::firmwareupdate {

inline constexpr const char* kCommandName = "firmwareupdate";

const ArgTable& ValidArgs();

class FirmwareUpdateCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override { return {}; }
  std::string Name() const override { return kCommandName; }
  common::Status Validate(model::CommandContext context) override;
};

// Third-party images go through flashfwpkg; only the known image endings are accepted.
common::Status validateExtension(const std::string& path);

// The pause between polls of the update service; tests replace it. An empty function restores the
// real wait.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void SetSleeperForTest(Sleeper sleeper);

void Register();

}  // namespace morvarest::commands::firmwareupdate
