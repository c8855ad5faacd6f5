#include "app/server/workflows/custom_build.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "app/server/activity/activity.hpp"
#include "app/server/clients/baseline_client.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/workflows/custom_baseline.hpp"
#include "app/server/workflows/zoltra_payload.hpp"
#include "app/server/config/config.hpp"
#include "app/server/logger/logger.hpp"
#include "common/files.hpp"
#include "common/text.hpp"

namespace fm::workflows {

namespace {

namespace fs = std::filesystem;

std::string errnoText(int code) { return std::strerror(code); }

void updateJobStateIgnoreError(WorkflowDeps& services, const std::string& jobID,
                               std::string_view state, const std::string& status) {
  if (auto written = jobs::updateJobState(*services.Jobs, jobID, state, status); !written) {
    logger::Warn("Failed to update job state: {}", written.error().text());
  }
}

// The name becomes the first part of a file name in the depot.
std::optional<std::string> badBuildName(const std::string& name) {
  if (common::text::trimSpace(name).empty()) return "name must not be empty";
  if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
    return "name must not contain path separators";
  }
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return "name must not contain control characters";
  }
  if (name.size() > 200) return "name must be at most 200 characters";
  return std::nullopt;
}

customTRESKBuildValidationFailure badRequest(errors::ApiError error, std::string message,
                                             std::vector<ErrorIssue> issues) {
  return {error, std::move(message), std::move(issues)};
}

// Opens `destination` only when it does not exist yet, readable by all.
common::Status copyAndRemoveFile(const std::string& source, const std::string& destination) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return common::Error(fmt::format("open source: {}", errnoText(errno)));
  struct CloseIn {
    int fd;
    ~CloseIn() { ::close(fd); }
  } closeIn{in};
  int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return common::Error(fmt::format("create destination: {}", errnoText(errno)));
  std::vector<char> buffer(1 << 20);
  while (true) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int code = errno;
      ::close(out);
      ::unlink(destination.c_str());
      return common::Error(fmt::format("copy contents: {}", errnoText(code)));
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t wrote = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) {
        int code = errno;
        ::close(out);
        ::unlink(destination.c_str());
        return common::Error(fmt::format("copy contents: {}", errnoText(code)));
      }
      done += wrote;
    }
  }
  if (::close(out) != 0) {
    int code = errno;
    ::unlink(destination.c_str());
    return common::Error(fmt::format("finalize destination file: {}", errnoText(code)));
  }
  if (::unlink(source.c_str()) != 0) {
    logger::Warn("moveBuildArtifact: copied {} to {} but failed to remove source: {}", source,
                 destination, errnoText(errno));
  }
  return common::okStatus();
}

}  // namespace

const std::map<std::string, bool, std::less<>>& customTRESKGenerations() {
  static const std::map<std::string, bool, std::less<>> table = {
      {"Kyr10", true}, {"Kyr11", true}, {"Kyr12", false}, {"Kyr13", false}};
  return table;
}

clients::CBLClient customTRESKCBLClient(const WorkflowDeps& services) {
  std::string address(common::text::trimSpace(services.CustomTRESK.Address));
  clients::CBLClient client = address.empty() ? clients::NewCBLClient(clients::kCBLPort)
                                              : clients::NewCBLClientForAddress(address);
  client.presentCredential(services.ServiceCredential);
  return client;
}

CustomBuildPeers defaultCustomBuildPeers(const WorkflowDeps& services) {
  CustomBuildPeers defaults;
  WorkflowDeps addressOnly;
  addressOnly.CustomTRESK = services.CustomTRESK;
  addressOnly.ServiceCredential = services.ServiceCredential;
  defaults.listComponentPackages = [addressOnly](const common::Context& ctx,
                                                 const std::string& user) {
    return customTRESKCBLClient(addressOnly).ListComponentPackages(ctx, user);
  };
  defaults.build = [addressOnly](const common::Context& ctx,
                                 const clients::CBLBuildRequest& request) {
    return customTRESKCBLClient(addressOnly).Build(ctx, request);
  };
  defaults.registerImage = [settings = clients::baselineForwardSettingsFromConfig(
                                services.Settings, services.ServiceCredential)](
                               const common::Context& ctx, const std::string& isoPath,
                               const std::string& fileName,
                               int64_t isoSize) -> common::Result<CustomBuildPeers::Registration> {
    clients::baselineProcessRequest body;
    body.isoPath = isoPath;
    body.filename = fileName;
    body.isoSize = isoSize;
    body.bundleType = "CUSTOM";
    auto accepted = clients::BaselineClient(settings).callBaselineCreateJob(
        ctx, "POST", "/v1/firmware-bundles", body);
    if (!accepted) return std::move(accepted).error();
    return CustomBuildPeers::Registration{accepted->jobID, accepted->status};
  };
  return defaults;
}

