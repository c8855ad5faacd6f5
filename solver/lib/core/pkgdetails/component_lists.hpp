// Preparation of a catalogue's component objects before their document entries are built: the
// component and prerequisite lists with their installation dependencies and component location,
// the extra information of the bundle description, meta.xml software platforms and unique device
// names.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "lib/core/pkgdetails/bundle_info.hpp"
#include "lib/core/pkgdetails/json_tree.hpp"

namespace solver::pkgdetails {

// Objects of the catalogue tree, which owns them.
using ComponentObjects = std::vector<JsonValue*>;

struct ComponentListResult {
  ComponentObjects Components;
  ComponentObjects Prerequisites;
};

// Device name to how often it was given within one list.
using NameCounter = std::map<std::string, int64_t>;

common::Result<ComponentListResult>
GetComponentListFromMetadata(JsonValue& catalogue, JsonAllocator& allocator,
                             std::string_view masterDependencyXml,
                             std::string_view componentLocation);
common::Result<ComponentObjects>
GetComponentListFromManifestJSON(JsonValue& catalogue, JsonAllocator& allocator,
                                 std::string_view masterDependencyXml,
                                 std::string_view componentLocation);
ComponentObjects GetComponentVersions(JsonValue* products, JsonAllocator& allocator);

// The component's object in a product map (product id, then version); null when there is none.
const JsonValue* GetComponentExtraInfo(const JsonValue* productMap, const JsonValue& component);
const JsonValue* GetComponentMetadataExtraInfo(const JsonValue* productMap,
                                               const JsonValue& component);

std::optional<std::vector<SoftwarePlatform>>
GetSoftwarePlatformsFromProductInfoMap(const ProductInfoMap& products, const JsonValue& component);

ComponentObjects& UpdateComponents(ComponentObjects& list, const ProductInfoMap& products,
                                   const JsonValue* productMap, JsonAllocator& allocator);
ComponentObjects& UpdateMetadataComponents(ComponentObjects& list, const JsonValue* productMap,
                                           JsonAllocator& allocator);
void UpdateUniqueDeviceName(JsonValue& component, const JsonValue* extraInfo, NameCounter& counter,
                            JsonAllocator& allocator);

}  // namespace solver::pkgdetails
