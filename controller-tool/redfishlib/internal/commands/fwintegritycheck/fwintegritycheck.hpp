// The fwintegritycheck command: starts the controller's firmware integrity check and, with
// --results, waits for the scan to end and prints its result.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"

namespace morvarest::commands::fwintegritycheck {

inline constexpr const char* kCommandName = "fwintegritycheck";

const ArgTable& ValidArgs();

class FwIntegrityCheckCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override { return {}; }
  std::string Name() const override { return kCommandName; }
  common::Status Validate(model::CommandContext context) override;
};

// Nanoseconds since the epoch of an RFC 3339 date-time with a zone ("Z" or an offset).
common::Result<std::int64_t> parseRfc3339(std::string_view text);

// The pause between polls; tests replace it. An empty function restores the real wait.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void SetSleeperForTest(Sleeper sleeper);

void Register();

}  // namespace morvarest::commands::fwintegritycheck
