// The component packages the custom-bundle service stores and lists, as it writes them and the
// firmware manager reads them: one definition, so the two ends cannot drift apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace common::componentpackages {

// The package's own block; the size is in MiB and may be fractional.
struct PackageState {
  std::string state;
  std::string packageType;
  std::string componentType;
  std::string version;
  std::string primaryFileName;
  std::string metadataFileName;
  std::vector<std::string> signatureFiles;
  int64_t signatureFileCount = 0;
  double sizeInMb = 0;
  std::string sha256Checksum;
  std::string storagePath;
};
OSTREL_JSON_FIELDS(PackageState, field("state", &PackageState::state),
                   field("packageType", &PackageState::packageType),
                   field("componentType", &PackageState::componentType, omitEmpty),
                   field("version", &PackageState::version, omitEmpty),
                   field("primaryFileName", &PackageState::primaryFileName),
                   field("metadataFileName", &PackageState::metadataFileName, omitEmpty),
                   field("signatureFiles", &PackageState::signatureFiles),
                   field("signatureFileCount", &PackageState::signatureFileCount),
                   field("sizeInMb", &PackageState::sizeInMb),
                   field("sha256Checksum", &PackageState::sha256Checksum),
                   field("storagePath", &PackageState::storagePath))

struct ComponentPackage {
  std::string id;
  std::string type;
  int64_t generation = 0;
  std::string name;
  std::string resourceUri;
  std::string createdAt;
  std::string updatedAt;
  PackageState qvx;
};
OSTREL_JSON_FIELDS(ComponentPackage, field("id", &ComponentPackage::id),
                   field("type", &ComponentPackage::type),
                   field("generation", &ComponentPackage::generation),
                   field("name", &ComponentPackage::name),
                   field("resourceUri", &ComponentPackage::resourceUri),
                   field("createdAt", &ComponentPackage::createdAt),
                   field("updatedAt", &ComponentPackage::updatedAt),
                   field("qvx", &ComponentPackage::qvx))

// One page of the listing.
struct ComponentPackagePage {
  int64_t offset = 0;
  int64_t count = 0;
  int64_t total = 0;
  std::vector<ComponentPackage> items;
};
OSTREL_JSON_FIELDS(ComponentPackagePage, field("offset", &ComponentPackagePage::offset),
                   field("count", &ComponentPackagePage::count),
                   field("total", &ComponentPackagePage::total),
                   field("items", &ComponentPackagePage::items))

// The answer to an upload: the packages it stored.
struct StoredComponentPackages {
  int64_t count = 0;
  std::vector<ComponentPackage> items;
};
OSTREL_JSON_FIELDS(StoredComponentPackages, field("count", &StoredComponentPackages::count),
                   field("items", &StoredComponentPackages::items))

}  // namespace common::componentpackages

OSTREL_JSON_EXTERN(common::componentpackages::ComponentPackage)
OSTREL_JSON_EXTERN(common::componentpackages::ComponentPackagePage)
OSTREL_JSON_EXTERN(common::componentpackages::StoredComponentPackages)
