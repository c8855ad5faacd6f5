// The detectmorva command: which controller generation answers at the host, read from the
// unauthenticated service root, as text or as JSON.
#pragma once

#include <string>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::detectmorva {

inline constexpr const char* kName = "detectmorva";

const ArgTable& ValidArgs();

class DetectMorvaCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Detect which controller generation answers at the host";
  }
  std::string Name() const override { return kName; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::detectmorva
