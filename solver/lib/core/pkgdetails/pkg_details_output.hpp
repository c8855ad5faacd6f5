// The package-details document (pkg_details.json) that describes one unpacked bundle for the
// solver. The field tables below give the order in which members are written.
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

// The converter's view of the catalogue records (declared in lib/payload/packages_info.hpp): the
// lists it writes as null for a catalogue entry without a package object, and the values it copies
// from the bundle's metadata as they were. The filter routes read the file through these records
// too, so a raw member there accepts any JSON value.

// A file's checksum as the converter writes it: bundle metadata gives no SHA512Sum.
struct ChecksumEntry : payload::ManifestFileChecksum {};

// Both members are always written.
struct VibEntry : payload::ManifestVIB {};

// The reader keeps these as JSON texts.
struct SoftwarePlatformEntry {
  std::string ProductLineID;
  std::string Version;
};

// The bundle's OS and platform record; absent for older bundles, which write every member null.
struct PrerequisiteInfoSlot {
  std::optional<payload::BundlePrerequisiteOSAndPlatformInformation> info;
};

struct Written {
  using Text = std::string;
  template <class T> using Array = std::vector<T>;
  template <class T> using List = std::optional<std::vector<T>>;  // null: not written
  using Checksum = ChecksumEntry;
  using SoftwarePlatform = SoftwarePlatformEntry;
  using Vib = VibEntry;
  using FirmwareImage = RawJson;  // JSON text with sorted keys
  using File = payload::BasicManifestFile<Written>;
  using InstallationDependency = RawJson;
  using Platforms = RawJson;
  using Entry = payload::BasicManifestEntry<Written>;
  using Denied = std::vector<RawJson>;
  using Authentication = RawJson;
  using PrerequisiteInformation = PrerequisiteInfoSlot;
  using Bundle = payload::BasicManifestBundle<Written>;
  static constexpr std::string_view kSchemaVersion = kPkgDetailsSchemaVersion;
  static Authentication noAuthentication() { return RawJson{"{}"}; }
};

using FileDetails = payload::BasicManifestFile<Written>;
using DeviceEntry = payload::BasicDeviceEntry<Written>;
using DeviceContainer = payload::BasicManifestDevices<Written>;
// One component or prerequisite.
using ComponentDetails = payload::BasicManifestEntry<Written>;
using BundleOutput = payload::BasicManifestBundle<Written>;
using PkgDetailsOutput = payload::BasicPackagesInfo<Written>;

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
                   field("VibList", &FileDetails::VIBList, omitEmpty))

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
