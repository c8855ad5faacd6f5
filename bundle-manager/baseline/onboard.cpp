// Onboarding jobs: quick checks while the caller waits, then the background work that takes a
// bundle into the depot and records it in the firmware manager.
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "baseline/bundle.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace baseline {
namespace fs = std::filesystem;

namespace {

// Holds are counted: a release takes back one hold of the key, not all of them.
void setHold(std::multiset<std::string>& held, const std::string& key, bool on) {
  if (on) {
    // The same key may be in the set several times: two holds followed by one release leave one
    // entry, so the key still counts as held.
    held.insert(key);
  } else if (auto it = held.find(key); it != held.end()) {
    // Erasing through the iterator takes out a single entry, while erasing by key would drop every
    // hold at once. A release without a matching hold finds nothing and changes nothing.
    held.erase(it);
  }
}

// Each title is shared by the start, failure and success entries of its kind of onboarding, so all
// activities of one job carry the same heading.
constexpr const char* kUploadTitle = "Firmware bundle upload";
constexpr const char* kMountTitle = "Mount-point upload";

// Encodes one string as a JSON literal by encoding a one-element array and cutting off its
// brackets: a"b becomes ["a\"b"] and then "a\"b". This relies on the empty indent, since line
// breaks inside the brackets would end up in the result.
common::json::RawJson jsonText(const std::string& text) {
  std::vector<std::string> wrap{text};
  std::string encoded =
      common::json::encode(wrap, {.indent = {}, .escapeHtml = false, .sortKeys = false});
  return common::json::RawJson{encoded.substr(1, encoded.size() - 2)};
}

// Only the name is lowered, so the suffix must be given in lower case.
bool endsWithLower(const std::string& name, std::string_view suffix) {
  std::string lower = common::text::asciiLower(name);
  // The length test has to come first, because the unsigned subtraction would wrap for a name
  // shorter than the suffix. For "FW.ISO" and ".iso" the comparison starts at 6 - 4 = 2.
  return lower.size() >= suffix.size() &&
         lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An image path is always one the hub wrote into the depot's upload folder: anything else is
// refused, so a caller cannot make the service read, hash or delete a file of its choosing.
common::Status insideDepot(const DepotStore& depot, const std::string& path, const char* field) {
  // The refusal names the request field and not the path, so the caller learns which input was
  // wrong without the resolved location being told.
  if (auto resolved = common::resolvedInside(depot.Root(), path); !resolved.ok()) {
    return failWith(ErrInvalidFile(), fmt::format("{} must lie inside the depot", field));
  }
  return {};
}

// A closing text that also says when the bundle's details could not be made, so whoever reads
// the job or the activity knows the bundle has none.
std::string withDetailsFailure(const std::string& text, const std::string& failure) {
  // An empty failure means the details were made, and the closing text stays as it is.
  if (failure.empty()) return text;
  return fmt::format("{}; bundle details (pkg_details.json) could not be made: {}", text, failure);
}

// Gives paths one comparable form without following links, which is why the result can be set
// against realpath to detect them. If the absolute form cannot be made, the path is cleaned as
// given.
std::string absoluteClean(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return common::cleanPath(ec ? path : abs.string());
}

}  // namespace

// Runs the body on a detached thread that takes a slot of the semaphore first, so the caller
// returns at once even when all slots are in use. The semaphore is captured by reference and must
// outlive the job.
void BaselineManager::startJob(FifoSemaphore& sem, const Context& ctx,
                               std::function<void(const Context&)> body) {
  {
    // Counted before the thread exists, so a waitIdle call right after startJob cannot see zero
    // and return while the job has yet to begin.
    std::lock_guard lock(heldMutex_);
    ++runningJobs_;
  }
  // Made on the caller's thread, because the caller's context is only a reference and may be gone
  // by the time the job runs. The thread keeps its own copy.
  Context detached = ctx.detached();
  std::thread([this, &sem, detached, body = std::move(body)] {
    {
      // The inner block gives the slot back before the job is counted as finished, so the
      // semaphore is no longer touched once waitIdle can return.
      SemaphoreSlot slot(sem);
      runWithLogContext(detached, [&] { body(detached); });
    }
    std::lock_guard lock(heldMutex_);
    --runningJobs_;
    // Notified with the mutex still held: a waiter cannot leave waitIdle, and perhaps tear the
    // manager down, until this call is over.
    idle_.notify_all();
  }).detach();
}

// Blocks until the count is zero. Jobs waiting for a slot are included, and a job started during
// the wait prolongs it.
void BaselineManager::waitIdle() {
  std::unique_lock lock(heldMutex_);
  idle_.wait(lock, [&] { return runningJobs_ == 0; });
}

// Each call with true needs one later call with false. The onboarding jobs pair them through
// destructors, so early returns release the hold too.
void BaselineManager::holdBundle(const std::string& id, bool on) {
  std::lock_guard lock(heldMutex_);
  setHold(heldBundles_, id, on);
}

bool BaselineManager::bundleHeld(const std::string& id) {
  std::lock_guard lock(heldMutex_);
  return heldBundles_.count(id) != 0;
}

void BaselineManager::holdUpload(const std::string& path, bool on) {
  // Uploads are keyed by file name alone, so a full path and a bare stored name reach the same
  // entry. uploadHeld does no such trimming and expects the bare name.
  const std::string key = baseName(path);
  std::lock_guard lock(heldMutex_);
  setHold(heldUploads_, key, on);
}

bool BaselineManager::uploadHeld(const std::string& name) {
  std::lock_guard lock(heldMutex_);
  return heldUploads_.count(name) != 0;
}

// Run before a job is created, so a request refused for capacity leaves no job or activity behind.
common::Status BaselineManager::checkCapacity(const Context& ctx) {
  auto count =
      store_->CountActiveBundles(ctx, {kStateUploading, kStateDeleting, kStateDeleteFailed});
  if (!count.ok()) return count.error().wrap("check bundle capacity");
  // The limit itself is already full: with MaxBaselines at 5, a count of 4 lets one more in and a
  // count of 5 is refused.
  if (*count >= cfg_.MaxBaselines) {
    return failWith(
        ErrCapacityLimitReached(),
        fmt::format("maximum firmware bundle limit of {} has been reached", cfg_.MaxBaselines));
  }
  return {};
}

common::Status BaselineManager::checkDuplicateByID(const Context& ctx, const std::string& id) {
  auto existing = store_->GetBundleByID(ctx, id);
  if (!existing.ok()) {
    // Not found is the good outcome here. Any other lookup error is passed on, so a failing store
    // is not mistaken for a free ID.
    if (existing.error().is(ErrNotFound())) return {};
    return existing.error().wrap("check existing bundle");
  }
  const std::string name = existing->DisplayName.empty() ? existing->ID : existing->DisplayName;
  return failWith(ErrDuplicate(),
                  fmt::format("firmware bundle {} already exists", common::text::quote(name)));
}

// Returns the reason for a refusal, or an empty string when onboarding may go on. Callers test for
// emptiness and use the text both for the job and for the returned error.
std::string BaselineManager::EvaluateDiskSpace(int64_t sizeHint) {
  // A size of zero or less tells nothing about the space needed, so the check is skipped.
  if (sizeHint <= 0) return {};
  auto free = depot_->AvailableBytes();
  if (!free.ok()) {
    // The check is only a forecast, so a failed probe is logged and does not stop the upload.
    // Running out of space later is then reported by the write or copy itself.
    log_->warn(fmt::format("failed to determine free disk space (skipping precheck): {}",
                           free.error().text()));
    return {};
  }
  // The multiplier leaves room for the image and its extracted files, and the reserve is added on
  // top. A 1000 MB image with a multiplier of 2.5 and a reserve of 500 MB needs 2500 + 500 = 3000
  // MB; exactly 3000 MB free is enough.
  const uint64_t required =
      static_cast<uint64_t>(static_cast<double>(sizeHint) * cfg_.BundleUploadSpaceMultiplier) +
      static_cast<uint64_t>(cfg_.BundleUploadMinReserveMB) * 1048576;
  if (*free < required) {
    return fmt::format("insufficient disk space on depot volume: {} MB free, {} MB required",
                       *free / 1048576, required / 1048576);
  }
  return {};
}

// Common end for failed jobs: log, job state, then activity. The results of the last two are
// dropped on purpose, so trouble in the bookkeeping cannot replace the failure being reported.
void BaselineManager::failUpload(const Context& ctx, const std::string& jobId,
                                 const std::string& title, const std::string& resource,
                                 const std::string& reason) {
  log_->error(fmt::format("jobID={}: firmware bundle onboarding failed: resource={}: {}", jobId,
                          resource, reason));
  (void)jobs_->SetState(ctx, jobId, kJobError, reason, std::nullopt);
  (void)activity_->Record(
      ctx, ActivityEvent{title, "Firmware bundle upload failed: " + reason, resource, "", jobId});
}

// Receives the image while the caller waits and hands the rest to ProcessISOUpload in the
// background. The returned job ID therefore means that the file is stored, not that the bundle is
// onboarded.
common::Result<std::string> BaselineManager::Upload(const Context& ctx, ByteSource& source,
                                                    const std::string& fileName, int64_t sizeHint) {
  // The name decides which checks apply; a name with neither ending is refused before anything is
  // read from the source.
  const bool zip = endsWithLower(fileName, ".zip");
  if (!zip && !endsWithLower(fileName, ".iso")) {
    return failWith(ErrInvalidFile(), "only .iso and .zip files are accepted");
  }
  std::unique_ptr<PrefixedSource> peeked;
  ByteSource* stream = &source;
  if (zip) {
    // The signature check takes bytes from the source, so the stream must continue with the
    // returned PrefixedSource, which stands in for the original. Writing from the bare source
    // would lose the beginning of the file.
    auto checked = verifyZipSignature(source);
    if (!checked.ok()) return checked.error();
    peeked = std::move(*checked);
    stream = peeked.get();
  }
  if (auto cap = checkCapacity(ctx); !cap.ok()) return cap.error();
  auto job = jobs_->CreateJob(ctx, kTemplateUpload, "Uploading firmware bundle", kJobRunning);
  if (!job.ok()) return job.error().wrap("create upload job");
  const std::string jobId = *job;
  (void)activity_->Record(ctx,
                          ActivityEvent{kUploadTitle, "Firmware bundle upload started: " + fileName,
                                        fileName, "", jobId});
  // From here on a job exists, so a refusal has to end it through failUpload as well as return an
  // error; otherwise it would stay in the running state.
  if (std::string refusal = EvaluateDiskSpace(sizeHint); !refusal.empty()) {
    failUpload(ctx, jobId, kUploadTitle, fileName, refusal);
    return failWith(ErrInsufficientDiskSpace(), refusal);
  }
  const std::string name = baseName(fileName);
  // The stored file belongs to this job from its first byte: deletion never takes it meanwhile.
  const std::string storedName = jobId + "_" + name;
  // Held by the name the file is expected to get, because the path is known only after the write.
  // For job j1 and fw.iso that is j1_fw.iso. A failed write releases the hold below, and otherwise
  // the background job does.
  holdUpload(storedName, true);
  auto written = depot_->WriteTRESK(jobId, name, *stream);
  if (!written.ok()) {
    holdUpload(storedName, false);
    failUpload(ctx, jobId, kUploadTitle, fileName, written.error().text());
    return written.error().wrap("save uploaded file");
  }
  (void)jobs_->SetState(ctx, jobId, kJobRunning, "Upload complete, processing firmware bundle",
                        std::nullopt);
  const std::string path = written->path;
  const int64_t bytes = written->bytes;
  // Everything is captured by value because this call returns before the job ends. The source is
  // not captured: it has been read to its end by now and belongs to the caller.
  startJob(*uploadSem_, ctx, [this, jobId, path, bytes, storedName](const Context& job) {
    (void)ProcessISOUpload(job, jobId, path, baseName(path), bytes, "");
    // Released only after ProcessISOUpload has either deleted the image or decided to keep it.
    holdUpload(storedName, false);
  });
  return jobId;
}

// Onboards an image that already lies in the depot, so there is nothing to receive and the job
// starts right after the checks. Unlike Upload, it takes a hint that can mark the bundle as
// custom.
common::Result<std::string> BaselineManager::TriggerISOUpload(const Context& ctx,
                                                              const std::string& path,
                                                              const std::string& fileName,
                                                              int64_t size,
                                                              const std::string& hint) {
  // Comes first because the job will read this path and may delete it.
  if (auto inside = insideDepot(*depot_, path, "isoPath"); !inside.ok()) return inside.error();
  if (auto cap = checkCapacity(ctx); !cap.ok()) return cap.error();
  const std::string display = displayFileName(fileName);
  auto job = jobs_->CreateJob(ctx, kTemplateUpload, "Uploading firmware bundle", kJobRunning);
  if (!job.ok()) return job.error().wrap("create upload job");
  const std::string jobId = *job;
  (void)activity_->Record(ctx,
                          ActivityEvent{kUploadTitle, "Firmware bundle upload started: " + display,
                                        display, "", jobId});
  // The size comes from the caller; zero or less switches this check off.
  if (std::string refusal = EvaluateDiskSpace(size); !refusal.empty()) {
    failUpload(ctx, jobId, kUploadTitle, display, refusal);
    return failWith(ErrInsufficientDiskSpace(), refusal);
  }
  (void)jobs_->SetState(ctx, jobId, kJobRunning, "Upload complete, processing firmware bundle",
                        std::nullopt);
  startJob(*uploadSem_, ctx, [this, jobId, path, fileName, size, hint](const Context& job) {
    (void)ProcessISOUpload(job, jobId, path, fileName, size, hint);
  });
  return jobId;
}

common::Result<std::string> BaselineManager::UploadFromMountPoint(const Context& ctx,
                                                                  const std::string& rawLocation,
                                                                  bool persist) {
  // The trimmed text is used from here on, for the checks as well as for the job, so both speak of
  // the same folder.
  std::string location(common::text::trimSpace(rawLocation));
  if (location.empty()) return failWith(ErrInvalidFile(), "mountLocation is required");
  struct stat st {};
  // lstat looks at the entry itself. stat would follow a link, and the symlink test below could
  // then never match.
  if (::lstat(location.c_str(), &st) != 0) {
    return failWith(ErrInvalidFile(), "mountLocation path does not exist or is not accessible");
  }
  if (S_ISLNK(st.st_mode)) return failWith(ErrInvalidFile(), "mountLocation must not be a symlink");
  if (!S_ISDIR(st.st_mode)) return failWith(ErrInvalidFile(), "mountLocation must be a directory");
  // A link on the way would let the folder change under the job once it was checked.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(location.c_str(), nullptr),
                                                   std::free);
  // absoluteClean works on the text alone while realpath follows links, so a difference reveals a
  // link on the way. If /mnt links to /data, then /mnt/b resolves to /data/b and is refused. A
  // null result, when the path cannot be resolved, is refused as well.
  if (!real || absoluteClean(location) != real.get()) {
    return failWith(ErrInvalidFile(), "mountLocation must not contain symlink path components");
  }
  // Only a manifest that is plainly absent is refused here. Other stat errors pass, and the folder
  // is read in the job by inspectBundleDir.
  if (::stat(bundlePath(location, {"manifest"}).c_str(), &st) != 0 && errno == ENOENT) {
    return failWith(ErrInvalidFile(), "mountLocation must contain a manifest directory");
  }
  if (auto cap = checkCapacity(ctx); !cap.ok()) return cap.error();
  auto job = jobs_->CreateJob(ctx, kTemplateUpload,
                              "Processing firmware bundle from mount location", kJobRunning);
  if (!job.ok()) return job.error().wrap("create upload job");
  const std::string jobId = *job;
  (void)activity_->Record(
      ctx,
      ActivityEvent{kMountTitle, fmt::format("Upload initiated from mount point ({})", location),
                    location, "", jobId});
  // A persistent bundle stays where it lies, so its size is not asked of the depot volume.
  // Otherwise the folder's total size serves as the hint.
  if (!persist) {
    if (std::string refusal = EvaluateDiskSpace(computeDirSize(location)); !refusal.empty()) {
      failUpload(ctx, jobId, kMountTitle, location, refusal);
      return failWith(ErrInsufficientDiskSpace(), refusal);
    }
  }
  startJob(*uploadSem_, ctx, [this, jobId, location, persist](const Context& job) {
    (void)ProcessMountUpload(job, jobId, location, persist);
  });
  return jobId;
}