CustomBuildPeers customBuildPeersOf(const WorkflowDeps& services) {
  return services.CustomBuild ? *services.CustomBuild : defaultCustomBuildPeers(services);
}

common::Result<std::vector<std::string>>
findMissingOrInvalidComponentPackages(WorkflowDeps& services, const common::Context& ctx,
                                      const std::string& user, const std::string& baseBundleID,
                                      const std::vector<std::string>& names) {
  auto packages = customBuildPeersOf(services).listComponentPackages(ctx, user);
  if (!packages)
    return common::Error::wrap("failed to list CBL component packages",
                               std::move(packages).error());
  std::set<std::string, std::less<>> usable;
  for (const auto& package : *packages) {
    if (package.qvx.state == "VALIDATED") usable.insert(package.qvx.primaryFileName);
  }
  std::vector<std::string> candidates;
  for (const std::string& name : names) {
    if (!usable.contains(name)) candidates.push_back(name);
  }
  if (candidates.empty()) return candidates;
  std::set<std::string, std::less<>> bundleFiles;
  if (services.FirmwareComponents != nullptr) {
    auto rows = services.FirmwareComponents->ListByBundleID({}, baseBundleID);
    if (!rows)
      return common::Error::wrap("failed to list base bundle components", std::move(rows).error());
    for (const auto& row : *rows) {
      if (row.FileName && !row.FileName->empty()) bundleFiles.insert(*row.FileName);
    }
  }
  std::vector<std::string> missing;
  for (const std::string& name : candidates) {
    if (!bundleFiles.contains(name)) missing.push_back(name);
  }
  return missing;
}

common::Result<std::optional<customTRESKBuildValidationFailure>>
validateCustomTRESKBuildRequest(WorkflowDeps& services, const common::Context& ctx,
                                const std::string& user, const std::string& resourceID,
                                const std::string& params) {
  using Failure = std::optional<customTRESKBuildValidationFailure>;
  customTRESKBuildJobParams job;
  if (auto decoded = decodeJobParams(params, job); !decoded) {
    return Failure(badRequest(errors::ApiError::CustomBuildParamsInvalid,
                              fmt::format("invalid jobParams: {}", decoded.error().text()), {}));
  }
  if (common::text::trimSpace(job.baseBundleTreskId).empty()) {
    return Failure(badRequest(errors::ApiError::CustomBuildParamsInvalid,
                              "jobParams.baseBundleTreskId is required and must match resourceId",
                              {{"field", "baseBundleTreskId",
                                "baseBundleTreskId must be provided and match resourceId"}}));
  }
  if (job.baseBundleTreskId != resourceID) {
    return Failure(badRequest(errors::ApiError::CustomBuildParamsInvalid,
                              "jobParams.baseBundleTreskId must match resourceId",
                              {{"field", "baseBundleTreskId",
                                fmt::format("baseBundleTreskId {} must match resourceId {}",
                                            common::text::quote(job.baseBundleTreskId),
                                            common::text::quote(resourceID))}}));
  }
  // The name ends up in a depot file name: refused here rather than failing the job later.
  if (auto bad = badBuildName(job.name)) {
    return Failure(badRequest(errors::ApiError::CustomBuildParamsInvalid,
                              fmt::format("jobParams.name is invalid: {}", *bad),
                              {{"field", "name", *bad}}));
  }
  if (job.componentPackages.empty()) return Failure();
  auto missing =
      findMissingOrInvalidComponentPackages(services, ctx, user, resourceID, job.componentPackages);
  if (!missing)
    return common::Error::wrap("failed to validate componentPackages", std::move(missing).error());
  if (missing->empty()) return Failure();
  std::string joined;
  for (const std::string& name : *missing) joined += (joined.empty() ? "" : ", ") + name;
  return Failure(badRequest(
      errors::ApiError::CustomBuildPackagesUnusable,
      fmt::format("componentPackages not found or not usable: {}", joined),
      {{"field", "componentPackages",
        fmt::format("The following files are missing or not in a usable state: {}", joined)}}));
}

