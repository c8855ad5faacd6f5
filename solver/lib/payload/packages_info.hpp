// The bundle catalogue as the solver reads it from a request or from pkg_details.json.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/solver_records.hpp"
#include "lib/constants/constants.hpp"
#include "lib/payload/flex_types.hpp"
#include "lib/payload/inventory.hpp"

namespace solver::payload {

struct Installable;
class CommonPayloadInterface;

// Shared with the answer, which carries them back to the caller.
using common::zoltra::AuthenticationDetails;
using common::zoltra::CustomerAdvisory;
using common::zoltra::ImpactedComponent;
using common::zoltra::TargetVersion;

struct SupportedOSInfo {
  std::string Major;
  std::optional<std::string> MaximumBuild;
  std::string Minor;
  int64_t Id = 0;
  std::string Name;
  std::string OsShortName;
  std::optional<std::string> MinimumBuild;
};

struct ServerModelEntry {
  std::string PlatformId;
  std::string Model;
};

struct ProductFamilyGroup {
  std::vector<ServerModelEntry> ServerModels;
  std::string Family;
  int64_t ServerCount = 0;
};

struct BundlePrerequisiteOSAndPlatformInformation {
  std::vector<payload::SupportedOSInfo> SupportedOSInfo;
  std::vector<std::string> SupportedPlatforms;
  std::map<std::string, std::vector<int64_t>> PlatformToOSMapping;
  std::vector<ProductFamilyGroup> SupportedProducts;
  std::vector<std::string> TRESKGeneration;
};

struct SupportedOS {
  std::string OS;
  std::vector<std::string> Names;
  std::vector<std::string> Version;
};

// Flags of a denied entry; no defaults apply here, absent flags are false.
struct DeniedListInstallationOptions {
  FlexStringSlice UpdateType;
  bool Software = false;
  bool Firmware = false;
  bool Downgrade = false;
  bool Rewrite = false;
};

struct DeniedListEntry {
  bool BlockAll = false;
  std::string BlockedFor;
  std::vector<std::string> BundleGeneration;
  std::string BundleId;
  std::vector<CustomerAdvisory> CustomerAdvisories;
  std::string DeviceClass;
  RawJson Devices;
  std::string Filename;
  bool IsAllowed = false;
  std::string Reason;
  std::vector<RawJson> SWKeys;
  std::vector<SupportedOS> SupportedOperatingSystems;
  RawJson SupportedPlatforms;
  std::vector<std::string> SupportedProducts;
  FlexStringSlice UpdatableBy;
  std::optional<DeniedListInstallationOptions> InstallationOptions;
};

using DeniedList = std::vector<DeniedListEntry>;

struct FirmwareImage {
  FlexInt DelayAfterInstallSec;
  bool DirectFlashOk = false;
  std::string FileName;
  FlexInt InstallDurationSec;
  FlexInt Order;
  bool PLDMImage = false;
  bool ResetRequired = false;
  bool ServerPowerOff = false;
  bool SysPowerON = false;
  std::string Type;
  bool UefiFlashable = false;
};

struct OSVersionRequirement {
  std::string Name;
  std::string Value;
};

struct Requirement {
  std::string Condition;
  std::string Description;
  std::string DeviceGUID;
  std::string Message;
  OSVersionRequirement OSVersion;
  std::string RequirementGUID;
  std::string SWKey;
  std::vector<std::string> ServerModel;
  std::vector<std::string> TargetGUIDs;
  std::string Type;
  std::string Version;
};

struct SubRequirementGroup {
  std::string ListConditional;
  std::vector<payload::Requirement> Requirement;
};

struct DependencyRequirementGroup {
  std::string ListConditional;
  std::vector<SubRequirementGroup> SubRequirements;
};

struct InstallationDependency {
  std::vector<DependencyRequirementGroup> DependencyRequirement;
};

struct SWKeyEntry {
  std::string Name;  // may carry a version after a colon: "name:version"
  std::string SWKeyExpectedPath;
};

struct ManifestFileChecksum {
  std::string Filename;
  std::string SHA1Sum;
  std::string SHA256Sum;
  std::string SHA512Sum;
};

struct ManifestVIB {
  std::string Name;
  std::string Version;
};

struct FirmwareImageProperties {
  bool DirectFlashOk = false;
  bool ResetRequired = false;
  bool SysPowerON = false;
  bool ServerPowerOff = false;
  bool IsZip = false;
  std::string FileName;
};

// A catalogue entry's platform flag. The package-detail writer may copy the bundle's platform list
// here, so any non-empty value reads as set.
struct PlatformsFlag {
  bool value = false;
  PlatformsFlag(bool flag = false)
      : value(flag) {}                     // NOLINT(google-explicit-constructor): reads as a bool
  operator bool() const { return value; }  // NOLINT(google-explicit-constructor)
};

// ---- The catalogue entry and the lists it holds ----
//
// Declared once for this reader and for the converter that writes pkg_details.json. A policy names
// the members whose types differ per end: `Catalogue` is the solver's reading (plain lists, typed
// values); the converter's (pkgdetails::Written) keeps the lists it writes as null and the values
// it copies from the bundle's metadata unread.

struct ManifestFile;
struct ManifestEntry;
struct ManifestBundle;

struct Catalogue {
  template <class T> using List = std::vector<T>;
  using Checksum = ManifestFileChecksum;
  using SoftwarePlatform = RawJson;
  using Vib = ManifestVIB;
  using FirmwareImage = payload::FirmwareImage;
  using File = ManifestFile;
  using InstallationDependency = payload::InstallationDependency;
  using Platforms = PlatformsFlag;
  using Entry = ManifestEntry;
  using Denied = DeniedList;
  using Authentication = AuthenticationDetails;
  using PrerequisiteInformation = BundlePrerequisiteOSAndPlatformInformation;
  using Bundle = ManifestBundle;
  static constexpr std::string_view kSchemaVersion = "";
  static Authentication noAuthentication() { return {}; }
};

template <class P> struct BasicDeviceEntry {
  std::string DeviceName;
  typename P::template List<typename P::FirmwareImage> FirmwareImages;
  std::string Target;
  std::string Version;
};

template <class P> struct BasicManifestDevices { std::vector<BasicDeviceEntry<P>> Device; };

using DeviceEntry = BasicDeviceEntry<Catalogue>;
using ManifestDevices = BasicManifestDevices<Catalogue>;

template <class P> struct BasicManifestFile {
  std::vector<typename P::Checksum> Checksum;
  int64_t ComponentSizeInKB = 0;
  std::vector<std::string> CompsigList;
  std::vector<std::string> FileList;
  std::string Name;
  std::string SHA1Sum;
  std::string SHA256Sum;
  std::string SHA512Sum;  // the converter never writes it
  std::vector<typename P::SoftwarePlatform> SoftwarePlatforms;
  std::vector<std::string> TargetGUIDs;
  std::string TypeOfChange;
  std::string Version;
  std::vector<typename P::Vib> VIBList;
};

struct ManifestFile : BasicManifestFile<Catalogue> {
  bool IsRPMFile() const;
  bool IsDEBFile() const;
  bool IsEXEFile() const;
  bool IsFWPKGFile() const;
  bool IsVIBFile() const;
  bool IsMSIFile() const;
  // "RPM", "DEB", "EXE", "FWPKG", "ZIP" or "Unknown".
  std::string GetFileType() const;
  // The first dotted number standing alone in the name, else in the version; empty when none.
  std::string ExtractVersionFromString() const;
  // Whether the file suits the host (which may be absent) by its extension or software platforms.
  bool IsCompatibleWithHostOS(const HostOS* host) const;
};

template <class P> struct BasicManifestEntry {
  int64_t BundleIndex = 0;
  std::string Category;
  std::string ComponentLocation;
  int64_t CompsigCount = 0;
  std::string DeviceClass;
  std::string DisplayCategory;
  BasicManifestDevices<P> Devices;
  std::string Enhancements;
  typename P::template List<typename P::File> Files;
  std::string Fixes;
  typename P::InstallationDependency InstallationDependency;
  std::string MinimumActiveVersion;
  std::string Name;
  std::string PackageFormat;
  int64_t PerDeviceInstallTimeSeconds = 0;
  std::string RebootRequired;
  typename P::template List<SWKeyEntry> SWKeys;
  std::string SupportURL;
  typename P::template List<std::string> SupportedDevices;
  typename P::template List<SupportedOS> SupportedOperatingSystems;
  typename P::Platforms SupportedPlatforms;
  typename P::template List<std::string> SupportedProducts;
  std::string Type;
  std::vector<std::string> UpdatableBy;
};

struct ManifestEntry : BasicManifestEntry<Catalogue> {
  // DisplayCategory when set, else the category derived from Category and DeviceClass.
  std::string GetDisplayCategory() const;

