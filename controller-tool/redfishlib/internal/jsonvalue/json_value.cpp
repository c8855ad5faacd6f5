#include "redfishlib/internal/jsonvalue/json_value.hpp"

#include "common/json_dom.hpp"

namespace morvarest::json {
namespace {

constexpr size_t kMaxDepth = 64;

std::string encodeWith(const rapidjson::Value& value, const char* indent, bool sorted) {
  return common::json::encode(common::json::View(&value),
                              {.indent = indent, .escapeHtml = true, .sortKeys = sorted});
}

// A deep copy whose strings are all copied (CopyFrom keeps references to constant strings).
void copyOwned(const rapidjson::Value& from, rapidjson::Value& to,
               rapidjson::Document::AllocatorType& allocator) {
  if (from.IsString()) {
    to.SetString(from.GetString(), from.GetStringLength(), allocator);
  } else if (from.IsArray()) {
    to.SetArray();
    to.Reserve(from.Size(), allocator);
    for (const auto& item : from.GetArray()) {
      rapidjson::Value copy;
      copyOwned(item, copy, allocator);
      to.PushBack(copy, allocator);
    }
  } else if (from.IsObject()) {
    to.SetObject();
    for (const auto& member : from.GetObject()) {
      rapidjson::Value name(member.name.GetString(), member.name.GetStringLength(), allocator);
      rapidjson::Value copy;
      copyOwned(member.value, copy, allocator);
      to.AddMember(name, copy, allocator);
    }
  } else {
    to.CopyFrom(from, allocator);  // null, booleans and numbers hold no strings
  }
}

}  // namespace

Value Value::String(std::string_view text) {
  Value value;
  value.doc_.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()),
                       value.doc_.GetAllocator());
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
    value.doc_.PushBack(rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()),
                                         value.doc_.GetAllocator()),
                        value.doc_.GetAllocator());
  }
  return value;
}

common::Result<Value> Value::Parse(std::string_view text) {
  // The shared parser enforces the limits and reads numbers exactly; its strings point into its
  // own buffer, so the owned copy takes copies of them.
  auto checked =
      common::json::Document::parse(text, {.maxDepth = kMaxDepth, .maxBytes = 0, .maxValues = 0});
  if (!checked) return std::move(checked).error();
  Value value;
  copyOwned(*checked->root().get(), value.doc_, value.doc_.GetAllocator());
  return value;
}

std::string Value::AsString() const {
  if (!doc_.IsString()) return {};
  return std::string(doc_.GetString(), doc_.GetStringLength());
}

void Value::Set(std::string_view key, const rapidjson::Value& value) {
  if (!doc_.IsObject()) doc_.SetObject();
  rapidjson::Value copy(value, doc_.GetAllocator());
  auto found = doc_.FindMember(
      rapidjson::StringRef(key.data(), static_cast<rapidjson::SizeType>(key.size())));
  if (found != doc_.MemberEnd()) {
    found->value = copy;
    return;
  }
  doc_.AddMember(rapidjson::Value(key.data(), static_cast<rapidjson::SizeType>(key.size()),
                                  doc_.GetAllocator()),
                 copy, doc_.GetAllocator());
}

std::string Encode(const rapidjson::Value& value) { return encodeWith(value, "", true); }

std::string EncodeIndent(const rapidjson::Value& value) { return encodeWith(value, "  ", true); }

std::string EncodeIndentInOrder(const rapidjson::Value& value) {
  return encodeWith(value, "  ", false);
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
