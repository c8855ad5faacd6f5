// Translation of a package's XML descriptor into the Package object of a version record, and the
// tables the metadata builders share.
#pragma once

#include <pugixml.hpp>
#include <rapidjson/document.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendrall::componentpackages::metadata {

using Allocator = rapidjson::Document::AllocatorType;

struct descriptorOptions {
  bool IncludeDocumentation = false;
  bool IncludeBuildRange = false;
  bool UseDeviceIDs = false;
  std::optional<std::map<std::string, std::string>> TargetsByDevice;
  bool ReadUpgradeRequirement = false;
  bool DiskSpaceOnlyWhenSized = false;
  // Absent falls back to the family registry; an empty list gives no products.
  std::optional<std::vector<std::map<std::string, std::string>>> ProductOverride;
};

// The Package object of `root`, built in `allocator`; never fails.
rapidjson::Value packageFromDescriptor(const pugi::xml_node& root, const descriptorOptions& options,
                                       Allocator& allocator);

// The non-empty guid attributes of every sw_key at any depth, duplicates kept.
std::vector<std::string> swKeyGUIDs(const pugi::xml_node& element);

// 1023B, 1KB, 1023KB, 1MB, ...
std::string humanSize(int64_t bytes);

// A descriptor file's base name: "cp", digits and ".xml" in any case.
bool isDescriptorFileName(std::string_view baseName);

// Key renames of device data from payload.json and of JSON metadata.
std::string_view renameDeviceKey(std::string_view key);
std::string_view renameJSONKey(std::string_view key);

// The model names the family registry lists for a ROM family code, or null when it has none.
const std::vector<std::string>* familyModels(std::string_view family);

// Small builders for JSON values in one allocator.
rapidjson::Value jsonText(std::string_view text, Allocator& allocator);
// A deep copy whose strings (names included) all live in `allocator`, so it outlives the source;
// a name repeated in one object keeps its last value.
rapidjson::Value jsonCopy(const rapidjson::Value& value, Allocator& allocator);
// Sets `key` on `object`, replacing an existing member.
void jsonSet(rapidjson::Value& object, std::string_view key, rapidjson::Value value,
             Allocator& allocator);

}  // namespace pendrall::componentpackages::metadata
