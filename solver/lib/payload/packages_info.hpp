// The bundle catalogue as the solver reads it from a request or from pkg_details.json.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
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
  Text Major;
  std::optional<Text> MaximumBuild;
  Text Minor;
  int64_t Id = 0;
  Text Name;
  Text OsShortName;
  std::optional<Text> MinimumBuild;
};

struct ServerModelEntry {
  Text PlatformId;
  Text Model;
};

struct ProductFamilyGroup {
  List<ServerModelEntry> ServerModels;
  Text Family;
  int64_t ServerCount = 0;
};

struct BundlePrerequisiteOSAndPlatformInformation {
  List<payload::SupportedOSInfo> SupportedOSInfo;
  List<Text> SupportedPlatforms;
  std::map<std::string, std::vector<int64_t>> PlatformToOSMapping;
  List<ProductFamilyGroup> SupportedProducts;
  List<Text> TRESKGeneration;
};

struct SupportedOS {
  Text OS;
  List<Text> Names;
  List<Text> Version;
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
  Text BlockedFor;
  List<Text> BundleGeneration;
  Text BundleId;
  List<CustomerAdvisory> CustomerAdvisories;
  Text DeviceClass;
  RawJson Devices;
  Text Filename;
  bool IsAllowed = false;
  Text Reason;
  List<RawJson> SWKeys;
  List<SupportedOS> SupportedOperatingSystems;
  RawJson SupportedPlatforms;
  List<Text> SupportedProducts;
  FlexStringSlice UpdatableBy;
  std::optional<DeniedListInstallationOptions> InstallationOptions;
};

using DeniedList = List<DeniedListEntry>;

struct FirmwareImage {
  FlexInt DelayAfterInstallSec;
  bool DirectFlashOk = false;
  Text FileName;
  FlexInt InstallDurationSec;
  FlexInt Order;
  bool PLDMImage = false;
  bool ResetRequired = false;
  bool ServerPowerOff = false;
  bool SysPowerON = false;
  Text Type;
  bool UefiFlashable = false;
};

struct OSVersionRequirement {
  Text Name;
  Text Value;
};

struct Requirement {
  Text Condition;
  Text Description;
  Text DeviceGUID;
  Text Message;
  OSVersionRequirement OSVersion;
  Text RequirementGUID;
  Text SWKey;
  List<Text> ServerModel;
  List<Text> TargetGUIDs;
  Text Type;
  Text Version;
};

struct SubRequirementGroup {
  Text ListConditional;
  List<payload::Requirement> Requirement;
};

struct DependencyRequirementGroup {
  Text ListConditional;
  List<SubRequirementGroup> SubRequirements;
};

struct InstallationDependency {
  List<DependencyRequirementGroup> DependencyRequirement;
};

struct SWKeyEntry {
  Text Name;  // may carry a version after a colon: "name:version"
  Text SWKeyExpectedPath;
};

struct ManifestFileChecksum {
  Text Filename;
  Text SHA1Sum;
  Text SHA256Sum;
  Text SHA512Sum;
};

struct ManifestVIB {
  Text Name;
  Text Version;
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
// it copies from the bundle's metadata unread. `Text` and `Array` are the texts and the lists that
// are never null; `List` is a list the converter may leave null.

struct ManifestFile;
struct ManifestEntry;
struct ManifestBundle;

struct Catalogue {
  using Text = payload::Text;
  template <class T> using Array = payload::List<T>;
  template <class T> using List = payload::List<T>;
  using Checksum = ManifestFileChecksum;
  using SoftwarePlatform = common::json::ArenaRawJson;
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
  typename P::Text DeviceName;
  typename P::template List<typename P::FirmwareImage> FirmwareImages;
  typename P::Text Target;
  typename P::Text Version;
};

template <class P> struct BasicManifestDevices {
  typename P::template Array<BasicDeviceEntry<P>> Device;
};

using DeviceEntry = BasicDeviceEntry<Catalogue>;
using ManifestDevices = BasicManifestDevices<Catalogue>;

template <class P> struct BasicManifestFile {
  typename P::template Array<typename P::Checksum> Checksum;
  int64_t ComponentSizeInKB = 0;
  typename P::template Array<typename P::Text> CompsigList;
  typename P::template Array<typename P::Text> FileList;
  typename P::Text Name;
  typename P::Text SHA1Sum;
  typename P::Text SHA256Sum;
  typename P::Text SHA512Sum;  // the converter never writes it
  typename P::template Array<typename P::SoftwarePlatform> SoftwarePlatforms;
  typename P::template Array<typename P::Text> TargetGUIDs;
  typename P::Text TypeOfChange;
  typename P::Text Version;
  typename P::template Array<typename P::Vib> VIBList;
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
  typename P::Text Category;
  typename P::Text ComponentLocation;
  int64_t CompsigCount = 0;
  typename P::Text DeviceClass;
  typename P::Text DisplayCategory;
  BasicManifestDevices<P> Devices;
  typename P::Text Enhancements;
  typename P::template List<typename P::File> Files;
  typename P::Text Fixes;
  typename P::InstallationDependency InstallationDependency;
  typename P::Text MinimumActiveVersion;
  typename P::Text Name;
  typename P::Text PackageFormat;
  int64_t PerDeviceInstallTimeSeconds = 0;
  typename P::Text RebootRequired;
  typename P::template List<SWKeyEntry> SWKeys;
  typename P::Text SupportURL;
  typename P::template List<typename P::Text> SupportedDevices;
  typename P::template List<SupportedOS> SupportedOperatingSystems;
  typename P::Platforms SupportedPlatforms;
  typename P::template List<typename P::Text> SupportedProducts;
  typename P::Text Type;
  typename P::template Array<typename P::Text> UpdatableBy;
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
  const Text& GetDeviceGUID() const { return DeviceClass; }
  const List<Text>& GetSupportedDevices() const { return SupportedDevices; }
  const List<SupportedOS>& GetSupportedOS() const { return SupportedOperatingSystems; }
};

template <class P> struct BasicManifestBundle {
  typename P::Denied AffectedList;
  typename P::Authentication AuthenticationDetails = P::noAuthentication();
  typename P::Text AuthenticationMethod;
  typename P::Text BundleISOLocation;
  typename P::Text BundleId;
  typename P::Text CompLocation;
  typename P::Text ComponentDownloadServer;
  typename P::Text DefaultComponentDownloadServer;
  typename P::Denied DeniedList;
  typename P::template Array<typename P::Entry> Manifest;
  typename P::template Array<typename P::Entry> Prerequisites;
  typename P::PrerequisiteInformation PrerequisiteOSAndPlatformInformation;
  typename P::template Array<RawJson> SupplementBundleLocation;
  typename P::template Array<RawJson> VMwareAddonInfo;
};

struct ManifestBundle : BasicManifestBundle<Catalogue> {
  // A new installable for the first main-manifest entry named so (or with a file named so),
  // ignoring case; null when there is none.
  std::unique_ptr<Installable> FindInstallableByFilename(std::string_view fileName) const;
};

template <class P> struct BasicPackagesInfo {
  typename P::template Array<typename P::Bundle> Manifests;
  typename P::Text SchemaVersion{P::kSchemaVersion};
};

using PackagesInfo = BasicPackagesInfo<Catalogue>;

// 0 ".fwpkg", 1 ".exe", 2 ".rpm", 3 ".zip", 4 ".deb", -1 anything else (ignoring case).
int GetFileExtension(std::string_view fileName);
// The files whose rhel/sles build in the name fits the host's version (all files without a host).
std::vector<ManifestFile> FilterFilesByOSVersion(std::span<const ManifestFile> files,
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
