// Room on the depot's volume: the free-space probe (the workflow record may carry its own, for
// tests and other platforms), the check before a bundle image is written, and the start-up
// hand-over of a bundle folder named by AUTO_ADD_TRESK_PATH.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "app/server/deps/workflow_deps.hpp"
#include "app/server/config/config.hpp"
#include "app/server/localization/localization.hpp"
#include "common/error.hpp"

namespace fm::workflows {

// Bytes of the path's volume available to this process.
common::Result<std::uint64_t> availableDiskSpace(const std::string& path);

// The record's probe, or availableDiskSpace when it has none.
common::Result<std::uint64_t> probeDiskSpace(const WorkflowDeps& deps, const std::string& path);

struct insufficientSpaceError {
  std::int64_t FreeMB = 0;
  std::int64_t RequiredMB = 0;
  std::string text() const;
  localization::Args args() const;
};

inline constexpr std::int64_t kBytesPerMB = 1048576;

// The multiplier and reserve in bytes as the estimates use them (defaults for unusable values).
double spaceMultiplier(const config::JobsConfig& settings);
std::int64_t reserveBytes(const config::JobsConfig& settings);

// None when the upload may go on: unknown size and probe failures let it pass.
std::optional<insufficientSpaceError> evaluateDiskSpace(const WorkflowDeps& deps,
                                                        const std::string& depotPath,
                                                        std::int64_t estimatedSize,
                                                        const config::JobsConfig& settings);
std::optional<insufficientSpaceError> evaluateDiskSpace(const WorkflowDeps& deps,
                                                        const std::string& depotPath,
                                                        std::int64_t estimatedSize);

// Asks the bundle manager to take in the folder of an unpacked bundle (mount location, persist
// flag); gives the manager's job id.
using MountLocationForwarder =
    std::function<common::Result<std::string>(std::stop_token, const std::string&, bool)>;

// Start-up: hands AUTO_ADD_TRESK_PATH, when set, to the bundle manager once; only logs.
void TriggerAutoAddTRESKBaseline(std::stop_token ctx, WorkflowDeps* services,
                                 const MountLocationForwarder& forward,
                                 const std::function<std::string(const char*)>& getenv = {});

}  // namespace fm::workflows
