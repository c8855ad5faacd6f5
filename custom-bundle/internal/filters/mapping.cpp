#include "internal/filters/mapping.hpp"

#include <algorithm>
#include <set>

#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace pendrall::filters {

namespace {

void appendOnce(std::vector<std::string>& out, std::set<std::string>& seen, std::string value) {
  if (seen.insert(value).second) out.push_back(std::move(value));
}

common::Result<std::vector<std::pair<std::string, std::string>>>
readRows(const common::json::View& root, std::string_view key) {
  std::vector<std::pair<std::string, std::string>> rows;
  common::json::View table = root.member(key);
  if (!table.exists() || table.isNull()) return rows;
  if (!table.isObject()) return common::Error(std::string(key) + " is not an object");
  for (std::string_view full : table.keys()) {
    std::optional<std::string_view> shortName = table.member(full).string();
    if (!shortName)
      return common::Error(std::string(key) + " value of " + std::string(full) +
                           " is not a string");
    rows.emplace_back(std::string(full), std::string(*shortName));
  }
  return rows;
}

}  // namespace

std::string normalise(std::string_view text) {
  std::string out;
  for (char c : common::text::trimSpace(text)) {
    if (c != ' ') out += c;
  }
  return common::text::asciiLower(out);
}

common::Result<Mapping> parseMapping(std::string_view text) {
  auto failed = [](common::Error cause) {
    return common::Error::wrap("parse mapping.json", std::move(cause));
  };
  common::Result<common::json::Document> document = common::json::Document::parseObject(text);
  if (!document.ok()) return failed(document.error());
  Mapping mapping;
  auto os = readRows(document->root(), "os-mapping");
  if (!os.ok()) return failed(os.error());
  auto server = readRows(document->root(), "server-mapping");
  if (!server.ok()) return failed(server.error());
  mapping.OS = std::move(*os);
  mapping.Server = std::move(*server);
  return mapping;
}

common::Result<Mapping> LoadMapping() { return parseMapping(kMappingJSON); }

std::vector<std::string> Mapping::OSShortNames(const std::vector<std::string>& names) const {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    const std::string lower = common::text::asciiLower(name);
    const bool r2 = contains(lower, "r2");
    for (const auto& [full, shortName] : OS) {
      const std::string fullLower = common::text::asciiLower(full);
      // Windows Server 2012 R2 must not pass for plain 2012.
      if (r2 && !contains(fullLower, "r2")) continue;
      if (!contains(lower, fullLower)) continue;
      appendOnce(out, seen, shortName);
      break;
    }
  }
  return out;
}

std::vector<std::string> Mapping::ServerShortNames(const std::vector<std::string>& names) const {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    const std::string lower = common::text::asciiLower(name);
    for (const auto& [full, shortName] : Server) {
      if (contains(lower, common::text::asciiLower(full))) appendOnce(out, seen, shortName);
    }
  }
  return out;
}

std::vector<std::string> Mapping::OSFullNames(const std::vector<std::string>& names) const {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    const std::string wanted = normalise(name);
    for (const auto& [full, shortName] : OS) {
      if (normalise(shortName) == wanted) {
        out.push_back(common::text::asciiLower(full));
        break;
      }
    }
  }
  return out;
}

std::vector<std::string> Mapping::ServerFullNames(const std::vector<std::string>& names) const {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    const std::string wanted = normalise(name);
    for (const auto& [full, shortName] : Server) {
      if (normalise(shortName) == wanted) appendOnce(out, seen, normalise(full));
    }
  }
  return out;
}

}  // namespace pendrall::filters
