// The package-details document (pkg_details.json) that describes one unpacked bundle for the
// solver. Members are declared in the order in which they are written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "lib/payload/packages_info.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::pkgdetails {

using common::json::RawJson;

inline constexpr std::string_view kPkgDetailsFileName = "pkg_details.json";
inline constexpr std::string_view kPkgDetailsSchemaVersion = "2.0";

struct ChecksumEntry {
  std::string Filename;
  std::string SHA1Sum;
  std::string SHA256Sum;
};

struct SoftwarePlatformEntry {
  std::string ProductLineID;
  std::string Version;
};

struct VibEntry {
  std::string Name;
  std::string Version;
};

struct FileDetails {
  std::vector<ChecksumEntry> Checksum;
  int64_t ComponentSizeInKB = 0;
  std::vector<std::string> CompsigList;
  std::vector<std::string> FileList;
  std::string Name;
  std::string SHA1Sum;
  std::string SHA256Sum;
  std::vector<SoftwarePlatformEntry> SoftwarePlatforms;
  std::vector<std::string> TargetGUIDs;
  std::string TypeOfChange;
  std::string Version;
  std::vector<VibEntry> VibList;  // left out when empty
};

struct DeviceEntry {
  std::string DeviceName;
  // Image objects as JSON text with sorted keys; null for a manifest.json device without images.
  std::optional<std::vector<RawJson>> FirmwareImages;
  std::string Target;
  std::string Version;
};

struct DeviceContainer {
  std::vector<DeviceEntry> Device;
};

// One component or prerequisite. The optional lists and the raw values are null only for a
// catalogue entry without a package object.
struct ComponentDetails {
  int64_t BundleIndex = 0;
  std::string Category;
  std::string ComponentLocation;
  int64_t CompsigCount = 0;
  std::string DeviceClass;
  std::string DisplayCategory;
  DeviceContainer Devices;
  std::string Enhancements;
  std::optional<std::vector<FileDetails>> Files;
  std::string Fixes;
  RawJson InstallationDependency;
  std::string MinimumActiveVersion;
  std::string Name;
  std::string PackageFormat;
  int64_t PerDeviceInstallTimeSeconds = 0;
  std::string RebootRequired;
  std::optional<std::vector<payload::SWKeyEntry>> SWKeys;
  std::string SupportURL;
  std::optional<std::vector<std::string>> SupportedDevices;
  std::optional<std::vector<payload::SupportedOS>> SupportedOperatingSystems;
  RawJson SupportedPlatforms;
  std::optional<std::vector<std::string>> SupportedProducts;
  std::string Type;
  std::vector<std::string> UpdatableBy;
};

// The bundle's OS and platform record; absent for older bundles, which write every member null.
struct PrerequisiteInfoSlot {
  std::optional<payload::BundlePrerequisiteOSAndPlatformInformation> info;
};

struct BundleOutput {
  std::vector<RawJson> AffectedList;
  RawJson AuthenticationDetails{"{}"};
  std::string AuthenticationMethod;
  std::string BundleId;
  std::string BundleISOLocation;
  std::string CompLocation;
  std::string ComponentDownloadServer;
  std::string DefaultComponentDownloadServer;
  std::vector<RawJson> DeniedList;
  std::vector<ComponentDetails> Manifest;
  std::vector<ComponentDetails> Prerequisites;
  PrerequisiteInfoSlot PrerequisiteOSAndPlatformInformation;
  std::vector<RawJson> SupplementBundleLocation;
  std::vector<RawJson> VMwareAddonInfo;
};

struct PkgDetailsOutput {
  std::vector<BundleOutput> Manifests;
  std::string SchemaVersion{kPkgDetailsSchemaVersion};
};

// BundleIndex of a bundle kind ("servicepack", "hotfix", ...); 0 for a kind not in the table.
int64_t BundleIndexForKind(std::string_view kind);

// The document as written to pkg_details.json: two-space indentation, no trailing newline.
std::string EncodePkgDetails(const PkgDetailsOutput& document);

OSTREL_JSON_FIELDS(ChecksumEntry, field("Filename", &ChecksumEntry::Filename),
                   field("SHA1Sum", &ChecksumEntry::SHA1Sum),
                   field("SHA256Sum", &ChecksumEntry::SHA256Sum))

OSTREL_JSON_FIELDS(SoftwarePlatformEntry,
                   field("ProductLineID", &SoftwarePlatformEntry::ProductLineID),
                   field("Version", &SoftwarePlatformEntry::Version))

OSTREL_JSON_FIELDS(VibEntry, field("Name", &VibEntry::Name), field("Version", &VibEntry::Version))

