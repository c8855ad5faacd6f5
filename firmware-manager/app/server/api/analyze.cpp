#include "app/server/api/analyze.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "app/server/workflows/analyze_job.hpp"
#include "app/server/workflows/compliance_job.hpp"
#include "app/server/workflows/steps.hpp"
#include "app/server/api/jobs.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/config/config.hpp"
#include "app/server/jobs/admission.hpp"
#include "app/server/jobs/job_service.hpp"
#include "app/server/logger/logger.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace fm::api {
namespace {

using common::Status;
using common::http::Request;
using common::http::Response;

constexpr auto kPollInterval = std::chrono::seconds(2);

struct ServerTreskID {
  std::string serverId;
  std::string treskId;
  std::string baseline_type;
};
OSTREL_JSON_FIELDS(ServerTreskID, field("serverId", &ServerTreskID::serverId),
                   field("treskId", &ServerTreskID::treskId),
                   field("baseline_type", &ServerTreskID::baseline_type))

struct AnalyzeFirmwareUpdateRequest {
  std::string mode;
  std::vector<ServerTreskID> serverTreskIds;
  bool installSoftwareAndDrivers = false;
  bool downgradeFirmwareBundle = false;
  bool powerOff = false;
  std::string bundleUpdateMethod;
};
OSTREL_JSON_FIELDS(AnalyzeFirmwareUpdateRequest, field("mode", &AnalyzeFirmwareUpdateRequest::mode),
                   field("serverTreskIds", &AnalyzeFirmwareUpdateRequest::serverTreskIds),
                   field("installSoftwareAndDrivers",
                         &AnalyzeFirmwareUpdateRequest::installSoftwareAndDrivers),
                   field("downgradeFirmwareBundle",
                         &AnalyzeFirmwareUpdateRequest::downgradeFirmwareBundle),
                   field("powerOff", &AnalyzeFirmwareUpdateRequest::powerOff),
                   field("bundleUpdateMethod", &AnalyzeFirmwareUpdateRequest::bundleUpdateMethod))

struct ParentParams {
  int64_t server_count = 0;
  bool install_software = false;
  bool downgrade = false;
  bool power_off = false;
  std::string bundle_update_method;
};
OSTREL_JSON_FIELDS(ParentParams, field("bundle_update_method", &ParentParams::bundle_update_method),
                   field("downgrade", &ParentParams::downgrade),
                   field("install_software", &ParentParams::install_software),
                   field("power_off", &ParentParams::power_off),
                   field("server_count", &ParentParams::server_count))

struct ChildParams {
  std::string bundle_id;
  bool downgrade = false;
  bool install_software = false;
};
OSTREL_JSON_FIELDS(ChildParams, field("bundle_id", &ChildParams::bundle_id),
                   field("downgrade", &ChildParams::downgrade),
                   field("install_software", &ChildParams::install_software))

// What the batch's watcher is handed: the children that were started.
struct BatchWatchParams {
  int64_t started = 0;
};
OSTREL_JSON_FIELDS(BatchWatchParams, field("started", &BatchWatchParams::started))

// A failed child as the batch names it: which job, on which server, and why.
struct FailedAnalyzeJob {
  std::string job_id;
  std::string server_id;
  std::string reason;
};
OSTREL_JSON_FIELDS(FailedAnalyzeJob, field("job_id", &FailedAnalyzeJob::job_id),
                   field("reason", &FailedAnalyzeJob::reason),
                   field("server_id", &FailedAnalyzeJob::server_id))

struct BatchResults {
  std::vector<std::string> analyze_failed_devices;  // server ids, as callers match them
  std::vector<FailedAnalyzeJob> analyze_failed_jobs;
  std::vector<std::string> analyze_skipped_devices;
  std::vector<std::string> analyze_succeeded_devices;
};
OSTREL_JSON_FIELDS(BatchResults,
                   field("analyze_failed_devices", &BatchResults::analyze_failed_devices),
                   field("analyze_failed_jobs", &BatchResults::analyze_failed_jobs),
                   field("analyze_skipped_devices", &BatchResults::analyze_skipped_devices),
                   field("analyze_succeeded_devices", &BatchResults::analyze_succeeded_devices))

void issue(Response& response, ApiError error, const localization::Args& args, std::string subject,
           std::string description) {
  respondError(response, error, args, {{"field", std::move(subject), std::move(description)}});
}

jobs::NewJob newAnalyzeJob(std::string name, const std::string& now) {
  jobs::NewJob job;
  job.name = std::move(name);
  job.createdAt = now;
  job.templateID = std::string(jobs::kTemplateAnalyze);
  job.resourceType = "brantis/server";
  return job;
}

void addFailure(BatchResults& results, const database::Job& child, std::string reason) {
  const std::string server = child.ResourceID.value_or("");
  results.analyze_failed_devices.push_back(server);
  results.analyze_failed_jobs.push_back(FailedAnalyzeJob{child.ID, server, std::move(reason)});
}

// The children by state: (results, finished, errors).
struct Progress {
  BatchResults results;
  int finished = 0;
  int errors = 0;
  std::vector<std::string> unfinished;  // job ids
};

Progress classify(const std::vector<database::Job>& children) {
  Progress progress;
  for (const auto& child : children) {
    const std::string state = child.State.value_or("");
    const std::string server = child.ResourceID.value_or("");
    // The engine ends a timed-out analysis COMPLETE with result code FAILURE: a failure.
    const bool timedOut =
        state == jobs::kStateComplete && child.ResultCode.value_or("") == "FAILURE";
    if (state == jobs::kStateComplete && !timedOut) {
      progress.results.analyze_succeeded_devices.push_back(server);
    } else if (state == jobs::kStateError || timedOut) {
      addFailure(progress.results, child, child.Status.value_or(""));
      ++progress.errors;
    } else if (state == jobs::kStateCancelled || state == jobs::kStateAborted) {
      progress.results.analyze_skipped_devices.push_back(server);
    } else {
      progress.unfinished.push_back(child.ID);
      continue;
    }
    ++progress.finished;
  }
  return progress;
}

void setParent(database::JobRepository& repository, const std::string& parentID,
               std::string_view state, std::string_view status,
               const std::optional<std::string>& resultCode = std::nullopt) {
  if (Status updated =
          jobs::updateJobStateWithResultCode(repository, parentID, state, status, resultCode);
      !updated.ok()) {
    logger::Warn("Failed to update job state: {}", updated.error().text());
  }
}

void batchTimedOut(database::JobRepository& repository, const std::string& parentID) {
  auto children = repository.FindChildJobs({}, parentID);
  if (!children.ok()) {
    setParent(repository, parentID, jobs::kStateError,
              "Batch analyze timed out waiting for child jobs");
    logger::Error("[Analyze] Batch job {} timed out", parentID);
    return;
  }
  Progress progress = classify(*children);
  for (const auto& child : *children) {
    if (std::find(progress.unfinished.begin(), progress.unfinished.end(), child.ID) ==
        progress.unfinished.end()) {
      continue;
    }
    constexpr std::string_view kChildTimedOut = "Analyze job timed out";
    addFailure(progress.results, child, std::string(kChildTimedOut));
    database::Changes changes = {{"state", std::string(jobs::kStateError)},
                                 {"result_code", "FAILURE"},
                                 {"status", std::string(kChildTimedOut)},
                                 {"updated_at", jobs::nowLocalRfc3339()}};
    if (Status updated = repository.Update({}, child.ID, changes); !updated.ok()) {
      logger::Error("[Analyze] failed to time out child job {}: {}", child.ID,
                    updated.error().text());
    }
  }
  database::Changes parent = {{"results", common::json::encode(progress.results)},
                              {"updated_at", jobs::nowLocalRfc3339()},
                              {"state", std::string(jobs::kStateComplete)},
                              {"result_code", "FAILURE"},
                              {"status", "Completed with timed out analyze job(s)"}};
  if (Status updated = repository.Update({}, parentID, parent); !updated.ok()) {
    logger::Error("[Analyze] failed to write timed out batch {}: {}", parentID,
                  updated.error().text());
    setParent(repository, parentID, jobs::kStateError,
              "Batch analyze timed out waiting for child jobs");
  }
  logger::Error("[Analyze] Batch job {} timed out", parentID);
}

}  // namespace