// Order of work: checksum, duplicate by content, open the image, duplicate by ID, then ingest. A
// known image is thus recognised before it is opened. Each way out goes through Exit, which cleans
// up once.
common::Status BaselineManager::ProcessISOUpload(const Context& ctx, const std::string& jobId,
                                                 const std::string& path,
                                                 const std::string& fileName, int64_t size,
                                                 const std::string& hint) {
  const std::string display = displayFileName(fileName);
  bool keep = false;
  std::function<void()> release;
  std::string heldId;
  // The image is released and the file deleted before the job's last state is told, so whoever
  // sees the job ended finds nothing left behind; any other way out does the same.
  struct Exit {
    // These refer to locals declared before exit, so they are still alive when its destructor
    // runs, and it sees the values they have at that moment.
    BaselineManager& m;
    const std::string& path;
    bool& keep;
    std::function<void()>& release;
    std::string& heldId;
    bool done = false;
    ~Exit() {
      // The bundle hold goes last, after the final state has been told, so deletion cannot take
      // the bundle while its job is still reporting. heldId is empty until the duplicate check has
      // passed, so an early exit releases nothing.
      finish();
      if (!heldId.empty()) m.holdBundle(heldId, false);
    }
    void finish() {
      // finish is called explicitly before the last state and again by the destructor; the flag
      // makes the second call do nothing.
      if (done) return;
      done = true;
      // The image must be let go before its file is deleted. The function is empty when the job
      // fails before the image is opened.
      if (release) release();
      if (keep) return;
      // Only a file directly in the upload folder is ours to delete.
      const std::string dir = absoluteClean(m.depot_->TRESKDir());
      // insideDepot accepts a path anywhere under the depot root, so the parent is compared here:
      // with /depot/up as upload folder, /depot/up/a.iso may be deleted, but /depot/up/x/a.iso is
      // left alone.
      const std::string parent =
          absoluteClean(fs::path(absoluteClean(path)).parent_path().string());
      if (!common::text::equalsIgnoreCase(dir, parent)) return;
      if (auto removed = deleteUploadedISO(path); !removed.ok()) {
        m.log_->warn(
            fmt::format("failed to delete uploaded bundle {}: {}", path, removed.error().text()));
      }
    }
  } exit{*this, path, keep, release, heldId};
  // Keeps the order right for every failure: clean up first, then publish the error state.
  auto fail = [&](const std::string& reason) {
    exit.finish();
    failUpload(ctx, jobId, kUploadTitle, display, reason);
  };

  log_->info(fmt::format("jobID={}: firmware bundle onboarding started: file={} size={} bytes",
                         jobId, fileName, size));
  (void)jobs_->SetState(ctx, jobId, kJobRunning, "Computing bundle checksum", std::nullopt);
  auto checksum = checksumFunc(path);
  if (!checksum.ok()) {
    const std::string reason = "failed to compute bundle checksum: " + checksum.error().text();
    fail(reason);
    return common::Error(reason);
  }
  (void)jobs_->SetState(ctx, jobId, kJobRunning, "Checking duplicate firmware bundle",
                        std::nullopt);
  auto existing = store_->GetBundleByChecksum(ctx, *checksum);
  if (existing.ok()) {
    const std::string reason =
        "firmware bundle with identical checksum already exists: " + existing->ID;
    log_->error(fmt::format("jobID={}: firmware bundle onboarding failed: file={}: {}", jobId,
                            fileName, reason));
    // The file may be the retained image of that very bundle: never delete what a record keeps.
    if (!existing->FileName.empty() && (baseName(path) == existing->FileName ||
                                        storedFilename("", baseName(path)) == existing->FileName)) {
      // Nothing has been opened yet at this point, so keeping the file is all that finish has to
      // respect.
      keep = true;
    }
    // Done by hand and not through fail, because the two texts differ: the job names the bundle by
    // its ID, the activity by its display name.
    exit.finish();
    (void)jobs_->SetState(ctx, jobId, kJobError, reason, std::nullopt);
    const std::string name = existing->DisplayName.empty() ? existing->ID : existing->DisplayName;
    (void)activity_->Record(
        ctx, ActivityEvent{kUploadTitle,
                           "Firmware bundle upload failed: firmware bundle already exists: " + name,
                           display, "", jobId});
    return common::Error(reason);
  }
  // Only not found lets the job go on; with any other error it is unknown whether the content is
  // already there.
  if (!existing.error().is(ErrNotFound())) {
    const std::string reason =
        "failed to check existing bundle checksum: " + existing.error().text();
    fail(reason);
    return common::Error(reason);
  }
  (void)jobs_->SetState(ctx, jobId, kJobRunning, "Reading TRESK metadata", std::nullopt);
  auto inspected = inspectISO(ctx, path);
  if (!inspected.ok()) {
    const std::string reason = "failed to inspect TRESK: " + inspected.error().text();
    fail(reason);
    return common::Error(reason);
  }
  // Taken over at once, so that each later return releases the image through exit. It is a copy,
  // since inspected is destroyed before exit is.
  release = inspected->opened.release;
  ProcessISOResult& result = inspected->result;
  if (auto dup = checkDuplicateByID(ctx, result.treskID); !dup.ok()) {
    fail(dup.error().text());
    return dup.error();
  }
  // Set only once the ID is known to be new, so a refused duplicate never touches the hold count
  // of the existing bundle.
  heldId = result.treskID;
  holdBundle(heldId, true);
  const bool customHint = common::text::equalsIgnoreCase(hint, "CUSTOM");
  if (auto done = processIngestedBundle(ctx, jobId, result.treskID, inspected->opened.root, result,
                                        fileName, size, *checksum, "", false, customHint);
      !done.ok()) {
    fail(done.error().text());
    return done.error();
  }
  // Decided only after success: a failed job deletes its image even when the bundle is custom.
  // Either the detected type or the hint is enough to keep it.
  keep = result.isCustom || customHint;
  log_->debug(fmt::format(
      "jobID={}: bundle {} ISO retention: keep={} (detected custom={}, BundleType hint={})", jobId,
      result.treskID, keep, result.isCustom, common::text::quote(hint)));
  log_->info(fmt::format("jobID={}: firmware bundle onboarded successfully: bundleID={} file={}",
                         jobId, result.treskID, fileName));
  exit.finish();
  (void)jobs_->SetState(
      ctx, jobId, kJobComplete,
      withDetailsFailure("Firmware bundle uploaded and extracted", result.detailsFailure),
      JobResult{{"treskId", jsonText(result.treskID)}, {"fileName", jsonText(fileName)}});
  (void)jobs_->LinkToBundle(ctx, jobId, result.treskID);
  (void)activity_->Record(
      ctx,
      ActivityEvent{kUploadTitle,
                    withDetailsFailure("Firmware bundle added successfully", result.detailsFailure),
                    display, "", jobId});
  return {};
}

