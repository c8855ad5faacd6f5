#include "app/server/workflows/fwupdate/upload.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/morvaadapter/models/controller_messages.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::fwupdate {

namespace {

constexpr std::string_view kInstallSetsPath = "/redfish/v1/UpdateService/installsets/";
constexpr std::string_view kProvidersPath = "/redfish/v1/providers/";
constexpr std::string_view kKeldSettingsPath = "/redfish/v1/Systems/1/qxkeld/settings/";

std::string stripQuotes(std::string_view name) {
  while (!name.empty() && (name.front() == '\'' || name.front() == '"')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == '\'' || name.back() == '"')) name.remove_suffix(1);
  return std::string(name);
}

// How a controller read names its reply in the warnings and errors it gives.
struct ReplyWords {
  std::string_view logged;      // "Failed to get <logged>", "Failed to parse <logged> response"
  std::string_view failed;      // "failed to get <failed> (status=...)"
  std::string_view unreadable;  // the context of an unreadable reply
  std::string_view logTail;     // what each warning ends with
};

// GETs `path` and reads the reply as a JSON object, warning with the server's id when either fails.
common::Result<common::json::Document> getObject(const JobCtx& job,
                                                 morvaadapter::MORVAAdapter& adapter,
                                                 std::string_view path, bool expand,
                                                 const ReplyWords& words) {
  auto r = adapter.ExecuteRawGetCommand(job.ctx, std::string(path), expand);
  if (r.StatusCode != 0) {
    logger::Warn("[Server: {}] Failed to get {} (status={}): {}{}", job.serverID, words.logged,
                 r.StatusCode, r.Message, words.logTail);
    return common::Error(
        fmt::format("failed to get {} (status={}): {}", words.failed, r.StatusCode, r.Message));
  }
  auto doc = common::json::Document::parseObject(r.Payload.text);
  if (!doc) {
    logger::Warn("[Server: {}] Failed to parse {} response: {}{}", job.serverID, words.logged,
                 doc.error().text(), words.logTail);
    return std::move(doc).error().wrap(std::string(words.unreadable));
  }
  return doc;
}

}  // namespace

bool isInstallSetLimitReached(const morvaadapter::OperationResult* result) {
  return result != nullptr && morvaadapter::models::classifyControllerMessage(*result) ==
                                  morvaadapter::models::ControllerMessageKind::kCreateLimitReached;
}

common::Result<std::vector<std::string>>
fetchInstallSetsByPrefix(const JobCtx& job, morvaadapter::MORVAAdapter& adapter,
                         const std::string& prefix) {
  logger::Info("[Server: {}] Fetching installsets from Morva...", job.serverID);
  auto doc = getObject(job, adapter, kInstallSetsPath, true,
                       {"InstallSets", "installsets", "failed to parse installsets response", ""});
  if (!doc) return std::move(doc).error();
  std::vector<std::string> names;
  auto members = doc->root().member("Members");
  if (!members.isArray() || members.size() == 0) {
    logger::Info("[Server: {}] No installsets found in Morva", job.serverID);
    return names;
  }
  for (size_t i = 0; i < members.size(); ++i) {
    auto member = members.element(i);
    auto name = member.member("Name").string();
    if (!member.isObject() || !name || name->empty()) continue;
    std::string bare = stripQuotes(*name);
    if (bare.rfind(prefix, 0) != 0) continue;
    logger::Info("[Server: {}] Found {} installset: {}", job.serverID, prefix, bare);
    names.push_back(std::move(bare));
  }
  logger::Info("[Server: {}] Found {} {} installsets to delete", job.serverID, names.size(),
               prefix);
  return names;
}

