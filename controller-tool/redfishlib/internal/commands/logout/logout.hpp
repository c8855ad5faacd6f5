// The logout command: deletes the session on the controller, forgets it locally and removes the
// host's command-state file.
#pragma once

#include <string>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::logout {

inline constexpr const char* kName = "logout";
inline constexpr const char* kLoggingOutMessage = "Logging session out.";

const ArgTable& ValidArgs();

class LogoutCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Close the stored session on the controller and forget it";
  }
  std::string Name() const override { return kName; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

// The path the session's DELETE goes to on the context's host: scheme and host of a full URL are
// dropped, a relative location gets a leading "/"; "" means no DELETE.
std::string sessionLocationPath(std::string_view location);

}  // namespace morvarest::commands::logout