// Follows the same path as ProcessISOUpload without an image: there is no checksum to compare and
// nothing to release, and the source folder is left in place on failure.
common::Status BaselineManager::ProcessMountUpload(const Context& ctx, const std::string& jobId,
                                                   const std::string& location, bool persist) {
  log_->info(
      fmt::format("jobID={}: firmware bundle onboarding started: mountLocation={} persist={}",
                  jobId, location, persist));
  (void)jobs_->SetState(ctx, jobId, kJobRunning, "Reading TRESK metadata from mount location",
                        std::nullopt);
  // Before any file of the folder is opened: a FIFO would hold the job for ever.
  if (auto plain = rejectSymlinks(location); !plain.ok()) {
    const std::string reason = "failed to inspect mounted bundle: " + plain.error().text();
    failUpload(ctx, jobId, kMountTitle, location, reason);
    return common::Error(reason);
  }
  auto inspected = inspectBundleDir(ctx, location);
  if (!inspected.ok()) {
    const std::string reason = "failed to inspect mounted bundle: " + inspected.error().text();
    failUpload(ctx, jobId, kMountTitle, location, reason);
    return common::Error(reason);
  }
  ProcessISOResult& result = *inspected;
  if (auto dup = checkDuplicateByID(ctx, result.treskID); !dup.ok()) {
    failUpload(ctx, jobId, kMountTitle, location, dup.error().text());
    return dup.error();
  }
  // Taken after the duplicate check and given back by the guard below on every return, once the
  // closing state and activity have been written.
  holdBundle(result.treskID, true);
  struct Unhold {
    BaselineManager& m;
    std::string id;
    ~Unhold() { m.holdBundle(id, false); }
  } unhold{*this, result.treskID};
  // The activity shows the bundle's English name once it has been read; failures before this point
  // can only name the folder.
  std::string resource = localizedValue(result.bundle.Name, "en");
  if (resource.empty()) resource = location;
  // Size 0 and an empty checksum are passed because there is no single file to measure or hash;
  // the size is worked out after extraction.
  if (auto done = processIngestedBundle(ctx, jobId, result.treskID, location, result,
                                        baseName(location), 0, "", location, persist, false);
      !done.ok()) {
    failUpload(ctx, jobId, kMountTitle, resource, done.error().text());
    return done.error();
  }
  log_->info(
      fmt::format("jobID={}: firmware bundle onboarded successfully: bundleID={} mountLocation={}",
                  jobId, result.treskID, location));
  (void)jobs_->SetState(
      ctx, jobId, kJobComplete,
      withDetailsFailure("Firmware bundle processed from mount location", result.detailsFailure),
      JobResult{{"treskId", jsonText(result.treskID)}, {"mountLocation", jsonText(location)}});
  (void)jobs_->LinkToBundle(ctx, jobId, result.treskID);
  (void)activity_->Record(
      ctx,
      ActivityEvent{kMountTitle,
                    withDetailsFailure(
                        fmt::format("Mount-point upload completed successfully ({})", location),
                        result.detailsFailure),
                    resource, "", jobId});
  return {};
}

