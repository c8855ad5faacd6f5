// RapidJSON helpers for a generic resource tree: limited parsing, lookup, merge and output.
#pragma once

#include <rapidjson/document.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace redfish_sim {

using Json = rapidjson::Value;
using JsonDocument = rapidjson::Document;
using JsonAllocator = rapidjson::Document::AllocatorType;

// Parses one JSON value; deeper nesting than `max_depth` is refused so the DOM never recurses deep.
common::Status parseJson(std::string_view text, JsonDocument& out, int max_depth = 64);

std::string toJson(const Json& value);

// Null unless `object` is an object holding `name`.
const Json* member(const Json& object, std::string_view name);
Json* member(Json& object, std::string_view name);
// Walks nested objects; null when a level is missing or not an object.
const Json* path(const Json& object, std::initializer_list<std::string_view> names);
// Walks nested objects, creating (or replacing non-object values with) empty objects.
Json& ensureObject(Json& object, std::initializer_list<std::string_view> names,
                   JsonAllocator& alloc);

std::string text(const Json* value);  // "" unless a string
bool flag(const Json* value);         // false unless true

void setMember(Json& object, std::string_view name, Json value, JsonAllocator& alloc);
void setString(Json& object, std::string_view name, std::string_view value, JsonAllocator& alloc);
void removeMember(Json& object, std::string_view name);

// RFC 7396 merge: objects merge member by member, null removes, anything else replaces.
void mergePatch(Json& target, const Json& patch, JsonAllocator& alloc);

bool iequals(std::string_view a, std::string_view b);
std::string lower(std::string_view text);

}  // namespace redfish_sim
