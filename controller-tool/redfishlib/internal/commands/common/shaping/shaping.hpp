// Instance shaping shared by get and list: property paths and their selection, and the instance
// filter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "common/error.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"
#include "redfishlib/internal/model/request.hpp"

namespace morvarest::shaping {

inline constexpr const char* kInvalidFilterMessage =
    "Invalid filter parameter format [filter_attribute]=[filter_value]";

// The member of exactly that name, else one equal ignoring case; null when none.
const rapidjson::Value* caseInsensitiveLookup(const rapidjson::Value& object, std::string_view name);
// The value at a "/" path through objects; null when any step is missing.
const rapidjson::Value* navigate(const rapidjson::Value& object, std::string_view path);
// The found paths as one object, names as the resource writes them; later values replace earlier.
json::Value filterProps(const rapidjson::Value& object, const std::vector<std::string>& properties);

struct Filter {
  std::string attribute;  // empty: no filter
  std::string value;
};
// The "filter" argument; fails with kInvalidFilterMessage when it holds no "=".
common::Result<Filter> parseFilter(const model::Args& args);
bool matchesFilter(const rapidjson::Value& object, const Filter& filter);
// The filter's comparison text of a value.
std::string valueToString(const rapidjson::Value& value);

}  // namespace morvarest::shaping
