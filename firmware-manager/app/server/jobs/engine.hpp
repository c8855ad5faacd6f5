// The job engine: every long operation runs as a job row plus a thread of its own. The engine
// queues the job for its kind's concurrency limit, starts its thread once a place is free, holds it
// to its time-out, dispatches to the template's runner and writes the final state. Every wait goes
// through the engine's clock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/config/config.hpp"
#include "app/server/database/job_repository.hpp"
#include "app/server/jobs/templates.hpp"
#include "common/clock.hpp"
#include "common/context.hpp"
#include "common/error.hpp"
#include "common/owned_threads.hpp"
#include "common/wait_group.hpp"

namespace fm {
struct WorkflowDeps;
}
namespace fm::activity {
struct ActivityParams;
}

namespace fm::jobs {

inline constexpr std::string_view kStatePending = "PENDING";
inline constexpr std::string_view kStateRunning = "RUNNING";
inline constexpr std::string_view kStateComplete = "COMPLETE";
inline constexpr std::string_view kStateStalled = "STALLED";
inline constexpr std::string_view kStateError = "ERROR";
inline constexpr std::string_view kStateCancelled = "CANCELLED";
inline constexpr std::string_view kStateAborted = "ABORTED";
bool isValidState(std::string_view state);
bool isTerminalState(std::string_view state);

// A job's context (common::Context) ends on shutdown of the application and at the job's own
// deadline; both trip the one stop token every controller call, solver call and wait of the job
// takes, so a job past its deadline stops what it is doing instead of going on unwatched.
using common::kErrCanceled;
using common::kErrDeadlineExceeded;

// Runner of one template: (job context, job id, job parameters as JSON text).
using Runner =
    std::function<common::Status(const common::Context&, const std::string&, const std::string&)>;

// A counting semaphore whose size comes from settings. Places go out in the order they were asked
// for, to blocked callers and queued starts alike; a queued start holds no thread while it waits.
class Semaphore {
 public:
  explicit Semaphore(int capacity) : free_(capacity < 1 ? 1 : capacity), capacity_(free_) {}
  void acquire();
  // The same, leaving the line when `stop` is requested first: false then, holding no place.
  bool acquire(const std::stop_token& stop);
  // Takes the next free place ahead of everyone in line: for work that already had its place.
  void acquireFirst();
  // Gives a place back; when the next in line is a queued start, it runs here holding the place.
  void release();
  // Runs `start` holding a place: at once when one is free, else from the release that frees it.
  // `start` must return quickly (it starts the work's thread), and the work releases the place.
  void acquireThen(std::function<void()> start);
  int capacity() const { return capacity_; }
  // Callers and starts waiting for a place.
  int waiting() const;

 private:
  struct Waiter {
    std::function<void()> start;  // empty for a blocked caller
    bool granted = false;
  };
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::shared_ptr<Waiter>> waiting_;
  int free_;
  int capacity_;
};

// One mutex per key (server id), kept for the life of the process.
class KeyedMutex {
 public:
  std::function<void()> Lock(const std::string& key);

 private:
  std::mutex guard_;
  std::map<std::string, std::unique_ptr<std::mutex>> locks_;
};
KeyedMutex& serverJobLocks();

// One semaphore per job slot, sized from the job settings (each at least 1).
class JobSlots {
 public:
  explicit JobSlots(const config::JobsConfig& settings);
  // nullptr for JobSlot::kNone.
  const std::shared_ptr<Semaphore>& operator[](JobSlot slot) const {
    return slots_[static_cast<size_t>(slot)];
  }

 private:
  std::array<std::shared_ptr<Semaphore>, kJobSlotCount> slots_;
};

// All the engine reads of the process: where job rows live, the group shutdown waits on, the
// process's stop and the name a job's activity gives its resource.
class JobStore {
 public:
  virtual ~JobStore() = default;
  virtual database::JobRepository* jobs() const = 0;
  virtual common::WaitGroup* running() const = 0;
  virtual std::stop_token appStop() const = 0;
  // The server's or bundle's name a job is about, else the job's own name.
  virtual std::string resourceName(const database::Job& job) const = 0;
};
// Where the engine's user-facing events go.
using ActivitySink = std::function<common::Status(const activity::ActivityParams&)>;

// A store reading the record's members as they are at each call.
std::shared_ptr<const JobStore> jobStoreOf(const WorkflowDeps& deps);
// Activities written through the record's repositories.
ActivitySink activitySinkOf(WorkflowDeps& deps);

class Engine {
 public:
  Engine(std::shared_ptr<const JobStore> store, config::JobsConfig settings,
         const common::Clock* clock = nullptr);

  // Installs the runner of a template; templates without one fail as unknown.
  void setRunner(std::string_view templateID, Runner runner);
  // Installs the runner of a watcher: the watch over a stored job whose work runs in other jobs (a
  // batch's parent over its children).
  void setWatcher(std::string_view name, Runner runner);
  // Fails naming the first template whose row says it runs, or the first watcher the hub uses,
  // that has no runner.
  common::Status checkRunners() const;
  const std::shared_ptr<Semaphore>& slot(JobSlot kind) const { return slots_[kind]; }