common::Status moveBuildArtifact(const std::string& source, const std::string& destination) {
  // link() refuses an existing destination, unlike rename(); a finished image is never replaced.
  if (::link(source.c_str(), destination.c_str()) == 0) {
    ::unlink(source.c_str());
    ::chmod(destination.c_str(), 0644);
    return common::okStatus();
  }
  if (errno == EEXIST) return common::Error(fmt::format("{} already exists", destination));
  return copyAndRemoveFile(source, destination);
}

common::Result<database::Job> waitForChildJobTerminal(WorkflowDeps& services,
                                                      const common::Context& ctx,
                                                      const std::string& childJobID,
                                                      int timeoutMinutes) {
  const auto limit = std::chrono::minutes(timeoutMinutes < 1 ? 120 : timeoutMinutes);
  const auto deadline = ctx.clock().now() + limit;
  while (true) {
    const auto poll = customBuildPeersOf(services).childPoll;
    if (ctx.clock().now() + poll > deadline) {
      return common::Error(
          fmt::format("timed out waiting for child job {} to complete", childJobID));
    }
    if (auto slept = ctx.sleep(poll); !slept) return std::move(slept).error();
    auto child = services.Jobs->GetByID({}, childJobID);
    if (!child)
      return common::Error::wrap(fmt::format("query child job {}", childJobID),
                                 std::move(child).error());
    const std::string state = child->State.value_or("");
    if (state == jobs::kStateError || state == jobs::kStateAborted ||
        state == jobs::kStateComplete || state == jobs::kStateCancelled) {
      return std::move(child).value();
    }
  }
}