  // Install type from the first image of the first device and the agents that can apply it.
  constants::ComponentType GetComponentType() const;
  bool IsOSValidationNeeded() const;
  bool IsFirmwareType() const;
  FirmwareImageProperties GetFirmwareImageProperties() const;
  bool IsUEFIUpdatable() const;
  bool IsRuntimeAgentUpdatable() const;
  bool IsBMCUpdatable() const;
  std::string GetUpdateType() const;
  std::vector<std::string> GetFileList() const;
  bool HasEmptyFileList() const;
  bool IsFWPKGv2Supported(const Capabilities& capabilities) const;
  bool IsSoftwareComponent() const;
  bool IsFirmwareComponent() const;
  bool IsMorvaComponent() const;
  bool MatchesDeviceGUID(std::string_view deviceGuid) const;
  bool ShouldWinnowInOfflineMode(std::string_view updateMode, bool softwareOption) const;
  bool ShouldWinnowWhenFirmwareDisabled(bool firmwareOption) const;
  bool ShouldWinnowInPrerequisites(bool processingPrerequisites) const;
  std::vector<std::string> PopulateTargetGUIDs() const;
  bool HasPCIDeviceGUID(const std::vector<std::string>& deviceGuids) const;
  // The same test against a set of trimmed, upper-cased identifiers (ServerInventory::GetPCISet()).
  bool HasPCIDeviceGUIDInSet(const std::unordered_set<std::string>& upperDeviceGuids) const;
  std::vector<std::string> GetESXiSupportedVersions() const;
  bool IsESXiVersionCompatible(std::string_view version) const;
  std::vector<ManifestFile> GetCompatibleFiles(const HostOS* host) const;
  std::string FindCompatibleFilename(std::string_view fileName,
                                     const CommonPayloadInterface& request) const;
  int64_t GetBundleIndex() const { return BundleIndex; }
  const std::string& GetDeviceGUID() const { return DeviceClass; }
  const std::vector<std::string>& GetSupportedDevices() const { return SupportedDevices; }
  const std::vector<SupportedOS>& GetSupportedOS() const { return SupportedOperatingSystems; }
};

template <class P> struct BasicManifestBundle {
  typename P::Denied AffectedList;
  typename P::Authentication AuthenticationDetails = P::noAuthentication();
  std::string AuthenticationMethod;
  std::string BundleISOLocation;
  std::string BundleId;
  std::string CompLocation;
  std::string ComponentDownloadServer;
  std::string DefaultComponentDownloadServer;
  typename P::Denied DeniedList;
  std::vector<typename P::Entry> Manifest;
  std::vector<typename P::Entry> Prerequisites;
  typename P::PrerequisiteInformation PrerequisiteOSAndPlatformInformation;
  std::vector<RawJson> SupplementBundleLocation;
  std::vector<RawJson> VMwareAddonInfo;
};

struct ManifestBundle : BasicManifestBundle<Catalogue> {
  // A new installable for the first main-manifest entry named so (or with a file named so),
  // ignoring case; null when there is none.
  std::unique_ptr<Installable> FindInstallableByFilename(std::string_view fileName) const;
};

template <class P> struct BasicPackagesInfo {
  std::vector<typename P::Bundle> Manifests;
  std::string SchemaVersion{P::kSchemaVersion};
};

using PackagesInfo = BasicPackagesInfo<Catalogue>;

// 0 ".fwpkg", 1 ".exe", 2 ".rpm", 3 ".zip", 4 ".deb", -1 anything else (ignoring case).
int GetFileExtension(std::string_view fileName);
// The files whose rhel/sles build in the name fits the host's version (all files without a host).
std::vector<ManifestFile> FilterFilesByOSVersion(const std::vector<ManifestFile>& files,
                                                 const HostOS* host);

// Display category from a catalogue category text and a device class.
std::string NormalizeComponentCategory(std::string_view category, std::string_view deviceClass);

struct ParsedDeniedList {
  std::vector<std::string> DeniedNames;                             // input order, as written
  std::unordered_map<std::string, DeniedListEntry> DeniedLookup;    // lower-cased file name
  std::unordered_map<std::string, DeniedListEntry> AdvisoryLookup;  // lower-cased file name
};

ParsedDeniedList ParseDeniedList(const std::vector<const DeniedList*>& lists);

}  // namespace solver::payload
