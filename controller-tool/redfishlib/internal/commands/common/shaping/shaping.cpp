#include "redfishlib/internal/commands/common/shaping/shaping.hpp"

#include <charconv>
#include <cmath>

#include "common/text.hpp"

namespace morvarest::shaping {
namespace {

using common::text::asciiLower;
using common::text::trimSpace;

std::string_view nameOf(const rapidjson::Value& name) { return {name.GetString(), name.GetStringLength()}; }

const rapidjson::Value::Member* memberFor(const rapidjson::Value& object, std::string_view name) {
  if (!object.IsObject()) return nullptr;
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    if (nameOf(it->name) == name) return &*it;
  }
  std::string lowered = asciiLower(name);
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    if (asciiLower(nameOf(it->name)) == lowered) return &*it;
  }
  return nullptr;
}

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = path.find('/', start);
    out.push_back(path.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

void mergeInto(rapidjson::Value& destination, const rapidjson::Value& source, rapidjson::Document::AllocatorType& alloc) {
  for (auto it = source.MemberBegin(); it != source.MemberEnd(); ++it) {
    auto existing = destination.FindMember(it->name);
    if (existing == destination.MemberEnd()) {
      destination.AddMember(rapidjson::Value(it->name, alloc), rapidjson::Value(it->value, alloc), alloc);
    } else if (existing->value.IsObject() && it->value.IsObject()) {
      mergeInto(existing->value, it->value, alloc);
    } else {
      existing->value.CopyFrom(it->value, alloc);
    }
  }
}

// The one-branch object of a found path, or null.
bool branchFor(const rapidjson::Value& object, std::string_view path, json::Value& out) {
  std::vector<const rapidjson::Value::Member*> chain;
  const rapidjson::Value* at = &object;
  for (auto segment : segments(path)) {
    if (!at->IsObject()) return false;
    const auto* member = memberFor(*at, segment);
    if (member == nullptr) return false;
    chain.push_back(member);
    at = &member->value;
  }
  json::Value inner(*at);
  for (size_t i = chain.size(); i-- > 0;) {
    json::Value wrapper = json::Value::Object();
    wrapper.Set(nameOf(chain[i]->name), inner);
    inner = std::move(wrapper);
  }
  out = std::move(inner);
  return true;
}

std::string numberText(const rapidjson::Value& value) {
  if (value.IsInt64()) return std::to_string(value.GetInt64());
  if (value.IsUint64()) return std::to_string(value.GetUint64());
  double number = value.GetDouble();
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buffer, end);
}

}  // namespace

const rapidjson::Value* caseInsensitiveLookup(const rapidjson::Value& object, std::string_view name) {
  const auto* member = memberFor(object, name);
  return member == nullptr ? nullptr : &member->value;
}

const rapidjson::Value* navigate(const rapidjson::Value& object, std::string_view path) {
  const rapidjson::Value* at = &object;
  for (auto segment : segments(path)) {
    if (!at->IsObject()) return nullptr;
    at = caseInsensitiveLookup(*at, segment);
    if (at == nullptr) return nullptr;
  }
  return at;
}

json::Value filterProps(const rapidjson::Value& object, const std::vector<std::string>& properties) {
  json::Value out = json::Value::Object();
  for (const auto& property : properties) {
    json::Value branch;
    if (branchFor(object, property, branch)) mergeInto(out.doc(), branch.get(), out.allocator());
  }
  return out;
}

common::Result<Filter> parseFilter(const model::Args& args) {
  auto found = args.find("filter");
  if (found == args.end() || !found->second.IsString()) return Filter{};
  std::string text(trimSpace(found->second.AsString()));
  if (text.empty()) return Filter{};
  if (text.size() > 1 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  size_t equals = text.find('=');
  if (equals == std::string::npos) return common::Error(kInvalidFilterMessage);
  return Filter{std::string(trimSpace(std::string_view(text).substr(0, equals))),
                std::string(trimSpace(std::string_view(text).substr(equals + 1)))};
}

std::string valueToString(const rapidjson::Value& value) {
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  if (value.IsBool()) return value.GetBool() ? "true" : "false";
  if (value.IsNumber()) return numberText(value);
  if (value.IsArray()) {
    std::string out = "[";
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i) out += (i == 0 ? "" : " ") + valueToString(value[i]);
    return out + "]";
  }
  if (value.IsObject()) return json::Encode(value);
  return {};
}

bool matchesFilter(const rapidjson::Value& object, const Filter& filter) {
  if (filter.attribute.empty()) return true;
  const rapidjson::Value* leaf = navigate(object, filter.attribute);
  if (leaf == nullptr) return false;
  while (leaf->IsObject() && leaf->MemberCount() > 0) leaf = &leaf->MemberBegin()->value;
  std::string have(trimSpace(valueToString(*leaf)));
  return common::text::asciiLower(have) == common::text::asciiLower(trimSpace(filter.value));
}

}  // namespace morvarest::shaping
