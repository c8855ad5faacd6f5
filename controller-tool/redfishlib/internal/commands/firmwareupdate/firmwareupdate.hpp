// The firmwareupdate command: asks the controller's update service to fetch a firmware image from
// a location and flash it, then follows the service's state until the update ends.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/commands/common/poll.hpp"

namespace morvarest::commands::firmwareupdate {

inline constexpr const char* kCommandName = "firmwareupdate";

const ArgTable& ValidArgs();

class FirmwareUpdateCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Have the update service fetch a firmware image from a location and flash it";
  }
  std::string Name() const override { return kCommandName; }
  common::Status Validate(model::CommandContext context) override;
};

// Third-party images go through flashfwpkg; only the known image endings are accepted.
common::Status validateExtension(const std::string& path);

// What one poll of the update service has seen so far.
struct UpdatePoll {
  int QuietPolls = 0;  // polls since the service last showed work
  bool UploadingSeen = false;
  bool UploadingShown = false;
};
struct UpdatePollResult {
  helpers::PollStep Step;  // a failure's text is the caller's: it reads the controller's answer
  std::string Message;     // progress text to show
  int SpinnerFrames = 0;
};
// Decides from the service's "State" whether the update runs on, is done or failed.
UpdatePollResult pollOnce(UpdatePoll& poll, std::string_view state);

void Register(Registry& registry);

}  // namespace morvarest::commands::firmwareupdate
