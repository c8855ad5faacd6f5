// select (alias sel): sets the type the data commands work on, or shows the current one.
#pragma once

#include <string>

#include "redfishlib/internal/commands/command.hpp"

namespace morvarest::commands::selectcmd {

inline constexpr const char* kNoSelectionMessage =
    "No type currently selected. Please use the 'types' command to\n"
    "get a list of types, or input your type by using the '--selector' flag.";

const ArgTable& ValidArgs();

class SelectCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Set or show the type the data commands work on (alias sel)";
  }
  std::string Name() const override { return "select"; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::selectcmd
