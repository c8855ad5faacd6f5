// iscsiconfig: shows the iSCSI initiator and the NIC ports that can carry a boot attempt, lists
// the configured attempts, and adds, deletes or rewrites attempts in the pending iSCSI settings.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "redfishlib/internal/commands/command.hpp"

namespace morvarest::commands::iscsiconfig {

const ArgTable& ValidArgs();

// Waits between reads of the iSCSI settings.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

class IscsiConfigCommand : public CommandInterface {
 public:
  // An empty sleeper waits for real.
  explicit IscsiConfigCommand(Sleeper sleeper = {});
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override { return {}; }
  std::string Name() const override { return "iscsiconfig"; }
  common::Status Validate(model::CommandContext context) override;

 private:
  Sleeper sleeper_;
};

void Register();

}  // namespace morvarest::commands::iscsiconfig
