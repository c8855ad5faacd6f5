// Onboarding's job half: the parent's routine that makes one child job per controller, the child's
// run once its slot has a place (a child waiting for one holds no thread), and the roll-up of the
// children's outcomes into the parent. The requests that start them are answered in api/.
#include "app/server/workflows/onboarding_job.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "app/server/activity/activity.hpp"
#include "app/server/config/config.hpp"
#include "app/server/workflows/steps.hpp"
#include "app/server/crypto/crypto.hpp"
#include "app/server/database/db.hpp"
#include "app/server/database/record.hpp"
#include "app/server/deps/adapter_environment.hpp"
#include "app/server/deps/workflow_deps.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/jobs/job_service.hpp"
#include "app/server/localhost/onboard.hpp"
#include "app/server/logger/correlation.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/logger/server_logs.hpp"
#include "app/server/morvaadapter/adapter_logger.hpp"
#include "common/clock.hpp"
#include "common/firmware_manager_json.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "common/owned_threads.hpp"
#include "common/wait_group.hpp"

namespace fm::workflows {

using common::firmware_manager::JobErrorRecord;
using database::nullIfEmpty;

namespace {

namespace json = common::json;

int setting(int value, int fallback) { return value < 1 ? fallback : value; }

std::string jsonText(std::string_view value) { return json::encode(std::string(value)); }

common::WaitGroup& background() {
  static common::WaitGroup group;
  return group;
}

// Made after the group above, so joined before it goes at exit.
common::OwnedThreads& backgroundThreads() {
  (void)background();
  static common::OwnedThreads threads;
  return threads;
}

// Runs `work` on a thread of its own, counted for waitForBackgroundWork. The work and what it holds
// (a controller session, say) are destroyed before the count drops, so nothing of it outlives the
// wait.
// `jobID`: the job in `store` the work runs for, marked ERROR should the work throw.
// `counted`: the work was already counted (when it was queued).
template <class Fn>
void spawn(Fn&& work, database::JobRepository* store = nullptr, std::string jobID = {},
           bool counted = false) {
  if (!counted) background().Add(1);
  backgroundThreads().start(
      [work = std::forward<Fn>(work), store, jobID = std::move(jobID)]() mutable {
        struct Done {
          ~Done() { background().Done(); }
        } done;
        auto owned = std::move(work);
        jobs::runCatchingPanics(store, "background work", jobID, [&owned] { owned(); });
      });
}

// Threads running a child onboarding job now; a child waiting for its slot has none.
std::atomic<int>& childThreads() {
  static std::atomic<int> count{0};
  return count;
}

// One mutex per parent job: roll-ups and the routine's "0/N" write never interleave.
jobs::KeyedMutex& parentLocks() {
  static jobs::KeyedMutex locks;
  return locks;
}

// The contexts of the children running now, so that a cancel stops the one it names.
class RunningChildren {
 public:
  void add(const std::string& childID, const common::Context& ctx) {
    std::lock_guard lock(mutex_);
    running_.insert_or_assign(childID, ctx);
  }
  void remove(const std::string& childID) {
    std::lock_guard lock(mutex_);
    running_.erase(childID);
  }
  void cancel(const std::string& childID) {
    std::lock_guard lock(mutex_);
    if (auto found = running_.find(childID); found != running_.end()) found->second.cancel();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, common::Context> running_;
};

RunningChildren& runningChildren() {
  static RunningChildren children;
  return children;
}

constexpr std::string_view kParentNames[] = {"Server Onboarding", "Onboard Discovered Servers"};
constexpr std::string_view kChildPrefixes[] = {"Server Onboarding: ",
                                               "Onboard Discovered Server: "};
constexpr std::string_view kCancelledStatus = "Job has been cancelled";

// Forwards to the child's controller log and shows each failed connect attempt in the child's
// status, so a controller that keeps refusing is visible while the retries go on.
class AttemptReporter final : public morvaadapter::models::Logger {
 public:
  AttemptReporter(WorkflowDeps& svc, std::string jobID,
                  std::shared_ptr<morvaadapter::models::Logger> inner)
      : svc_(svc), jobID_(std::move(jobID)), inner_(std::move(inner)) {}

  void Debug(std::string_view message, const morvaadapter::models::LogPairs& pairs,
             ::common::source_location where) override {
    inner_->Debug(message, pairs, where);
  }
  void Error(std::string_view message, const morvaadapter::models::LogPairs& pairs,
             ::common::source_location where) override {
    inner_->Error(message, pairs, where);
  }
  void Info(std::string_view message, const morvaadapter::models::LogPairs& pairs,
            ::common::source_location where) override {
    inner_->Info(message, pairs, where);
  }
  void Warn(std::string_view message, const morvaadapter::models::LogPairs& pairs,
            ::common::source_location where) override {
    inner_->Warn(message, pairs, where);
  }
  void LogCommand(std::string_view operation, std::string_view command,
                  ::common::source_location where) override {
    inner_->LogCommand(operation, command, where);
  }
  void LogResponse(std::string_view operation, int exitCode, std::string_view response,
                   ::common::source_location where) override {
    inner_->LogResponse(operation, exitCode, response, where);
  }
  void LogRetry(std::string_view operation, int attempt, int maxRetries, std::string_view reason,
                ::common::source_location where) override;

