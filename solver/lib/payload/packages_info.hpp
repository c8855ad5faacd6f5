// The bundle catalogue as the solver reads it from a request or from pkg_details.json.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/payload/flex_types.hpp"

namespace solver::payload {

// Credentials of the component download server; Password and Token never reach a log line.
struct AuthenticationDetails {
  std::string CertificateIdentifier;
  std::string Password;
  bool ServerCertificateValidation = false;
  std::string Token;
  std::string UserName;
};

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

struct TargetVersion {
  std::string Target;
  std::string Version;
};

struct ImpactedComponent {
  std::string Filename;
  std::string DocumentStatus;
  std::string BundleId;
  std::string ComponentName;
  std::vector<TargetVersion> TargetVersionMap;
};

struct CustomerAdvisory {
  std::string DocumentId;
  std::string DocumentType;
  std::string DocumentURL;
  std::string Title;
  std::string Severity;
  std::string SupportCenterSBSeverity;
  std::string Status;
  std::string Summary;
  std::string LastUpdated;
  std::string CreationDate;
  std::string Workaround;
  std::string WorkaroundStatus;
  std::string WorkaroundReason;
  std::string URL;
  std::vector<std::string> AffectedHostOS;
  std::vector<ImpactedComponent> ImpactedComponents;
  std::vector<ImpactedComponent> ProbablyAffectedComponents;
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

struct DeviceEntry {
  std::string DeviceName;
  std::vector<FirmwareImage> FirmwareImages;
  std::string Target;
  std::string Version;
};

struct ManifestDevices {
  std::vector<DeviceEntry> Device;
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

struct ManifestFile {
  std::vector<ManifestFileChecksum> Checksum;
  int64_t ComponentSizeInKB = 0;
  std::vector<std::string> CompsigList;
  std::vector<std::string> FileList;
  std::string Name;
  std::string SHA1Sum;
  std::string SHA256Sum;
  std::string SHA512Sum;
  std::vector<RawJson> SoftwarePlatforms;
  std::vector<std::string> TargetGUIDs;
  std::string TypeOfChange;
  std::string Version;
  std::vector<ManifestVIB> VIBList;
};

struct ManifestEntry {
  int64_t BundleIndex = 0;
  std::string Category;
  std::string ComponentLocation;
  int64_t CompsigCount = 0;
  std::string DeviceClass;
  std::string DisplayCategory;
  ManifestDevices Devices;
  std::string Enhancements;
  std::vector<ManifestFile> Files;
  std::string Fixes;
  payload::InstallationDependency InstallationDependency;
  std::string MinimumActiveVersion;
  std::string Name;
  std::string PackageFormat;
  int64_t PerDeviceInstallTimeSeconds = 0;
  std::string RebootRequired;
  std::vector<SWKeyEntry> SWKeys;
  std::string SupportURL;
  std::vector<std::string> SupportedDevices;
  std::vector<SupportedOS> SupportedOperatingSystems;
  bool SupportedPlatforms = false;
  std::vector<std::string> SupportedProducts;
  std::string Type;
  std::vector<std::string> UpdatableBy;

  // DisplayCategory when set, else the category derived from Category and DeviceClass.
  std::string GetDisplayCategory() const;
};

struct ManifestBundle {
  payload::DeniedList AffectedList;
  payload::AuthenticationDetails AuthenticationDetails;
  std::string AuthenticationMethod;
  std::string BundleISOLocation;
  std::string BundleId;
  std::string CompLocation;
  std::string ComponentDownloadServer;
  std::string DefaultComponentDownloadServer;
  payload::DeniedList DeniedList;
  std::vector<ManifestEntry> Manifest;
  std::vector<ManifestEntry> Prerequisites;
  BundlePrerequisiteOSAndPlatformInformation PrerequisiteOSAndPlatformInformation;
  std::vector<RawJson> SupplementBundleLocation;
  std::vector<RawJson> VMwareAddonInfo;
};

struct PackagesInfo {
  std::vector<ManifestBundle> Manifests;
  std::string SchemaVersion;
};

// Display category from a catalogue category text and a device class.
std::string NormalizeComponentCategory(std::string_view category, std::string_view deviceClass);

struct ParsedDeniedList {
  std::vector<std::string> DeniedNames;                                  // input order, as written
  std::unordered_map<std::string, DeniedListEntry> DeniedLookup;        // lower-cased file name
  std::unordered_map<std::string, DeniedListEntry> AdvisoryLookup;      // lower-cased file name
};

ParsedDeniedList ParseDeniedList(const std::vector<const DeniedList*>& lists);

}  // namespace solver::payload
