// serverconfiglock: enables, disables or displays the server configuration lock through its
// settings resource under the BIOS resource.
#pragma once

#include <string>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::serverconfigurationlock {

inline constexpr const char* kName = "serverconfiglock";
inline constexpr const char* kCheckName = "serverconfigurationlock";

const ArgTable& ValidArgs();

// The settings path under a BIOS path, by the BIOS resource's lock link.
std::string fetchSettingsPath(const std::string& biosPath, const rapidjson::Value* bios);
std::string formatDisplayOutput(const rapidjson::Value* settings);

class ServerconfigurationlockCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Enable, disable or show the server configuration lock";
  }
  std::string Name() const override { return kName; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::serverconfigurationlock
