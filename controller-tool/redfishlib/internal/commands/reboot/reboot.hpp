// reboot: resets or powers the server through its ComputerSystem reset action (or the vendor
// power-button and cold-boot actions), optionally after a yes/no question, then logs out.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::reboot {

inline constexpr const char* kName = "reboot";
inline constexpr const char* kSystemPath = "/redfish/v1/Systems/1/";
inline constexpr int kPromptAttempts = 3;

const ArgTable& ValidArgs();

// The reset type as sent, from the operator's word in any letter case: "" gives ForceRestart, the
// standard types keep their spelling, the vendor words map to their actions. None: unknown word.
std::optional<std::string> canonicalResetType(const std::string& word);
// The POST body for a canonical type and the action name.
std::map<std::string, std::string> generatePostRequestBody(const std::string& resetType,
                                                           const std::string& action);

struct PromptOutcome {
  bool abort = false;
  common::Status err;
};
PromptOutcome promptRebootConfirmation(output::ResponseWriter* writer,
                                       const logging::StructuredLogger& logger);

class RebootCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Reset or power the server on or off, optionally after asking";
  }
  std::string Name() const override { return kName; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::reboot
