#include "redfishlib/internal/commands/common/shaping/shaping.hpp"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <map>
#include <set>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"

namespace morvarest::shaping {
namespace {

using common::text::asciiLower;
using common::text::trimSpace;

std::string_view nameOf(const rapidjson::Value& name) {
  return {name.GetString(), name.GetStringLength()};
}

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
    out.push_back(
        path.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

void mergeInto(rapidjson::Value& destination, const rapidjson::Value& source,
               rapidjson::Document::AllocatorType& alloc) {
  for (auto it = source.MemberBegin(); it != source.MemberEnd(); ++it) {
    auto existing = destination.FindMember(it->name);
    if (existing == destination.MemberEnd()) {
      destination.AddMember(rapidjson::Value(it->name, alloc), rapidjson::Value(it->value, alloc),
                            alloc);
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

const rapidjson::Value* caseInsensitiveLookup(const rapidjson::Value& object,
                                              std::string_view name) {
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

json::Value filterProps(const rapidjson::Value& object,
                        const std::vector<std::string>& properties) {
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
  if (text.size() > 1 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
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
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i)
      out += (i == 0 ? "" : " ") + valueToString(value[i]);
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

bool matchesScalarFilter(const rapidjson::Value& object, const Filter& filter) {
  if (filter.attribute.empty()) return true;
  const rapidjson::Value* leaf = navigate(object, filter.attribute);
  if (leaf == nullptr) return false;
  std::string have;
  if (leaf->IsString() || leaf->IsBool() || leaf->IsNumber()) have = valueToString(*leaf);
  return common::text::asciiLower(trimSpace(have)) ==
         common::text::asciiLower(trimSpace(filter.value));
}

std::vector<std::string> stringArgs(const model::Args& args, const std::string& key) {
  auto found = args.find(key);
  if (found == args.end()) return {};
  const rapidjson::Value& value = found->second.get();
  std::vector<std::string> out;
  if (value.IsArray()) {
    bool allTexts = true;
    for (const auto& element : value.GetArray()) allTexts = allTexts && element.IsString();
    for (const auto& element : value.GetArray()) {
      if (!element.IsString()) continue;
      std::string text(element.GetString(), element.GetStringLength());
      if (allTexts || !trimSpace(text).empty()) out.push_back(std::move(text));
    }
    return out;
  }
  if (value.IsString() && !trimSpace(nameOf(value)).empty()) out.emplace_back(nameOf(value));
  return out;
}

bool isReservedKey(std::string_view key) {
  static const std::set<std::string, std::less<>> kReserved = {
      "modified", "attributeregistry", "links", "settingsresult",
      "actions",  "availableactions",  "extref"};
  std::string lowered = asciiLower(key);
  return kReserved.count(lowered) > 0 || lowered.find("@odata") != std::string::npos;
}

namespace {

bool isExtendedReservedKey(std::string_view key) {
  static const std::set<std::string, std::less<>> kExtended = {
      "modified", "attributeregistry", "links",       "settingsresult",
      "actions",  "availableactions",  "type",        "description",
      "status",   "attributes",        "biosversion", "addressorigin"};
  return (!key.empty() && key.front() == '@') || kExtended.count(asciiLower(key)) > 0;
}

bool emptyObject(const rapidjson::Value& value) {
  return value.IsObject() && value.MemberCount() == 0;
}

}  // namespace

void removeReserved(rapidjson::Value& object) {
  if (!object.IsObject()) return;
  for (auto it = object.MemberBegin(); it != object.MemberEnd();) {
    bool drop = isReservedKey(nameOf(it->name));
    if (!drop && it->value.IsObject()) {
      removeReserved(it->value);
      drop = it->value.MemberCount() == 0;
    } else if (!drop && it->value.IsArray()) {
      bool allEmpty = true;
      for (auto& element : it->value.GetArray()) {
        if (element.IsObject()) removeReserved(element);
        allEmpty = allEmpty && (element.IsNull() || emptyObject(element));
      }
      drop = !it->value.Empty() && allEmpty;
    }
    it = drop ? object.EraseMember(it) : it + 1;
  }
}

void removeReadOnlyExtended(rapidjson::Value& object) {
  if (!object.IsObject()) return;
  for (auto it = object.MemberBegin(); it != object.MemberEnd();) {
    if (isExtendedReservedKey(nameOf(it->name))) {
      it = object.EraseMember(it);
      continue;
    }
    if (it->value.IsObject()) removeReadOnlyExtended(it->value);
    if (it->value.IsArray()) {
      for (auto& element : it->value.GetArray()) removeReadOnlyExtended(element);
    }
    ++it;
  }
}

bool flattenBiosAttributes(json::Value& object) {
  rapidjson::Document& doc = object.doc();
  if (!doc.IsObject()) return false;
  auto attributes = doc.FindMember("Attributes");
  if (attributes == doc.MemberEnd() || !attributes->value.IsObject()) return false;
  rapidjson::Value moved(rapidjson::kObjectType);
  moved.Swap(attributes->value);
  doc.EraseMember(attributes);
  for (auto it = moved.MemberBegin(); it != moved.MemberEnd(); ++it) {
    auto existing = doc.FindMember(it->name);
    if (existing != doc.MemberEnd()) {
      existing->value.Swap(it->value);
    } else {
      doc.AddMember(rapidjson::Value(it->name, object.allocator()),
                    rapidjson::Value(it->value, object.allocator()), object.allocator());
    }
  }
  return true;
}

bool networkAdapterSelected(const std::vector<helpers::InstanceRef>& instances) {
  for (const auto& instance : instances) {
    if (helpers::TypeFamily(instance.Type).find("networkadapter") != std::string::npos) return true;
  }
  return false;
}

std::vector<size_t> deduplicateByID(const std::vector<json::Value>& objects) {
  std::vector<size_t> kept;
  std::set<std::string> seen;
  for (size_t i = 0; i < objects.size(); ++i) {
    std::string id =
        helpers::json_access::textOf(helpers::json_access::member(&objects[i].get(), "Id"));
    if (id.empty() || seen.insert(id).second) kept.push_back(i);
  }
  return kept;
}

std::vector<json::Value> mergeLogServiceEntries(std::vector<json::Value> objects,
                                                const model::CommandContext& context) {
  auto services = helpers::ResolveInstances("logservice", context);
  if (!services.ok() || services->empty()) return objects;
  for (const auto& service : *services) {
    helpers::JSONOutcome read = helpers::DoGetJSON(service.Path, context);
    if (!read.Err.ok()) continue;
    const rapidjson::Value* entries = helpers::json_access::member(&read.Body.get(), "Entries");
    std::string link =
        helpers::json_access::textOf(helpers::json_access::member(entries, "@odata.id"));
    if (link.empty()) continue;
    json::Value linkObject = json::Value::Object();
    linkObject.Set("@odata.id", json::Value::String(link));
    objects.push_back(std::move(linkObject));
  }
  std::vector<std::string> order;
  std::map<std::string, json::Value> byKey;
  for (auto& object : objects) {
    std::string key =
        helpers::json_access::textOf(helpers::json_access::member(&object.get(), "@odata.id"));
    if (key.empty()) key = json::Encode(object.get());
    if (byKey.count(key) == 0) order.push_back(key);
    byKey[key] = std::move(object);
  }
  std::vector<json::Value> merged;
  merged.reserve(order.size());
  for (const auto& key : order) merged.push_back(std::move(byKey[key]));
  return merged;
}

std::string formatGeneral(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  if (ec != std::errc()) return {};
  std::string scientific(buffer, end);
  size_t e = scientific.find('e');
  int exponent = 0;
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1),
                  scientific.data() + scientific.size(), exponent);
  if (number != 0 && (exponent < -4 || exponent >= 6)) {
    std::string mantissa = scientific.substr(0, e);
    int magnitude = exponent < 0 ? -exponent : exponent;
    std::string digits = std::to_string(magnitude);
    if (digits.size() < 2) digits.insert(0, "0");
    return mantissa + "e" + (exponent < 0 ? "-" : "+") + digits;
  }
  auto [fixedEnd, fixedEc] =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  if (fixedEc != std::errc()) return {};
  return std::string(buffer, fixedEnd);
}

std::string formatMapNumber(const rapidjson::Value& number) {
  if (number.IsInt64()) return std::to_string(number.GetInt64());
  double value = number.GetDouble();
  if (std::isfinite(value) && value == std::trunc(value) && value >= -9223372036854775808.0 &&
      value < 9223372036854775808.0) {
    return std::to_string(static_cast<int64_t>(value));
  }
  return formatGeneral(value);
}

std::string defaultText(const rapidjson::Value& value) {
  if (value.IsString()) return std::string(nameOf(value));
  if (value.IsBool()) return value.GetBool() ? "true" : "false";
  if (value.IsNumber()) return formatGeneral(value.GetDouble());
  if (value.IsNull()) return "<nil>";
  std::string out = value.IsArray() ? "[" : "map[";
  if (value.IsArray()) {
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i)
      out += (i == 0 ? "" : " ") + defaultText(value[i]);
    return out + "]";
  }
  std::vector<std::pair<std::string, const rapidjson::Value*>> members;
  for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it)
    members.emplace_back(nameOf(it->name), &it->value);
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < members.size(); ++i)
    out += (i == 0 ? "" : " ") + members[i].first + ":" + defaultText(*members[i].second);
  return out + "]";
}

}  // namespace morvarest::shaping
