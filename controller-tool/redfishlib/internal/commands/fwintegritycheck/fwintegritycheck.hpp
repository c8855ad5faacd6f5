// The fwintegritycheck command: starts the controller's firmware integrity check and, with
// --results, waits for the scan to end and prints its result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/commands/common/poll.hpp"

namespace morvarest::commands::fwintegritycheck {

inline constexpr const char* kCommandName = "fwintegritycheck";

const ArgTable& ValidArgs();

class FwIntegrityCheckCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Start the controller's firmware integrity check and, with --results, print its result";
  }
  std::string Name() const override { return kCommandName; }
  common::Status Validate(model::CommandContext context) override;
};

// Nanoseconds since the epoch of an RFC 3339 date-time with a zone ("Z" or an offset).
common::Result<std::int64_t> parseRfc3339(std::string_view text);

// Done once the controller's last scan time (empty when it has none) is later than `baseline`.
helpers::PollState scanOnce(std::int64_t baseline, std::string_view lastScanTime);

void Register(Registry& registry);

}  // namespace morvarest::commands::fwintegritycheck
