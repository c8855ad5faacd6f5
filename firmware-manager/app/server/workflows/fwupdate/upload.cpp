#include "app/server/workflows/fwupdate/upload.hpp"

#include <filesystem>

#include "app/server/workflows/poweroff.hpp"
#include "app/server/workflows/fwupdate/installset_file.hpp"
#include "app/server/logger/logger.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::fwupdate {

namespace fs = std::filesystem;
using morvaadapter::OperationResult;

namespace {

std::string baseName(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string elapsedText(std::chrono::steady_clock::duration elapsed) {
  return common::text::formatDuration(std::chrono::round<std::chrono::seconds>(elapsed));
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

struct UploadOutcome {
  bool alreadyPresent = false;
};

common::Result<UploadOutcome> executeUpload(const JobCtx& job, morvaadapter::MORVAAdapter& adapter,
                                            const std::string& path, const std::string& signature,
                                            std::string& refusal) {
  const bool withSig = !signature.empty();
  OperationResult r = withSig ? adapter.ExecuteUploadCompWithCompsig(job.ctx, path, signature)
                              : adapter.ExecuteUploadComp(job.ctx, path);
  if (r.StatusCode != 0) {
    if (r.Permanent) refusal = r.Message.empty() ? "refused" : r.Message;
    if (withSig) {
      logger::Error("Uploadcomp with compsig failed for {} (status={}): {} {}", path, r.StatusCode,
                    r.Message, r.Text);
      return common::Error(
          fmt::format("uploadcomp with compsig failed (status={}): {}", r.StatusCode, r.Message));
    }
    logger::Error("Uploadcomp failed for {} (status={}): {} {}", path, r.StatusCode, r.Message,
                  r.Text);
    return common::Error(fmt::format("uploadcomp failed (status={}): {}", r.StatusCode, r.Message));
  }
  return UploadOutcome{r.Text.find("A component with the same name") != std::string::npos};
}

// One component, up to ten attempts 30 s apart; a component the tool refuses for good is not
// tried again, since every attempt would be refused the same way.
common::Status uploadOne(const JobCtx& job, const UploadRequest& request,
                         const ComponentInfo& component) {
  auto& adapter = *request.adapter;
  auto path = joinInside(request.componentDir, component.Filename);
  if (!path || !fileExists(*path)) {
    logger::Error("[Server: {}] Required component file not found: {}", job.serverID,
                  path ? *path : component.Filename);
    return componentUploadError(component.Filename,
                                common::Error("required component file not found"));
  }
  logger::Info("[Server: {}] Uploading component: {}", job.serverID, component.Filename);
  const auto started = job.ctx.clock().now();
  std::optional<common::Error> failure;
  std::string refusal;
  bool alreadyPresent = false;
  for (int attempt = 1; attempt <= kUploadAttempts; ++attempt) {
    std::string signature;
    if (!endsWith(component.Filename, ".fwpkg") && !component.CompsigList.empty()) {
      auto sig = joinInside(request.componentDir, selectCompsigFile(component.CompsigList));
      if (!sig || !fileExists(*sig)) {
        const std::string shown = sig ? *sig : selectCompsigFile(component.CompsigList);
        logger::Error("[Server: {}] Compsig file not found: {}", job.serverID, shown);
        failure = common::Error("compsig file not found: " + shown);
        break;
      }
      signature = *sig;
      logger::Info("[Server: {}] Uploading {} with compsig file: {} (total compsig files: {})",
                   job.serverID, component.Filename, signature, component.CompsigList.size());
    }
    auto outcome = executeUpload(job, adapter, *path, signature, refusal);
    if (outcome) {
      failure.reset();
      alreadyPresent = outcome->alreadyPresent;
      if (alreadyPresent) {
        logger::Info(
            "[Server: {}] Component already exists in Morva repository, skipping upload: {}",
            job.serverID, component.Filename);
      }
      break;
    }
    failure = outcome.error();
    logger::Warn("[Server: {}] Failed to upload {} (attempt {}/{}, elapsed={}): {}", job.serverID,
                 component.Filename, attempt, kUploadAttempts,
                 elapsedText(job.ctx.clock().now() - started), failure->text());
    // A job that has ended (shutdown, deadline) tries no more: its tool runs fail at once, and the
    // pauses would outlast the shutdown's wait for jobs, leaving the job running and the
    // controller session open.
    if (auto ended = job.ctx.err(); !ended) {
      logger::Warn("[Server: {}] Upload of {} stopped: {}", job.serverID, component.Filename,
                   ended.error().text());
      return ended.error();
    }
    if (!refusal.empty()) break;
    if (attempt < kUploadAttempts) {
      logger::Info("[Server: {}] Retrying upload of {} after {}...", job.serverID,
                   component.Filename, common::text::formatDuration(kUploadRetryPause));
      pauseUncancellable(job, kUploadRetryPause);
    }
  }
  const std::string elapsed = elapsedText(job.ctx.clock().now() - started);
  if (failure && !refusal.empty()) {
    logger::Error("[Server: {}] Required component {} refused, not retried (elapsed={}): {}",
                  job.serverID, component.Filename, elapsed, failure->text());
    logger::Error("[Server: {}] Aborting firmware update due to component upload failure",
                  job.serverID);
    return componentUploadError(component.Filename,
                                common::Error::wrap("refused, not retried", *failure), refusal);
  }
  if (failure) {
    logger::Error(
        "[Server: {}] Failed to upload required component {} after {} attempts (elapsed={}): {}",
        job.serverID, component.Filename, kUploadAttempts, elapsed, failure->text());
    logger::Error("[Server: {}] Aborting firmware update due to component upload failure",
                  job.serverID);
    return componentUploadError(
        component.Filename,
        common::Error::wrap(fmt::format("failed to upload after {} attempts", kUploadAttempts),
                            *failure));
  }
  if (alreadyPresent) {
    logger::Info("[Server: {}] Skipped upload (already exists in Morva): {} (elapsed={})",
                 job.serverID, component.Filename, elapsed);
  } else {
    logger::Info("[Server: {}] Successfully uploaded: {} (elapsed={})", job.serverID,
                 component.Filename, elapsed);
  }
  return common::okStatus();
}

common::Error installSetAddFailure(const OperationResult& r) {
  return errInstallSetUploadFailed.withMessage(fmt::format(
      "{} (status={}): {}", errInstallSetUploadFailed.message(), r.StatusCode, r.Message));
}

}  // namespace

std::map<std::string, ComponentInfo> selectComponents(const std::vector<SequenceDetail>& details) {
  std::map<std::string, ComponentInfo> components;
  for (const auto& detail : details) {
    if (!detail.IsSelected || detail.Filename.empty()) continue;
    ComponentInfo info;
    info.Filename = detail.Filename;
    for (const auto& entry : detail.CompsigList) {
      if (!entry.empty()) info.CompsigList.push_back(baseName(entry));
    }
    info.ExecutionParameters = std::string(common::text::trimSpace(detail.ExecutionParameters));
    info.Configuration = std::string(common::text::trimSpace(detail.Configuration));
    components[detail.Filename] = std::move(info);
  }
  return components;
}

std::string selectCompsigFile(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (common::text::asciiLower(name).find("part1") != std::string::npos) return name;
  }
  return names.empty() ? std::string() : names.front();
}

common::Status
validateComponentsBeforeUpload(const std::string& componentDir,
                               const std::map<std::string, ComponentInfo>& components,
                               const ComponentValidator& validate) {
  for (const auto& [name, component] : components) {
    // Names come from the solver's answer: nothing outside the component folder is ever read.
    auto path = joinInside(componentDir, name);
    if (!path) return componentUploadError(name, path.error());
    for (const auto& sig : component.CompsigList) {
      if (auto inside = joinInside(componentDir, sig); !inside)
        return componentUploadError(name, inside.error());
    }
    if (!validate)
      return componentUploadError(name, common::Error("no signature checker configured"));
    const std::string id = fs::path(name).stem().string();
    if (auto valid = validate(*path, componentDir, id); !valid)
      return componentUploadError(name, valid.error());
    logger::Info("pre-upload signature validated: {}", name);
  }
  return common::okStatus();
}

void patchComponentExecutionParameters(const JobCtx& job,
                                       const std::map<std::string, ComponentInfo>& components,
                                       morvaadapter::MORVAAdapter& adapter, int milestone) {
  logger::Info(
      "[Server: {}] Checking for components with ExecutionParameters or Configuration to patch...",
      job.serverID);
  std::map<std::string, const ComponentInfo*> wanted;
  for (const auto& [name, component] : components) {
    if (component.ExecutionParameters.empty() && component.Configuration.empty()) continue;
    logger::Info(
        "[Server: {}] Component {} needs parameter patch: ExecutionParameters={}, Configuration={}",
        job.serverID, name, common::text::quote(component.ExecutionParameters),
        common::text::quote(component.Configuration));
    wanted[name] = &component;
  }
  if (wanted.empty()) {
    logger::Info("[Server: {}] No components require ExecutionParameters or Configuration patching",
                 job.serverID);
    return;
  }
  logger::Info("[Server: {}] Fetching ComponentRepository to match component IDs...", job.serverID);
  auto repo =
      adapter.ExecuteRawGetCommand(job.ctx, "/redfish/v1/UpdateService/ComponentRepository/", true);
  if (repo.StatusCode != 0) {
    logger::Warn(
        "[Server: {}] Failed to get ComponentRepository (status={}): {} - skipping parameter patching",
        job.serverID, repo.StatusCode, repo.Message);
    return;
  }
  auto doc = common::json::Document::parseObject(repo.Payload.text);
  if (!doc) {
    logger::Warn(
        "[Server: {}] Failed to parse ComponentRepository response: {} - skipping parameter patching",
        job.serverID, doc.error().text());
    return;
  }
  auto members = doc->root().member("Members");
  if (!members.isArray() || members.size() == 0) {
    logger::Warn(
        "[Server: {}] No members found in ComponentRepository - skipping parameter patching",
        job.serverID);
    return;
  }
  int patched = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    auto member = members.element(i);
    if (!member.isObject()) continue;
    const std::string filename(member.member("Filename").string().value_or(""));
    if (filename.empty()) continue;
    auto found = wanted.find(filename);
    if (found == wanted.end()) continue;
    const std::string uri(member.member("@odata.id").string().value_or(""));
    if (uri.empty()) {
      logger::Warn("[Server: {}] Component {} missing @odata.id - skipping patch", job.serverID,
                   filename);
      continue;
    }
    auto body = common::json::Document::object();
    if (!found->second->ExecutionParameters.empty()) {
      body.set(body.value(), "ExecutionParameters", body.make(found->second->ExecutionParameters));
    }
    if (!found->second->Configuration.empty()) {
      body.set(body.value(), "Configuration", body.make(found->second->Configuration));
    }
    const std::string text = common::json::encode(body.root());
    logger::Info(
        "[Server: {}] Patching component {} at {} with ExecutionParameters={}, Configuration={}",
        job.serverID, filename, uri, common::text::quote(found->second->ExecutionParameters),
        common::text::quote(found->second->Configuration));
    auto result = adapter.ExecuteRawPatchCommand(job.ctx, text, uri);
    if (workflows::isSessionExpired(result)) {
      if (auto again = reconnectAfterSessionExpiry(job, adapter, "parameter patching"); !again) {
        logger::Warn(
            "[Server: {}] Failed to reconnect during PATCH for {}: {} - skipping remaining patches",
            job.serverID, filename, again.error().text());
        break;
      }
      logger::Info("[Server: {}] Retrying PATCH for {}", job.serverID, filename);
      result = adapter.ExecuteRawPatchCommand(job.ctx, text, uri);
    }
    if (result.StatusCode != 0) {
      logger::Warn("[Server: {}] PATCH failed for component {} (status={}): {} - continuing anyway",
                   job.serverID, filename, result.StatusCode, result.Message);
      continue;
    }
    logger::Info("[Server: {}] Successfully patched component {} with execution parameters",
                 job.serverID, filename);
    ++patched;
  }
  if (patched > 0) {
    logger::Info("[Server: {}] Successfully patched {}/{} components with execution parameters",
                 job.serverID, patched, wanted.size());
    createActivityProgress(job, milestone, "FIRMWARE_UPDATE_COMPONENTS_PATCHED",
                           {{{"count", std::to_string(patched)}}});
  }
}

