// list (alias ls): every instance of the selected type as the controller sends it, in key=value
// text that keeps the resource's own member order, or as JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/commands/list/ordered_json.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"

namespace morvarest::commands::listcmd {

const ArgTable& ValidArgs();

class ListCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "List every instance of the selected type as the controller sends it (alias ls)";
  }
  std::string Name() const override { return "list"; }
  common::Status Validate(model::CommandContext context) override;
};

// The text of the collected entries: an entry with an ordered object is shown from it (top level
// sorted, nested members as sent), any other from its map (sorted throughout).
std::string formatCollectedAsText(const std::vector<json::Value>& entries,
                                  const std::vector<std::optional<OrderedValue>>& ordered);

void Register(Registry& registry);

}  // namespace morvarest::commands::listcmd