common::Result<int> deleteInstallSetsByPrefix(const JobCtx& job,
                                              morvaadapter::MORVAAdapter& adapter,
                                              const std::string& prefix) {
  auto names = fetchInstallSetsByPrefix(job, adapter, prefix);
  if (!names) return names.error();
  int deleted = 0;
  for (const auto& name : *names) {
    logger::Info("[Server: {}] Deleting installset: {}", job.serverID, name);
    auto r = adapter.ExecuteInstallSetDelete(job.ctx, name);
    if (r.StatusCode != 0) {
      logger::Warn("[Server: {}] Failed to delete installset {} (status={}): {}", job.serverID,
                   name, r.StatusCode, r.Message);
      continue;
    }
    logger::Info("[Server: {}] Successfully deleted installset: {}", job.serverID, name);
    ++deleted;
  }
  return deleted;
}

common::Status performPreCleanup(const JobCtx& job, morvaadapter::MORVAAdapter& adapter) {
  const std::string prefix = "OSTREL";
  logger::Info("[Server: {}] Starting Morva pre-cleanup ({} installsets + all components)...",
               job.serverID, prefix);
  createActivityProgress(job, 10, "");
  std::vector<std::string> problems;
  auto names = fetchInstallSetsByPrefix(job, adapter, prefix);
  if (!names) {
    logger::Warn("[Server: {}] Failed to fetch {} installsets: {} - skipping installset cleanup",
                 job.serverID, prefix, names.error().text());
    problems.push_back("fetch installsets: " + names.error().text());
  } else if (names->empty()) {
    logger::Info("[Server: {}] No {} installsets found to delete", job.serverID, prefix);
  } else {
    logger::Info("[Server: {}] Deleting {} {} installsets...", job.serverID, names->size(), prefix);
    for (const auto& name : *names) {
      logger::Info("[Server: {}] Deleting installset: {}", job.serverID, name);
      auto r = adapter.ExecuteInstallSetDelete(job.ctx, name);
      if (r.StatusCode != 0) {
        logger::Warn("[Server: {}] Failed to delete installset {} (status={}): {}", job.serverID,
                     name, r.StatusCode, r.Message);
        problems.push_back("delete installset " + name + ": " + r.Message);
        continue;
      }
      logger::Info("[Server: {}] Successfully deleted installset: {}", job.serverID, name);
    }
  }
  logger::Info("[Server: {}] Deleting all components from repository...", job.serverID);
  auto r = adapter.ExecuteDeleteAllComponents(job.ctx);
  if (r.StatusCode != 0) {
    logger::Warn("[Server: {}] Failed to delete components (status={}): {}", job.serverID,
                 r.StatusCode, r.Message);
    problems.push_back("delete components: " + r.Message);
  } else {
    logger::Info("[Server: {}] Successfully deleted all components", job.serverID);
  }
  if (!problems.empty()) {
    logger::Warn("[Server: {}] Pre-cleanup completed with {} errors", job.serverID,
                 problems.size());
    return common::Error("pre-cleanup errors: " + join(problems, "; "));
  }
  logger::Info("[Server: {}] Morva pre-cleanup completed successfully", job.serverID);
  return common::okStatus();
}

common::Status cleanupWENDROProviders(const JobCtx& job, morvaadapter::MORVAAdapter& adapter) {
  logger::Info("[Server: {}] Checking for WENDRO (Wendro) providers...", job.serverID);
  auto doc = getObject(job, adapter, kProvidersPath, false,
                       {"providers", "providers", "failed to parse providers response", ""});
  if (!doc) return std::move(doc).error();
  auto members = doc->root().member("Members");
  if (!members.isArray() || members.size() == 0) {
    logger::Info("[Server: {}] No providers registered", job.serverID);
    return common::okStatus();
  }
  for (size_t i = 0; i < members.size(); ++i) {
    auto id = members.element(i).member("@odata.id").string();
    if (!id || id->empty()) continue;
    const std::string path(*id);
    auto deleted = adapter.ExecuteRawDeleteCommand(
        job.ctx, path, {{"X-CHRP-RIS-Provider-ID", "QXSERVERSETTINGS-PROVIDER"}});
    if (deleted.StatusCode != 0) {
      logger::Info("[Server: {}] Provider {} not removed (status={}): {}", job.serverID, path,
                   deleted.StatusCode, deleted.Message);
    } else {
      logger::Info("[Server: {}] Successfully deleted WENDRO provider {}", job.serverID, path);
    }
  }
  return common::okStatus();
}

