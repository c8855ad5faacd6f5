#include "redfishlib/internal/jsonvalue/json_value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <rapidjson/error/en.h>

namespace morvarest::json {
namespace {

constexpr unsigned kMaxDepth = 64;

// Counts nesting while parsing so a hostile text cannot exhaust the stack later.
struct DepthHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DepthHandler> {
  unsigned depth = 0;
  bool tooDeep = false;
  bool Default() { return true; }
  bool StartObject() { return enter(); }
  bool EndObject(rapidjson::SizeType) { return leave(); }
  bool StartArray() { return enter(); }
  bool EndArray(rapidjson::SizeType) { return leave(); }
  bool enter() {
    if (++depth > kMaxDepth) {
      tooDeep = true;
      return false;
    }
    return true;
  }
  bool leave() {
    --depth;
    return true;
  }
};

void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '<': out += "\\u003c"; continue;
      case '>': out += "\\u003e"; continue;
      case '&': out += "\\u0026"; continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
      continue;
    }
    // U+2028 and U+2029 break JavaScript readers of the output.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  out.push_back('"');
}

void appendNumber(std::string& out, const rapidjson::Value& value) {
  if (value.IsInt64()) {
    out += std::to_string(value.GetInt64());
    return;
  }
  if (value.IsUint64()) {
    out += std::to_string(value.GetUint64());
    return;
  }
  double number = value.GetDouble();
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  char buffer[64];
  double magnitude = std::fabs(number);
  auto format = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21) ? std::chars_format::scientific
                                                                          : std::chars_format::fixed;
  auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), number, format);
  if (error != std::errc()) {
    out += "null";
    return;
  }
  out.append(buffer, end);
}

void encode(std::string& out, const rapidjson::Value& value, bool indent, int level, bool sorted = true) {
  auto newline = [&](int depth) {
    out.push_back('\n');
    out.append(static_cast<size_t>(depth) * 2, ' ');
  };
  if (value.IsObject()) {
    if (value.MemberCount() == 0) {
      out += "{}";
      return;
    }
    std::vector<const rapidjson::Value::Member*> members;
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) members.push_back(&*it);
    if (sorted) {
      std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
        return std::string_view(a->name.GetString(), a->name.GetStringLength()) <
               std::string_view(b->name.GetString(), b->name.GetStringLength());
      });
    }
    out.push_back('{');
    bool first = true;
    for (const auto* member : members) {
      if (!first) out.push_back(',');
      first = false;
      if (indent) newline(level + 1);
      appendString(out, std::string_view(member->name.GetString(), member->name.GetStringLength()));
      out += indent ? ": " : ":";
      encode(out, member->value, indent, level + 1, sorted);
    }
    if (indent) newline(level);
    out.push_back('}');
  } else if (value.IsArray()) {
    if (value.Empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& element : value.GetArray()) {
      if (!first) out.push_back(',');
      first = false;
      if (indent) newline(level + 1);
      encode(out, element, indent, level + 1, sorted);
    }
    if (indent) newline(level);
    out.push_back(']');
  } else if (value.IsString()) {
    appendString(out, std::string_view(value.GetString(), value.GetStringLength()));
  } else if (value.IsBool()) {
    out += value.IsTrue() ? "true" : "false";
  } else if (value.IsNumber()) {
    appendNumber(out, value);
  } else {
    out += "null";
  }
}

}  // namespace

Value Value::String(std::string_view text) {
  Value value;
  value.doc_.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), value.doc_.GetAllocator());
  return value;
}

Value Value::Int(std::int64_t number) {
  Value value;
  value.doc_.SetInt64(number);
  return value;
}

Value Value::Bool(bool flag) {
  Value value;
  value.doc_.SetBool(flag);
  return value;
}

Value Value::Object() {
  Value value;
  value.doc_.SetObject();
  return value;
}

Value Value::Array() {
  Value value;
  value.doc_.SetArray();
  return value;
}

Value Value::Strings(const std::vector<std::string>& texts) {
  Value value = Array();
  for (const std::string& text : texts) {
    value.doc_.PushBack(
        rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), value.doc_.GetAllocator()),
        value.doc_.GetAllocator());
  }
  return value;
}

common::Result<Value> Value::Parse(std::string_view text) {
  {
    DepthHandler handler;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::ParseResult checked = reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
    if (handler.tooDeep) return common::Error("JSON nested deeper than " + std::to_string(kMaxDepth) + " levels");
    if (checked.IsError()) {
      return common::Error("invalid JSON at offset " + std::to_string(checked.Offset()) + ": " +
                           rapidjson::GetParseError_En(checked.Code()));
    }
  }
  Value value;
  value.doc_.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (value.doc_.HasParseError()) {
    return common::Error("invalid JSON at offset " + std::to_string(value.doc_.GetErrorOffset()) + ": " +
                         rapidjson::GetParseError_En(value.doc_.GetParseError()));
  }
  return value;
}

std::string Value::AsString() const {
  if (!doc_.IsString()) return {};
  return std::string(doc_.GetString(), doc_.GetStringLength());
}

void Value::Set(std::string_view key, const rapidjson::Value& value) {
  if (!doc_.IsObject()) doc_.SetObject();
  rapidjson::Value copy(value, doc_.GetAllocator());
  auto found = doc_.FindMember(rapidjson::StringRef(key.data(), static_cast<rapidjson::SizeType>(key.size())));
  if (found != doc_.MemberEnd()) {
    found->value = copy;
    return;
  }
  doc_.AddMember(rapidjson::Value(key.data(), static_cast<rapidjson::SizeType>(key.size()), doc_.GetAllocator()), copy,
                 doc_.GetAllocator());
}

std::string Encode(const rapidjson::Value& value) {
  std::string out;
  encode(out, value, false, 0);
  return out;
}

std::string EncodeIndent(const rapidjson::Value& value) {
  std::string out;
  encode(out, value, true, 0);
  return out;
}

std::string EncodeIndentInOrder(const rapidjson::Value& value) {
  std::string out;
  encode(out, value, true, 0, false);
  return out;
}

std::string_view KindName(const rapidjson::Value& value) {
  if (value.IsString()) return "string";
  if (value.IsBool()) return "bool";
  if (value.IsNumber()) return "float64";
  if (value.IsArray()) return "array";
  if (value.IsObject()) return "object";
  return "<nil>";
}

}  // namespace morvarest::json
