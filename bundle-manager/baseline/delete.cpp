// Bundle deletion: a quick check and a job while the caller waits, the removal in the background.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "baseline/bundle.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace baseline {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDeleteTitle = "Firmware bundle delete";

// The delete-failed state is included so that a removal which stopped part way can be requested
// again.
bool deletableState(const std::string& state) {
  return state == kStateInventoryCompleted || state == kStateDeleteFailed ||
         state == kStateInvalid || state == kStateSignatureValidationFailed;
}

// States a crash can leave behind; deletable once no job of this process works on the bundle.
bool interruptedState(const std::string& state) {
  return state == kStateProcessing || state == kStateValidatingSignatures ||
         state == kStateDeleting;
}

}  // namespace

// Only the bundle lookup and the job creation can fail towards the caller. State and active-job
// checks run later in ProcessDelete, so a refused deletion still returns a job id here and shows
// up as an error on that job.
common::Result<std::string> BaselineManager::Delete(const Context& ctx, const std::string& id) {
  auto bundle = store_->GetBundleByID(ctx, id);
  if (!bundle.ok()) return bundle.error();
  auto job = jobs_->CreateJob(ctx, kTemplateDelete, "Deleting firmware bundle", kJobRunning);
  if (!job.ok()) return job.error().wrap("create delete job");
  const std::string jobId = *job;
  (void)jobs_->LinkToBundle(ctx, jobId, id);
  // The ids are captured by value because the task can run after this call has returned, and it
  // works with the context handed to the job rather than the caller's. The returned status can be
  // dropped since ProcessDelete writes its outcome to the job itself.
  startJob(*deleteSem_, ctx,
           [this, jobId, id](const Context& job) { (void)ProcessDelete(job, jobId, id); });
  return jobId;
}

