// The metadata document as a tree of plain JSON values. Numbers keep their literal text so a
// document read from disk is written back digit for digit; object members are kept in byte order
// of their keys, which is also the order they are written in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace quillmore {

enum class JsonKind { kNull, kBool, kNumber, kString, kArray, kObject };

class JsonValue {
 public:
  using Member = std::pair<std::string, JsonValue>;

  JsonValue() = default;
  JsonValue(std::string text)
      : kind_(JsonKind::kString), text_(std::move(text)) {}  // NOLINT: implicit by design
  JsonValue(const char* text) : kind_(JsonKind::kString), text_(text) {}  // NOLINT
  JsonValue(bool) = delete;  // use boolean(): keeps "x" from turning into true by accident

  static JsonValue boolean(bool value);
  static JsonValue number(std::string literal);
  static JsonValue integer(long long value);
  static JsonValue array();
  static JsonValue array(std::vector<JsonValue> items);
  static JsonValue object();
  static JsonValue stringList(const std::vector<std::string>& texts);

  JsonKind kind() const { return kind_; }
  bool isNull() const { return kind_ == JsonKind::kNull; }
  bool isBool() const { return kind_ == JsonKind::kBool; }
  bool isNumber() const { return kind_ == JsonKind::kNumber; }
  bool isString() const { return kind_ == JsonKind::kString; }
  bool isArray() const { return kind_ == JsonKind::kArray; }
  bool isObject() const { return kind_ == JsonKind::kObject; }

  bool boolValue() const { return kind_ == JsonKind::kBool && bool_; }
  // The text of a string, or the literal of a number; empty for every other kind.
  const std::string& text() const { return text_; }
  std::string& text() { return text_; }

  // Array elements (empty for other kinds).
  const std::vector<JsonValue>& items() const { return items_; }
  std::vector<JsonValue>& items() { return items_; }
  void push(JsonValue value) { items_.push_back(std::move(value)); }

  // Object members, sorted by key.
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  bool has(std::string_view key) const { return find(key) != nullptr; }
  // Inserts or replaces the member and returns the stored value.
  JsonValue& set(std::string key, JsonValue value);
  bool erase(std::string_view key);

  // Number of elements or members; 0 for scalars.
  std::size_t size() const;

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  JsonKind kind_ = JsonKind::kNull;
  bool bool_ = false;
  std::string text_;
  std::vector<JsonValue> items_;
  std::vector<Member> members_;
};

// The string text of `value` when it is a string, else the empty text.
std::string stringOf(const JsonValue* value);

// Nesting deeper than this is refused when reading, so every recursive walk stays shallow.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Decodes the first JSON value in `text`; whatever follows it is not read. An input holding
// only white space gives the error "EOF".
common::Result<JsonValue> parseJson(std::string_view text);

// Text form: keys in byte order, two-space indentation, "<>&" unescaped, final line break.
std::string toJsonText(const JsonValue& value);

}  // namespace quillmore
