// One document entry (ComponentDetails) per catalogue component: from manifest.json objects of
// older bundles, or from the version objects of metadata.json.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/pkgdetails/bundle_info.hpp"
#include "lib/core/pkgdetails/json_tree.hpp"
#include "lib/core/pkgdetails/pkg_details_output.hpp"

namespace solver::pkgdetails {

// Component base name (without extension and "_partN") to its signature file names.
using CompsigMap = std::map<std::string, std::vector<std::string>>;

ComponentDetails GeneratePkgDetailsFromPayloadJSON(const JsonValue& component,
                                                   const JsonValue* productMap,
                                                   const ProductInfoMap* productInfo,
                                                   std::string_view bundleKind,
                                                   const CompsigMap& compsigMap);

ComponentDetails GeneratePkgDetailsFromMetadata(const JsonValue& component,
                                                const JsonValue* productMap,
                                                const ProductInfoMap* productInfo,
                                                std::string_view bundleKind,
                                                const CompsigMap& compsigMap);

std::vector<DeviceEntry> buildDeviceEntries(const JsonValue* devices, bool metadataImages);

std::vector<ChecksumEntry> GetChecksumFromBundleDetails(const JsonValue* extraInfo);
std::vector<ChecksumEntry> GetChecksumForPayloadJSON(const JsonValue& file,
                                                     const JsonValue* extraInfo);
std::vector<ChecksumEntry> GetChecksumForMetadata(const JsonValue& file,
                                                  const JsonValue* extraInfo);

// The last path element of a signature file name ("/" and "\" both separate).
std::string CompsigBaseName(std::string_view name);

}  // namespace solver::pkgdetails