void monitorAnalyzeBatchJob(const common::Context& ctx, database::JobRepository& repository,
                            const std::string& parentID, int started) {
  const auto deadline = ctx.deadline().value_or(common::Clock::TimePoint::max());
  std::string lastSignature;
  // Only the service's stop aborts the batch; its own deadline is the time-out path.
  auto abortedByShutdown = [&] {
    Status alive = ctx.err();
    if (alive.ok() || !alive.error().is(common::kErrCanceled)) return false;
    logger::Info("[Analyze] Batch job {} cancelled during service shutdown", parentID);
    setParent(repository, parentID, jobs::kStateAborted,
              "Batch analyze cancelled during service shutdown");
    return true;
  };
  while (true) {
    const auto left = deadline - ctx.now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      batchTimedOut(repository, parentID);
      break;
    }
    // On the context's clock: the engine's injected one, so tests move it instead of waiting.
    (void)ctx.sleep(std::min<std::chrono::nanoseconds>(kPollInterval, left));
    if (abortedByShutdown()) break;
    if (ctx.now() >= deadline) continue;  // the time-out path runs at the top

    auto children = repository.FindChildJobs({}, parentID);
    if (!children.ok()) {
      logger::Error("[Analyze] failed to read child jobs of batch {}: {}", parentID,
                    children.error().text());
      continue;
    }
    Progress progress = classify(*children);
    const std::string results = common::json::encode(progress.results);
    const std::string signature =
        fmt::format("{}|done={}|err={}", results, progress.finished, progress.errors);
    if (signature != lastSignature) {
      database::Changes changes = {{"results", results}, {"updated_at", jobs::nowLocalRfc3339()}};
      if (Status written = repository.Update({}, parentID, changes); written.ok()) {
        lastSignature = signature;
      } else {
        logger::Error("[Analyze] failed to update batch {} progress: {}", parentID,
                      written.error().text());
      }
    }
    if (progress.finished >= started) {
      // Children aborted by a stop that came after the check above: the batch was stopped too.
      if (abortedByShutdown()) break;
      const std::string status =
          progress.errors == 0 ? fmt::format("All {} server(s) analyzed successfully", started)
                               : fmt::format("Completed with {} error(s) out of {} server(s)",
                                             progress.errors, started);
      // A batch with a failed child failed, as its time-out does; the state stays COMPLETE.
      setParent(repository, parentID, jobs::kStateComplete, status,
                progress.errors == 0 ? std::nullopt : std::optional<std::string>("FAILURE"));
      logger::Info("[Analyze] Batch job {} completed ({} succeeded, {} failed, {} skipped)",
                   parentID, progress.results.analyze_succeeded_devices.size(),
                   progress.results.analyze_failed_devices.size(),
                   progress.results.analyze_skipped_devices.size());
      break;
    }
  }
}

