// The report of the last update attempt, kept on the server row, and the writer of the server's
// firmware columns.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/server/fwupdate/types.hpp"

namespace fm::fwupdate {

// The JSON key of each member comes from the field list below the struct and not from the member's
// name, so a member can be renamed without changing the stored text. A changed key would no longer
// match reports already stored.
struct FirmwareInventoryUpdate {
  std::string Name;
  std::string FileName;
  std::string Version;
  std::string Status;
};
OSTREL_JSON_FIELDS(FirmwareInventoryUpdate, field("name", &FirmwareInventoryUpdate::Name),
                   field("fileName", &FirmwareInventoryUpdate::FileName),
                   field("version", &FirmwareInventoryUpdate::Version),
                   field("status", &FirmwareInventoryUpdate::Status))

struct AlreadyInstalledComponent {
  // Has no status of its own: being in this list already says that the component was installed.
  std::string Name;
  std::string FileName;
  std::string Version;
};
OSTREL_JSON_FIELDS(AlreadyInstalledComponent, field("name", &AlreadyInstalledComponent::Name),
                   field("fileName", &AlreadyInstalledComponent::FileName),
                   field("version", &AlreadyInstalledComponent::Version))

struct LastFirmwareUpdate {
  // The state of the whole attempt, apart from the Status that each component in
  // FirmwareInventoryUpdates carries.
  std::string Status;
  std::string AttemptedAt;
  // The optional members keep "not recorded" apart from a recorded false or empty text.
  std::optional<std::string> AttemptedBaselineURI;
  std::string AttemptedBaselineDisplayName;
  std::optional<bool> InstallSwDrivers;
  std::optional<bool> Downgrade;
  std::optional<bool> PowerOff;
  std::optional<std::string> CompletedAt;
  std::optional<std::string> BundleUpdateMethod;
  std::vector<FirmwareInventoryUpdate> FirmwareInventoryUpdates;
  std::vector<AlreadyInstalledComponent> AlreadyInstalled;
};
// One key, "attemptedBaselineDisplayName_", ends in an underscore. Readers of the stored JSON must
// use it exactly so.
OSTREL_JSON_FIELDS(LastFirmwareUpdate, field("status", &LastFirmwareUpdate::Status),
                   field("attemptedAt", &LastFirmwareUpdate::AttemptedAt),
                   field("attemptedBaselineUri", &LastFirmwareUpdate::AttemptedBaselineURI),
                   field("attemptedBaselineDisplayName_",
                         &LastFirmwareUpdate::AttemptedBaselineDisplayName),
                   field("installSwDrivers", &LastFirmwareUpdate::InstallSwDrivers),
                   field("downgrade", &LastFirmwareUpdate::Downgrade),
                   field("powerOff", &LastFirmwareUpdate::PowerOff),
                   field("completedAt", &LastFirmwareUpdate::CompletedAt),
                   field("bundleUpdateMethod", &LastFirmwareUpdate::BundleUpdateMethod),
                   field("firmwareInventoryUpdates", &LastFirmwareUpdate::FirmwareInventoryUpdates),
                   field("alreadyInstalled", &LastFirmwareUpdate::AlreadyInstalled))

std::string ComponentDisplayName(const SequenceDetail& detail);
// The result is a set, so a file name appears once however often the sequence holds it, and the
// order of the sequence is lost.
std::set<std::string> excludedInstallSetFilenames(const std::vector<SequenceItem>& sequence);
// Works from the input alone, so the task states, the error and both times must be filled in
// before the call. The input holds times as time points and the report holds them as text.
LastFirmwareUpdate buildFirmwareUpdateReport(const FirmwareReportInput& input);

// Stores the report (compact JSON) and, when the bundle counts as applied, the bundle columns.
common::Status updateServerFirmwareMetadata(api::Services* services, const std::string& serverID,
                                            const std::string& bundleID,
                                            const std::string& displayName,
                                            const std::optional<LastFirmwareUpdate>& report,
                                            std::chrono::system_clock::time_point now);

}  // namespace fm::fwupdate