OSTREL_JSON_FIELDS(FileDetails, field("Checksum", &FileDetails::Checksum),
                   field("ComponentSizeInKB", &FileDetails::ComponentSizeInKB),
                   field("CompsigList", &FileDetails::CompsigList),
                   field("FileList", &FileDetails::FileList), field("Name", &FileDetails::Name),
                   field("SHA1Sum", &FileDetails::SHA1Sum),
                   field("SHA256Sum", &FileDetails::SHA256Sum),
                   field("SoftwarePlatforms", &FileDetails::SoftwarePlatforms),
                   field("TargetGUIDs", &FileDetails::TargetGUIDs),
                   field("TypeOfChange", &FileDetails::TypeOfChange),
                   field("Version", &FileDetails::Version),
                   field("VibList", &FileDetails::VibList, omitEmpty))

OSTREL_JSON_FIELDS(DeviceEntry, field("DeviceName", &DeviceEntry::DeviceName),
                   field("FirmwareImages", &DeviceEntry::FirmwareImages),
                   field("Target", &DeviceEntry::Target, omitEmpty),
                   field("Version", &DeviceEntry::Version, omitEmpty))

OSTREL_JSON_FIELDS(DeviceContainer, field("Device", &DeviceContainer::Device))

OSTREL_JSON_FIELDS(
    ComponentDetails, field("BundleIndex", &ComponentDetails::BundleIndex),
    field("Category", &ComponentDetails::Category),
    field("ComponentLocation", &ComponentDetails::ComponentLocation),
    field("CompsigCount", &ComponentDetails::CompsigCount),
    field("DeviceClass", &ComponentDetails::DeviceClass),
    field("DisplayCategory", &ComponentDetails::DisplayCategory, omitEmpty),
    field("Devices", &ComponentDetails::Devices),
    field("Enhancements", &ComponentDetails::Enhancements),
    field("Files", &ComponentDetails::Files), field("Fixes", &ComponentDetails::Fixes),
    field("InstallationDependency", &ComponentDetails::InstallationDependency),
    field("MinimumActiveVersion", &ComponentDetails::MinimumActiveVersion, omitEmpty),
    field("Name", &ComponentDetails::Name),
    field("PackageFormat", &ComponentDetails::PackageFormat),
    field("PerDeviceInstallTimeSeconds", &ComponentDetails::PerDeviceInstallTimeSeconds),
    field("RebootRequired", &ComponentDetails::RebootRequired),
    field("SWKeys", &ComponentDetails::SWKeys), field("SupportURL", &ComponentDetails::SupportURL),
    field("SupportedDevices", &ComponentDetails::SupportedDevices),
    field("SupportedOperatingSystems", &ComponentDetails::SupportedOperatingSystems),
    field("SupportedPlatforms", &ComponentDetails::SupportedPlatforms),
    field("SupportedProducts", &ComponentDetails::SupportedProducts),
    field("Type", &ComponentDetails::Type), field("UpdatableBy", &ComponentDetails::UpdatableBy))

OSTREL_JSON_FIELDS(BundleOutput, field("AffectedList", &BundleOutput::AffectedList),
                   field("AuthenticationDetails", &BundleOutput::AuthenticationDetails),
                   field("AuthenticationMethod", &BundleOutput::AuthenticationMethod),
                   field("BundleId", &BundleOutput::BundleId),
                   field("BundleISOLocation", &BundleOutput::BundleISOLocation),
                   field("CompLocation", &BundleOutput::CompLocation),
                   field("ComponentDownloadServer", &BundleOutput::ComponentDownloadServer),
                   field("DefaultComponentDownloadServer",
                         &BundleOutput::DefaultComponentDownloadServer),
                   field("DeniedList", &BundleOutput::DeniedList),
                   field("Manifest", &BundleOutput::Manifest),
                   field("Prerequisites", &BundleOutput::Prerequisites),
                   field("PrerequisiteOSAndPlatformInformation",
                         &BundleOutput::PrerequisiteOSAndPlatformInformation),
                   field("SupplementBundleLocation", &BundleOutput::SupplementBundleLocation),
                   field("VMwareAddonInfo", &BundleOutput::VMwareAddonInfo))

OSTREL_JSON_FIELDS(PkgDetailsOutput, field("Manifests", &PkgDetailsOutput::Manifests),
                   field("SchemaVersion", &PkgDetailsOutput::SchemaVersion))

}  // namespace solver::pkgdetails

template <> struct common::json::Codec<solver::pkgdetails::PrerequisiteInfoSlot> {
  static common::Status read(const rapidjson::Value& value,
                             solver::pkgdetails::PrerequisiteInfoSlot& out);
  static void write(common::json::Writer& writer,
                    const solver::pkgdetails::PrerequisiteInfoSlot& value);
};

// The pkg_details.json records read or written whole in several units; pkg_details_output.cpp
// instantiates their codecs.
OSTREL_JSON_EXTERN(solver::pkgdetails::PkgDetailsOutput)
OSTREL_JSON_EXTERN(solver::pkgdetails::BundleOutput)
OSTREL_JSON_EXTERN(solver::pkgdetails::ComponentDetails)
OSTREL_JSON_EXTERN(solver::pkgdetails::FileDetails)
OSTREL_JSON_EXTERN(solver::pkgdetails::DeviceEntry)