// Creates the record before any file is copied, then extracts, updates and finalizes. Once the
// record exists, each failing step undoes both record and depot files through
// cleanupBundleOnError.
common::Status BaselineManager::processIngestedBundle(
    const Context& ctx, const std::string& jobId, const std::string& bundleId,
    const std::string& root, ProcessISOResult& result, const std::string& fileName, int64_t size,
    const std::string& checksum, const std::string& mountLocation, bool persist, bool customHint) {
  Bundle record;
  record.ID = bundleId;
  record.Type = "brantis/firmware-bundle";
  record.Generation = 1;
  record.ResourceURI = "/brantis/v1/firmware-bundles/" + bundleId;
  record.IsActive = true;
  record.PlatformFamily = "PALVANE";
  record.VmwareAddonInfo = "[]";
  record.LocationType = "local";
  record.State = kStateProcessing;
  // An empty mountLocation is what marks an image upload, so the ISO path must pass it empty.
  const bool mount = !mountLocation.empty();
  if (mount) {
    record.Name = baseName(mountLocation);
    record.TreskSource = "LOCAL";
    record.LocationURL = "depot/volume/pub/computeUpdate/" + bundleId;
    if (persist) record.MountLocation = mountLocation;
  } else {
    record.Name = fileName;
    record.TreskSource = "QVX";
    record.LocationURL = "depot/tresk/" + fileName;
    // Whole megabytes, rounded down: 1572864 bytes are stored as 1, and anything under 1048576
    // bytes as 0.
    record.SizeInMb = size / 1048576;
    record.FileName = storedFilename(jobId, fileName);
    record.SHA256Checksum = checksum;
  }
  log_->debug(fmt::format("jobID={}: creating bundle record {} (source={})", jobId, bundleId,
                          record.TreskSource));
  // No cleanup on this failure: this job has created nothing yet, and deleting by ID could hit a
  // record that another job made in the meantime.
  if (auto created = store_->CreateBundle(ctx, record); !created.ok()) {
    return created.error().wrap("failed to create bundle record");
  }
  (void)jobs_->SetState(ctx, jobId, kJobRunning, "Extracting TRESK packages", std::nullopt);
  if (auto copied = extractISO(root, result, persist); !copied.ok()) {
    cleanupBundleOnError(ctx, bundleId);
    return copied.error().wrap("failed to extract TRESK");
  }
  std::optional<std::string> keptLocation;
  if (mount) {
    // Measured after extraction, so it is the size of what the depot holds for this bundle and
    // replaces the 0 passed in.
    size = computeDirSize(depot_->BundleDir(bundleId));
    // Stays unset when the files were copied, so the update can tell a bundle kept in its folder
    // from one without a mount location.
    if (persist) keptLocation = mountLocation;
  }
  (void)jobs_->SetState(ctx, jobId, kJobRunning, "Updating bundle record", std::nullopt);
  log_->debug(
      fmt::format("jobID={}: updating bundle record {} (size={} bytes)", jobId, bundleId, size));
  if (auto updated = updateBundleFromISO(ctx, bundleId, result, fileName, size, checksum,
                                         keptLocation, customHint);
      !updated.ok()) {
    cleanupBundleOnError(ctx, bundleId);
    return updated.error().wrap("failed to update bundle record");
  }
  (void)jobs_->SetState(ctx, jobId, kJobRunning, "Saving firmware components", std::nullopt);
  log_->debug(
      fmt::format("jobID={}: finalizing inventory for bundle {} ({} components, {} prerequisites)",
                  jobId, bundleId, result.components.size(), result.prerequisites.size()));
  if (auto done =
          finalizeBundleInventory(ctx, bundleId, result, keptLocation.value_or(""), persist);
      !done.ok()) {
    cleanupBundleOnError(ctx, bundleId);
    return done.error().wrap("failed to save components");
  }
  return {};
}

