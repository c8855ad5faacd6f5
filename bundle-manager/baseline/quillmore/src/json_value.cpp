/*
 * Builds, edits, compares, reads and prints a tree of JSON values. Objects are vectors sorted by
 * key, and lookup, insertion and removal share one binary search that relies on that order.
 * Reading runs rapidjson's event parser into TreeBuilder, which hangs each finished value on its
 * parent; printing walks the tree recursively. Numbers travel as text in both directions and are
 * not converted on the way.
 */
#include "json_value.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstdint>

#include "common/json.hpp"
#include "common/text.hpp"

namespace quillmore {

JsonValue JsonValue::boolean(bool value) {
  JsonValue out;
  out.kind_ = JsonKind::kBool;
  out.bool_ = value;
  return out;
}

// The literal must already be a valid JSON number, because writeValue copies it to the output
// unquoted and unchecked.
JsonValue JsonValue::number(std::string literal) {
  JsonValue out;
  out.kind_ = JsonKind::kNumber;
  out.text_ = std::move(literal);
  return out;
}

JsonValue JsonValue::integer(long long value) { return number(std::to_string(value)); }

JsonValue JsonValue::array() {
  JsonValue out;
  out.kind_ = JsonKind::kArray;
  return out;
}

JsonValue JsonValue::array(std::vector<JsonValue> items) {
  JsonValue out = array();
  out.items_ = std::move(items);
  return out;
}

JsonValue JsonValue::object() {
  JsonValue out;
  out.kind_ = JsonKind::kObject;
  return out;
}

JsonValue JsonValue::stringList(const std::vector<std::string>& texts) {
  JsonValue out = array();
  out.items_.reserve(texts.size());
  for (const auto& text : texts) out.items_.emplace_back(text);
  return out;
}

namespace {
// Gives the position of key or, if absent, the place where it must be inserted to keep the order.
// With keys "a" and "c", asking for "b" gives position 1. The comparison is by byte, so "Z" sorts
// before "a".
auto lowerBound(const std::vector<JsonValue::Member>& members, std::string_view key) {
  return std::lower_bound(
      members.begin(), members.end(), key,
      [](const JsonValue::Member& m, std::string_view k) { return std::string_view(m.first) < k; });
}
}  // namespace

const JsonValue* JsonValue::find(std::string_view key) const {
  // Answering null for other kinds lets callers look up a member on a value whose kind they have
  // not checked.
  if (kind_ != JsonKind::kObject) return nullptr;
  auto it = lowerBound(members_, key);
  // The search yields the first key not less than the wanted one, so equality still has to be
  // tested. The returned pointer goes into members_ and is invalid once a later set or erase
  // shifts or reallocates it.
  if (it == members_.end() || it->first != key) return nullptr;
  return &it->second;
}

JsonValue* JsonValue::find(std::string_view key) {
  // The cast only takes off the const added in this same expression; the object itself is not
  // const here.
  return const_cast<JsonValue*>(static_cast<const JsonValue*>(this)->find(key));
}

// Meant for objects only: the kind is not changed, so a member set on another kind would be stored
// but ignored by find and by the writer.
JsonValue& JsonValue::set(std::string key, JsonValue value) {
  // lowerBound hands back a const iterator, so the place is kept as a number and turned into a
  // mutable iterator.
  auto index = lowerBound(members_, key) - members_.cbegin();
  auto it = members_.begin() + index;
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  members_.emplace(members_.begin() + index, std::move(key), std::move(value));
  // Inserting may have reallocated the vector, which invalidates the old iterator; the number
  // still holds.
  return members_[static_cast<std::size_t>(index)].second;
}

bool JsonValue::erase(std::string_view key) {
  auto it = members_.begin() + (lowerBound(members_, key) - members_.cbegin());
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

std::size_t JsonValue::size() const {
  if (kind_ == JsonKind::kArray) return items_.size();
  if (kind_ == JsonKind::kObject) return members_.size();
  return 0;
}

// Numbers compare by literal, so 1 and 1.0 differ, and the kind check keeps the number 1 apart
// from the string "1". Objects compare member by member, where the sorted order makes insertion
// order irrelevant.
bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
  case JsonKind::kNull: return true;
  case JsonKind::kBool: return a.bool_ == b.bool_;
  case JsonKind::kNumber:
  case JsonKind::kString: return a.text_ == b.text_;
  case JsonKind::kArray: return a.items_ == b.items_;
  case JsonKind::kObject: return a.members_ == b.members_;
  }
  return false;
}

std::string stringOf(const JsonValue* value) {
  if (value == nullptr || !value->isString()) return {};
  return value->text();
}