// Runs the checks first, then marks the bundle, removes its files and finally its record. Each
// return path first sets the job to error or complete.
common::Status BaselineManager::ProcessDelete(const Context& ctx, const std::string& jobId,
                                              const std::string& id) {
  log_->info(fmt::format("jobID={}: firmware bundle deletion started: bundleID={}", jobId, id));
  auto fetched = store_->GetBundleByID(ctx, id);
  if (!fetched.ok()) {
    log_->error(fmt::format(
        "jobID={}: firmware bundle deletion failed: bundleID={}: failed to fetch bundle: {}", jobId,
        id, fetched.error().text()));
    (void)jobs_->SetState(ctx, jobId, kJobError,
                          "failed to fetch bundle: " + fetched.error().text(), std::nullopt);
    return fetched.error();
  }
  // This is a snapshot taken before the job changes anything, so b.State remains the state found
  // at the start even after the store is updated to deleting.
  const Bundle& b = *fetched;
  log_->debug(fmt::format("jobID={}: bundle {} fetched (state={})", jobId, id, b.State));
  const std::string display = !b.FileName.empty()      ? b.FileName
                              : !b.DisplayName.empty() ? b.DisplayName
                                                       : id;
  auto record = [&](const std::string& message) {
    (void)activity_->Record(ctx, ActivityEvent{kDeleteTitle, message, display, "", jobId});
  };
  // Ends the job with an error but leaves the bundle's state alone; steps that fail after removal
  // has begun must set the delete-failed state themselves before calling this. A non-null sentinel
  // gives the returned status a specific error kind, while null yields a plain error.
  auto fail = [&](const common::Error* sentinel, const std::string& message) -> common::Status {
    log_->error(fmt::format("jobID={}: firmware bundle deletion failed: bundleID={}: {}", jobId, id,
                            message));
    (void)jobs_->SetState(ctx, jobId, kJobError, message, std::nullopt);
    record("Firmware bundle deletion failed: " + message);
    if (sentinel != nullptr) return failWith(*sentinel, message);
    return common::Error(message);
  };
  record("Firmware bundle deletion started: " + display);

  // Only one job of this process works on a bundle at a time; the hold also tells a bundle left
  // mid-way by a crash (deletable) from one still being worked on here (not deletable).
  const bool heldElsewhere = bundleHeld(id);
  // Must come after the bundleHeld query above, otherwise this job would see its own hold and
  // refuse every deletion.
  holdBundle(id, true);
  // Releases the hold on every return below, including the early refusals.
  struct Unhold {
    BaselineManager& m;
    std::string id;
    ~Unhold() { m.holdBundle(id, false); }
  } unhold{*this, id};

  (void)jobs_->SetState(ctx, jobId, kJobRunning, "Validating bundle state", std::nullopt);
  // A bundle in kStateProcessing that nobody holds passes, as its job is gone; the same state with
  // a hold is refused as not ready. A held bundle in kStateInvalid also passes here and is stopped
  // by the next check.
  if (!deletableState(b.State) && !(interruptedState(b.State) && !heldElsewhere)) {
    return fail(&ErrNotReadyForDeletion(),
                fmt::format("cannot delete firmware bundle '{}': bundle is not ready (state: {})",
                            id, b.State));
  }
  if (heldElsewhere) {
    return fail(
        &ErrHasActiveJobs(),
        fmt::format(
            "cannot delete firmware bundle '{}': {} related job(s) are currently in progress", id,
            1));
  }
  (void)jobs_->SetState(ctx, jobId, kJobRunning, "Checking for active jobs", std::nullopt);
  log_->debug(fmt::format("jobID={}: checking {} active-job template(s) blocking delete", jobId,
                          cfg_.ActiveJobTemplatesBlockingDelete.size()));
  // A failed lookup refuses the deletion rather than counting as no active jobs. Nothing has been
  // changed yet, so a refusal leaves the bundle as it was.
  for (const std::string& templ : cfg_.ActiveJobTemplatesBlockingDelete) {
    auto active = jobs_->FindActiveJobsForBundle(ctx, id, templ);
    if (!active.ok()) return fail(nullptr, "failed to check active jobs: " + active.error().text());
    if (!active->empty()) {
      return fail(
          &ErrHasActiveJobs(),
          fmt::format(
              "cannot delete firmware bundle '{}': {} related job(s) are currently in progress", id,
              active->size()));
    }
  }
  (void)jobs_->SetState(ctx, jobId, kJobRunning, "Setting bundle state to DELETING", std::nullopt);
  log_->debug(fmt::format("jobID={}: marking bundle {} DELETING", jobId, id));
  // Marked before any file is touched: if the process dies during removal, the bundle is left in a
  // state that interruptedState accepts, so it can be deleted again.
  if (auto marked = store_->UpdateBundle(ctx, id, {{"state", std::string(kStateDeleting)}});
      !marked.ok()) {
    return fail(nullptr, "failed to update bundle state: " + marked.error().text());
  }
  (void)jobs_->SetState(ctx, jobId, kJobRunning, "Removing files", std::nullopt);
  log_->debug(fmt::format("jobID={}: removing depot files for bundle {} (file={}, zip={})", jobId,
                          id, b.FileName, b.ZipFileName));
  // Files go before the database record because the record holds the names needed to find them. If
  // removal fails, the record survives and a later attempt can use it.
  if (auto removed = removeBundleArtifacts(b); !removed.ok()) {
    (void)store_->UpdateBundle(ctx, id, {{"state", std::string(kStateDeleteFailed)}});
    return fail(nullptr, "failed to remove extracted content: " + removed.error().text());
  }
  (void)jobs_->SetState(ctx, jobId, kJobRunning, "Deleting database record", std::nullopt);
  log_->debug(fmt::format("jobID={}: deleting database record for bundle {}", jobId, id));
  if (auto deleted = store_->DeleteBundle(ctx, id); !deleted.ok()) {
    (void)store_->UpdateBundle(ctx, id, {{"state", std::string(kStateDeleteFailed)}});
    return fail(nullptr, "failed to delete firmware bundle: " + deleted.error().text());
  }
  log_->info(fmt::format("jobID={}: firmware bundle deleted successfully: bundleID={}", jobId, id));
  // Encoding a one-element array and cutting off its brackets gives the id as a quoted, escaped
  // JSON string: ["b1"] has 6 characters, and the 4 from index 1 are "b1" with its quotes.
  std::vector<std::string> wrap{id};
  std::string idJson =
      common::json::encode(wrap, {.indent = {}, .escapeHtml = false, .sortKeys = false});
  (void)jobs_->SetState(
      ctx, jobId, kJobComplete, "Firmware bundle deleted",
      JobResult{{"bundleId", common::json::RawJson{idJson.substr(1, idJson.size() - 2)}}});
  record("Firmware bundle deleted successfully: " + display);
  return {};
}

