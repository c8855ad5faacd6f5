// serverstate: prints the server's power-on self-test state.
#pragma once

#include <string>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::serverstate {

inline constexpr const char* kName = "serverstate";

const ArgTable& ValidArgs();

class ServerStateCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override { return "Print the server's power-on self-test state"; }
  std::string Name() const override { return kName; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::serverstate
