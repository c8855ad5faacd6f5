// get: the properties of every instance of the selected type, shaped, as key=value text or JSON.
#pragma once

#include <string>
#include <vector>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"

namespace morvarest::commands::getcmd {

inline constexpr const char* kNoGetContentsFound =
    "Error: No get contents found for selected type.";

const ArgTable& ValidArgs();

class GetCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Show the properties of every instance of the selected type";
  }
  std::string Name() const override { return "get"; }
  common::Status Validate(model::CommandContext context) override;
};

// The key=value lines of one object (or of {"results": [...]}), one line per element.
std::vector<std::string> KeyValueLines(const rapidjson::Value& object);
// The value text of the key=value output.
std::string formatMapValue(const rapidjson::Value& value);

void Register(Registry& registry);

}  // namespace morvarest::commands::getcmd
