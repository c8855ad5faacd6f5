// Lenient access to catalogue JSON trees: a member that is missing or of another JSON type reads
// as absent, and changes are made in place with the tree's own allocator.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace solver::pkgdetails {

using JsonValue = rapidjson::Value;
using JsonAllocator = rapidjson::Document::AllocatorType;

// The member under `key` (the last one when the key repeats); null when absent or not an object.
const JsonValue* Member(const JsonValue* object, std::string_view key);
JsonValue* MutableMember(JsonValue* object, std::string_view key);

// Typed views: null unless the member exists with that JSON type.
const JsonValue* ObjectMember(const JsonValue* object, std::string_view key);
const JsonValue* ArrayMember(const JsonValue* object, std::string_view key);
JsonValue* MutableObjectMember(JsonValue* object, std::string_view key);
JsonValue* MutableArrayMember(JsonValue* object, std::string_view key);

// The text of a string value; empty for anything else.
std::string Text(const JsonValue* value);
std::string TextMember(const JsonValue* object, std::string_view key);

// The string elements of an array value, in order; others skipped.
std::vector<std::string> TextElements(const JsonValue* array);

// Replaces every member named `key` with one holding `value`; ignored for non-objects.
void SetMember(JsonValue& object, std::string_view key, JsonValue value, JsonAllocator& allocator);
void SetText(JsonValue& object, std::string_view key, std::string_view text,
             JsonAllocator& allocator);
// Removes every member named `key`.
void RemoveMember(JsonValue& object, std::string_view key);

// A copy of a value into another allocator. Strings parsed in place stay shared with their source,
// which must outlive the copy.
JsonValue Copy(const JsonValue& value, JsonAllocator& allocator);

// The value as JSON text with object keys in ascending byte order, for copying catalogue data
// into a document; null (empty text) for a missing value.
common::json::RawJson SortedRaw(const JsonValue* value);

// A loosely typed whole number: an integer unchanged, a floating value truncated toward zero, a
// text by its leading decimal integer (0 when it has none), anything else 0.
int64_t ToInt(const JsonValue* value);

// The leading decimal integer of a text (an optional sign, then digits); 0 when there is none.
int64_t LeadingInt(std::string_view text);

// Bytes to KiB, halves rounded away from zero.
int64_t RoundKiB(int64_t bytes);

// A value in its plain printed form: a text unchanged, a number in shortest decimal, true/false;
// empty for anything else.
std::string PlainText(const JsonValue* value);

// Whether two texts are equal when every letter is put in its lower-case form (Unicode letters
// too; bytes that are not valid UTF-8 compare as the replacement character).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace solver::pkgdetails
