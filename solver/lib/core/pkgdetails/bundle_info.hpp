// Bundle information (name, id, release date, description), the product information of meta.xml,
// the bundle's supported operating systems and platforms, and the catalogue file finder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "lib/core/pkgdetails/json_tree.hpp"
#include "lib/core/pkgdetails/xml_element.hpp"
#include "lib/payload/packages_info.hpp"

namespace solver::pkgdetails {

// Members Name, BundleId, ReleaseDate, Description, Type and SchemaVersion.
using BundleInfo = std::map<std::string, std::string>;

struct SoftwarePlatform {
  std::string productLineID;  // empty when the catalogue gives none
  std::string version;
};

struct ProductInfo {
  std::string package_format;
  std::vector<SoftwarePlatform> software_platforms;
};

// Keyed "<product id>:<version>".
using ProductInfoMap = std::map<std::string, ProductInfo>;

common::Result<BundleInfo> GetBundleInfoFromBpXML(const std::filesystem::path& path,
                                                  std::string_view bundleKind);
common::Result<BundleInfo> GetBundleInfoFromMetadataJSON(const JsonValue& metadata,
                                                         std::string_view bundleKind);
common::Result<const JsonValue*> FetchBundle(const JsonValue& metadata);
std::string formatReleaseDate(const JsonValue* releaseDate);

common::Result<ProductInfoMap> ParseProductInfoMap(const std::filesystem::path& path);
std::vector<const xmlElement*> findAllDeep(std::string_view name, const xmlElement& element);

payload::BundlePrerequisiteOSAndPlatformInformation
BuildPrerequisiteOSAndPlatformInfo(const JsonValue& metadata);
payload::List<payload::ProductFamilyGroup>
groupSupportedProductsByFamily(const std::vector<const JsonValue*>& products);
std::string resolveServerFamily(std::string_view model);
std::string stripTrailingServerSuffix(std::string_view model);

std::string osNameToShortName(std::string_view name);
std::string normalizeOSName(const JsonValue* supportedOs);

// <directory>/<name> when it is a regular file, else the first regular file of that name (any
// case) in a depth-first walk in lexical order; nullopt when there is none.
std::optional<std::filesystem::path> FindFile(const std::filesystem::path& directory,
                                              std::string_view name);
bool fileExists(const std::filesystem::path& path);

}  // namespace solver::pkgdetails
