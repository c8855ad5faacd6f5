// set: writes KEY=VALUE assignments to the instances of the selected type at once, one PATCH per
// property and instance, and can end with a server reboot.
#pragma once

#include <string>
#include <vector>

#include "redfishlib/internal/commands/command.hpp"

namespace morvarest::commands::setcmd {

inline constexpr const char* kCommitFailedMessage =
    "ERROR   : One or more types failed to commit. Please review the commit errors and retry the operation.";

const ArgTable& ValidArgs();

struct CommitStep {
  std::string path;
  int statusCode = 0;  // 0: no reply
  std::string errMsg;  // empty on success
};
// "Committing changes..." and, with paths, one path line and one status line per step.
std::string buildCommitTranscript(const std::vector<CommitStep>& steps, bool withPaths);
// The first step of each path, and every failed step (a failure is never hidden behind an
// earlier success on the same path).
std::vector<CommitStep> deduplicatedCommitSteps(const std::vector<CommitStep>& steps);

class SetCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Set KEY=VALUE properties on the instances of the selected type";
  }
  std::string Name() const override { return "set"; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::setcmd
