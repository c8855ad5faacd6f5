// KEY=VALUE assignments of set: parsing and typing, the PATCH payload and per-property bodies,
// protected leaves, the already-set test, the guards on raw texts and the fixed PATCH routes.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "common/error.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::setcmd {

struct Assignment {
  std::vector<std::string> path;
  json::Value value;
};

std::string stripWrappingQuotes(std::string_view text);
// None when the text is no KEY=VALUE.
std::optional<Assignment> parseAssignment(std::string_view raw);
json::Value coerceValue(std::string_view text);
json::Value coerceScalar(std::string_view text);
std::vector<std::string> applyBiosPrefix(std::vector<std::string> path, bool bios);

json::Value buildNested(const std::vector<std::string>& path, const json::Value& value);
void mergePayload(json::Value& destination, const rapidjson::Value& source);

struct Payload {
  json::Value payload;                                       // every assignment merged
  std::vector<std::pair<std::string, json::Value>> entries;  // joined path -> value, in order
};
common::Result<Payload> buildPayload(const std::vector<std::string>& raws, bool bios);

// The body PATCHed to one instance for one entry.
json::Value oneProperty(const std::string& key, const json::Value& value);
std::string lastLeafName(const rapidjson::Value& body);
std::string firstLeafPath(const rapidjson::Value& body);
bool shouldSkipProtectedSetProperty(const rapidjson::Value& body, bool uniqueOverride);
std::string nothingChangedMessage(const rapidjson::Value& body);

// The exact key, else the first key equal ignoring case; null when none.
const rapidjson::Value* lookupKeyInsensitive(const rapidjson::Value& object, std::string_view key);
bool instanceHasProperty(const rapidjson::Value& body, const rapidjson::Value& instance);
bool payloadMatchesCurrent(const rapidjson::Value& body, const rapidjson::Value& instance);

common::Status guardAdminPassword(const std::vector<std::string>& raws);
bool hasSecurityModeAssignment(const std::vector<std::string>& raws);
common::Status guardSecurityModeVersion(const std::vector<std::string>& raws,
                                        const std::shared_ptr<const model::MorvaInfo>& info);
// A fixed PATCH path for the assignments, or "".
std::string specialPatchRoute(const std::string& selectedType,
                              const std::vector<std::string>& raws);

}  // namespace morvarest::commands::setcmd