 private:
  WorkflowDeps& svc_;
  std::string jobID_;
  std::shared_ptr<morvaadapter::models::Logger> inner_;
};

// A thread's logging context for the request it works for, cleared on every way out.
struct LogContext {
  explicit LogContext(const std::string& requestID) {
    logger::SetThreadContext(logger::WithRequestID({}, requestID));
  }
  ~LogContext() { logger::ClearThreadContext(); }
};

void updateOnboardingJobStatus(WorkflowDeps& svc, const std::string& jobID, std::string_view state,
                               std::string_view status, std::string_view step, int percent) {
  database::Changes changes;
  changes["state"] = std::string(state);
  changes["status"] = std::string(status);
  changes["status_details"] = "{\"currentStep\":" + jsonText(step) +
                              ",\"percentComplete\":" + std::to_string(percent) + "}";
  changes["updated_at"] = jobs::nowLocalRfc3339();
  if (auto written = svc.Jobs->Update({}, jobID, changes); !written) {
    logger::Error("failed to update onboarding job {} status: {}", jobID, written.error().text());
  }
}

void AttemptReporter::LogRetry(std::string_view operation, int attempt, int maxRetries,
                               std::string_view reason, ::common::source_location where) {
  inner_->LogRetry(operation, attempt, maxRetries, reason, where);
  if (operation != "login") return;
  database::Changes changes;
  changes["status"] =
      fmt::format("Connecting to Morva, attempt {} of {}: {}", attempt, maxRetries, reason);
  changes["updated_at"] = jobs::nowLocalRfc3339();
  // Only while it runs: a cancelled child keeps its end.
  if (auto written =
          svc_.Jobs->UpdateIfState({}, jobID_, std::string(jobs::kStateRunning), changes);
      !written) {
    logger::Error("failed to update onboarding job {} status: {}", jobID_, written.error().text());
  }
}

// Ends a PENDING or RUNNING child as cancelled and stops its run; false when it had ended.
bool cancelChild(WorkflowDeps& svc, const database::Job& child) {
  const database::Changes changes{{"state", std::string(jobs::kStateCancelled)},
                                  {"status", std::string(kCancelledStatus)},
                                  {"result_code", std::string("CANCELLED")},
                                  {"updated_at", jobs::nowLocalRfc3339()},
                                  {"generation", child.Generation.value_or(0) + 1}};
  for (std::string_view from : {jobs::kStatePending, jobs::kStateRunning}) {
    auto changed = svc.Jobs->UpdateIfState({}, child.ID, std::string(from), changes);
    if (!changed) {
      logger::Error("failed to cancel onboarding job {}: {}", child.ID, changed.error().text());
      return false;
    }
    if (*changed > 0) {
      runningChildren().cancel(child.ID);
      logger::Info("onboarding job {} cancelled while {}", child.ID, from);
      return true;
    }
  }
  return false;
}

// The child's first write: RUNNING only from PENDING. False when the child was ended first
// (cancelled while it waited for its slot); a failed write is logged and the child goes on.
bool startOnboardingJob(WorkflowDeps& svc, const std::string& jobID, std::string_view status,
                        std::string_view step, int percent) {
  database::Changes changes;
  changes["state"] = std::string(jobs::kStateRunning);
  changes["status"] = std::string(status);
  changes["status_details"] = "{\"currentStep\":" + jsonText(step) +
                              ",\"percentComplete\":" + std::to_string(percent) + "}";
  changes["updated_at"] = jobs::nowLocalRfc3339();
  auto written = svc.Jobs->UpdateIfState({}, jobID, std::string(jobs::kStatePending), changes);
  if (!written) {
    logger::Error("failed to update onboarding job {} status: {}", jobID, written.error().text());
    return true;
  }
  if (*written == 0) logger::Info("onboarding job {} is no longer PENDING; not running it", jobID);
  return *written > 0;
}

// Terminal writes use a fresh context: a child never stays unfinished because its own time ran out.
void failOnboardingJob(WorkflowDeps& svc, const std::string& jobID, const std::string& message,
                       const std::string& error) {
  logger::Error("onboarding job {} failed \xE2\x80\x94 {}: {}", jobID, message, error);
  const std::string now = jobs::nowLocalRfc3339();
  database::Changes changes;
  changes["state"] = std::string(jobs::kStateError);
  changes["status"] = message;
  changes["result_code"] = std::string("ERROR");
  changes["error_details"] = json::encode(std::vector<JobErrorRecord>{{"ERROR", message, now}});
  changes["updated_at"] = now;
  // Only while it runs: a child cancelled meanwhile stays cancelled.
  if (auto written = svc.Jobs->UpdateIfState({}, jobID, std::string(jobs::kStateRunning), changes);
      !written) {
    logger::Error("failed to fail onboarding job {}: {}", jobID, written.error().text());
  }
}

std::string cleanIDPart(std::string_view part) {
  std::string out;
  for (char c : common::text::trimSpace(part)) {
    if (c != '+') out += c;
  }
  return out;
}

common::Status newChildJob(WorkflowDeps& svc, const std::string& id, const std::string& parentID,
                           const std::string& name, const std::string& params) {
  jobs::NewJob job;
  job.id = id;
  job.parentID = parentID;
  job.name = name;
  job.resourceType = "brantis/server";
  job.params = params;
  job.status = "Queued for onboarding";
  job.statusDetails = R"({"currentStep":"queued","percentComplete":0})";
  job.results = std::nullopt;
  job.deleteOnComplete = std::nullopt;
  job.internal = std::nullopt;
  // The onboarding routine runs the child itself, in the onboarding slot.
  auto stored = jobs::JobService(svc).store(std::move(job));
  return stored ? common::okStatus() : common::Status(stored.error());
}

// A parent whose children failed must not read as a plain success: its status says how many.
std::string parentCompleteStatus(int64_t failed, int64_t total) {
  if (failed == 0) return "Complete";
  return fmt::format("Complete: {} of {} servers failed to onboard", failed, total);
}

// Completes a parent that no child will ever roll up: every entry failed before a child existed.
void completeWithoutChildren(WorkflowDeps& svc, const std::string& parentID, int64_t total,
                             const std::string& failures) {
  database::Changes changes;
  changes["state"] = std::string(jobs::kStateComplete);
  changes["status"] = parentCompleteStatus(total, total);
  changes["result_code"] = std::string("ERROR");
  changes["results"] =
      "{\"failed\":" + std::to_string(total) + ",\"failures\":" + failures +
      ",\"onboarded\":0,\"successRate\":0,\"totalServers\":" + std::to_string(total) + "}";
  changes["status_details"] =
      "{\"completed\":" + std::to_string(total) + ",\"failed\":" + std::to_string(total) +
      ",\"percentComplete\":100,\"running\":0,\"succeeded\":0,\"totalServers\":" +
      std::to_string(total) + "}";
  changes["updated_at"] = jobs::nowLocalRfc3339();
  if (auto written = svc.Jobs->Update({}, parentID, changes); !written) {
    logger::Error("failed to complete parent job {}: {}", parentID, written.error().text());
  }
}

// One row per item read; rows the store refuses are left out of the count, not fatal.
template <class Row, class Repository, class Items>
int64_t storeInventory(Repository& rows, const std::string& serverID, const Items& items) {
  int64_t stored = 0;
  for (const auto& item : items) {
    if (rows.Create({}, localhost::inventoryRow<Row>(serverID, item))) ++stored;
  }
  return stored;
}

std::string failuresText(const std::vector<std::pair<std::string, std::string>>& failures) {
  std::string out = "[";
  for (const auto& [host, reason] : failures) {
    if (out.size() > 1) out += ',';
    out += "{\"host\":" + jsonText(host) + ",\"reason\":" + jsonText(reason) + "}";
  }
  return out + "]";
}

}  // namespace

ServerIDCheck validateServerIDComponents(std::string_view productID, std::string_view serial) {
  if (productID.empty() && serial.empty()) {
    return {"SERVER_ID_COMPONENTS_EMPTY", {}, "HWProductID and HWSerialNumber are both empty"};
  }
  if (productID.empty()) return {"SERVER_ID_PRODUCT_ID_EMPTY", {}, "HWProductID is empty"};
  if (serial.empty()) return {"SERVER_ID_SERIAL_EMPTY", {}, "HWSerialNumber is empty"};
  auto valid = [](std::string_view value) {
    for (char c : value) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    return true;
  };
  if (!valid(productID)) {
    return {"SERVER_ID_PRODUCT_ID_INVALID",
            {{"productId", std::string(productID)}},
            "HWProductID contains invalid characters: " + common::text::quote(productID)};
  }
  if (!valid(serial)) {
    return {"SERVER_ID_SERIAL_INVALID",
            {{"serialNumber", std::string(serial)}},
            "HWSerialNumber contains invalid characters: " + common::text::quote(serial)};
  }
  return {};
}

namespace {

void runServerOnboardingJob(WorkflowDeps& svc, const std::string& childID,
                            const std::string& parentID, const std::string& requestID,
                            const serverEntry& entry, common::Clock::TimePoint submitted);

// Queues the child for its slot holding no thread; the release that frees a place starts it. The
// count for waitForBackgroundWork covers the wait too.
void queueServerOnboardingJob(WorkflowDeps& deps, const std::string& childID,
                              const std::string& parentID, const std::string& requestID,
                              const serverEntry& entry) {
  WorkflowDeps* svc = &deps;
  const common::Clock::TimePoint submitted = svc->JobEngine->clock().now();
  std::shared_ptr<jobs::Semaphore> slot = svc->JobEngine->slot(jobs::JobSlot::kOnboarding);
  background().Add(1);
  slot->acquireThen([svc, childID, parentID, requestID, entry, submitted, slot] {
    ++childThreads();
    spawn(
        [svc, childID, parentID, requestID, entry, submitted, slot] {
          struct Release {
            jobs::Semaphore& slot;
            // Counted down before the place passes on, so the next child's thread is never
            // counted beside this one's.
            ~Release() {
              --childThreads();
              slot.release();
            }
          } release{*slot};
          runServerOnboardingJob(*svc, childID, parentID, requestID, entry, submitted);
        },
        svc->Jobs, childID, true);
  });
}

}  // namespace

int onboardingJobThreads() { return childThreads().load(); }

void spawnBackground(std::function<void()> work, database::JobRepository* jobs, std::string jobID) {
  spawn(std::move(work), jobs, std::move(jobID));
}

void waitForBackgroundWork() { background().WaitFor(std::chrono::minutes(5)); }

void executeBulkServerOnboarding(WorkflowDeps& deps, const std::string& parentID,
                                 const std::vector<serverEntry>& entries,
                                 const std::string& requestID) {
  WorkflowDeps* svc = &deps;
  LogContext logContext(requestID);
  // Roll-ups of children started here wait until the "0/N" write below is done.
  auto unlock = parentLocks().Lock(parentID);
  {
    database::Changes changes{{"state", std::string(jobs::kStateRunning)},
                              {"status", std::string("Creating onboarding jobs")},
                              {"updated_at", jobs::nowLocalRfc3339()}};
    if (auto written = svc->Jobs->Update({}, parentID, changes); !written) {
      logger::Error("failed to update parent job {} to RUNNING: {}", parentID,
                    written.error().text());
    }
  }
  std::vector<std::string> children;
  std::vector<std::pair<std::string, std::string>> failures;
  for (const serverEntry& entry : entries) {
    auto user = crypto::Encrypt(entry.Username, svc->DEK);
    auto password = user ? crypto::Encrypt(entry.Password, svc->DEK) : user;
    const std::string childID = common::newUuid();
    common::Status stored = !user       ? common::Status(user.error())
                            : !password ? common::Status(password.error())
                                        : common::okStatus();
    if (stored) {
      const std::string params = "{\"morvaIp\":" + jsonText(entry.MorvaIP) +
                                 ",\"password\":" + jsonText(*password) +
                                 ",\"serverName\":" + jsonText(entry.ServerName) +
                                 ",\"username\":" + jsonText(*user) + "}";
      stored =
          newChildJob(*svc, childID, parentID, "Server Onboarding: " + entry.ServerName, params);
    }
    if (!stored) {
      logger::Error("failed to create child onboarding job for {}: {}", entry.ServerName,
                    stored.error().text());
      failures.emplace_back(entry.MorvaIP, "SERVER_ONBOARDING_JOB_CREATE_FAILED");
      continue;
    }
    children.push_back(childID);
    queueServerOnboardingJob(*svc, childID, parentID, requestID, entry);
  }
  if (children.empty()) {
    completeWithoutChildren(*svc, parentID, static_cast<int64_t>(entries.size()),
                            failuresText(failures));
    unlock();
    return;
  }
  const std::string n = std::to_string(entries.size());
  database::Changes changes;
  changes["status"] = "Onboarding in progress: 0/" + n + " completed";
  changes["status_details"] =
      "{\"childJobs\":" + json::encode(children) +
      ",\"completed\":0,\"failed\":0,\"succeeded\":0,\"totalServers\":" + n + "}";
  changes["updated_at"] = jobs::nowLocalRfc3339();
  if (auto written = svc->Jobs->Update({}, parentID, changes); !written) {
    logger::Error("failed to update parent job {} with child IDs: {}", parentID,
                  written.error().text());
  }
  unlock();
}

void executeDiscoveredOnboarding(WorkflowDeps& deps, const std::string& parentID,
                                 const std::vector<onboardEntry>& entries,
                                 const std::string& requestID) {
  WorkflowDeps* svc = &deps;
  LogContext logContext(requestID);
  auto unlock = parentLocks().Lock(parentID);
  auto setParent = [&](database::Changes changes, std::string_view failureLine) {
    changes["updated_at"] = jobs::nowLocalRfc3339();
    if (auto written = svc->Jobs->Update({}, parentID, changes); !written) {
      logger::Error("{}", fmt::format(fmt::runtime(std::string(failureLine)), parentID,
                                      written.error().text()));
    }
  };
  setParent({{"state", std::string(jobs::kStateRunning)},
             {"status", std::string("Validating against discovered servers")}},
            "failed to update discovered-onboard parent job {} to RUNNING: {}");
  const std::string n = std::to_string(entries.size());
  std::vector<std::pair<onboardEntry, std::string>> valid;  // entry, controller type
  std::vector<std::pair<std::string, std::string>> failures;
  for (const onboardEntry& entry : entries) {
    auto record = svc->DiscoveredMORVAs->GetByIP({}, entry.Host);
    if (!record && !record.error().is(database::kErrNoRows)) {
      logger::Error(
          "failed to load discovered server by IP during onboarding validation: host={}, err={}",
          entry.Host, record.error().text());
      setParent(
          {{"state", std::string(jobs::kStateError)},
           {"status", std::string("Validation failed due to an internal error")}},
          "failed to update discovered-onboard parent job {} to FAILED after validation lookup error: {}");
      unlock();
      return;
    }
    if (!record) {
      failures.emplace_back(entry.Host, "ONBOARD_NOT_DISCOVERED");
    } else if (record->CertificateFingerprint.value_or("").empty() ||
               !common::text::equalsIgnoreCase(*record->CertificateFingerprint,
                                               entry.CertificateFingerprint)) {
      failures.emplace_back(entry.Host, "ONBOARD_FINGERPRINT_MISMATCH");
    } else if (record->Onboard != 0) {
      failures.emplace_back(entry.Host, "ONBOARD_ALREADY_IN_PROGRESS");
    } else {
      valid.emplace_back(entry, record->MORVAType.value_or(""));
    }
  }
  const std::string accepted = std::to_string(valid.size());
  const std::string refused = std::to_string(failures.size());
  setParent({{"status", "Validation complete: " + accepted + " valid, " + refused + " failed"},
             {"status_details", "{\"childJobs\":[],\"completed\":0,\"failed\":" + refused +
                                    ",\"succeeded\":0,\"totalServers\":" + n +
                                    ",\"validated\":" + accepted + "}"},
             {"results", "{\"failures\":" + failuresText(failures) + "}"}},
            "failed to update discovered-onboard parent job {} with validation results: {}");
  if (valid.empty()) {
    setParent({{"state", std::string(jobs::kStateComplete)},
               {"status", std::string("All entries failed validation against discovered servers")},
               {"result_code", std::string("ERROR")},
               {"results", "{\"failed\":" + refused + ",\"failures\":" + failuresText(failures) +
                               ",\"onboarded\":0,\"totalServers\":" + n + "}"}},
              "failed to complete discovered-onboard parent job {}: {}");
    unlock();
    return;
  }
  std::vector<std::string> children;
  for (const auto& [entry, morvaType] : valid) {
    auto user = crypto::Encrypt(entry.Username, svc->DEK);
    auto password = user ? crypto::Encrypt(entry.Password, svc->DEK) : user;
    common::Status stored = !user       ? common::Status(user.error())
                            : !password ? common::Status(password.error())
                                        : common::okStatus();
    const std::string childID = common::newUuid();
    if (stored) {
      const std::string params =
          "{\"morvaIp\":" + jsonText(entry.Host) + ",\"morvaType\":" + jsonText(morvaType) +
          ",\"password\":" + jsonText(*password) + ",\"serverName\":" + jsonText(entry.Host) +
          ",\"username\":" + jsonText(*user) + "}";
      stored =
          newChildJob(*svc, childID, parentID, "Onboard Discovered Server: " + entry.Host, params);
    }
    if (!stored) {
      logger::Error("failed to create child onboarding job for {}: {}", entry.Host,
                    stored.error().text());
      failures.emplace_back(entry.Host, "SERVER_ONBOARDING_JOB_CREATE_FAILED");
      continue;
    }
    children.push_back(childID);
    if (auto marked = svc->DiscoveredMORVAs->Update(
            {}, entry.Host, {{"onboard", int64_t{1}}, {"updated_at", database::nowRfc3339()}});
        !marked) {
      logger::Warn("failed to mark discovered MORVA {} as onboarding: {}", entry.Host,
                   marked.error().text());
    }
    queueServerOnboardingJob(*svc, childID, parentID, requestID,
                             serverEntry{entry.Host, entry.Username, entry.Password, entry.Host,
                                         morvaType, entry.CertificateFingerprint});
  }
  if (children.empty()) {
    completeWithoutChildren(*svc, parentID, static_cast<int64_t>(entries.size()),
                            failuresText(failures));
    unlock();
    return;
  }
  const std::string f = std::to_string(failures.size());
  setParent(
      {{"status", "Onboarding in progress: 0/" + std::to_string(children.size()) + " completed"},
       {"status_details", "{\"childJobs\":" + json::encode(children) +
                              ",\"completed\":0,\"failed\":" + f + ",\"preValidationFailed\":" + f +
                              ",\"succeeded\":0,\"totalServers\":" + n +
                              ",\"validated\":" + accepted + "}"},
       {"results", "{\"failures\":" + failuresText(failures) + "}"}},
      "failed to update discovered-onboard parent job {} with child IDs: {}");
  unlock();
}

void executeServerOnboardingJob(WorkflowDeps& svc, const std::string& childID,
                                const std::string& parentID, const std::string& requestID,
                                const serverEntry& entry) {
  const common::Clock::TimePoint submitted = svc.JobEngine->clock().now();
  std::shared_ptr<jobs::Semaphore> slot = svc.JobEngine->slot(jobs::JobSlot::kOnboarding);
  slot->acquire();
  struct Release {
    jobs::Semaphore& slot;
    ~Release() { slot.release(); }
  } release{*slot};
  runServerOnboardingJob(svc, childID, parentID, requestID, entry, submitted);
}

namespace {

// One child's run once it holds its slot, as named steps in their order: each step hands what it
// found to the next through the run, and the first that ends the run stops the list.
class OnboardingRun {
 public:
  OnboardingRun(WorkflowDeps& svc, const std::string& childID, const serverEntry& entry,
                const common::Context& ctx)
      : svc_(svc), childID_(childID), entry_(entry), ctx_(ctx),
        jobURI_("/brantis/v1/jobs/" + childID) {}
  ~OnboardingRun() { closeLog(); }

