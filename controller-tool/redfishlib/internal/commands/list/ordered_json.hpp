// A JSON object decoded with its members in the order of the text and its numbers as written, so
// that list can show a resource the way the controller sent it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "common/error.hpp"

namespace morvarest::commands::listcmd {

struct OrderedField;
struct OrderedValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool flag = false;
  std::string text;  // a string, or a number's literal
  std::vector<OrderedValue> items;
  std::vector<OrderedField> fields;
};
// A member in document order; a pair-like record, since a std::pair of a type still being
// defined is not allowed.
struct OrderedField {
  OrderedField(std::string key, OrderedValue value)
      : first(std::move(key)), second(std::move(value)) {}
  std::string first;
  OrderedValue second;
};

// The root must be an object ("root is not an object"); anything after it is not read.
common::Result<OrderedValue> parseOrderedJSONObject(std::string_view text);

// A decoded reply as an ordered value: members sorted by byte value at every level, numbers in the
// key=value form (whole numbers as integers).
OrderedValue fromMap(const rapidjson::Value& value);

// The text form of one entry: "key=value" lines, nested members indented under their key.
std::string formatEntry(const OrderedValue& object);

}  // namespace morvarest::commands::listcmd
