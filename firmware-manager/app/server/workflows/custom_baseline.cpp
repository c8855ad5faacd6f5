/*
 * Runs two background jobs that put a custom baseline's questions to the ZOLTRA solver: which
 * components fit the chosen OS and server models, and what a selection of components depends on.
 * Both runners decode and check their parameters, move the job to running, prepare the package
 * details of each bundle involved, call the solver and store its converted answer as JSON in the
 * write that completes the job. Preparation must come before the solver call, and it is serialized
 * per bundle id by a process-wide lock. The dependency job also adds a disk-space estimate, which
 * is optional: when free space cannot be read, the job still completes without it.
 */
#include "app/server/workflows/custom_baseline.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "app/server/workflows/disk_space.hpp"
#include "app/server/workflows/zoltra_payload.hpp"
#include "app/server/config/config.hpp"
#include "app/server/logger/logger.hpp"
#include "common/crypto.hpp"

namespace fm::workflows {

namespace {

namespace fs = std::filesystem;

// Joins with the filesystem path operator, so an absolute part would replace everything before it
// instead of being appended; parts must be relative. With a depot path of /depot, the parts
// volume, pub, components give /depot/volume/pub/components.
std::string depotFolder(const WorkflowDeps& services,
                        std::initializer_list<std::string_view> parts) {
  fs::path path(services.DepotPath);
  for (std::string_view part : parts) path /= part;
  return path.string();
}

std::string componentsFolder(const WorkflowDeps& services) {
  return depotFolder(services, {"volume", "pub", "components"});
}

// A failed write is only logged, so that failJob can still return the job's real reason instead of
// a storage error.
void updateJobStateIgnoreError(WorkflowDeps& services, const std::string& jobID,
                               std::string_view state, const std::string& status) {
  if (auto written = jobs::updateJobState(*services.Jobs, jobID, state, status); !written) {
    logger::Warn("Failed to update job state: {}", written.error().text());
  }
}

// One lock per bundle id, so two requests never have the solver write the same catalogue at once.
jobs::KeyedMutex& pkgDetailsLocks() {
  // A function-local static is built on first use and shared by the whole process, so both job
  // runners contend for the same locks.
  static jobs::KeyedMutex locks;
  return locks;
}

// A file name that may be joined below a folder: one plain element.
bool isPlainFileName(std::string_view name) {
  // a.bin passes, while ../a.bin and /a.bin fail on the slash. The NUL check matters because the
  // joined path is later passed to stat as a C string, which would end at that byte and name
  // another file.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Marks a job ERROR with `reason` and gives the same text back as the runner's error.
common::Status failJob(WorkflowDeps& services, const std::string& jobID,
                       const std::string& reason) {
  updateJobStateIgnoreError(services, jobID, jobs::kStateError, reason);
  return common::Error(reason);
}

}  // namespace

std::string computeUpdateFolder(const WorkflowDeps& services) {
  return depotFolder(services, {"volume", "pub", "computeUpdate"});
}

// The id is the first 32 characters of the 64-digit hex hash of a fixed text, so it is the same on
// every run. It doubles as a folder name under the components folder, so changing the text or the
// length would make the code look in a different folder.
std::string computeComponentPackagesBundleID() {
  return common::sha256Hex("COMPONENT_PACKAGES").substr(0, 32);
}

const std::string& componentPackagesBundleID() {
  // The hash is computed once, on the first call; later calls return a reference to the same
  // string.
  static const std::string id = computeComponentPackagesBundleID();
  return id;
}

// Gives the packages folder below the bundle's mount location, for example /mnt/b1/packages for
// /mnt/b1. An empty result means no location is known: no repository, no readable row, or a row
// without a mount location.
std::string keptComponentLocation(const WorkflowDeps& services, const std::string& bundleID) {
  if (services.FirmwareBundles == nullptr) return {};
  auto bundle = services.FirmwareBundles->GetByID({}, bundleID);
  if (!bundle || !bundle->MountLocation || bundle->MountLocation->empty()) return {};
  return (fs::path(*bundle->MountLocation) / "packages").string();
}

// Has the solver's package details generated for one bundle and blocks while another thread does
// the same for that id. An empty id succeeds at once, without a lock or a solver call.
common::Status ensurePkgDetailsForBundle(WorkflowDeps& services, const common::Context& ctx,
                                         const std::string& bundleID) {
  if (bundleID.empty()) return common::okStatus();
  // The check has to come before the id serves as a lock key and, further down, as a path element.
  if (auto valid = validateBundleID(bundleID); !valid) return valid;
  auto unlock = pkgDetailsLocks().Lock(bundleID);
  // Releases the lock on every way out, including the early returns below, so it is held for the
  // whole generation and not just for its start.
  struct Unlock {
    std::function<void()> release;
    ~Unlock() { release(); }
  } release{std::move(unlock)};
  clients::ZoltraClient client = services.MakeZoltraClient();
  // The component packages are handled by folder alone, with manifest and packages side by side
  // under the id, so no bundle row is looked up for them.
  if (bundleID == componentPackagesBundleID()) {
    const std::string root = depotFolder(services, {"volume", "pub", "components", bundleID});
    auto generated = GeneratePkgDetailsAt(ctx, client, (fs::path(root) / "manifest").string(),
                                          (fs::path(root) / "packages").string());
    if (!generated) return std::move(generated).error();
    return common::okStatus();
  }
  auto bundle = services.FirmwareBundles->GetByID({}, bundleID);
  if (!bundle) return common::okStatus();  // the solver's answer decides about unknown ids
  auto generated = GeneratePkgDetails(ctx, client, bundleID, services.DepotPath,
                                      keptComponentLocation(services, bundleID));
  if (!generated) return std::move(generated).error();
  return common::okStatus();
}

// Parameter errors are caught before the job is set running, so such a job goes straight to ERROR.
// Later failures before the final write also pass through failJob, which gives the job's status
// and the returned error the same text.
common::Status executeApplyFiltersJob(WorkflowDeps& services, const common::Context& ctx,
                                      const std::string& jobID, const std::string& params) {
  applyFiltersJobParams job;
  if (auto decoded = decodeJobParams(params, job); !decoded) {
    return failJob(services, jobID, fmt::format("invalid job params: {}", decoded.error().text()));
  }
  if (!job.includeComponentPackages && job.members.empty()) {
    return failJob(services, jobID,
                   "jobParams.members must not be empty when includeComponentPackages is false");
  }
  // If the job cannot be moved to running, the runner ends with ok and makes no solver call.
  if (!jobs::startJobRunning(services.Jobs, jobID, "Applying server/OS filters"))
    return common::okStatus();
  std::vector<applyFiltersMemberParams> inputs = job.members;
  // With no members given, the component packages stand in as the only one, with an empty server
  // generation. When members are given they are used as they are, and the packages are requested
  // through AddComponentPackages alone.
  if (job.includeComponentPackages && inputs.empty())
    inputs.push_back({"", componentPackagesBundleID()});
  // Bundles are prepared one after another, and the first failure ends the job before the solver
  // is asked.
  for (const applyFiltersMemberParams& input : inputs) {
    if (auto ensured = ensurePkgDetailsForBundle(services, ctx, input.baseBundleTreskId);
        !ensured) {
      return failJob(services, jobID,
                     fmt::format("failed to prepare compatibility metadata for {}: {}",
                                 input.baseBundleTreskId, ensured.error().text()));
    }
  }
  // With packages included the solver reads every member's catalogue under the components folder.
  const std::string location =
      job.includeComponentPackages ? componentsFolder(services) : computeUpdateFolder(services);
  clients::ZoltraApplyFiltersRequest request;
  request.AddComponentPackages = job.includeComponentPackages;
  for (const applyFiltersMemberParams& input : inputs) {
    request.Members.push_back({input.serverGeneration, input.baseBundleTreskId, location,
                               job.selectedOs, job.selectedModels});
  }
  auto answer = services.MakeZoltraClient().ApplyServerFilters(ctx, request);
  if (!answer)
    return failJob(services, jobID,
                   fmt::format("ZOLTRA apply filters failed: {}", answer.error().text()));
  auto converted = ToClientApplyFiltersResult(&*answer);
  if (!converted) {
    return failJob(
        services, jobID,
        fmt::format("failed to process apply filters response: {}", converted.error().text()));
  }
  // This write carries the result itself, so unlike the error updates its failure is returned to
  // the caller and not just logged.
  if (auto done =
          jobs::updateJobState(*services.Jobs, jobID, jobs::kStateComplete,
                               "Filters applied successfully", common::json::encode(*converted));
      !done) {
    logger::Error("failed to mark apply filters job {} complete: {}", jobID, done.error().text());
    return done;
  }
  return common::okStatus();
}

namespace {

struct ResolveDependenciesResult {
  std::vector<ResolveDependenciesMemberView> members;
  // Left out of the JSON when it has no value, so a reader must accept its absence, which means
  // that free space could not be determined.
  std::optional<DiskSpaceDependencies> diskSpaceDependencies;
};
OSTREL_JSON_FIELDS(ResolveDependenciesResult, field("members", &ResolveDependenciesResult::members),
                   field("diskSpaceDependencies", &ResolveDependenciesResult::diskSpaceDependencies,
                         omitEmpty))

}  // namespace

common::Status executeResolveDependenciesJob(WorkflowDeps& services, const common::Context& ctx,
                                             const std::string& jobID, const std::string& params) {
  resolveDependenciesJobParams job;
  if (auto decoded = decodeJobParams(params, job); !decoded) {
    return failJob(services, jobID, fmt::format("invalid job params: {}", decoded.error().text()));
  }
  // An empty list is refused here even when includeComponentPackages is set, unlike in the filter
  // job, because the packages only join the members given.
  if (job.members.empty()) return failJob(services, jobID, "jobParams.members must not be empty");
  if (!jobs::startJobRunning(services.Jobs, jobID, "Resolving component dependencies"))
    return common::okStatus();
  clients::ZoltraResolveDependenciesRequest request;
  request.ComponentsSelected = job.componentsSelected;
  for (const applyFiltersMemberParams& member : job.members) {
    request.Members.push_back({member.serverGeneration, member.baseBundleTreskId,
                               computeUpdateFolder(services), job.selectedOs, job.selectedModels});
  }
  // The packages become one more member, with their own location, where the others use the
  // compute-update folder. Adding them before the loop below means their details are prepared too.
  if (job.includeComponentPackages) {
    request.Members.push_back({"", componentPackagesBundleID(), componentsFolder(services),
                               job.selectedOs, job.selectedModels});
  }
  for (const auto& member : request.Members) {
    if (auto ensured = ensurePkgDetailsForBundle(services, ctx, member.BaseBundleTRESKId);
        !ensured) {
      return failJob(services, jobID,
                     fmt::format("failed to prepare compatibility metadata for {}: {}",
                                 member.BaseBundleTRESKId, ensured.error().text()));
    }
  }
  auto answer = services.MakeZoltraClient().ResolveDependencies(ctx, request);
  if (!answer) {
    return failJob(services, jobID,
                   fmt::format("ZOLTRA resolve dependencies failed: {}", answer.error().text()));
  }
  auto converted = ToClientResolveDependenciesResult(&*answer, componentPackagesBundleID());
  if (!converted) {
    return failJob(services, jobID,
                   fmt::format("failed to process resolve dependencies response: {}",
                               converted.error().text()));
  }
  ResolveDependenciesResult results;
  results.members = std::move(*converted);
  // Reads results.members and not converted, whose contents were moved out on the line before.
  results.diskSpaceDependencies = computeDiskSpaceDependencies(services, results.members);
  if (auto done =
          jobs::updateJobState(*services.Jobs, jobID, jobs::kStateComplete,
                               "Dependencies resolved successfully", common::json::encode(results));
      !done) {
    logger::Error("failed to mark resolve dependencies job {} complete: {}", jobID,
                  done.error().text());
    return done;
  }
  return common::okStatus();
}

// Every requested name gets an entry. A name that is not a plain file name, or a file that cannot
// be read, is logged and stored as 0, so one bad entry lowers the estimate but does not fail the
// job.
std::map<std::string, int64_t>
componentPackageSizesByFileName(WorkflowDeps& services, const std::vector<std::string>& names) {
  const fs::path folder =
      fs::path(componentsFolder(services)) / componentPackagesBundleID() / "packages";
  std::map<std::string, int64_t> sizes;
  for (const std::string& name : names) {
    if (!isPlainFileName(name)) {
      logger::Warn(
          "could not stat component package {} for disk-space calculation (contributing 0 bytes): {}",
          name, "not a plain file name");
      sizes[name] = 0;
      continue;
    }
    struct stat info {};
    if (::stat((folder / name).c_str(), &info) != 0) {
      logger::Warn(
          "could not stat component package {} for disk-space calculation (contributing 0 bytes): {}",
          name, std::strerror(errno));
      sizes[name] = 0;
      continue;
    }
    sizes[name] = static_cast<int64_t>(info.st_size);
  }
  return sizes;
}

// Takes sizes from the database rows and not from disk. Without a repository the map is empty; a
// failed listing is an error, which the caller turns into a zero contribution.
common::Result<std::map<std::string, int64_t>>
firmwareComponentSizesByFileName(WorkflowDeps& services, const std::string& bundleID) {
  if (services.FirmwareComponents == nullptr) return std::map<std::string, int64_t>{};
  auto rows = services.FirmwareComponents->ListByBundleID({}, bundleID);
  if (!rows)
    return common::Error::wrap(fmt::format("list firmware components for {}", bundleID),
                               rows.error());
  std::map<std::string, int64_t> sizes;
  for (const database::FirmwareComponent& row : *rows) {
    // Rows lacking a file name or a size are skipped, and if two rows share a name the later one
    // wins.
    if (row.FileName && !row.FileName->empty() && row.Size) sizes[*row.FileName] = *row.Size;
  }
  return sizes;
}

int64_t sumSelectedComponentSizes(WorkflowDeps& services,
                                  const std::vector<ResolveDependenciesMemberView>& members) {
  // Caches the sizes per bundle, so members with the same base bundle cause one listing. A failed
  // listing is cached as an empty map, so it is neither retried nor logged again during this call.
  std::map<std::string, std::map<std::string, int64_t>> bundleSizes;
  int64_t total = 0;
  for (const auto& member : members) {
    if (!member.componentsSelected || member.componentsSelected->empty()) continue;
    const std::vector<std::string>& names = *member.componentsSelected;
    std::map<std::string, int64_t> sizes;
    if (member.componentSource == "COMPONENT_PACKAGES") {
      sizes = componentPackageSizesByFileName(services, names);
    } else {
      auto cached = bundleSizes.find(member.baseBundleTreskId);
      if (cached == bundleSizes.end()) {
        auto listed = firmwareComponentSizesByFileName(services, member.baseBundleTreskId);
        if (!listed) {
          logger::Warn(
              "could not determine component sizes for bundle {} (contributing 0 bytes to disk-space total): {}",
              member.baseBundleTreskId, listed.error().text());
        }
        cached = bundleSizes
                     .emplace(member.baseBundleTreskId,
                              listed ? *listed : std::map<std::string, int64_t>{})
                     .first;
      }
      sizes = cached->second;
    }
    // Names without a known size add nothing: with a.bin at 100 bytes and b.bin unlisted, the
    // member adds 100.
    for (const std::string& name : names) {
      auto found = sizes.find(name);
      if (found != sizes.end()) total += found->second;
    }
  }
  return total;
}

std::optional<DiskSpaceDependencies>
computeDiskSpaceDependencies(WorkflowDeps& services,
                             const std::vector<ResolveDependenciesMemberView>& members) {
  // Probed first, so that without a free-space figure no component sizes are gathered at all.
  auto free = probeDiskSpace(services, services.DepotPath);
  if (!free) {
    logger::Warn("failed to determine free disk space for {} (omitting diskSpaceDependencies): {}",
                 services.DepotPath, free.error().text());
    return std::nullopt;
  }
  const config::JobsConfig& settings = services.Settings.Jobs;
  const int64_t total = sumSelectedComponentSizes(services, members);
  // Twice the selected size, scaled by the configured multiplier, plus a fixed reserve. For 300 MB
  // selected, a multiplier of 1.5 and a reserve of 100 MB, that is 2 x 300 x 1.5 + 100 = 1000 MB.
  // With nothing selected only the reserve is required.
  const auto required =
      static_cast<int64_t>(2.0 * static_cast<double>(total) * spaceMultiplier(settings)) +
      reserveBytes(settings);
  DiskSpaceDependencies out;
  out.spaceAvailableInMb = static_cast<int64_t>(*free / static_cast<std::uint64_t>(kBytesPerMB));
  out.spaceRequiredInMb = required / kBytesPerMB;
  // Compares exact bytes, while the two MB figures above are rounded down. With 1000.2 MB free and
  // 1000.7 MB required both show 1000, yet the dependency is not met.
  out.spaceDependencyMet = *free >= static_cast<std::uint64_t>(required);
  return out;
}

}  // namespace fm::workflows