namespace {

struct BuildArtifactResult {
  std::string format;
  std::string fileName;
  std::string sha256Sum;
  int64_t sizeInMb = 0;
};
OSTREL_JSON_FIELDS(BuildArtifactResult, field("format", &BuildArtifactResult::format),
                   field("fileName", &BuildArtifactResult::fileName),
                   field("sha256Sum", &BuildArtifactResult::sha256Sum),
                   field("sizeInMb", &BuildArtifactResult::sizeInMb))

struct BuildResult {
  std::string firmwareBundleId;
  std::string resourceUri;
  std::string serverGeneration;
  std::string name;
  std::string version;
  std::string fileName;
  std::string sha256Sum;
  int64_t sizeInMb = 0;
  std::vector<BuildArtifactResult> artifacts;
};
OSTREL_JSON_FIELDS(BuildResult, field("firmwareBundleId", &BuildResult::firmwareBundleId),
                   field("resourceUri", &BuildResult::resourceUri),
                   field("serverGeneration", &BuildResult::serverGeneration),
                   field("name", &BuildResult::name), field("version", &BuildResult::version),
                   field("fileName", &BuildResult::fileName),
                   field("sha256Sum", &BuildResult::sha256Sum),
                   field("sizeInMb", &BuildResult::sizeInMb),
                   field("artifacts", &BuildResult::artifacts))

common::Status registerCustomTRESKBuildResult(WorkflowDeps& services, const common::Context& ctx,
                                              const std::string& jobID,
                                              const customTRESKBuildJobParams& params,
                                              const clients::CBLBuildResponse& answer,
                                              const std::string& baseName) {
  auto fail = [&](const std::string& reason) -> common::Status {
    updateJobStateIgnoreError(services, jobID, jobs::kStateError, reason);
    return common::Error(reason);
  };
  const clients::CBLBuildArtifact* iso = nullptr;
  const clients::CBLBuildArtifact* zip = nullptr;
  for (const auto& artifact : answer.artifacts) {
    if (iso == nullptr && artifact.format == "ISO") iso = &artifact;
    if (zip == nullptr && artifact.format == "ZIP") zip = &artifact;
  }
  if (iso == nullptr) return fail("custom TRESK build did not produce an ISO artifact");
  const fs::path folder = fs::path(services.DepotPath) / "tresk";
  // An existing folder keeps its mode: the upload path makes it 0750 and a build must not widen it.
  if (common::Status made = common::createFolders(folder, 0755); !made)
    return fail(fmt::format("failed to prepare tresk storage directory: {}", made.error().text()));
  const std::string isoPath = (folder / (baseName + ".iso")).string();
  const std::string zipPath = (folder / (baseName + ".zip")).string();
  if (auto moved = moveBuildArtifact(iso->mountLocation, isoPath); !moved) {
    return fail(fmt::format("failed to store build artifact: {}", moved.error().text()));
  }
  auto removeStored = [&] {
    std::error_code ignored;
    fs::remove(isoPath, ignored);
    if (zip != nullptr) fs::remove(zipPath, ignored);
  };
  if (zip != nullptr) {
    if (auto moved = moveBuildArtifact(zip->mountLocation, zipPath); !moved) {
      std::error_code ignored;
      fs::remove(isoPath, ignored);
      return fail(fmt::format("failed to store zip build artifact: {}", moved.error().text()));
    }
  }
  auto registered = customBuildPeersOf(services).registerImage(ctx, isoPath, baseName + ".iso",
                                                               iso->sizeInMb * 1048576);
  if (!registered) {
    removeStored();
    const auto* status = registered.error().as<clients::baselineStatusError>();
    return fail(
        fmt::format("failed to forward build artifact to Baseline Manager (http status {}): {}",
                    status != nullptr ? status->status : 0, registered.error().text()));
  }
  const std::string childID = registered->jobID;
  if (auto linked = services.Jobs->Update({}, childID, {{"parent_job_id", jobID}}); !linked) {
    logger::Warn("failed to link Baseline Manager job {} as child of Build job {}: {}", childID,
                 jobID, linked.error().text());
  }
  auto child = waitForChildJobTerminal(services, ctx, childID,
                                       services.Settings.Jobs.FirmwareUpdateJobTimeoutMinutes);
  if (!child) {
    removeStored();
    return fail(
        fmt::format("failed waiting for Baseline Manager registration: {}", child.error().text()));
  }
  if (child->State.value_or("") != jobs::kStateComplete) {
    removeStored();
    const std::string status = child->Status.value_or("");
    return fail(status.empty() ? "Baseline Manager registration failed" : status);
  }
  if (!child->ResourceID || child->ResourceID->empty()) {
    removeStored();
    return fail(
        fmt::format("Baseline Manager did not link the registered bundle to job {}", childID));
  }
  const std::string bundleID = *child->ResourceID;
  if (zip != nullptr) {
    database::Changes changes{{"zip_file_name", baseName + ".zip"},
                              {"zip_sha256_checksum", zip->sha256Checksum},
                              {"zip_size_in_mb", zip->sizeInMb}};
    if (auto written = services.FirmwareBundles->Update({}, bundleID, changes); !written) {
      return fail(fmt::format("failed to record zip artifact for bundle {}: {}", bundleID,
                              written.error().text()));
    }
  }
  if (!common::text::trimSpace(params.description).empty()) {
    if (auto written =
            services.FirmwareBundles->Update({}, bundleID, {{"description", params.description}});
        !written) {
      return fail(fmt::format("failed to record description for bundle {}: {}", bundleID,
                              written.error().text()));
    }
  }
  if (auto linked = jobs::linkJobToBundle(*services.Jobs, jobID, bundleID); !linked) {
    logger::Warn("failed to point build job {} at bundle {}: {}", jobID, bundleID,
                 linked.error().text());
  }
  BuildResult result;
  result.firmwareBundleId = bundleID;
  result.resourceUri = std::string(jobs::kBundleURIPrefix) + bundleID;
  result.serverGeneration = params.serverGeneration;
  result.name = params.name;
  result.version = params.version;
  result.fileName = baseName + ".iso";
  result.sha256Sum = iso->sha256Checksum;
  result.sizeInMb = iso->sizeInMb;
  for (const auto& artifact : answer.artifacts) {
    result.artifacts.push_back({artifact.format,
                                baseName + (artifact.format == "ZIP" ? ".zip" : ".iso"),
                                artifact.sha256Checksum, artifact.sizeInMb});
  }
  if (auto done =
          jobs::updateJobState(*services.Jobs, jobID, jobs::kStateComplete,
                               "Custom TRESK build completed", common::json::encode(result));
      !done) {
    logger::Error("failed to mark custom TRESK build job {} complete: {}", jobID,
                  done.error().text());
    return done;
  }
  return common::okStatus();
}

}  // namespace

