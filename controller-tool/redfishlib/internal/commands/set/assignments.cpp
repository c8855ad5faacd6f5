#include "redfishlib/internal/commands/set/assignments.hpp"

#include <charconv>
#include <set>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/probe.hpp"

namespace morvarest::commands::setcmd {
namespace {

using common::text::asciiLower;
using common::text::trimSpace;

const std::set<std::string>& readOnlySetProperties() {
  static const std::set<std::string> kNames = {
      "@odata.context",    "@odata.etag",      "@odata.id",   "@odata.type", "actions",
      "attributeregistry", "availableactions", "biosversion", "description", "links",
      "modified",          "settingsresult",   "status"};
  return kNames;
}

const std::set<std::string>& systemUniqueSetProperties() {
  static const std::set<std::string> kNames = {"productid", "serialnumber", "sku", "uuid"};
  return kNames;
}

std::vector<std::string> splitAll(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    parts.emplace_back(
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string keyOf(const rapidjson::Value& name) {
  return std::string(name.GetString(), name.GetStringLength());
}

// The chain of keys of a one-property body, innermost last.
std::vector<std::string> leafChain(const rapidjson::Value& body) {
  std::vector<std::string> chain;
  const rapidjson::Value* at = &body;
  while (at->IsObject() && at->MemberCount() > 0) {
    auto first = at->MemberBegin();
    chain.push_back(asciiLower(keyOf(first->name)));
    at = &first->value;
  }
  return chain;
}

bool sameValue(const rapidjson::Value& a, const rapidjson::Value& b) {
  if (a.IsNumber() && b.IsNumber()) return a.GetDouble() == b.GetDouble();
  return json::Encode(a) == json::Encode(b);
}

}  // namespace

std::string stripWrappingQuotes(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

json::Value coerceScalar(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return json::Value::String(text);
  }
  std::int64_t number = 0;
  if (!digits.empty()) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec == std::errc() && end == digits.data() + digits.size()) return json::Value::Int(number);
  }
  return json::Value::String(text);
}

json::Value coerceValue(std::string_view raw) {
  std::string_view text = trimSpace(raw);
  if (text == "''") return json::Value::String("");
  while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  std::string lowered = asciiLower(text);
  if (lowered == "true" || lowered == "false") return json::Value::Bool(lowered == "true");
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    json::Value list = json::Value::Array();
    std::string_view inside = text.substr(1, text.size() - 2);
    if (trimSpace(inside).empty()) return list;
    for (const auto& element : splitAll(inside, ',')) {
      json::Value item = coerceScalar(trimSpace(element));
      list.doc().PushBack(rapidjson::Value(item.get(), list.allocator()), list.allocator());
    }
    return list;
  }
  return coerceScalar(text);
}

std::optional<Assignment> parseAssignment(std::string_view raw) {
  std::string text = stripWrappingQuotes(trimSpace(raw));
  size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return std::nullopt;
  std::string key(trimSpace(std::string_view(text).substr(0, equals)));
  if (key.empty()) return std::nullopt;
  return Assignment{splitAll(key, '/'), coerceValue(std::string_view(text).substr(equals + 1))};
}

std::vector<std::string> applyBiosPrefix(std::vector<std::string> path, bool bios) {
  if (bios && !path.empty() && asciiLower(path.front()) != "attributes")
    path.insert(path.begin(), "Attributes");
  return path;
}

json::Value buildNested(const std::vector<std::string>& path, const json::Value& value) {
  json::Value out = json::Value::Object();
  if (path.empty()) return out;
  json::Value inner = value;
  for (size_t i = path.size() - 1; i > 0; --i) {
    json::Value wrapper = json::Value::Object();
    wrapper.Set(path[i], inner);
    inner = std::move(wrapper);
  }
  out.Set(path.front(), inner);
  return out;
}

namespace {
void mergeInto(rapidjson::Value& destination, const rapidjson::Value& source,
               rapidjson::Document::AllocatorType& alloc) {
  for (auto it = source.MemberBegin(); it != source.MemberEnd(); ++it) {
    auto existing = destination.FindMember(it->name);
    if (existing != destination.MemberEnd()) {
      if (existing->value.IsObject() && it->value.IsObject()) {
        mergeInto(existing->value, it->value, alloc);
      } else {
        existing->value.CopyFrom(it->value, alloc);
      }
      continue;
    }
    destination.AddMember(rapidjson::Value(it->name, alloc), rapidjson::Value(it->value, alloc),
                          alloc);
  }
}
}  // namespace

void mergePayload(json::Value& destination, const rapidjson::Value& source) {
  if (!destination.IsObject()) destination = json::Value::Object();
  mergeInto(destination.doc(), source, destination.allocator());
}

common::Result<Payload> buildPayload(const std::vector<std::string>& raws, bool bios) {
  Payload out{json::Value::Object(), {}};
  for (const auto& raw : raws) {
    auto parsed = parseAssignment(raw);
    if (!parsed) return common::Error("Invalid set parameter format. [Key]=[Value]");
    auto path = applyBiosPrefix(parsed->path, bios);
    mergePayload(out.payload, buildNested(path, parsed->value).get());
    std::string joined;
    for (size_t i = 0; i < path.size(); ++i) joined += (i == 0 ? "" : "/") + path[i];
    out.entries.emplace_back(joined, std::move(parsed->value));
  }
  return out;
}