common::Status configureQXKELDRebootOptions(const JobCtx& job, morvaadapter::MORVAAdapter& adapter,
                                            bool isLocalhost, bool manualRebootRequired) {
  logger::Info("[Server: {}] Checking qxkeld reboot configuration for software installation...",
               job.serverID);
  auto doc = getObject(job, adapter, kKeldSettingsPath, false,
                       {"qxkeld settings", "qxkeld settings", "failed to parse qxkeld settings",
                        " - skipping qxkeld configuration"});
  if (!doc) return std::move(doc).error();
  auto options = doc->root().member("RebootOptions");
  if (!options.isObject()) {
    logger::Warn(
        "[Server: {}] RebootOptions not found in qxkeld settings - skipping qxkeld configuration",
        job.serverID);
    return common::Error("RebootOptions not found in qxkeld settings");
  }
  auto action = options.member("Action").string();
  if (!action) {
    logger::Warn(
        "[Server: {}] Action field not found in RebootOptions - skipping qxkeld configuration",
        job.serverID);
    return common::Error("Action field not found in RebootOptions");
  }
  const std::string current(*action);
  logger::Info("[Server: {}] Current qxkeld RebootOptions.Action: {}", job.serverID, current);
  const bool appControlled = isLocalhost || manualRebootRequired;
  const std::string wanted = appControlled ? "Never" : "IfNeeded";
  if (current == wanted) {
    if (appControlled) {
      logger::Info("[Server: {}] qxkeld RebootOptions.Action is already 'Never', no patch needed "
                   "(application-controlled reboot)",
                   job.serverID);
    } else {
      logger::Info(
          "[Server: {}] qxkeld RebootOptions.Action is already '{}', no patch needed (automatic reboot "
          "expected)",
          job.serverID, current);
    }
    return common::okStatus();
  }
  if (appControlled) {
    logger::Info(
        "[Server: {}] Patching qxkeld RebootOptions.Action from '{}' to 'Never' (application-controlled "
        "reboot)",
        job.serverID, current);
  } else {
    logger::Info(
        "[Server: {}] Patching qxkeld RebootOptions.Action from '{}' to 'IfNeeded' (automatic reboot "
        "expected)...",
        job.serverID, current);
  }
  const std::string message =
      appControlled
          ? "Manual reboot required to install or activate updated firmware or software"
          : "Rebooting at user request in order to activate deployed firmware or software";
  auto body = common::json::Document::object();
  rapidjson::Value reboot(rapidjson::kObjectType);
  body.set(reboot, "Action", body.make(wanted));
  body.set(reboot, "DelaySeconds", body.make(60));
  body.set(reboot, "RebootMessage", body.make(message));
  body.set(body.value(), "RebootOptions", std::move(reboot));
  auto patched = adapter.ExecuteRawPatchCommand(job.ctx, common::json::encode(body.root()),
                                                std::string(kKeldSettingsPath));
  if (patched.StatusCode != 0) {
    logger::Warn("[Server: {}] Failed to patch qxkeld settings (status={}): {} - continuing anyway",
                 job.serverID, patched.StatusCode, patched.Message);
    return common::Error(fmt::format("failed to patch qxkeld settings (status={}): {}",
                                     patched.StatusCode, patched.Message));
  }
  if (appControlled) {
    logger::Info(
        "[Server: {}] Successfully configured qxkeld RebootOptions.Action to 'Never' (application-controlled "
        "reboot)",
        job.serverID);
  } else {
    logger::Info(
        "[Server: {}] Successfully configured qxkeld RebootOptions.Action to 'IfNeeded' (automatic reboot "
        "expected)",
        job.serverID);
  }
  return common::okStatus();
}

}  // namespace fm::fwupdate
