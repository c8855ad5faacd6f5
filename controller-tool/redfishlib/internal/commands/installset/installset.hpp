// The installset command: lists, adds, invokes and deletes the install sets of the controller's
// update service.
#pragma once

#include <chrono>
#include <set>
#include <string>

#include <rapidjson/document.h>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"

namespace morvarest::commands::installset {

inline constexpr const char* kCommandName = "installset";
inline constexpr const char* kInstallSetsPath = "/redfish/v1/UpdateService/InstallSets/";

const ArgTable& ValidArgs();
// Keys a sequence entry of a list-form install-set file may use.
const std::set<std::string>& validSequenceKeys();

class InstallSetCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "List, add, invoke or delete the update service's install sets";
  }
  std::string Name() const override { return kCommandName; }
  common::Status Validate(model::CommandContext context) override;
};

// The only flow rule of this command: add needs a file.
common::Status ValidateFlowRequirements(const model::CommandContext& context);

// The first cmdOptions word, trimmed and lower-cased; "" when there is none.
std::string getSubcommand(const model::Args& args);

// The local time as 2024-03-05T141502.071300.
std::string generateInstallSetName(std::chrono::system_clock::time_point now);

// "<Command> <Filename>", "<Command> <n> seconds" or "<Command>".
std::string formatSequenceStep(const rapidjson::Value& step);

void Register(Registry& registry);

}  // namespace morvarest::commands::installset