common::Status uploadToMORVA(const JobCtx& job, const UploadRequest& request) {
  auto components = selectComponents(request.details);
  for (const auto& [name, component] : components) {
    logger::Info("Component to upload: {} (compsig files: {})", name, component.CompsigList.size());
  }
  if (components.empty()) {
    logger::Info(
        "[Server: {}] No components with IsSelected=true found in ZOLTRA response - firmware already up to "
        "date",
        job.serverID);
    return errNoComponentsSelected;
  }
  logger::Info("[Server: {}] Found {} components to upload from ZOLTRA response", job.serverID,
               components.size());
  if (auto valid =
          validateComponentsBeforeUpload(request.componentDir, components, request.validate);
      !valid) {
    logger::Error("pre-upload signature re-validation failed: {}", valid.error().text());
    return valid.error().wrap("signature re-validation failed");
  }
  auto& adapter = *request.adapter;
  if (request.preCleanup) {
    if (auto cleaned = performPreCleanup(job, adapter); !cleaned) {
      logger::Warn("[Server: {}] Pre-cleanup completed with warnings: {}", job.serverID,
                   cleaned.error().text());
    }
    if (auto providers = cleanupWENDROProviders(job, adapter); !providers) {
      logger::Error("[Server: {}] Failed to clean up WENDRO providers: {}", job.serverID,
                    providers.error().text());
      return providers.error().wrap("failed to clean up WENDRO providers");
    }
    if (auto reboot = configureQXKELDRebootOptions(job, adapter, request.isLocalhost,
                                                   request.manualRebootRequired);
        !reboot) {
      logger::Warn("[Server: {}] Failed to configure qxkeld reboot options: {} - continuing anyway",
                   job.serverID, reboot.error().text());
    }
  }
  logger::Info("[Server: {}] Starting component upload...", job.serverID);
  std::vector<std::string> names;
  for (const auto& [name, component] : components) names.push_back(name);
  createActivityProgress(job, request.milestones.uploadingComponents,
                         "FIRMWARE_UPDATE_UPLOADING_COMPONENTS",
                         {{{"components", join(names, ", ")}}});
  int uploaded = 0;
  for (const auto& [name, component] : components) {
    if (auto ended = job.ctx.err(); !ended) {
      logger::Warn("[Server: {}] Upload of {} not started: {}", job.serverID, component.Filename,
                   ended.error().text());
      return ended.error().wrap("job ended before the upload of " + component.Filename);
    }
    if (auto done = uploadOne(job, request, component); !done) return done.error();
    ++uploaded;
  }
  logger::Info("[Server: {}] Upload summary: {} uploaded", job.serverID, uploaded);
  createActivityProgress(job, request.milestones.uploadComplete, "FIRMWARE_UPDATE_UPLOAD_COMPLETE");
  patchComponentExecutionParameters(job, components, adapter, request.milestones.componentsPatched);

  // A job past its deadline adds nothing: the set would be invoked by nobody or flash unwatched.
  if (auto ended = job.ctx.err(); !ended) {
    logger::Warn("[Server: {}] Installset not added: {}", job.serverID, ended.error().text());
    return ended.error().wrap("job ended before the installset add");
  }
  logger::Info("[Server: {}] Uploading installset from: {}", job.serverID, request.installSetPath);
  OperationResult added = adapter.ExecuteInstallSetAdd(job.ctx, request.installSetPath);
  if (added.StatusCode != 0) {
    logger::Error("[Server: {}] Installset add failed (status={}): {} {}", job.serverID,
                  added.StatusCode, added.Message, added.Text);
    if (!isInstallSetLimitReached(&added)) return installSetAddFailure(added);
    logger::Warn(
        "[Server: {}] Morva installset limit reached - deleting {} installsets before retry",
        job.serverID, "TRESK");
    auto deleted = deleteInstallSetsByPrefix(job, adapter, "TRESK");
    if (!deleted) {
      logger::Error("[Server: {}] Failed to enumerate {} installsets for cleanup: {}", job.serverID,
                    "TRESK", deleted.error().text());
      return installSetAddFailure(added);
    }
    if (*deleted == 0) {
      logger::Error(
          "[Server: {}] No {} installsets available to delete - cannot recover from installset limit",
          job.serverID, "TRESK");
      return installSetAddFailure(added);
    }
    logger::Info("[Server: {}] Deleted {} {} installsets - retrying installset upload",
                 job.serverID, *deleted, "TRESK");
    if (auto ended = job.ctx.err(); !ended)
      return ended.error().wrap("job ended before the installset add");
    added = adapter.ExecuteInstallSetAdd(job.ctx, request.installSetPath);
    if (added.StatusCode != 0) {
      logger::Error("[Server: {}] Installset add failed (status={}): {} {}", job.serverID,
                    added.StatusCode, added.Message, added.Text);
      return installSetAddFailure(added);
    }
  }
  logger::Info("[Server: {}] Successfully uploaded installset.json to Morva", job.serverID);
  createActivityProgress(job, request.milestones.installSetUploaded,
                         "FIRMWARE_UPDATE_INSTALLSET_UPLOADED");
  return common::okStatus();
}

void reportFirmwareUploadFailure(const JobCtx& job, const common::Error& error) {
  if (const auto* named = error.as<ComponentUploadFailure>()) {
    std::string components = ": " + named->filename;
    if (!named->refusal.empty()) components += " (" + named->refusal + ")";
    createActivityProgress(job, 0, "FIRMWARE_UPDATE_UPLOAD_FAILED", {{{"components", components}}});
  } else if (error.is(errInstallSetUploadFailed)) {
    createActivityProgress(job, 0, "FIRMWARE_UPDATE_INSTALLSET_UPLOAD_FAILED");
  } else {
    createActivityProgress(job, 0, error.text());
  }
}

}  // namespace fm::fwupdate
