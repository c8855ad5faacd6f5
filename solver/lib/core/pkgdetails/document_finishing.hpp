// Last steps of a bundle conversion: the bundle record is assembled, put in its shared form
// (no credentials, locations or download servers) and given its VMware add-on entries.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/pkgdetails/json_tree.hpp"
#include "lib/core/pkgdetails/pkg_details_output.hpp"

namespace solver::pkgdetails {

// Manifests (one bundle) and the schema version of a document.
struct PkgDetailsStructure {
  std::vector<BundleOutput> Manifests;
  std::string SchemaVersion;
};

// `bundleValues` is an object of loosely typed values (BundleId, PackagePath, VMwareAddonInfo,
// ...).
PkgDetailsStructure BuildPkgDetailsStructure(const JsonValue& bundleValues,
                                             std::vector<ComponentDetails> components,
                                             std::vector<ComponentDetails> prerequisites,
                                             const std::vector<RawJson>* affectedList,
                                             const std::vector<RawJson>* deniedList);

void NormalizeExternalPkgDetails(PkgDetailsOutput& document,
                                 const std::vector<RawJson>* affectedList,
                                 const std::vector<RawJson>* deniedList);

// A copy of `value` with the keys of all objects, at every depth, recased by TransformCase.
JsonValue FormatCase(const JsonValue& value, JsonAllocator& allocator);
std::string TransformCase(std::string_view key);

// Sizes to KiB and the final key forms of the add-on entries; changes `list` in place.
JsonValue& UpdateVMwareAddonInfo(JsonValue& list, JsonAllocator& allocator);

inline int64_t toInt(const JsonValue* value) { return ToInt(value); }

}  // namespace solver::pkgdetails