namespace {

// Builds the tree from SAX events with an explicit stack, so deep input cannot recurse.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  bool Null() { return add(JsonValue()); }
  bool Bool(bool b) { return add(JsonValue::boolean(b)); }
  // Called in place of the typed number events because parseJson sets kParseNumbersAsStringsFlag.
  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    return add(JsonValue::number(std::string(str, length)));
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    return add(JsonValue(std::string(str, length)));
  }
  bool StartObject() { return open(JsonValue::object()); }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    // Holds the name until its value is complete, which for a nested container is only at its end
    // event.
    keys_.back() = std::string(str, length);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(JsonValue::array()); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool tooDeep() const { return tooDeep_; }
  JsonValue take() { return std::move(root_); }

 private:
  bool add(JsonValue value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    // stack_.back() is the innermost open container, so close must have popped the finished one
    // before calling add.
    JsonValue& parent = stack_.back();
    if (parent.isArray()) {
      parent.push(std::move(value));
    } else {
      // A repeated key keeps the last value, as a map decode would.
      parent.set(std::move(keys_.back()), std::move(value));
    }
    return true;
  }
  bool open(JsonValue container) {
    // With the limit at 512, the 512th nested container is still accepted and the 513th refused.
    // Returning false makes rapidjson stop parsing.
    if (stack_.size() >= kMaxJsonDepth) {
      tooDeep_ = true;
      return false;
    }
    stack_.push_back(std::move(container));
    keys_.emplace_back();
    return true;
  }
  bool close() {
    JsonValue done = std::move(stack_.back());
    stack_.pop_back();
    // Popped together with stack_, so that keys_.back() is again the parent's waiting key when add
    // uses it.
    keys_.pop_back();
    return add(std::move(done));
  }

  // Containers still open, outermost first.
  std::vector<JsonValue> stack_;
  // One slot per open container; an array's slot stays empty and unused.
  std::vector<std::string> keys_;
  JsonValue root_;
  bool tooDeep_ = false;
};

bool onlyWhiteSpace(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

common::Result<JsonValue> parseJson(std::string_view text) {
  // all_of is true for an empty range, so empty input also ends here with "EOF".
  if (onlyWhiteSpace(text)) return common::Error("EOF");
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  TreeBuilder builder;
  // The iterative flag keeps the parser itself from recursing, and the stop flag makes it leave
  // text after the first value alone.
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag |
                              rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  // Tested before the general error, since a refused container also ends as a rapidjson
  // termination error, whose message would not mention depth.
  if (builder.tooDeep()) {
    return common::Error("JSON nesting deeper than " + std::to_string(kMaxJsonDepth) +
                         " levels at offset " + std::to_string(result.Offset()));
  }
  if (result.IsError()) {
    return common::Error(std::string(rapidjson::GetParseError_En(result.Code())) + " at offset " +
                         std::to_string(result.Offset()));
  }
  return builder.take();
}

namespace {

void writeString(std::string& out, std::string_view s) { common::json::appendQuotedJson(out, s); }

void newline(std::string& out, std::size_t depth) {
  out.push_back('\n');
  out.append(depth * 2, ' ');
}

// depth is the level of value itself: children go on lines at depth + 1 and the closing bracket
// returns to depth. For an object holding an array of one number, the key is indented by two
// blanks and the number by four.
void writeValue(std::string& out, const JsonValue& value, std::size_t depth) {
  switch (value.kind()) {
  case JsonKind::kNull: out += "null"; return;
  case JsonKind::kBool: out += value.boolValue() ? "true" : "false"; return;
  case JsonKind::kNumber: out += value.text(); return;
  case JsonKind::kString: writeString(out, value.text()); return;
  case JsonKind::kArray: {
    if (value.items().empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& item : value.items()) {
      if (!first) out.push_back(',');
      first = false;
      newline(out, depth + 1);
      writeValue(out, item, depth + 1);
    }
    newline(out, depth);
    out.push_back(']');
    return;
  }
  case JsonKind::kObject: {
    if (value.members().empty()) {
      out += "{}";
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : value.members()) {
      if (!first) out.push_back(',');
      first = false;
      newline(out, depth + 1);
      writeString(out, key);
      out += ": ";
      writeValue(out, member, depth + 1);
    }
    newline(out, depth);
    out.push_back('}');
    return;
  }
  }
}

}  // namespace

std::string toJsonText(const JsonValue& value) {
  std::string out;
  writeValue(out, value, 0);
  out.push_back('\n');
  return out;
}

}  // namespace quillmore