// The main file is matched by name and checksum, the zip by name alone because an empty checksum
// skips the content comparison. An empty name adds nothing to the list.
common::Status BaselineManager::removeBundleArtifacts(const Bundle& record) {
  std::vector<std::string> names = resolveDepotArtifact(record.FileName, record.SHA256Checksum);
  for (const std::string& name : resolveDepotArtifact(record.ZipFileName, ""))
    names.push_back(name);
  return depot_->RemoveBundle(record.ID, names);
}

std::vector<std::string> BaselineManager::resolveDepotArtifact(const std::string& name,
                                                               const std::string& checksum) {
  if (name.empty()) return {};
  const std::string dir = depot_->TRESKDir();
  std::error_code ec;
  std::vector<std::string> entries;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    entries.push_back(it->path().filename().string());
  // An error part way through the listing also lands here, and the entries gathered so far are
  // discarded. A missing directory is treated as normal and not logged.
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) {
      log_->warn(
          fmt::format("failed to list TRESK directory while resolving {}: {}", name, ec.message()));
    }
    return {name};
  }
  // Directory iteration order is unspecified; sorting makes the result repeatable.
  std::sort(entries.begin(), entries.end());
  const std::string b = baseName(name);
  std::vector<std::string> byName;
  bool anyByName = false;
  for (const std::string& entry : entries) {
    std::error_code sub;
    // symlink_status does not follow links, so a link pointing to a directory is not skipped as
    // one.
    if (fs::is_directory(fs::symlink_status(dir + "/" + entry, sub))) continue;
    // Accepts the exact name or a non-empty prefix joined by an underscore. For fw.bin, 123_fw.bin
    // matches: 10 is more than 7, and the 7 characters from index 3 are _fw.bin. Both newfw.bin
    // and a bare _fw.bin are rejected. The length test also keeps the subtraction from wrapping
    // below zero.
    const bool matches =
        entry == b || (entry.size() > b.size() + 1 &&
                       entry.compare(entry.size() - b.size() - 1, b.size() + 1, "_" + b) == 0);
    if (!matches) continue;
    // Set before the upload check, so when every match is still being uploaded the result is empty
    // instead of falling back to the plain name.
    anyByName = true;
    // A file another job of this process is still writing or onboarding is not this bundle's.
    if (uploadHeld(entry)) continue;
    byName.push_back(entry);
  }
  // The name as passed stands in only when no file of that name exists at all; a file that exists
  // but does not hold this bundle's content (another upload of the same name) is never taken.
  if (!anyByName) return {b};
  if (checksum.empty()) return byName;
  std::vector<std::string> kept;
  for (const std::string& entry : byName) {
    // A file whose checksum cannot be computed is left out, and so stays on disk, because its
    // content cannot be tied to this bundle. Several identical copies are all kept in the list.
    auto sum = checksumFunc(dir + "/" + entry);
    if (sum.ok() && *sum == checksum) kept.push_back(entry);
  }
  return kept;
}

}  // namespace baseline