  void run();

 private:
  using StepEnd = workflows::StepEnd<workflows::Stopped>;
  using Step = workflows::Step<OnboardingRun, workflows::Stopped>;
  static const Step kSteps[];

  StepEnd markRunning();
  StepEnd connect();
  StepEnd checkIdentity();
  StepEnd storeServer();
  StepEnd storeFirmwareInventory();
  StepEnd storeSoftwareInventory();
  StepEnd complete();

  void closeLog() {
    if (log_) (void)log_->Close();
    log_.reset();
  }

  WorkflowDeps& svc_;
  const std::string& childID_;
  const serverEntry& entry_;
  const common::Context& ctx_;  // ends at the child's time limit or at shutdown
  const std::string jobURI_;

  // What one step leaves for the ones after it.
  std::string addressKey_;
  std::shared_ptr<morvaadapter::AdapterLogger> log_;
  morvaadapter::Onboarded onboarded_;
  std::string product_;
  std::string serial_;
  std::string serverID_;
  std::string resourceURI_;
  int64_t firmwareCount_ = 0;
  int64_t softwareCount_ = 0;
};

const OnboardingRun::Step OnboardingRun::kSteps[] = {
    {"mark running", &OnboardingRun::markRunning},
    {"connect", &OnboardingRun::connect},
    {"check identity", &OnboardingRun::checkIdentity},
    {"store server", &OnboardingRun::storeServer},
    {"store firmware inventory", &OnboardingRun::storeFirmwareInventory},
    {"store software inventory", &OnboardingRun::storeSoftwareInventory},
    {"complete", &OnboardingRun::complete},
};

void OnboardingRun::run() { workflows::runSteps(*this, kSteps); }

// RUNNING only from PENDING: a child ended while it waited for its slot is left alone.
OnboardingRun::StepEnd OnboardingRun::markRunning() {
  if (!startOnboardingJob(svc_, childID_, "Connecting to Morva", "connect", 5))
    return workflows::kStopped;
  activity::createActivityOrWarn(
      svc_, activity::jobActivityParams("Server add", jobURI_, "server.add.in_progress"),
      "Failed to create server add in-progress activity");
  return std::nullopt;
}

// Logs in and reads the controller's identity and inventories, within the child's time limit.
OnboardingRun::StepEnd OnboardingRun::connect() {
  addressKey_ = morvaadapter::SanitizeServerKey(entry_.MorvaIP);
  log_ = morvaadapter::NewAdapterLogger(addressKey_);
  const morvaadapter::Target target{entry_.MorvaIP, entry_.Username, entry_.Password,
                                    entry_.MORVAType, entry_.CertificateFingerprint};
  auto reporter = std::make_shared<AttemptReporter>(svc_, childID_, log_);
  auto onboarded = svc_.OnboardServer
                       ? svc_.OnboardServer(ctx_, target, reporter)
                       : morvaadapter::OnboardServerFromMORVA(ctx_, svc_.Adapter, target, reporter);
  if (!onboarded) {
    closeLog();
    if (onboarded.error().is(morvaadapter::ErrCertificateFingerprintMismatch)) {
      activity::createActivityOrWarn(svc_,
                                     activity::jobActivityParams(entry_.ServerName, jobURI_,
                                                                 "server.add.fingerprint_mismatch"),
                                     "Failed to create fingerprint mismatch activity");
      failOnboardingJob(svc_, childID_, "Onboarding failed: Certificate fingerprint mismatch",
                        onboarded.error().text());
    } else {
      const common::Status ended = ctx_.err();
      const std::string message = !ended && ended.error().is(common::kErrDeadlineExceeded)
                                      ? jobs::kErrDeadlineExceeded.text()
                                      : onboarded.error().text();
      failOnboardingJob(svc_, childID_, message, onboarded.error().text());
    }
    return workflows::kStopped;
  }
  onboarded_ = std::move(*onboarded);
  return std::nullopt;
}

// The server ID from the product ID and serial number, recorded as the child's resource.
OnboardingRun::StepEnd OnboardingRun::checkIdentity() {
  // A child cancelled while it connected stores nothing.
  if (auto child = svc_.Jobs->GetByID({}, childID_);
      child && child->State.value_or("") == jobs::kStateCancelled) {
    closeLog();
    return workflows::kStopped;
  }
  const morvaadapter::ServerInfo& info = onboarded_.info;
  updateOnboardingJobStatus(svc_, childID_, jobs::kStateRunning,
                            "Connected \xE2\x80\x94 server model: " + info.HWModel, "persist", 40);
  product_ = cleanIDPart(info.HWProductID);
  serial_ = cleanIDPart(info.HWSerialNumber);
  ServerIDCheck check = validateServerIDComponents(product_, serial_);
  if (!check.key.empty()) {
    std::map<std::string, std::string> args = check.args;
    args["reason"] = check.key;
    activity::createActivityOrWarn(
        svc_, activity::jobActivityParams(entry_.ServerName, jobURI_, "server.add.failed", args),
        "Failed to create server ID validation activity");
    closeLog();
    failOnboardingJob(svc_, childID_,
                      localization::ResolveError(svc_.Localization, "en", check.key, check.args),
                      check.error);
    return workflows::kStopped;
  }
  serverID_ = product_ + "+" + serial_;
  if (auto written = svc_.Jobs->Update(
          {}, childID_, {{"resource_id", serverID_}, {"updated_at", jobs::nowLocalRfc3339()}});
      !written) {
    logger::Error("failed to set resource_id on job {}: {}", childID_, written.error().text());
  }
  return std::nullopt;
}

// The server's row, its credentials encrypted; a server already there fails the child.
OnboardingRun::StepEnd OnboardingRun::storeServer() {
  auto user = crypto::Encrypt(entry_.Username, svc_.DEK);
  if (!user)
    logger::Error("Failed to encrypt username for server {}: {}", serverID_, user.error().text());
  auto password = user ? crypto::Encrypt(entry_.Password, svc_.DEK) : user;
  if (user && !password)
    logger::Error("Failed to encrypt password for server {}: {}", serverID_,
                  password.error().text());
  if (!user || !password) {
    closeLog();
    failOnboardingJob(svc_, childID_, "Failed to create server record",
                      (!user ? user : password).error().text());
    return workflows::kStopped;
  }
  const morvaadapter::ServerInfo& info = onboarded_.info;
  const std::string now = jobs::nowLocalRfc3339();
  database::Server server;
  server.ID = serverID_;
  server.MorvaIP = entry_.MorvaIP;
  server.MorvaUname = *user;
  server.MorvaPassword = *password;
  server.MorvaType = nullIfEmpty(entry_.MORVAType);
  server.CertificateFingerprint = nullIfEmpty(entry_.CertificateFingerprint);
  server.Name = entry_.ServerName;
  server.Type = "brantis/server";
  server.ResourceURI = "/brantis/v1/servers/" + serverID_;
  server.Generation = 1;
  server.CreatedAt = server.UpdatedAt = now;
  server.ConnectedModifiedAt = now;
  server.HwSerialNumber = serial_;
  server.HwProductID = product_;
  localhost::fillServerIdentity(server, info);
  server.HostHostname = nullIfEmpty(info.HostHostname);
  server.SecurityState = nullIfEmpty(info.SecurityState);
  server.LastFwStatus = "onboarding";
  server.Connected = 1;
  if (auto created = svc_.Servers->Create({}, server); !created) {
    closeLog();
    const bool exists = database::isUniqueViolation(created.error());
    failOnboardingJob(svc_, childID_,
                      exists ? "Server already exists" : "Failed to create server record",
                      created.error().text());
    return workflows::kStopped;
  }
  resourceURI_ = server.ResourceURI;
  return std::nullopt;
}

OnboardingRun::StepEnd OnboardingRun::storeFirmwareInventory() {
  updateOnboardingJobStatus(svc_, childID_, jobs::kStateRunning, "Persisting firmware inventory",
                            "firmware_inventory", 60);
  firmwareCount_ = storeInventory<database::FirmwareInventoryItem>(*svc_.FirmwareInventory,
                                                                   serverID_, onboarded_.firmware);
  return std::nullopt;
}

OnboardingRun::StepEnd OnboardingRun::storeSoftwareInventory() {
  updateOnboardingJobStatus(svc_, childID_, jobs::kStateRunning, "Persisting software inventory",
                            "software_inventory", 80);
  softwareCount_ = storeInventory<database::SoftwareInventoryItem>(*svc_.SoftwareInventory,
                                                                   serverID_, onboarded_.software);
  return std::nullopt;
}

// The server onboarded, its discovered row gone, the child COMPLETE and the server's log folder
// named after it.
OnboardingRun::StepEnd OnboardingRun::complete() {
  if (auto written = svc_.Servers->Update(
          {}, serverID_,
          {{"last_fw_status", std::string("onboarded")}, {"updated_at", jobs::nowLocalRfc3339()}});
      !written) {
    logger::Error("failed to update last_fw_status for server {}: {}", serverID_,
                  written.error().text());
  }
  if (auto deleted = svc_.DiscoveredMORVAs->Delete({}, entry_.MorvaIP); !deleted) {
    logger::Warn("failed to delete discovered MORVA {} after onboarding: {}", entry_.MorvaIP,
                 deleted.error().text());
  }
  const morvaadapter::ServerInfo& info = onboarded_.info;
  const std::string results = "{\"firmwareCount\":" + std::to_string(firmwareCount_) +
                              ",\"model\":" + jsonText(info.HWModel) +
                              ",\"serial\":" + jsonText(info.HWSerialNumber) +
                              ",\"serverID\":" + jsonText(serverID_) +
                              ",\"softwareCount\":" + std::to_string(softwareCount_) + "}";
  database::Changes done;
  done["state"] = std::string(jobs::kStateComplete);
  done["status"] = std::string("Server onboarded successfully");
  done["result_code"] = std::string("SUCCESS");
  done["results"] = results;
  done["status_details"] = std::string(R"({"currentStep":"complete","percentComplete":100})");
  done["updated_at"] = jobs::nowLocalRfc3339();
  if (auto written = svc_.Jobs->Update({}, childID_, done); !written) {
    logger::Error("failed to complete onboarding job {}: {}", childID_, written.error().text());
  }
  activity::createActivityOrWarn(svc_,
                                 activity::jobActivityParams(entry_.ServerName, jobURI_,
                                                             "server.add.success", {},
                                                             resourceURI_),
                                 "Failed to create server add success activity");
  closeLog();
  if (auto renamed = logger::RenameServerLogDir(addressKey_, serverID_); !renamed) {
    logger::Warn("failed to rename server log dir  morva_ip={} server_id={} error={}",
                 entry_.MorvaIP, serverID_, renamed.error().text());
  }
  return std::nullopt;
}

// The child's run once it holds its slot, up to its final state and the parent's roll-up.
// `submitted`: when the child was queued; its time limit counts from then, the wait included.
void runServerOnboardingJob(WorkflowDeps& svc, const std::string& childID,
                            const std::string& parentID, const std::string& requestID,
                            const serverEntry& entry, common::Clock::TimePoint submitted) {
  LogContext logContext(requestID);
  const std::chrono::nanoseconds limit =
      std::chrono::minutes(setting(svc.Settings.Jobs.OnboardingTimeoutMinutes, 10));
  // Kept on the engine's clock from the queueing on; shutdown ends it too.
  // A cancel of this child ends it too.
  const common::Context ctx = common::Context(svc.AppCtx.value_or(std::stop_token{}),
                                              submitted + limit, svc.JobEngine->clock())
                                  .withCancel();
  runningChildren().add(childID, ctx);
  struct Exit {
    WorkflowDeps& svc;
    const std::string& childID;
    const std::string& parentID;
    const std::string& requestID;
    const serverEntry& entry;
    ~Exit() {
      runningChildren().remove(childID);
      if (auto child = svc.Jobs->GetByID({}, childID);
          child && (child->State.value_or("") == jobs::kStateError ||
                    child->State.value_or("") == jobs::kStateCancelled)) {
        if (auto reverted = svc.DiscoveredMORVAs->Update(
                {}, entry.MorvaIP,
                {{"onboard", int64_t{0}}, {"updated_at", database::nowRfc3339()}});
            !reverted) {
          logger::Warn("failed to revert discovered MORVA onboard flag for {}: {}", entry.MorvaIP,
                       reverted.error().text());
        }
      }
      updateParentOnboardingProgress(svc, parentID, requestID);
    }
  } onExit{svc, childID, parentID, requestID, entry};
  OnboardingRun(svc, childID, entry, ctx).run();
}

}  // namespace

void updateParentOnboardingProgress(WorkflowDeps& svc, const std::string& parentID,
                                    const std::string& requestID) {
  LogContext logContext(requestID);
  auto unlock = parentLocks().Lock(parentID);
  struct Unlock {
    std::function<void()> fn;
    ~Unlock() { fn(); }
  } release{unlock};
  auto children = svc.Jobs->FindChildJobs({}, parentID);
  if (!children || children->empty()) return;
  int64_t succeeded = 0, failedChildren = 0, running = 0;
  std::string childFailures;
  for (const database::Job& child : *children) {
    const std::string state = child.State.value_or("");
    if (state == jobs::kStateComplete) {
      ++succeeded;
    } else if (state == jobs::kStateError || state == jobs::kStateCancelled) {
      ++failedChildren;
      std::string host;
      if (child.JobParams) {
        if (auto params = json::Document::parse(*child.JobParams))
          host = params->root().member("morvaIp").string().value_or("");
      }
      std::string reason = child.Status.value_or("");
      if (reason.empty()) reason = "Onboarding failed";
      if (!childFailures.empty()) childFailures += ',';
      childFailures += "{\"host\":" + jsonText(host) + ",\"reason\":" + jsonText(reason) +
                       ",\"resourceID\":" + jsonText(child.ResourceID.value_or("")) + "}";
    } else if (state == jobs::kStateRunning) {
      ++running;
    }
  }
  auto parent = svc.Jobs->GetByID({}, parentID);
  // A parent that has ended is never written again.
  if (parent && jobs::isTerminalState(parent->State.value_or(""))) return;
  json::Document details = json::Document::object();
  json::Document results = json::Document::object();
  if (parent && parent->StatusDetails) {
    if (auto d = json::Document::parse(*parent->StatusDetails); d && d->root().isObject())
      details = std::move(*d);
  }
  if (parent && parent->Results) {
    if (auto r = json::Document::parse(*parent->Results); r && r->root().isObject())
      results = std::move(*r);
  }
  const int64_t total = details.root()
                            .member("totalServers")
                            .int64()
                            .value_or(static_cast<int64_t>(children->size()));
  const int64_t preFailed = details.root().member("preValidationFailed").int64().value_or(0);
  const int64_t failed = failedChildren + preFailed;
  const int64_t completed = succeeded + failed;
  std::string progress =
      "{\"completed\":" + std::to_string(completed) + ",\"failed\":" + std::to_string(failed) +
      ",\"percentComplete\":" + std::to_string(total < 1 ? 0 : completed * 100 / total) +
      ",\"preValidationFailed\":" + std::to_string(preFailed) +
      ",\"running\":" + std::to_string(running) + ",\"succeeded\":" + std::to_string(succeeded) +
      ",\"totalServers\":" + std::to_string(total);
  if (details.root().member("validated").exists())
    progress += ",\"validated\":" + json::encode(details.root().member("validated"));
  progress += "}";

  const int64_t childCount = static_cast<int64_t>(children->size());
  if (childCount != succeeded + failedChildren) {
    database::Changes changes;
    changes["status"] =
        fmt::format("Onboarding in progress: {}/{} completed ({} succeeded, {} failed)", completed,
                    total, succeeded, failed);
    changes["status_details"] = progress;
    changes["updated_at"] = jobs::nowLocalRfc3339();
    if (auto written = svc.Jobs->Update({}, parentID, changes); !written) {
      logger::Error("failed to update parent job {} progress: {}", parentID,
                    written.error().text());
    }
    return;
  }
  std::string failures = "[";
  json::View stored = results.root().member("failures");
  for (size_t i = 0; i < stored.size(); ++i) {
    if (failures.size() > 1) failures += ',';
    failures += json::encode(stored.element(i));
  }
  if (!childFailures.empty()) failures += (failures.size() > 1 ? "," : "") + childFailures;
  failures += "]";
  const double rate = total < 1 ? 0.0 : static_cast<double>(succeeded) / static_cast<double>(total);
  database::Changes changes;
  changes["state"] = std::string(jobs::kStateComplete);
  changes["status"] = parentCompleteStatus(failed, total);
  changes["result_code"] = std::string(failed == 0 ? "SUCCESS" : "ERROR");
  changes["results"] = "{\"failed\":" + std::to_string(failed) + ",\"failures\":" + failures +
                       ",\"onboarded\":" + std::to_string(succeeded) +
                       ",\"successRate\":" + json::encode(rate) +
                       ",\"totalServers\":" + std::to_string(total) + "}";
  changes["status_details"] = progress;
  changes["updated_at"] = jobs::nowLocalRfc3339();
  if (auto written = svc.Jobs->Update({}, parentID, changes); !written) {
    logger::Error("failed to complete parent job {}: {}", parentID, written.error().text());
  }
  const std::string jobURI = parent ? parent->ResourceURI : "/brantis/v1/jobs/" + parentID;
  if (failed > 0) {
    std::vector<activity::FailureEntry> entries;
    if (auto list = json::Document::parse(failures)) {
      for (size_t i = 0; i < list->root().size(); ++i) {
        json::View item = list->root().element(i);
        if (!item.isObject()) continue;
        std::string host(item.member("host").string().value_or(""));
        entries.push_back({std::string(item.member("reason").string().value_or("")),
                           host.empty() ? "unknown" : host,
                           std::string(item.member("resourceID").string().value_or(""))});
      }
    }
    activity::createActivityOrWarn(
        svc,
        activity::jobActivityParams(
            "Server add", jobURI, "server.add.bulk_partial",
            {{"succeeded", std::to_string(succeeded)},
             {"failed", std::to_string(failed)},
             {"details", activity::buildFailureDetails(&svc, entries, true)}}),
        "Failed to create server add activity");
  } else {
    activity::createActivityOrWarn(
        svc,
        activity::jobActivityParams("Server add", jobURI, "server.add.bulk_success",
                                    {{"succeeded", std::to_string(succeeded)}}),
        "Failed to create server add success activity");
  }
}

bool isOnboardingJob(const database::Job& job) {
  for (std::string_view name : kParentNames) {
    if (job.Name == name && job.ParentJobID.value_or("").empty()) return true;
  }
  for (std::string_view prefix : kChildPrefixes) {
    if (job.Name.starts_with(prefix) && !job.ParentJobID.value_or("").empty()) return true;
  }
  return false;
}

bool cancelOnboardingJob(WorkflowDeps& svc, const database::Job& job) {
  if (!job.ParentJobID.value_or("").empty()) return cancelChild(svc, job);
  // The parent first, under the roll-up's lock, so that no child ending now completes it.
  {
    auto unlock = parentLocks().Lock(job.ID);
    const bool cancelled = cancelChild(svc, job);
    unlock();
    if (!cancelled) return false;
  }
  if (auto children = svc.Jobs->FindChildJobs({}, job.ID); children) {
    for (const database::Job& child : *children) {
      if (!jobs::isTerminalState(child.State.value_or(""))) cancelChild(svc, child);
    }
  } else {
    logger::Error("failed to list the children of onboarding job {}: {}", job.ID,
                  children.error().text());
  }
  return true;
}

}  // namespace fm::workflows
