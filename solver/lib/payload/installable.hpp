// The solver's working record of one candidate component for one server.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/payload/inventory.hpp"
#include "lib/payload/packages_info.hpp"
#include "lib/payload/shared_record.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::payload {

struct VibInfo {
  std::string Name;
  std::string AvailableVersion;
  std::string InstalledVersion;
  std::string UpdateRequired;
};

struct DependentCompDetails {
  std::string Name;
  std::string FileName;
  std::string SWKey;
  std::string MatchRule;
  std::string RequiredVersion;
  std::string AvailableVersion;
  bool PresentInInstallset = false;
  std::string FoundInBundle;
  std::string InstalledVersion;
  std::string Description;
};

struct DependentComponents {
  std::string Relation;
  std::vector<DependentCompDetails> Details;
};

struct DependentComponentsInfo {
  std::string Relation;
  std::vector<DependentComponents> Groups;
};

struct DeniedComponentDetails {
  std::string Reason;
  std::vector<CustomerAdvisory> CustomerAdvisories;
  std::string Filename;
  std::string ComponentName;
  std::string ComplianceLevel;
  std::string Description;
  std::string ComponentVersion;
  std::string InstalledVersion;
  std::vector<std::string> DependsOn;
};

// Installables are copied into registries, graphs and dry runs many times per solve, so the large
// catalogue parts are shared handles: copying an installable never copies the catalogue. Write to
// `ManifestEntry` or `ManifestFile` through mutate(), which gives this installable its own copy.
struct Installable {
  // Catalogue part.
  SharedRecord<payload::ManifestEntry> ManifestEntry;
  SharedRecord<payload::ManifestFile> ManifestFile;
  std::shared_ptr<const PackagesInfo> SWPkgs;
  SystemState HostState;

  // Kind flags.
  bool IsMRControllerFWPkgComponent = false;
  bool IsDriveFWPkgComponent = false;
  bool IsPreReqComponent = false;

  // Timing and update kind.
  std::string TypeOfUpdate;
  std::string ExecutionTimeoutInMinutes;
  std::string EstimatedTimeoutsInMinutes;
  SharedList<Text> ControllerTargetGUIDS;

  // State flags.
  bool IsValid = false;
  bool IsSoftware = false;
  bool IsSelected = false;
  bool HasFailedDependency = false;
  bool RebootRequired = false;
  bool IsInstallable = false;
  bool IsPLDM = false;
  bool IsUefiFlashable = false;
  bool HasDriverDependency = false;
  bool HasReorderedDependency = false;
  bool FirmwareVIB = false;
  bool ByPassSigCheck = false;  // always false: the signature-file check stays on
  bool IsBlocked = false;
  bool IsNormal = false;

  // Identity and versions.
  std::string ComponentType;
  int64_t WaitTimeInSec = 0;
  std::string Name;
  std::string ComponentName;
  std::string ComponentCategory;
  std::string Filename;
  std::string ComponentVersion;
  std::string DeviceGuid;
  std::string InstalledVersion;
  std::string UpdateRequired;
  std::string DeviceName;
  std::string DeviceDesc;
  std::string IsInstallableReason;
  std::string Command;
  std::string MinimumActiveVersion;
  bool HasSelfDependency = false;
  std::string SingleTargetGuid;
  int64_t ManifestIndex = 0;

  // Lists. The fill shares the target, drive and key-path lists with the entry's memo, so copies
  // of an installable share them too.
  SharedList<std::string> TargetGUIDs;
  std::vector<std::string> DependencyStringList;
  std::vector<std::string> DependsOn;
  std::vector<std::string> MultiComponents;
  std::vector<std::string> PreReqComponents;
  std::vector<VibInfo> VIBList;
  DeviceList Devices;
  DeviceList PayloadDevices;
  DeviceList MatchingDevices;
  SharedList<DeviceInfo> DriveDevices;
  SharedList<std::string> SWKeysExpectedPaths;
  std::string Recommendation;
  // The entry's DependencyRequirement list, shared with the catalogue entry it came from.
  std::shared_ptr<const List<DependencyRequirementGroup>> DependencyReqArray;
  std::optional<DependentComponentsInfo> EvaluatedInstallationDependency;

  // Whether the on-host agent's mode lets this component install now; only type D can be refused.
  void UpdateIsInstallable(std::string_view agentMode, bool agentRunning, bool activateImmediately,
                           bool resetPending);
  // VIB states of a VMware software package against the installed software versions.
  void PopulateVIBList(const payload::ManifestEntry& entry, std::string_view fileName,
                       const ServerInventory* inventory);
  bool CheckForFirmwareVIB(const payload::ManifestEntry& entry) const;
  bool CheckIfAnyOneDeviceHasNonEmptyVersion(const ServerInventory* inventory) const;
  std::vector<std::string> GetControllerGuidsForDownstreamDevices() const;
  bool IsDriveFwpkgComponent() const;
  bool IsBroadcomWindowsEXE() const;
  bool IsComponentUpdateable() const;
  bool HasMinimumActiveVersion() const;

  const std::string& GetComponentName() const { return ComponentName; }
  const std::string& GetDeviceGuid() const { return DeviceGuid; }
  // Targets of the chosen file, not the record's own TargetGUIDs.
  const List<Text>& GetTargetGUIDs() const { return ManifestFile->TargetGUIDs; }
  const std::string& GetComponentVersion() const { return ComponentVersion; }
  int64_t GetBundleIndex() const { return ManifestEntry->BundleIndex; }
};

// Display name: known long prefixes shortened to "FW for", cut below 64 bytes at a character
// boundary.
std::string UpdateCompName(std::string_view componentName);

// Install type -> target -> file name -> installable; a later one with the same keys replaces.
using GroupedInstallables =
    std::map<std::string, std::map<std::string, std::map<std::string, Installable>>>;
GroupedInstallables GroupInstallablesByType(const std::vector<Installable>& installables);

}  // namespace solver::payload