json::Value oneProperty(const std::string& key, const json::Value& value) {
  json::Value body = json::Value::Object();
  mergePayload(body, buildNested(splitAll(key, '/'), value).get());
  return body;
}

std::string lastLeafName(const rapidjson::Value& body) {
  auto chain = leafChain(body);
  return chain.empty() ? std::string() : chain.back();
}

std::string firstLeafPath(const rapidjson::Value& body) {
  std::string out;
  for (const auto& key : leafChain(body)) out += (out.empty() ? "" : "/") + key;
  return out;
}

bool shouldSkipProtectedSetProperty(const rapidjson::Value& body, bool uniqueOverride) {
  std::string leaf = lastLeafName(body);
  if (leaf.empty()) return false;
  if (readOnlySetProperties().count(leaf) != 0) return true;
  return systemUniqueSetProperties().count(leaf) != 0 && !uniqueOverride;
}

std::string nothingChangedMessage(const rapidjson::Value& body) {
  return "ERROR   : Nothing changed for attribute '" + firstLeafPath(body) +
         "'.\nPlease check if the attribute is Oem/Qvx Attribute or Read-only or System Unique property or the value "
         "trying to set is same or invalid";
}

const rapidjson::Value* lookupKeyInsensitive(const rapidjson::Value& object, std::string_view key) {
  if (!object.IsObject()) return nullptr;
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    if (std::string_view(it->name.GetString(), it->name.GetStringLength()) == key)
      return &it->value;
  }
  std::string lowered = asciiLower(key);
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    if (asciiLower(std::string_view(it->name.GetString(), it->name.GetStringLength())) == lowered)
      return &it->value;
  }
  return nullptr;
}

bool instanceHasProperty(const rapidjson::Value& body, const rapidjson::Value& instance) {
  if (!body.IsObject()) return true;
  for (auto it = body.MemberBegin(); it != body.MemberEnd(); ++it) {
    const rapidjson::Value* found = lookupKeyInsensitive(instance, keyOf(it->name));
    if (found == nullptr) return false;
    if (it->value.IsObject() && (!found->IsObject() || !instanceHasProperty(it->value, *found)))
      return false;
  }
  return true;
}

bool payloadMatchesCurrent(const rapidjson::Value& body, const rapidjson::Value& instance) {
  if (!body.IsObject() || !instance.IsObject()) return false;
  for (auto it = body.MemberBegin(); it != body.MemberEnd(); ++it) {
    auto found = instance.FindMember(it->name);
    if (found == instance.MemberEnd()) return false;
    if (it->value.IsObject() && found->value.IsObject()) {
      if (!payloadMatchesCurrent(it->value, found->value)) return false;
    } else if (!sameValue(it->value, found->value)) {
      return false;
    }
  }
  return true;
}

common::Status guardAdminPassword(const std::vector<std::string>& raws) {
  bool changes = false;
  bool old = false;
  for (const auto& raw : raws) {
    std::string text = asciiLower(trimSpace(raw));
    changes = changes || startsWith(text, "adminpassword=");
    old = old || startsWith(text, "oldadminpassword=");
  }
  if (changes && !old) {
    return common::Error(
        "'OldAdminPassword' must also be set with the current password when changing 'AdminPassword' for security "
        "reasons.");
  }
  return common::okStatus();
}

bool hasSecurityModeAssignment(const std::vector<std::string>& raws) {
  for (const auto& raw : raws) {
    std::string text = asciiLower(raw);
    for (const char* word : {"highsecurity", "production", "securestandard"}) {
      if (text.find(word) != std::string::npos) return true;
    }
  }
  return false;
}

common::Status guardSecurityModeVersion(const std::vector<std::string>& raws,
                                        const std::shared_ptr<const model::MorvaInfo>& info) {
  const bool gen7 = model::GenAtLeast(info, 7);
  for (const auto& raw : raws) {
    std::string text = asciiLower(raw);
    if (gen7 && (text.find("highsecurity") != std::string::npos ||
                 text.find("production") != std::string::npos)) {
      return common::Error(
          "HighSecurity and Production modes are not supported on Morva 7, Please use SecureStandard instead");
    }
    if (!gen7 && text.find("securestandard") != std::string::npos) {
      return common::Error(
          "SecureStandard mode is not supported on Morva 6 and below, Please use HighSecurity instead");
    }
  }
  return common::okStatus();
}

std::string specialPatchRoute(const std::string& selectedType,
                              const std::vector<std::string>& raws) {
  std::string word(trimSpace(selectedType));
  while (!word.empty() && word.back() == '.') word.pop_back();
  word = asciiLower(word);
  for (const auto& raw : raws) {
    std::string text = asciiLower(raw);
    if (startsWith(text, "powercontrol")) return "/redfish/v1/Chassis/1/Power";
    if (startsWith(text, "oem/qvx/thermalconfiguration") ||
        startsWith(text, "oem/qvx/fanpercentminimum")) {
      return "/redfish/v1/Chassis/1/Thermal/";
    }
  }
  for (const auto& raw : raws) {
    if (!startsWith(asciiLower(raw), "oem")) continue;
    if (word == "thermal") return "/redfish/v1/Chassis/1/Thermal/";
    if (word == "managernetworkprotocol") return "/redfish/v1/Managers/1/NetworkProtocol/";
  }
  return {};
}

}  // namespace morvarest::commands::setcmd
