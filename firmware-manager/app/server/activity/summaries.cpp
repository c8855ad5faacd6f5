// Failure summaries and job-operation lists: the JSON an activity stores in its arguments, and
// how it reads in a given language.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "app/server/activity/activity.hpp"
#include "app/server/deps/workflow_deps.hpp"
#include "common/json.hpp"

namespace fm::activity {

namespace {

namespace json = common::json;

const std::map<std::string, std::string, std::less<>>& jobOperations() {
  static const std::map<std::string, std::string, std::less<>> operations = {
      {"FirmwareUpdate.New", "JOB_OPERATION_FIRMWARE_UPDATE"},
      {"ServerCompliance.New", "JOB_OPERATION_COMPLIANCE"},
      {"FirmwareAnalyze.New", "JOB_OPERATION_ANALYZE"},
      {"FirmwareAnalyze.Batch", "JOB_OPERATION_ANALYZE"},
      {"ServerRestart.New", "JOB_OPERATION_RESTART"},
      {"ServerColdBoot.New", "JOB_OPERATION_COLD_BOOT"},
      {"ServerPowerOff.New", "JOB_OPERATION_POWER_OFF"},
      {"ServerDiscovery.New", "JOB_OPERATION_DISCOVERY"},
      {"ComponentPackageDelete.New", "JOB_OPERATION_COMPONENT_DELETE"},
      {"LocalhostOnboard.New", "JOB_OPERATION_LOCALHOST_ONBOARD"},
  };
  return operations;
}

const std::map<std::string, std::string, std::less<>>& loginMessages() {
  static const std::map<std::string, std::string, std::less<>> messages = {
      {"No clients active", "LOGIN_NO_CLIENTS_ACTIVE"},
      {"Session expired", "LOGIN_SESSION_EXPIRED"},
      {"Retries have been exhausted", "LOGIN_RETRIES_EXHAUSTED"},
      {"Invalid credentials", "LOGIN_INVALID_CREDENTIALS"},
      {"Server is down or unreachable", "LOGIN_SERVER_UNREACHABLE"},
      {"Unexpected response", "LOGIN_UNEXPECTED_RESPONSE"},
      {"Failed to create Blobstore handle", "LOGIN_BLOBSTORE_HANDLE_FAILED"},
      {"No current session established", "LOGIN_NO_CURRENT_SESSION"},
      {"Unauthorized access", "LOGIN_UNAUTHORIZED_ACCESS"},
      {"Morva credentials required for app account reactivation",
       "LOGIN_APP_ACCOUNT_REACTIVATION_REQUIRED"},
      {"General failure", "LOGIN_GENERAL_FAILURE"},
  };
  return messages;
}

struct FailureGroup {
  std::string reason;
  std::vector<std::string> ids;
};
OSTREL_JSON_FIELDS(FailureGroup, field("reason", &FailureGroup::reason),
                   field("ids", &FailureGroup::ids))

}  // namespace

std::string buildFailureDetails(WorkflowDeps* services, const std::vector<FailureEntry>& entries,
                                bool onboarding) {
  std::map<std::string, bool> localhostIDs;
  if (onboarding && services != nullptr && services->Servers != nullptr) {
    for (const auto& entry : entries) {
      if (entry.Reason != "Server already exists" || entry.ResourceID.empty()) continue;
      if (localhostIDs.contains(entry.ResourceID)) continue;
      auto server = services->Servers->GetByID({}, entry.ResourceID);
      localhostIDs[entry.ResourceID] = server && server->MorvaIP.value_or("") == "localhost";
    }
  }
  const localization::Service* catalogues = services != nullptr ? services->Localization : nullptr;
  std::vector<FailureGroup> groups;
  for (const auto& entry : entries) {
    std::string reason = entry.Reason;
    std::string identifier = entry.Identifier;
    const bool known = localization::ResolveError(catalogues, "en", reason) != reason;
    if (onboarding && !known) {
      static constexpr std::string_view kLogin = "Login failed. ";
      if (const size_t at = reason.find(kLogin); at != std::string::npos) {
        const std::string rest = reason.substr(at + kLogin.size());
        if (!rest.empty()) {
          auto mapped = loginMessages().find(rest);
          reason = mapped != loginMessages().end() ? mapped->second : rest;
        }
      } else {
        reason = reason == "Server already exists" ? "SERVER_ALREADY_EXISTS"
                                                   : "SERVER_ADD_CONNECT_FAILED";
      }
    }
    if (onboarding && entry.Reason == "Server already exists" && localhostIDs[entry.ResourceID]) {
      identifier = "localhost";
    }
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const FailureGroup& g) { return g.reason == reason; });
    if (group == groups.end()) {
      groups.push_back({reason, {}});
      group = groups.end() - 1;
    }
    group->ids.push_back(identifier);
  }
  return json::encode(groups, {.indent = {}, .escapeHtml = false});
}

std::string renderFailureDetails(const localization::Service* catalogues,
                                 const localization::Language& language, const std::string& text) {
  std::vector<FailureGroup> groups;
  if (auto status = json::decodeInto(text, groups); !status) return text;
  std::vector<std::string> lines;
  lines.reserve(groups.size());
  for (const auto& group : groups) {
    lines.push_back(
        localization::ResolveError(catalogues, language, group.reason, {{"product", "Ostrel"}}) +
        " : " + fmt::format("{}", fmt::join(group.ids, ", ")));
  }
  return fmt::format("{}", fmt::join(lines, "\n\n"));
}

common::Result<std::string> encodeJobOperations(const std::vector<std::string>& names) {
  std::vector<std::string> keys;
  for (const auto& name : names) {
    auto found = jobOperations().find(name);
    keys.push_back(found != jobOperations().end() ? found->second : name);
  }
  return json::encode(keys, {.indent = {}, .escapeHtml = false});
}

std::string renderJobOperations(const localization::Service* catalogues,
                                const localization::Language& language, const std::string& text) {
  std::vector<std::string> keys;
  if (auto status = json::decodeInto(text, keys); !status) return text;
  for (auto& key : keys) key = localization::ResolveError(catalogues, language, key);
  return fmt::format("{}", fmt::join(keys, ", "));
}

std::string describeJobOperations(const localization::Service* catalogues,
                                  const localization::Language& language,
                                  const std::vector<std::string>& names) {
  std::vector<std::string> texts;
  for (const auto& name : names) {
    auto found = jobOperations().find(name);
    texts.push_back(localization::ResolveError(
        catalogues, language, found != jobOperations().end() ? found->second : name));
  }
  return fmt::format("{}", fmt::join(texts, ", "));
}

}  // namespace fm::activity
