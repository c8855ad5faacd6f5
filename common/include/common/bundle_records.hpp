// The firmware bundle and component records as the bundle manager and the firmware manager's
// internal API exchange them: one definition, so the two ends cannot drift apart. Every field is
// always written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace common::bundles {

struct Bundle {
  std::string ID, Type;
  int64_t Generation = 0;
  std::string Name, ResourceURI, Description, CreatedAt, UpdatedAt, ReleaseDate, Summary,
      BundleType, PlatformFamily, BaseBundleURI, ReleaseVersion, Enhancements, Advisories,
      SupportedOsList;
  bool IsActive = false;
  std::string ReleaseNotes, SupportURL, DisplayName, BundleNameFormat, BundleGeneration,
      VmwareAddonInfo, LocationType, State, LocationURL, Languages;
  int64_t ComponentCount = 0;
  int64_t SizeInMb = 0;
  std::string SHA256Checksum, FileName, TreskSource;
  bool IsCustomizable = false;
  std::string MountLocation, ZipFileName;
  bool CustomTRESKGenerated = false;
  bool operator==(const Bundle&) const = default;
};

struct Component {
  int64_t ID = 0;
  std::string FirmwareBundleID, Name, FileName, ComponentLocation, Version;
  int64_t CompsigCount = 0;
  int64_t Size = 0;
  std::string SHA256Sum, Category, UpgradeRequirements;
  bool operator==(const Component&) const = default;
};

struct PaginatedBundles {
  std::vector<Bundle> Items;
  int64_t TotalCount = 0;
};

OSTREL_JSON_FIELDS(
    Bundle, field("ID", &Bundle::ID), field("Type", &Bundle::Type),
    field("Generation", &Bundle::Generation), field("Name", &Bundle::Name),
    field("ResourceURI", &Bundle::ResourceURI), field("Description", &Bundle::Description),
    field("CreatedAt", &Bundle::CreatedAt), field("UpdatedAt", &Bundle::UpdatedAt),
    field("ReleaseDate", &Bundle::ReleaseDate), field("Summary", &Bundle::Summary),
    field("BundleType", &Bundle::BundleType), field("PlatformFamily", &Bundle::PlatformFamily),
    field("BaseBundleURI", &Bundle::BaseBundleURI),
    field("ReleaseVersion", &Bundle::ReleaseVersion), field("Enhancements", &Bundle::Enhancements),
    field("Advisories", &Bundle::Advisories), field("SupportedOsList", &Bundle::SupportedOsList),
    field("IsActive", &Bundle::IsActive), field("ReleaseNotes", &Bundle::ReleaseNotes),
    field("SupportURL", &Bundle::SupportURL), field("DisplayName", &Bundle::DisplayName),
    field("BundleNameFormat", &Bundle::BundleNameFormat),
    field("BundleGeneration", &Bundle::BundleGeneration),
    field("VmwareAddonInfo", &Bundle::VmwareAddonInfo),
    field("LocationType", &Bundle::LocationType), field("State", &Bundle::State),
    field("LocationURL", &Bundle::LocationURL), field("Languages", &Bundle::Languages),
    field("ComponentCount", &Bundle::ComponentCount), field("SizeInMb", &Bundle::SizeInMb),
    field("SHA256Checksum", &Bundle::SHA256Checksum), field("FileName", &Bundle::FileName),
    field("TreskSource", &Bundle::TreskSource), field("IsCustomizable", &Bundle::IsCustomizable),
    field("MountLocation", &Bundle::MountLocation), field("ZipFileName", &Bundle::ZipFileName),
    field("CustomTRESKGenerated", &Bundle::CustomTRESKGenerated))
OSTREL_JSON_FIELDS(Component, field("ID", &Component::ID),
                   field("FirmwareBundleID", &Component::FirmwareBundleID),
                   field("Name", &Component::Name), field("FileName", &Component::FileName),
                   field("ComponentLocation", &Component::ComponentLocation),
                   field("Version", &Component::Version),
                   field("CompsigCount", &Component::CompsigCount), field("Size", &Component::Size),
                   field("SHA256Sum", &Component::SHA256Sum),
                   field("Category", &Component::Category),
                   field("UpgradeRequirements", &Component::UpgradeRequirements))
OSTREL_JSON_FIELDS(PaginatedBundles, field("Items", &PaginatedBundles::Items),
                   field("TotalCount", &PaginatedBundles::TotalCount))

// Body of the bundle manager's job-creation call (a bundle file by path, or a bundle folder);
// members left out when empty, 0 or false.
struct ProcessRequest {
  std::string isoPath;
  std::string filename;
  int64_t isoSize = 0;
  std::string bundleType;
  std::string mountLocation;
  bool persistMountLocation = false;
};
OSTREL_JSON_FIELDS(ProcessRequest, field("isoPath", &ProcessRequest::isoPath, omitEmpty),
                   field("filename", &ProcessRequest::filename, omitEmpty),
                   field("isoSize", &ProcessRequest::isoSize, omitEmpty),
                   field("bundleType", &ProcessRequest::bundleType, omitEmpty),
                   field("mountLocation", &ProcessRequest::mountLocation, omitEmpty),
                   field("persistMountLocation", &ProcessRequest::persistMountLocation, omitEmpty))

}  // namespace common::bundles

OSTREL_JSON_EXTERN(common::bundles::Bundle)
OSTREL_JSON_EXTERN(common::bundles::Component)
OSTREL_JSON_EXTERN(common::bundles::PaginatedBundles)
OSTREL_JSON_EXTERN(common::bundles::ProcessRequest)
