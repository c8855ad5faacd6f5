// iscsiconfig: shows the iSCSI initiator and the NIC ports that can carry a boot attempt, lists
// the configured attempts, and adds, deletes or rewrites attempts in the pending iSCSI settings.
#pragma once

#include <string>

#include "redfishlib/internal/commands/command.hpp"

namespace morvarest::commands::iscsiconfig {

const ArgTable& ValidArgs();

class IscsiConfigCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Show the iSCSI initiator and boot attempts, or add, delete or change attempts";
  }
  std::string Name() const override { return "iscsiconfig"; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::iscsiconfig
