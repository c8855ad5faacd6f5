// Records the firmware manager's API serves and its clients read: one definition, so the writer and
// the readers cannot drift apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace common::firmware_manager {

struct LoginResponse {
  std::string AccessToken;
  std::string TokenType;
  int64_t ExpiresIn = 0;
  std::string RefreshToken;
};
OSTREL_JSON_FIELDS(LoginResponse, field("access_token", &LoginResponse::AccessToken),
                   field("token_type", &LoginResponse::TokenType),
                   field("expires_in", &LoginResponse::ExpiresIn),
                   field("refresh_token", &LoginResponse::RefreshToken))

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
  std::string Name;
  std::string FileName;
  std::string Version;
};
OSTREL_JSON_FIELDS(AlreadyInstalledComponent, field("name", &AlreadyInstalledComponent::Name),
                   field("fileName", &AlreadyInstalledComponent::FileName),
                   field("version", &AlreadyInstalledComponent::Version))

// The report of a server's last firmware update, kept on the server row and served as its
// lastFirmwareUpdate; an empty optional is written as null. `Installed` holds the already-installed
// list: decoded for those who read it, or as its stored JSON for code that rewrites a report
// without touching that list.
template <class Installed> struct BasicLastFirmwareUpdate {
  std::string Status;
  std::string AttemptedAt;
  std::optional<std::string> AttemptedBaselineURI;
  std::string AttemptedBaselineDisplayName;
  std::optional<bool> InstallSwDrivers;
  std::optional<bool> Downgrade;
  std::optional<bool> PowerOff;
  std::optional<std::string> CompletedAt;
  std::optional<std::string> BundleUpdateMethod;
  std::vector<FirmwareInventoryUpdate> FirmwareInventoryUpdates;
  Installed AlreadyInstalled;
};
template <class Installed>
OSTREL_JSON_FIELDS(BasicLastFirmwareUpdate<Installed>,
                   field("status", &BasicLastFirmwareUpdate<Installed>::Status),
                   field("attemptedAt", &BasicLastFirmwareUpdate<Installed>::AttemptedAt),
                   field("attemptedBaselineUri",
                         &BasicLastFirmwareUpdate<Installed>::AttemptedBaselineURI),
                   field("attemptedBaselineDisplayName_",
                         &BasicLastFirmwareUpdate<Installed>::AttemptedBaselineDisplayName),
                   field("installSwDrivers", &BasicLastFirmwareUpdate<Installed>::InstallSwDrivers),
                   field("downgrade", &BasicLastFirmwareUpdate<Installed>::Downgrade),
                   field("powerOff", &BasicLastFirmwareUpdate<Installed>::PowerOff),
                   field("completedAt", &BasicLastFirmwareUpdate<Installed>::CompletedAt),
                   field("bundleUpdateMethod",
                         &BasicLastFirmwareUpdate<Installed>::BundleUpdateMethod),
                   field("firmwareInventoryUpdates",
                         &BasicLastFirmwareUpdate<Installed>::FirmwareInventoryUpdates),
                   field("alreadyInstalled", &BasicLastFirmwareUpdate<Installed>::AlreadyInstalled))

using LastFirmwareUpdate = BasicLastFirmwareUpdate<std::vector<AlreadyInstalledComponent>>;

}  // namespace common::firmware_manager
