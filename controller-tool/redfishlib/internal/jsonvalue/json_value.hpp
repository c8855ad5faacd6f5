// An owned JSON value (its own allocator) that copies deeply, and the encoder whose output peers
// read: sorted member names, "<", ">" and "&" escaped, whole numbers without a decimal point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "common/error.hpp"

namespace morvarest::json {

class Value {
 public:
  Value() = default;  // null
  explicit Value(const rapidjson::Value& value) { doc_.CopyFrom(value, doc_.GetAllocator()); }
  Value(const Value& other) { doc_.CopyFrom(other.doc_, doc_.GetAllocator()); }
  Value& operator=(const Value& other) {
    if (this != &other) {
      rapidjson::Document fresh;
      fresh.CopyFrom(other.doc_, fresh.GetAllocator());
      doc_.Swap(fresh);
    }
    return *this;
  }
  Value(Value&& other) noexcept { doc_.Swap(other.doc_); }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      doc_.SetNull();
      doc_.Swap(other.doc_);
    }
    return *this;
  }

  static Value String(std::string_view text);
  static Value Int(std::int64_t number);
  static Value Bool(bool flag);
  static Value Object();
  static Value Array();
  static Value Strings(const std::vector<std::string>& texts);
  // Parses one JSON text (bounded depth); trailing content other than blanks is an error.
  static common::Result<Value> Parse(std::string_view text);

  rapidjson::Document& doc() { return doc_; }
  const rapidjson::Value& get() const { return doc_; }
  rapidjson::Document::AllocatorType& allocator() { return doc_.GetAllocator(); }

  bool IsNull() const { return doc_.IsNull(); }
  bool IsString() const { return doc_.IsString(); }
  bool IsBool() const { return doc_.IsBool(); }
  bool IsTrue() const { return doc_.IsTrue(); }
  bool IsObject() const { return doc_.IsObject(); }
  bool IsArray() const { return doc_.IsArray(); }
  bool IsNumber() const { return doc_.IsNumber(); }
  // The text, or "" for another kind.
  std::string AsString() const;

  // Sets an object member (the value is made an object first when it is not one).
  void Set(std::string_view key, const rapidjson::Value& value);
  void Set(std::string_view key, const Value& value) { Set(key, value.get()); }

 private:
  rapidjson::Document doc_;
};

// Compact JSON with sorted member names and escaped "<", ">" and "&".
std::string Encode(const rapidjson::Value& value);
// The same, indented by two spaces per level (no final line feed).
std::string EncodeIndent(const rapidjson::Value& value);
// Indented, members in the order they were added.
std::string EncodeIndentInOrder(const rapidjson::Value& value);
// Name of a value's kind as messages print it: "string", "bool", "float64", "array", "object",
// "<nil>".
std::string_view KindName(const rapidjson::Value& value);

}  // namespace morvarest::json