Status watchAnalyzeBatch(WorkflowDeps& services, const common::Context& ctx,
                         const std::string& parentID, const std::string& params) {
  auto watch = common::json::decode<BatchWatchParams>(params);
  if (!watch) return std::move(watch).error();
  monitorAnalyzeBatchJob(ctx, *services.Jobs, parentID, static_cast<int>(watch->started));
  return common::okStatus();
}

namespace {

// The start of a batch analysis, in its order: each step either hands on or writes the answer.
// The servers' job locks are held from their step until the start ends.
class AnalyzeStart {
 public:
  AnalyzeStart(Services& services, Request& request, Response& response)
      : services_(services), jobs_(services), request_(request), response_(response) {}
  ~AnalyzeStart() {
    for (auto it = unlocks_.rbegin(); it != unlocks_.rend(); ++it) (*it)();
  }
  AnalyzeStart(const AnalyzeStart&) = delete;
  AnalyzeStart& operator=(const AnalyzeStart&) = delete;

  void run();

 private:
  using StepEnd = workflows::StepEnd<workflows::Stopped>;
  using Step = workflows::Step<AnalyzeStart, workflows::Stopped>;
  static const Step kSteps[];

  StepEnd decodeRequest();
  StepEnd checkServersExist();
  StepEnd lockServers();
  StepEnd checkNoJobInProgress();
  StepEnd checkJobLimits();
  StepEnd createParentJob();
  StepEnd startChildJobs();
  StepEnd startBatchMonitor();

