// The report of the last update attempt, kept on the server row, and the writer of the server's
// firmware columns.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/server/clients/zoltra_answer_rules.hpp"
#include "app/server/workflows/fwupdate/types.hpp"
#include "common/firmware_manager_json.hpp"

namespace fm::fwupdate {

// The report is a record of the firmware manager's API (one definition with its readers).
using common::firmware_manager::LastFirmwareUpdate;

using clients::ComponentDisplayName;
std::set<std::string> excludedInstallSetFilenames(const std::vector<SequenceItem>& sequence);
LastFirmwareUpdate buildFirmwareUpdateReport(const FirmwareReportInput& input);

// Stores the report (compact JSON) and, when the bundle counts as applied, the bundle columns.
common::Status updateServerFirmwareMetadata(WorkflowDeps* services, const std::string& serverID,
                                            const std::string& bundleID,
                                            const std::string& displayName,
                                            const std::optional<LastFirmwareUpdate>& report,
                                            std::chrono::system_clock::time_point now);

}  // namespace fm::fwupdate