common::Status executeCustomTRESKBuildJob(WorkflowDeps& services, const common::Context& ctx,
                                          const std::string& jobID, const std::string& params) {
  customTRESKBuildJobParams job;
  if (auto decoded = decodeJobParams(params, job); !decoded) {
    std::string reason = fmt::format("invalid job params: {}", decoded.error().text());
    updateJobStateIgnoreError(services, jobID, jobs::kStateError, reason);
    return common::Error(reason);
  }
  const std::string resourceName = job.name.empty() ? job.baseBundleTreskId : job.name;
  auto record = [&](const std::string& key, std::map<std::string, std::string> args,
                    std::string_view what) {
    activity::ActivityParams activity;
    activity.ResourceName = resourceName;
    activity.JobURI = std::string(jobs::kJobURIPrefix) + jobID;
    activity.ActivityKey = key;
    activity.ActivityArgs = std::move(args);
    if (auto created = activity::CreateActivity(&services, activity); !created) {
      logger::Warn("Failed to create custom TRESK build {} activity: {}", what,
                   created.error().text());
    }
  };
  auto fail = [&](const std::string& reason) -> common::Status {
    updateJobStateIgnoreError(services, jobID, jobs::kStateError, reason);
    record("customtresk.build.failed",
           {{"reason", reason}, {"serverGeneration", job.serverGeneration}}, "failure");
    return common::Error(reason);
  };
  record("customtresk.build.in_progress", {{"serverGeneration", job.serverGeneration}}, "start");

  auto generation = customTRESKGenerations().find(job.serverGeneration);
  if (generation == customTRESKGenerations().end()) {
    return fail(
        fmt::format("unrecognized serverGeneration {}", common::text::quote(job.serverGeneration)));
  }
  // Checked again here: the id and the name become depot paths.
  if (auto valid = validateBundleID(job.baseBundleTreskId); !valid) {
    return fail(fmt::format("failed to resolve base bundle {}: {}", job.baseBundleTreskId,
                            valid.error().text()));
  }
  if (auto bad = badBuildName(job.name)) return fail(fmt::format("invalid name: {}", *bad));
  auto base = services.FirmwareBundles->GetByID({}, job.baseBundleTreskId);
  if (!base) {
    return fail(fmt::format("failed to resolve base bundle {}: {}", job.baseBundleTreskId,
                            base.error().text()));
  }
  std::error_code error;
  std::string content =
      (fs::path(services.DepotPath) / "volume" / "pub" / "computeUpdate" / job.baseBundleTreskId)
          .string();
  if (base->MountLocation && !base->MountLocation->empty() &&
      fs::is_directory(*base->MountLocation, error)) {
    content = *base->MountLocation;
  }
  if (!fs::is_directory(content, error)) {
    return fail(fmt::format("base bundle {} has no extracted content at {}", job.baseBundleTreskId,
                            content));
  }
  const std::string release(common::text::trimSpace(base->ReleaseVersion.value_or("")));
  if (release.empty()) {
    return fail(fmt::format(
        "base bundle {} has no releaseVersion recorded; cannot compute artifact filename",
        job.baseBundleTreskId));
  }
  const std::string baseName =
      fmt::format("{}-{}-{}", job.name, *base->ReleaseVersion, job.serverGeneration);
  if (auto bad = badBuildName(baseName))
    return fail(fmt::format("invalid artifact name: {}", *bad));
  auto existing = services.FirmwareBundles->Count({}, "file_name = ? OR zip_file_name = ?",
                                                  {baseName + ".iso", baseName + ".zip"});
  if (!existing)
    return fail(fmt::format("failed to check for existing custom TRESK artifact: {}",
                            existing.error().text()));
  if (*existing > 0) {
    return fail(
        fmt::format("a custom TRESK artifact named {} already exists; choose a different name",
                    common::text::quote(baseName + ".iso")));
  }
  if (!jobs::startJobRunning(services.Jobs, jobID, "Building custom TRESK"))
    return common::okStatus();
  clients::CBLBuildRequest request;
  request.serverGeneration = job.serverGeneration;
  request.baseBundleTreskLocation = content;
  request.name = job.name;
  request.description = job.description;
  request.version = job.version;
  request.baselineComponents = job.baselineComponents;
  request.componentPackages = job.componentPackages;
  request.bootable = generation->second;
  auto built = customBuildPeersOf(services).build(ctx, request);
  if (!built) return fail(fmt::format("custom TRESK build failed: {}", built.error().text()));

  if (auto registered = registerCustomTRESKBuildResult(services, ctx, jobID, job, *built, baseName);
      !registered) {
    record("customtresk.build.failed",
           {{"reason", registered.error().text()}, {"serverGeneration", job.serverGeneration}},
           "failure");
    return registered;
  }
  record("customtresk.build.success", {{"serverGeneration", job.serverGeneration}}, "success");
  return common::okStatus();
}

}  // namespace fm::workflows