  Services& services_;
  jobs::JobService jobs_;
  Request& request_;
  Response& response_;
  AnalyzeFirmwareUpdateRequest parsed_;
  std::vector<std::function<void()>> unlocks_;
  std::unique_lock<std::mutex> limits_;  // from the limit counts until the parent is stored
  std::string now_;
  database::Job parent_;
  std::string requestID_;
  int started_ = 0;
};

const AnalyzeStart::Step AnalyzeStart::kSteps[] = {
    {"decode request", &AnalyzeStart::decodeRequest},
    {"check servers exist", &AnalyzeStart::checkServersExist},
    {"lock servers", &AnalyzeStart::lockServers},
    {"check no job in progress", &AnalyzeStart::checkNoJobInProgress},
    {"check job limits", &AnalyzeStart::checkJobLimits},
    {"create parent job", &AnalyzeStart::createParentJob},
    {"start child jobs", &AnalyzeStart::startChildJobs},
    {"start batch monitor", &AnalyzeStart::startBatchMonitor},
};

void AnalyzeStart::run() { workflows::runSteps(*this, kSteps); }

AnalyzeStart::StepEnd AnalyzeStart::decodeRequest() {
  // The same cap as job creation: the listener alone would take 16 MiB.
  if (request_.body.size() > kMaxJobRequestBody) {
    logger::Warn("POST /analyze-firmware-update request body exceeded {} bytes",
                 kMaxJobRequestBody);
    respondError(response_, ApiError::AnalyzeRequestBodyInvalid);
    return workflows::kStopped;
  }
  auto parsed = common::json::decode<AnalyzeFirmwareUpdateRequest>(
      request_.body.empty() ? "null" : request_.body);
  if (!parsed.ok()) {
    respondError(response_, ApiError::AnalyzeRequestBodyInvalid);
    return workflows::kStopped;
  }
  parsed_ = std::move(*parsed);
  const auto& pairs = parsed_.serverTreskIds;
  if (pairs.empty()) {
    issue(response_, ApiError::AnalyzeServerTreskIdsRequired, {}, "serverTreskIds",
          "At least one server-bundle pair must be provided");
    return workflows::kStopped;
  }
  for (size_t index = 0; index < pairs.size(); ++index) {
    if (pairs[index].serverId.empty()) {
      issue(response_, ApiError::AnalyzeServerIdRequired, {{"index", std::to_string(index)}},
            "serverTreskIds.serverId", "Server ID must be provided");
      return workflows::kStopped;
    }
    if (pairs[index].treskId.empty()) {
      issue(response_, ApiError::AnalyzeTreskIdRequired, {{"index", std::to_string(index)}},
            "serverTreskIds.treskId", "Firmware bundle ID must be provided");
      return workflows::kStopped;
    }
  }
  return std::nullopt;
}

AnalyzeStart::StepEnd AnalyzeStart::checkServersExist() {
  for (const auto& pair : parsed_.serverTreskIds) {
    auto server = services_.Servers->GetByID({}, pair.serverId);
    if (server.ok()) continue;
    if (server.error().is(database::kErrNoRows)) {
      issue(response_, ApiError::AnalyzeServerNotFound, {{"serverId", pair.serverId}},
            "serverTreskIds.serverId", fmt::format("Server {} does not exist", pair.serverId));
    } else {
      logger::Error("failed to validate server {}: {}", pair.serverId, server.error().text());
      respondError(response_, ApiError::AnalyzeServerValidateFailed);
    }
    return workflows::kStopped;
  }
  return std::nullopt;
}

AnalyzeStart::StepEnd AnalyzeStart::lockServers() {
  std::set<std::string> serverIDs;
  for (const auto& pair : parsed_.serverTreskIds) serverIDs.insert(pair.serverId);  // ascending
  for (const auto& id : serverIDs) unlocks_.push_back(jobs::serverJobLocks().Lock(id));
  return std::nullopt;
}

AnalyzeStart::StepEnd AnalyzeStart::checkNoJobInProgress() {
  for (const auto& pair : parsed_.serverTreskIds) {
    database::JobFilter where;
    where.where = " WHERE resource_id = ? AND state IN (?, ?)";
    where.args = {pair.serverId, std::string(jobs::kStatePending),
                  std::string(jobs::kStateRunning)};
    auto active = services_.Jobs->ListWhere({}, where, "", 10, 0);
    if (!active.ok()) {
      logger::Error("failed to check existing jobs for server {}: {}", pair.serverId,
                    active.error().text());
      respondError(response_, ApiError::AnalyzeJobConflictValidationFailed);
      return workflows::kStopped;
    }
    if (!active->Items.empty()) {
      const auto& newest = active->Items.front();
      const std::string state = newest.State.value_or("");
      logger::Warn("Server {} already has a {} job in progress; rejecting analyze request",
                   pair.serverId, state);
      issue(response_, ApiError::AnalyzeServerJobConflict,
            {{"serverId", pair.serverId}, {"jobId", newest.ID}, {"state", state}},
            "serverTreskIds.serverId",
            fmt::format("Server {} already has a {} job in progress", pair.serverId, state));
      return workflows::kStopped;
    }
  }
  return std::nullopt;
}

// Requests that come together (a client retrying many refused targets at once) would otherwise all
// count the same running analyses before any of them stores its parent, and all pass the limit.
std::mutex& limitDecisions() {
  static std::mutex decisions;
  return decisions;
}

AnalyzeStart::StepEnd AnalyzeStart::checkJobLimits() {
  limits_ = std::unique_lock(limitDecisions());
  const auto& settings = services_.Settings.Jobs;
  const int maxJobs = settings.MaxConcurrentJobs < 1 ? 40 : settings.MaxConcurrentJobs;
  auto running = services_.Jobs->List({}, "state eq 'RUNNING'", "", maxJobs + 1, 0);
  if (!running.ok()) {
    logger::Error("failed to check running job count: {}", running.error().text());
    respondError(response_, ApiError::AnalyzeAllJobsLimitCheckFailed);
    return workflows::kStopped;
  }
  // Jobs resting between retries at a controller do no work and are left out.
  const int64_t working = running->TotalCount - jobs::restingOf(*services_.Jobs, std::nullopt);
  if (working >= maxJobs) {
    issue(response_, ApiError::AnalyzeJobConcurrentLimitReached,
          {{"limit", std::to_string(maxJobs)}}, "state",
          fmt::format("{} jobs currently RUNNING", working));
    return workflows::kStopped;
  }
  const int maxAnalyze =
      settings.MaxConcurrentAnalyzeFirmware < 1 ? 5 : settings.MaxConcurrentAnalyzeFirmware;
  auto analyzing = services_.Jobs->List(
      {}, fmt::format("state eq 'RUNNING' and jobtemplate eq '{}'", jobs::kTemplateAnalyze), "",
      maxAnalyze + 1, 0);
  if (!analyzing.ok()) {
    logger::Error("failed to check running analyze job count: {}", analyzing.error().text());
    respondError(response_, ApiError::AnalyzeJobLimitCheckFailed);
    return workflows::kStopped;
  }
  const int64_t analyses =
      analyzing->TotalCount - jobs::restingOf(*services_.Jobs, jobs::kTemplateAnalyze);
  if (analyses >= maxAnalyze) {
    issue(response_, ApiError::AnalyzeConcurrentLimitReached,
          {{"limit", std::to_string(maxAnalyze)}}, "jobTemplate",
          fmt::format("{} analyze jobs currently RUNNING", analyses));
    return workflows::kStopped;
  }
  return std::nullopt;
}

AnalyzeStart::StepEnd AnalyzeStart::createParentJob() {
  const auto& pairs = parsed_.serverTreskIds;
  now_ = jobs::nowLocalRfc3339();
  jobs::NewJob parent = newAnalyzeJob("FirmwareAnalyze.Batch", now_);
  parent.params = common::json::encode(
      ParentParams{static_cast<int64_t>(pairs.size()), parsed_.installSoftwareAndDrivers,
                   parsed_.downgradeFirmwareBundle, parsed_.powerOff, parsed_.bundleUpdateMethod});
  parent.results = common::json::encode(BatchResults{});
  parent.state = std::string(jobs::kStateRunning);
  parent.status = fmt::format("Analyzing {} server(s)", pairs.size());
  // The batch runs no template of its own: its monitor ends it.
  auto created = jobs_.store(std::move(parent));
  if (!created) {
    logger::Error("failed to create parent analyze job: {}", created.error().text());
    respondError(response_, ApiError::AnalyzeJobCreateFailed);
    return workflows::kStopped;
  }
  parent_ = std::move(*created);
  limits_.unlock();
  return std::nullopt;
}

AnalyzeStart::StepEnd AnalyzeStart::startChildJobs() {
  const auto& pairs = parsed_.serverTreskIds;
  requestID_ = request_.value(kRequestIDKey);
  for (const auto& pair : pairs) {
    jobs::NewJob child = newAnalyzeJob("FirmwareAnalyze.New", now_);
    child.parentID = parent_.ID;
    child.resourceID = pair.serverId;
    child.params = common::json::encode(ChildParams{pair.treskId, parsed_.downgradeFirmwareBundle,
                                                    parsed_.installSoftwareAndDrivers});
    child.internal = 1;
    if (auto created = jobs_.create(std::move(child), requestID_); !created) {
      logger::Error("failed to create child analyze job for server {}: {}", pair.serverId,
                    created.error().text());
      continue;
    }
    ++started_;
  }
  if (started_ == 0) {
    setParent(*services_.Jobs, parent_.ID, jobs::kStateError,
              "Failed to create any child analyze jobs");
    respondError(response_, ApiError::AnalyzeChildJobsCreateFailed);
    return workflows::kStopped;
  }
  if (started_ < static_cast<int>(pairs.size())) {
    const std::string status =
        fmt::format("Analyzing {} of {} server(s) ({} failed to schedule)", started_, pairs.size(),
                    pairs.size() - static_cast<size_t>(started_));
    setParent(*services_.Jobs, parent_.ID, jobs::kStateRunning, status);
  }
  return std::nullopt;
}

AnalyzeStart::StepEnd AnalyzeStart::startBatchMonitor() {
  // Held to the analysis template's time-out: the batch time-out.
  jobs_.watch(parent_, jobs::kWatchAnalyzeBatch, common::json::encode(BatchWatchParams{started_}),
              requestID_);

  response_.headers.set("Location", parent_.ResourceURI);
  respondJSON(response_, 202, convertJobToAPI(parent_));
  return std::nullopt;
}

}  // namespace

void AnalyzeFirmwareUpdateHandler(Services& services, Request& request, Response& response) {
  AnalyzeStart(services, request, response).run();
}

void registerAnalyzeRoutes(common::http::Router& router, Services& services) {
  router.post("",
              [&services](Request& request, Response& response) {
                AnalyzeFirmwareUpdateHandler(services, request, response);
              },
              {.name = "AnalyzeFirmwareUpdateHandler"});
}

RouteGroup analyzeRouteGroup() {
  return RouteGroup{"/analyze-firmware-update", registerAnalyzeRoutes};
}

}  // namespace fm::api