  // Returns at once. The job gets a thread of its own once its slot has a free place; until then
  // it waits in the slot's queue.
  void execute(const std::string& jobID, const std::string& templateID, const std::string& params,
               const std::string& requestID);
  // Runs one job to its end on the calling thread.
  // `started` is when the job's time-out begins (now when not given).
  void
  routeJobExecution(std::stop_token app, const std::string& jobID, const std::string& templateID,
                    const std::string& params, const std::string& requestID,
                    std::optional<std::chrono::steady_clock::time_point> started = std::nullopt);
  // Returns at once. Runs the watcher `name` over the stored `job` on a thread of its own, holding
  // no slot, counted, stopped and held to the time-out of the job's template as a job is. The
  // watcher writes the job's end itself; should it throw, the job ends ERROR.
  void watch(const database::Job& job, std::string_view name, const std::string& params,
             const std::string& requestID);
  // Joins the threads whose job has ended; true when none is left running.
  bool joinEnded() { return threads_.joinEnded(); }
  // Threads the engine runs jobs on now; a job waiting for its slot has none.
  int jobThreads() const { return jobThreads_.load(); }
  // The clock job time limits are kept on.
  const common::Clock& clock() const { return *clock_; }

 private:
  struct Submitted {
    std::stop_token app;
    std::string jobID, templateID, params, requestID;
    std::chrono::steady_clock::time_point started;
  };
  void announce(const std::string& jobID, const std::string& templateID) const;
  void startThread(Submitted job, Semaphore* slot);
  // The job's run once it holds its slot (or needs none), up to its final state.
  void runHolding(const Submitted& job);
  void finish(const std::string& jobID, const JobTemplateRow* row, int timeoutMinutes,
              const std::optional<common::Error>& result, bool skipped);

  std::shared_ptr<const JobStore> store_;
  config::JobsConfig settings_;
  const common::Clock* clock_;
  JobSlots slots_;
  std::map<std::string, Runner, std::less<>> runners_;
  std::map<std::string, Runner, std::less<>> watchers_;
  std::atomic<int> jobThreads_{0};
  common::OwnedThreads threads_;  // last: joined before the rest goes
};

// Makes `engine` the record's: the slots work started outside it waits in, and the record's
// JobExecutor when none is set.
void attachJobEngine(WorkflowDeps& deps, Engine& engine);

// The one way to write a job's state: state, status, statusHistory, generation, result code.
common::Status updateJobState(database::JobRepository& jobs, const std::string& jobID,
                              std::string_view state, std::string_view status,
                              const std::optional<std::string>& resultsJSON = std::nullopt);
// The same with the result code given instead of the one the state implies, in the same write.
common::Status
updateJobStateWithResultCode(database::JobRepository& jobs, const std::string& jobID,
                             std::string_view state, std::string_view status,
                             const std::optional<std::string>& resultCode,
                             const std::optional<std::string>& resultsJSON = std::nullopt);
// Moves a job to RUNNING only while it is still PENDING; false when it was moved on first (for
// example cancelled while it waited for its slot).
common::Result<bool> markJobRunning(database::JobRepository& jobs, const std::string& jobID,
                                    std::string_view status);
// A runner's first state write: RUNNING only from PENDING. False when the job moved on first
// (cancelled while it waited) and must not run; a failed write is logged and the run goes on, as
// it does without a store.
bool startJobRunning(database::JobRepository* jobs, const std::string& jobID,
                     std::string_view status);
// Runs background work that is not an engine job (onboarding, bulk delete) or a watcher so that an
// exception is logged and, when `jobID` names an unfinished job in `jobs`, marks it ERROR as the
// engine does, instead of ending the service.
void runCatchingPanics(database::JobRepository* jobs, std::string_view what,
                       const std::string& jobID, const std::function<void()>& work);
// Stores a JSON object in the job's `data`; failures are only logged.
void updateJobData(database::JobRepository* jobs, const std::string& jobID,
                   const std::string& dataJSON);

inline constexpr std::string_view kJobURIPrefix = "/brantis/v1/jobs/";
inline constexpr std::string_view kBundleURIPrefix = "/brantis/v1/firmware-bundles/";
// Points the job at the bundle (resource id and URI). The failure is returned so that the
// internal API can answer 500 instead of reporting a link that never happened.
common::Status linkJobToBundle(database::JobRepository& jobs, const std::string& jobID,
                               const std::string& bundleID);

// Start-up: every job a previous process left unfinished becomes ABORTED, with one activity each.
common::Status ReconcileStaleJobs(const JobStore& store, const ActivitySink& activities);
int createAbortedJobActivities(const std::vector<database::Job>& jobs, const JobStore& store,
                               const ActivitySink& activities);
std::string extractResourceNameFromJob(const database::Job& job, const WorkflowDeps& deps);

// Current local time as RFC 3339 with the zone offset, to the second.
std::string nowLocalRfc3339();

}  // namespace fm::jobs