// Moves the bundle from signature validation to inventory completed. Components are saved only
// after the signatures pass, so a rejected bundle leaves none in the inventory.
common::Status BaselineManager::finalizeBundleInventory(const Context& ctx,
                                                        const std::string& bundleId,
                                                        ProcessISOResult& result,
                                                        const std::string& mountLocation,
                                                        bool persist) {
  (void)store_->UpdateBundle(ctx, bundleId, {{"state", std::string(kStateValidatingSignatures)}});
  // A bundle kept where it lies is checked as one copied in: its files are where the components
  // are read from later, so they pass the same signature check.
  std::vector<TreskComponent> all = result.components;
  // Prerequisites are added to a copy, so one scan covers both kinds while result still lists them
  // apart for saveComponents.
  all.insert(all.end(), result.prerequisites.begin(), result.prerequisites.end());
  // Both conditions are needed: a mounted bundle that was copied is checked at its depot copy, not
  // in the folder it came from.
  const bool kept = persist && !mountLocation.empty();
  const std::string packages =
      kept ? bundlePath(mountLocation, {"packages"}) : depot_->PackagesDir(bundleId);
  const std::string prerequisites =
      kept ? bundlePath(mountLocation, {"prerequisite"}) : std::string();
  if (auto scanned = validateAllComponentSignatures(ctx, packages, all, result.missingFiles,
                                                    prerequisites, &result);
      !scanned.ok()) {
    (void)store_->UpdateBundle(ctx, bundleId,
                               {{"state", std::string(kStateSignatureValidationFailed)}});
    std::error_code ec;
    // Only the depot's own copy is removed; files of a kept bundle belong to the mounted folder. A
    // removal error is ignored so that the signature failure stays the reported cause.
    if (!kept) fs::remove_all(depot_->PackagesDir(bundleId), ec);
    return scanned.error().wrap("signature validation failed");
  }
  if (auto saved = saveComponents(bundleId, result, mountLocation, persist); !saved.ok()) {
    return saved.error().wrap("save firmware components");
  }
  const std::string location =
      persist && !mountLocation.empty() ? bundlePath(mountLocation, {"packages"}) : std::string();
  if (auto details = generatePkgDetails(ctx, bundleId, location); !details.ok()) {
    log_->warn(fmt::format("pkg_details.json generation failed for bundle {} (non-blocking): {}",
                           bundleId, details.error().text()));
    // Carried back in result, where the calling job adds it to its closing texts through
    // withDetailsFailure.
    result.detailsFailure = details.error().text();
  }
  // Missing details leave the bundle usable: the first use that needs them makes them, or fails
  // then with the solver's reason; the job's text says they are missing.
  (void)store_->UpdateBundle(ctx, bundleId, {{"state", std::string(kStateInventoryCompleted)}});
  return {};
}

// Best effort, for failures after the record was created. A record that cannot be deleted is
// logged, and the depot files are removed all the same; the caller goes on to return its original
// error.
void BaselineManager::cleanupBundleOnError(const Context& ctx, const std::string& bundleId) {
  if (auto deleted = store_->DeleteBundle(ctx, bundleId); !deleted.ok()) {
    log_->error(fmt::format("failed to delete firmware bundle on error: id={} err={}", bundleId,
                            deleted.error().text()));
  }
  (void)depot_->RemoveBundle(bundleId, {});
}

}  // namespace baseline
