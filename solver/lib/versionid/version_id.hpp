// Version identifiers: one kind per device class (and, for software, per package extension),
// each comparing an installed version against an available one by its own rules.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "lib/common/text.hpp"

namespace solver::versionid {

// Always read from the installed side: -1 older, 0 same, 1 newer. Callers order by sign only, so a
// kind that cannot compare (VersionComparisonFailed) counts as installed-older.
using VersionComparisonResult = int;
inline constexpr VersionComparisonResult VersionComparisonFailed = -1000;

// The input of one comparison.
struct PackageInfo {
  std::string DeviceGUID;
  std::string InstalledVersion;
  std::string AvailableVersion;
  std::string ROMFamily;
  std::vector<std::string> TargetsGUIDs;
  std::vector<std::string> SWKeyNames;

  const std::string& GetDeviceGUID() const { return DeviceGUID; }
  const std::string& GetInstalledVersion() const { return InstalledVersion; }
  const std::string& GetAvailableVersion() const { return AvailableVersion; }
  const std::string& GetROMFamily() const { return ROMFamily; }
  const std::vector<std::string>& GetTargetsGUIDs() const { return TargetsGUIDs; }
  const std::vector<std::string>& GetSWKeyNames() const { return SWKeyNames; }
};
OSTREL_JSON_FIELDS(PackageInfo, field("device_guid", &PackageInfo::DeviceGUID),
                   field("installed_version", &PackageInfo::InstalledVersion),
                   field("available_version", &PackageInfo::AvailableVersion),
                   field("rom_family", &PackageInfo::ROMFamily),
                   field("targets_guids", &PackageInfo::TargetsGUIDs),
                   field("sw_key_names", &PackageInfo::SWKeyNames, omitEmpty))

class VersionId {
 public:
  virtual ~VersionId() = default;
  virtual VersionComparisonResult CompareVersionID() const = 0;
  virtual std::string GetDisplayString() const = 0;
};

class FirmwareVersionID : public VersionId {};
class SoftwareVersionID : public VersionId {};

// What every kind shares: a read-only view of the PackageInfo it was made from (possibly none).
class PackageInfoView {
 public:
  explicit PackageInfoView(std::shared_ptr<const PackageInfo> info) : info_(std::move(info)) {}

  const PackageInfo* packageInfo() const { return info_.get(); }
  const std::string& GetDeviceGUID() const;
  const std::string& GetInstalledVersion() const;
  const std::string& GetAvailableVersion() const;
  const std::string& GetROMFamily() const;
  const std::vector<std::string>& GetTargetsGUIDs() const;
  const std::vector<std::string>& GetSWKeyNames() const;

 protected:
  // "<label> - Device: ..., Installed: ..., ..." or "<label>: No package information available".
  std::string describe(std::string_view label) const;

 private:
  std::shared_ptr<const PackageInfo> info_;
};

// Errors of the factories, comparable with Error::is().
const common::Error& ErrPackageInfoNil();
const common::Error& ErrUnsupportedExtension();

// The main entry point. The extension is read only for the software class, with or without its dot.
common::Result<VersionComparisonResult>
CompareVersions(std::string_view deviceClass, std::string_view installedVersion,
                std::string_view availableVersion, std::string_view romFamily,
                payload::TextsView targetGUIDs, std::string_view fileExtension,
                payload::TextsView swKeyNames);

common::Result<std::unique_ptr<VersionId>> CreateVersionID(std::shared_ptr<const PackageInfo> info,
                                                           std::string_view fileExtension);
common::Result<std::unique_ptr<FirmwareVersionID>>
CreateFirmwareVersionID(std::shared_ptr<const PackageInfo> info, std::string_view fileExtension);
common::Result<std::unique_ptr<SoftwareVersionID>>
CreateSoftwareVersionID(std::shared_ptr<const PackageInfo> info, std::string_view fileExtension);

// True when any key, upper-cased, contains "GPU".
bool hasGPUSWKey(payload::TextsView swKeyNames);

// The form in which a version is shown; only system ROM versions are reworded.
std::string GetVersionDisplayString(std::string_view deviceClass, std::string_view version,
                                    std::string_view romFamily, payload::TextsView targetGUIDs,
                                    std::string_view componentName);

// "prefix-version (note)" into prefix and version; two empty texts when there is no "-".
std::pair<std::string, std::string> ParseMinimumActiveVersion(std::string_view text);

}  // namespace solver::versionid
