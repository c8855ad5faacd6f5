/*
 * Runs jobs from submission to their final state. A submitted job waits for a place in its
 * template's semaphore, gets a thread, runs the installed runner under a deadline, and has its
 * outcome turned into a state by finish, unless the job has already ended. Semaphore places are
 * handed directly from one job to the next, and a job that rests between retries may have given
 * its place back, so each release first asks the job's RestingScope. State writes go through
 * shared helpers that also extend the status history and the generation. Runners and watchers must
 * be installed before the first job starts; jobs left over from an earlier run are aborted by
 * ReconcileStaleJobs.
 */
#include "app/server/jobs/engine.hpp"

#include <atomic>
#include <stdexcept>

#include "app/server/activity/activity.hpp"
#include "app/server/deps/workflow_deps.hpp"
#include "app/server/jobs/resting.hpp"
#include "app/server/logger/correlation.hpp"
#include "app/server/logger/logger.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::jobs {

namespace {

struct HistoryEntry {
  std::string message;
  std::string timestamp;
};
OSTREL_JSON_FIELDS(HistoryEntry, field("message", &HistoryEntry::message),
                   field("timestamp", &HistoryEntry::timestamp))

struct JobError {
  std::string code;
  std::string message;
  std::string timestamp;
};
OSTREL_JSON_FIELDS(JobError, field("code", &JobError::code), field("message", &JobError::message),
                   field("timestamp", &JobError::timestamp, omitEmpty))

// A job's status_details with `status` added to the end of its statusHistory. Details that are not
// a JSON object start afresh; when they do not even parse, `unreadable` receives why.
std::string withStatusHistory(const std::optional<std::string>& statusDetails,
                              std::string_view status, const std::string& now,
                              std::string* unreadable = nullptr) {
  common::json::Document details = common::json::Document::object();
  if (statusDetails && !statusDetails->empty()) {
    auto parsed = common::json::Document::parse(*statusDetails);
    if (!parsed) {
      if (unreadable != nullptr) *unreadable = parsed.error().text();
    } else if (parsed->root().isObject()) {
      details = std::move(*parsed);
    }
  }
  // The history is built anew from the old entries that are objects, each copied into this
  // document's allocator. An old history of one object and the number 5 thus ends up as that
  // object followed by the new entry. Other members of the details are left as they were.
  rapidjson::Value history(rapidjson::kArrayType);
  auto old = details.root().member("statusHistory");
  for (size_t i = 0; i < old.size(); ++i) {
    auto entry = old.element(i);
    if (entry.isObject())
      history.PushBack(details.make(common::json::RawJson{common::json::encode(entry)}),
                       details.allocator());
  }
  history.PushBack(details.make(HistoryEntry{std::string(status), now}), details.allocator());
  details.set(details.value(), "statusHistory", std::move(history));
  return common::json::encode(details.root());
}

// A cancellation can surface from the job's context or from a database call it interrupted; both
// count as the job being stopped, not as the job failing.
bool isContextError(const common::Error& error) {
  return error.is(kErrCanceled) || error.is(kErrDeadlineExceeded) ||
         error.is(database::kErrCanceled);
}

}  // namespace

// Accepts each state a job can be stored with. STALLED is valid here but is not terminal below, so
// a stalled job can still be moved on.
bool isValidState(std::string_view state) {
  return state == kStatePending || state == kStateRunning || state == kStateComplete ||
         state == kStateStalled || state == kStateError || state == kStateCancelled ||
         state == kStateAborted;
}

// A job in one of these states has ended: the engine neither starts it nor overwrites its state
// with an outcome.
bool isTerminalState(std::string_view state) {
  return state == kStateComplete || state == kStateError || state == kStateCancelled ||
         state == kStateAborted;
}

std::string nowLocalRfc3339() {
  return common::text::formatRfc3339(std::chrono::system_clock::now(), common::text::Zone::kLocal);
}

// ---------------------------------------------------------------------------------------------
// Semaphores, keyed locks

void Semaphore::acquire() { (void)acquire(std::stop_token{}); }

// Returns true once the caller holds a place, false when the stop came first; only after true may
// the caller release. A place granted before the stop is noticed still counts as taken, so it
// cannot get lost.
bool Semaphore::acquire(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  // Nobody stands in line while a place is free, because release raises free_ only when the line
  // is empty. Checking the line as well keeps a newcomer from overtaking.
  if (free_ > 0 && waiting_.empty()) {
    --free_;
    return true;
  }
  auto self = std::make_shared<Waiter>();
  waiting_.push_back(self);
  if (changed_.wait(lock, stop, [&self] { return self->granted; })) return true;
  // Granted and stopped are decided under the one lock: not granted, so still in line.
  std::erase(waiting_, self);
  return false;
}

// Goes to the head of the line, ahead of jobs that have not started yet. It cannot be stopped: it
// returns only with a place. Of two such callers waiting together, the later one is served first.
void Semaphore::acquireFirst() {
  std::unique_lock lock(mutex_);
  if (free_ > 0) {
    --free_;
    return;
  }
  auto self = std::make_shared<Waiter>();
  waiting_.push_front(self);
  changed_.wait(lock, [&self] { return self->granted; });
}

// Gives back one place. With someone in line free_ stays unchanged, since the place only changes
// hands: with capacity 2, both taken and one waiter, free_ is 0 before and after.
void Semaphore::release() {
  std::function<void()> start;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      ++free_;
      return;
    }
    // The place passes straight to the next in line, so nobody can take it in between.
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    next->granted = true;
    start = std::move(next->start);
  }
  // Runs outside the lock, because start may come back to this semaphore and the mutex is not
  // recursive. It runs on the releasing thread, so it should only launch work and not do it.
  if (start) {
    start();
  } else {
    // All waiters share one condition variable and only the granted one may go on. Waking a single
    // thread could pick another waiter, which would sleep again and leave the granted one asleep.
    changed_.notify_all();
  }
}

// Never blocks for a place. With one free, start runs on the calling thread before this returns;
// otherwise it is queued and runs later on whichever thread releases.
void Semaphore::acquireThen(std::function<void()> start) {
  {
    std::lock_guard lock(mutex_);
    if (free_ == 0 || !waiting_.empty()) {
      auto waiter = std::make_shared<Waiter>();
      waiter->start = std::move(start);
      waiting_.push_back(std::move(waiter));
      return;
    }
    --free_;
  }
  start();
}

// Counts blocked threads and queued starts alike. The number may be out of date as soon as the
// lock is dropped.
int Semaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(waiting_.size());
}

// guard_ covers only the lookup, and the key's own mutex is locked after it is let go, so a long
// wait for one key does not hold up the others. The mutexes sit behind unique_ptr and so stay at
// their address when the map grows. The returned function must be called exactly once, on the
// thread that locked, as std::mutex demands.
std::function<void()> KeyedMutex::Lock(const std::string& key) {
  std::mutex* entry = nullptr;
  {
    std::lock_guard guard(guard_);
    auto& slot = locks_[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    entry = slot.get();
  }
  entry->lock();
  return [entry] { entry->unlock(); };
}

// One set of locks for the whole process, so everyone who locks a given server id meets at the
// same mutex.
KeyedMutex& serverJobLocks() {
  static KeyedMutex locks;
  return locks;
}

JobSlots::JobSlots(const config::JobsConfig& settings) {
  // Starts at 1, so entry 0 stays null. A template with that slot has no semaphore, and its jobs
  // start at once.
  for (int kind = 1; kind < kJobSlotCount; ++kind)
    slots_[kind] = std::make_shared<Semaphore>(slotCapacity(static_cast<JobSlot>(kind), settings));
}

// ---------------------------------------------------------------------------------------------
// State writes

common::Status updateJobState(database::JobRepository& jobs, const std::string& jobID,
                              std::string_view state, std::string_view status,
                              const std::optional<std::string>& resultsJSON) {
  return updateJobStateWithResultCode(jobs, jobID, state, status, std::nullopt, resultsJSON);
}

// Writes state, status, history and result in a single update, so a reader never sees a new state
// with an old result code. The write does not depend on the stored state; a caller that must not
// overwrite an ended job has to check first.
common::Status updateJobStateWithResultCode(database::JobRepository& jobs, const std::string& jobID,
                                            std::string_view state, std::string_view status,
                                            const std::optional<std::string>& resultCode,
                                            const std::optional<std::string>& resultsJSON) {
  const std::string now = nowLocalRfc3339();
  database::Changes changes;
  changes["state"] = std::string(state);
  changes["status"] = std::string(status);
  changes["updated_at"] = now;

  // If the row cannot be read for another reason, the state is still written, only without the
  // next generation and history entry: the outcome matters more than its trail.
  auto job = jobs.GetByID({}, jobID);
  if (!job) {
    // A job that does not exist: nothing to write, and no error for the caller.
    if (job.error().is(database::kErrNoRows)) return common::okStatus();
  } else {
    changes["generation"] = job->Generation.value_or(0) + 1;
    std::string unreadable;
    changes["status_details"] = withStatusHistory(job->StatusDetails, status, now, &unreadable);
    if (!unreadable.empty())
      logger::Warn("failed to unmarshal status_details for job {}: {}", jobID, unreadable);
  }
  if (resultsJSON) changes["results"] = *resultsJSON;
  // COMPLETE and ERROR bring their own result code, and an explicit resultCode replaces it:
  // COMPLETE with "FAILURE" is stored as FAILURE. Other states without an explicit code leave the
  // stored one alone.
  if (state == kStateComplete) {
    changes["result_code"] = std::string("SUCCESS");
  } else if (state == kStateError) {
    changes["result_code"] = std::string("ERROR");
    changes["error_details"] =
        common::json::encode(std::vector<JobError>{JobError{"ERROR", std::string(status), now}});
  }
  if (resultCode) changes["result_code"] = *resultCode;
  if (auto written = jobs.Update({}, jobID, changes); !written) {
    logger::Error("failed to update job state for {}: {}", jobID, written.error().text());
    return common::Error::wrap("update job state", std::move(written).error());
  }
  return common::okStatus();
}

// Moves a job from PENDING to RUNNING only if it is still PENDING when the write happens, so a
// cancellation that lands between the read and the write is not overwritten. False means that the
// job was in another state. Unlike in updateJobState, a missing row is an error here.
common::Result<bool> markJobRunning(database::JobRepository& jobs, const std::string& jobID,
                                    std::string_view status) {
  auto job = jobs.GetByID({}, jobID);
  if (!job) return job.error();
  const std::string now = nowLocalRfc3339();
  database::Changes changes;
  changes["state"] = std::string(kStateRunning);
  changes["status"] = std::string(status);
  changes["updated_at"] = now;
  changes["generation"] = job->Generation.value_or(0) + 1;
  changes["status_details"] = withStatusHistory(job->StatusDetails, status, now);
  auto changed = jobs.UpdateIfState({}, jobID, std::string(kStatePending), changes);
  if (!changed) return changed.error();
  return *changed > 0;
}

// Tells whether the job should go on. Only a job known to have left PENDING is held back; without
// a repository, or when the write fails, the work runs even though its row may not say RUNNING.
bool startJobRunning(database::JobRepository* jobs, const std::string& jobID,
                     std::string_view status) {
  if (jobs == nullptr) return true;
  auto running = markJobRunning(*jobs, jobID, status);
  if (!running) {
    logger::Warn("Failed to update job {} to RUNNING: {}", jobID, running.error().text());
    return true;
  }
  if (!*running) logger::Info("Job {} is no longer PENDING; not running it", jobID);
  return *running;
}

// Keeps an exception thrown by work from reaching the caller and records it on the job. With an
// empty job id it is only logged.
void runCatchingPanics(database::JobRepository* jobs, std::string_view what,
                       const std::string& jobID, const std::function<void()>& work) {
  std::string failure;
  try {
    work();
    return;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown exception";
  }
  logger::Error("{} panicked (job {}): {}", what, jobID.empty() ? "-" : jobID, failure);
  if (jobID.empty() || jobs == nullptr) return;
  try {
    auto job = jobs->GetByID({}, jobID);
    // An outcome written before the exception stands: a job that was COMPLETE or cancelled does
    // not turn into ERROR.
    if (job && job->State && isTerminalState(*job->State)) return;
    if (auto written = updateJobState(*jobs, jobID, kStateError, "job panicked: " + failure);
        !written) {
      logger::Error("failed to mark panicked job {} as ERROR: {}", jobID, written.error().text());
    }
  } catch (...) {
    logger::Error("failed to mark panicked job {} as ERROR", jobID);
  }
}

void updateJobData(database::JobRepository* jobs, const std::string& jobID,
                   const std::string& dataJSON) {
  if (jobs == nullptr) return;
  // Parsed only to keep invalid JSON out of the column; the text is stored as given. Failures are
  // logged and not returned, so the job goes on without its data.
  if (auto parsed = common::json::Document::parse(dataJSON); !parsed) {
    logger::Warn("failed to marshal job data for {}: {}", jobID, parsed.error().text());
    return;
  }
  if (auto written = jobs->Update({}, jobID, {{"data", dataJSON}}); !written) {
    logger::Warn("failed to update job data for {}: {}", jobID, written.error().text());
  }
}

common::Status linkJobToBundle(database::JobRepository& jobs, const std::string& jobID,
                               const std::string& bundleID) {
  // Both columns change in one update, so the id and the URI cannot name different bundles.
  database::Changes changes;
  changes["resource_id"] = bundleID;
  changes["resource_uri"] = std::string(kBundleURIPrefix) + bundleID;
  if (auto updated = jobs.Update({}, jobID, changes); !updated) {
    logger::Error("failed to link job {} to firmware bundle {}: {}", jobID, bundleID,
                  updated.error().text());
    return updated;
  }
  return common::okStatus();
}

// ---------------------------------------------------------------------------------------------
// Engine

namespace {

// Keeps a reference, so the deps must outlive the store and everything holding it. Members are
// read at each call, so a repository set after construction is seen.
class DepsJobStore final : public JobStore {
 public:
  explicit DepsJobStore(const WorkflowDeps& deps) : deps_(deps) {}
  database::JobRepository* jobs() const override { return deps_.Jobs; }
  common::WaitGroup* running() const override { return deps_.JobWaitGroup; }
  // Without an application context this gives a token that can never be stopped; jobs then end
  // only on their own or by their deadline.
  std::stop_token appStop() const override { return deps_.AppCtx.value_or(std::stop_token{}); }
  std::string resourceName(const database::Job& job) const override {
    return extractResourceNameFromJob(job, deps_);
  }

 private:
  const WorkflowDeps& deps_;
};

}  // namespace

std::shared_ptr<const JobStore> jobStoreOf(const WorkflowDeps& deps) {
  return std::make_shared<DepsJobStore>(deps);
}

// The sink also refers to deps and must not outlive it.
ActivitySink activitySinkOf(WorkflowDeps& deps) {
  return [&deps](const activity::ActivityParams& params) -> common::Status {
    auto created = activity::CreateActivity(&deps, params);
    if (!created) return std::move(created).error();
    return common::okStatus();
  };
}

// A given clock is not owned and must outlive the engine; null means the system clock. The slots
// are sized here once, so later configuration changes do not reach them.
Engine::Engine(std::shared_ptr<const JobStore> store, config::JobsConfig settings,
               const common::Clock* clock)
    : store_(std::move(store)), settings_(settings),
      clock_(clock != nullptr ? clock : &common::systemClock()), slots_(settings) {}

// Job threads read the map without a lock, so runners belong in place before the first job is
// submitted. Installing a second one for the same template replaces the first.
void Engine::setRunner(std::string_view templateID, Runner runner) {
  runners_[std::string(templateID)] = std::move(runner);
}

void Engine::setWatcher(std::string_view name, Runner runner) {
  watchers_[std::string(name)] = std::move(runner);
}

// Meant for start-up: reports the first gap it finds. Templates whose row does not ask for a
// runner are passed over, while each name in kWatchers must be installed.
common::Status Engine::checkRunners() const {
  for (const auto& row : jobTemplateRows()) {
    if (row.runner == RunnerUse::kRuns && !runners_.contains(row.id))
      return common::Error(
          fmt::format("job template {} ({}) has no runner", row.displayName, row.id));
  }
  for (std::string_view name : kWatchers) {
    if (!watchers_.contains(name)) return common::Error(fmt::format("no {} installed", name));
  }
  return common::okStatus();
}

// Follows a job on a thread of its own without taking a slot. The deadline counts from this call
// and not from the job's submission, so a watch gets the template's full time.
void Engine::watch(const database::Job& job, std::string_view name, const std::string& params,
                   const std::string& requestID) {
  common::WaitGroup* group = store_->running();
  // Counted before the thread exists, so someone waiting on the group cannot see zero while the
  // thread is still starting.
  if (group != nullptr) group->Add(1);
  const int minutes = timeoutMinutesFor(findJobTemplate(job.JobTemplate.value_or("")), settings_);
  const common::Context ctx(store_->appStop(), clock_->now() + std::chrono::minutes(minutes),
                            *clock_, requestID);
  threads_.start([this, group, ctx, jobID = job.ID, name = std::string(name), params] {
    logger::SetThreadContext(logger::WithRequestID({}, ctx.requestID()));
    runCatchingPanics(store_->jobs(), name, jobID, [&] {
      auto watcher = watchers_.find(name);
      // A missing watcher is thrown, so runCatchingPanics puts the job into ERROR. An error
      // returned by a watcher is only logged, and the job's state is left to the watcher.
      if (watcher == watchers_.end()) throw std::runtime_error("no " + name + " installed");
      if (common::Status watched = watcher->second(ctx, jobID, params); !watched)
        logger::Error("{} for job {} failed: {}", name, jobID, watched.error().text());
    });
    logger::ClearThreadContext();
    if (group != nullptr) group->Done();
  });
}

// Returns without waiting for the job to finish. The group is raised before the job queues, so a
// queued job also counts as outstanding, and the submission time is taken here because the
// deadline is measured from it.
void Engine::execute(const std::string& jobID, const std::string& templateID,
                     const std::string& params, const std::string& requestID) {
  if (common::WaitGroup* group = store_->running(); group != nullptr) group->Add(1);
  Submitted job{store_->appStop(), jobID, templateID, params, requestID, clock_->now()};
  {
    // Logged for the job's request on the submitting thread, whose own context comes back after.
    const logger::Context caller = logger::GetThreadContext();
    logger::SetThreadContext(logger::WithRequestID({}, requestID));
    announce(jobID, templateID);
    // The context is thread-local and the submitting thread may be serving a request of its own,
    // whose id would otherwise be missing from its later log lines.
    if (caller.isBackground()) {
      logger::ClearThreadContext();
    } else {
      logger::SetThreadContext(caller);
    }
  }
  const JobTemplateRow* row = findJobTemplate(templateID);
  Semaphore* slot = nullptr;
  // A job that no runner can take gets no place: it starts at once, only to be recorded as an
  // unknown template.
  if (row != nullptr && row->runner == RunnerUse::kRuns && runners_.contains(templateID))
    slot = slots_[row->slot].get();
  if (slot == nullptr) {
    startThread(std::move(job), nullptr);
    return;
  }
  // A queued job holds no thread: the release that frees its place starts it.
  slot->acquireThen(
      [this, job = std::move(job), slot]() mutable { startThread(std::move(job), slot); });
}

// The caller must already hold a place in slot, or pass null for a job without one. The thread
// takes over both the place and the count in the group and gives them back at its end.
void Engine::startThread(Submitted job, Semaphore* slot) {
  ++jobThreads_;
  common::WaitGroup* group = store_->running();
  threads_.start([this, group, job = std::move(job), slot] {
    auto markPanicked = [this](const std::string& id, const std::string& status) -> common::Status {
      database::JobRepository* jobs = store_->jobs();
      if (jobs == nullptr) return common::Error("job repository not initialised");
      return updateJobState(*jobs, id, kStateError, status);
    };
    // Made before the runner so that a job resting in a back-off can give its place back.
    RestingScope resting(job.jobID, "", slot);
    // An exception leaving a thread's function would end the process, so it is caught here and
    // turned into an ERROR state on the job.
    try {
      runHolding(job);
    } catch (const std::exception& error) {
      logger::Error("job {} panicked (template {}): {}", job.jobID, job.templateID, error.what());
      if (auto written = markPanicked(job.jobID, fmt::format("job panicked: {}", error.what()));
          !written) {
        logger::Error("failed to mark panicked job {} as ERROR: {}", job.jobID,
                      written.error().text());
      }
    } catch (...) {
      logger::Error("job {} panicked (template {}): {}", job.jobID, job.templateID,
                    "unknown exception");
      if (auto written = markPanicked(job.jobID, "job panicked: unknown exception"); !written) {
        logger::Error("failed to mark panicked job {} as ERROR: {}", job.jobID,
                      written.error().text());
      }
    }
    // Counted down before the place passes on, so the next job's thread is never counted beside
    // this one's.
    --jobThreads_;
    // A resting job may have given its place back and not hold it now; releasing it again would
    // let one job too many run. Done comes after the release, so whoever waits on the group is not
    // let go while the slot is still in use.
    if (slot != nullptr && resting.holdsPlace()) slot->release();
    if (group != nullptr) group->Done();
  });
}

void Engine::announce(const std::string& jobID, const std::string& templateID) const {
  const JobTemplateRow* row = findJobTemplate(templateID);
  logger::Info("Routing job {} with template {} (timeout={} minutes)", jobID, templateID,
               timeoutMinutesFor(row, settings_));
  // The start line is announced only for a job that a runner will take. The format text comes from
  // the template's row, hence fmt::runtime, and receives the job id as its only argument.
  if (row != nullptr && row->runner == RunnerUse::kRuns && runners_.contains(templateID))
    logger::Info("{}", fmt::format(fmt::runtime(row->startLine), jobID));
}

// The counterpart of execute that runs the job on the calling thread and blocks until it is done,
// the wait for a slot included. Exceptions pass on to the caller, with the place given back on the
// way. The thread's log context is empty afterwards, not restored. A given start time makes time
// already spent count toward the deadline.
void Engine::routeJobExecution(std::stop_token app, const std::string& jobID,
                               const std::string& templateID, const std::string& params,
                               const std::string& requestID,
                               std::optional<std::chrono::steady_clock::time_point> started) {
  Submitted job{std::move(app), jobID,     templateID,
                params,         requestID, started.value_or(clock_->now())};
  logger::SetThreadContext(logger::WithRequestID({}, requestID));
  struct ClearContext {
    ~ClearContext() { logger::ClearThreadContext(); }
  } clearContext;
  announce(jobID, templateID);
  const JobTemplateRow* row = findJobTemplate(templateID);
  Semaphore* slot = nullptr;
  if (row != nullptr && row->runner == RunnerUse::kRuns && runners_.contains(templateID))
    slot = slots_[row->slot].get();
  if (slot != nullptr) slot->acquire();
  // Asks resting whether the place is still held, so it must be declared after resting: locals are
  // destroyed in reverse order, and this one has to go first.
  struct Release {
    Semaphore* slot;
    const RestingScope& resting;
    ~Release() {
      if (slot != nullptr && resting.holdsPlace()) slot->release();
    }
  };
  RestingScope resting(job.jobID, "", slot);
  Release release{slot, resting};
  runHolding(job);
}

// Expects the place to be held and a RestingScope to be open on this thread. With a limit of 60
// minutes and 25 spent in the queue, the runner has 35 left.
void Engine::runHolding(const Submitted& job) {
  const JobTemplateRow* row = findJobTemplate(job.templateID);
  const int minutes = timeoutMinutesFor(row, settings_);
  // The time-out counts from the submission, so a wait for the slot counts too.
  const common::Context ctx(job.app, job.started + std::chrono::minutes(minutes), *clock_,
                            job.requestID);
  logger::SetThreadContext(logger::WithRequestID({}, job.requestID));
  struct ClearContext {
    ~ClearContext() { logger::ClearThreadContext(); }
  } clearContext;

  std::optional<common::Error> result;
  bool skipped = false;
  auto runner = runners_.find(job.templateID);
  if (runner == runners_.end() || row == nullptr || row->runner != RunnerUse::kRuns) {
    logger::Warn("Unknown job template {} for job {}", job.templateID, job.jobID);
    // Passed to finish like a runner's error, so the job ends in ERROR with "Job failed: unknown
    // job template: " and the id.
    result = common::Error("unknown job template: " + job.templateID);
  } else {
    // A job cancelled while it waited for its slot must not run.
    if (database::JobRepository* jobs = store_->jobs(); jobs != nullptr) {
      // A failed read does not stop the job: only a state known to be terminal does. Skipping also
      // keeps finish from writing over that state.
      if (auto stored = jobs->GetByID({}, job.jobID);
          stored && stored->State && isTerminalState(*stored->State)) {
        logger::Info("Job {} reached terminal state {} before it started; not running it",
                     job.jobID, *stored->State);
        skipped = true;
      } else if (stored && RestingScope::current() != nullptr) {
        // The scope was opened with an empty parent because the row had not been read yet; the
        // parent is filled in before the runner can rest.
        RestingScope::current()->setParent(stored->ParentJobID.value_or(""));
      }
    }
    if (!skipped) {
      // An error from a template without errorEndsJob is dropped here, and finish then records the
      // job as COMPLETE.
      auto status = runner->second(ctx, job.jobID, job.params);
      // Discovery gives no result; it counts as success.
      if (!status && row->errorEndsJob) result = std::move(status).error();
    }
  }
  finish(job.jobID, row, minutes, result, skipped);
}

// Turns the outcome into one final write: no error gives COMPLETE, a deadline gives ABORTED or a
// COMPLETE with FAILURE, another cancellation gives ABORTED, and anything else ERROR. Write errors
// are only logged, as no caller is left to act on them.
void Engine::finish(const std::string& jobID, const JobTemplateRow* row, int minutes,
                    const std::optional<common::Error>& result, bool skipped) {
  database::JobRepository* rows = store_->jobs();
  if (skipped || rows == nullptr) return;
  database::JobRepository& jobs = *rows;
  std::optional<database::Job> stored;
  if (auto job = jobs.GetByID({}, jobID); job) {
    stored = std::move(*job);
  } else {
    logger::Error("Failed to get job {} before final update: {}", jobID, job.error().text());
  }
  // Read again after the run, since the runner may have written its own final state or the job may
  // have been cancelled meanwhile. That state, with its message and result code, is kept.
  if (stored && stored->State && isTerminalState(*stored->State)) {
    logger::Info("Job {} already in terminal state {}, skipping final status update", jobID,
                 *stored->State);
    return;
  }
  if (!result) {
    logger::Info("Job {} completed successfully", jobID);
    if (auto w = updateJobState(jobs, jobID, kStateComplete, "Complete"); !w) {
      logger::Error("Failed to update job {} to COMPLETE state: {}", jobID, w.error().text());
    }
    return;
  }
  if (isContextError(*result)) {
    logger::Info("Job {} finished with context error: {}", jobID, result->text());
    // With the stored state unknown, a stopped job is left as it is. Success and ordinary failure
    // are written even then.
    if (!stored || !stored->State || stored->State->empty()) return;
    const std::string timedOut = fmt::format("Job timed out (exceeded {}-minute limit)", minutes);
    if (result->is(kErrDeadlineExceeded)) {
      // Such a template ends a timed-out job as COMPLETE, so the result code alone tells it from a
      // success.
      if (row != nullptr && row->deadlineCompletes) {
        // One write: a monitor reading between a state write and a result-code write would
        // count the timed-out child as a success.
        if (auto w = updateJobStateWithResultCode(jobs, jobID, kStateComplete, timedOut,
                                                  std::string("FAILURE"));
            !w) {
          logger::Error("Failed to update job {} to {} state: {}", jobID, kStateComplete,
                        w.error().text());
        }
        return;
      }
      if (auto w = updateJobState(jobs, jobID, kStateAborted, timedOut); !w) {
        logger::Error("Failed to update job {} to {} state: {}", jobID, kStateAborted,
                      w.error().text());
      }
      return;
    }
    // Reached by a context error that is not the deadline, which is put down to the service
    // stopping.
    if (auto w = updateJobState(jobs, jobID, kStateAborted, "Job aborted due to service shutdown");
        !w) {
      logger::Error("Failed to update job {} to {} state: {}", jobID, kStateAborted,
                    w.error().text());
    }
    return;
  }
  logger::Error("Job {} failed: {}", jobID, result->text());
  if (auto w = updateJobState(jobs, jobID, kStateError, "Job failed: " + result->text()); !w) {
    logger::Error("Failed to update job {} to ERROR state: {}", jobID, w.error().text());
  }
}

// An executor set earlier is kept, so a caller can put its own in place before attaching. The
// engine is held by pointer and by reference and must outlive its use through deps.
void attachJobEngine(WorkflowDeps& deps, Engine& engine) {
  deps.JobEngine = &engine;
  if (!deps.JobExecutor) {
    deps.JobExecutor = [&engine](const std::string& id, const std::string& templateID,
                                 const std::string& params, const std::string& requestID) {
      engine.execute(id, templateID, params, requestID);
    };
  }
}

// ---------------------------------------------------------------------------------------------
// Start-up reconciliation

std::string extractResourceNameFromJob(const database::Job& job, const WorkflowDeps& services) {
  // Always gives some name: when the resource is of another type, is gone or cannot be read, the
  // job's own name is used. A missing row is expected for deleted resources and is not logged;
  // other errors are.
  const std::string type = job.ResourceType.value_or("");
  const std::string id = job.ResourceID.value_or("");
  if ((type == "brantis/server" || type == "server") && !id.empty() &&
      services.Servers != nullptr) {
    auto server = services.Servers->GetByID({}, id);
    if (server) return server->Name;
    if (!server.error().is(database::kErrNoRows)) {
      logger::Warn("Failed to fetch server {} for activity: {}", id, server.error().text());
    }
  } else if ((type == "brantis/firmware-bundle" || type == "firmware-bundle") && !id.empty() &&
             services.FirmwareBundles != nullptr) {
    auto bundle = services.FirmwareBundles->GetByID({}, id);
    if (bundle) {
      // The file name wins over the display name, and the id is the last resort. Empty text counts
      // as missing, so an activity does not end up with a blank name.
      if (bundle->FileName && !bundle->FileName->empty()) return *bundle->FileName;
      if (bundle->DisplayName && !bundle->DisplayName->empty()) return *bundle->DisplayName;
      return bundle->ID;
    }
    if (!bundle.error().is(database::kErrNoRows)) {
      logger::Warn("Failed to fetch bundle {} for activity: {}", id, bundle.error().text());
    }
  }
  return job.Name;
}

// Returns how many activities were written; one that fails is logged and does not stop the rest.
// The store must have a repository, which ReconcileStaleJobs checks before calling.
int createAbortedJobActivities(const std::vector<database::Job>& jobs, const JobStore& store,
                               const ActivitySink& activities) {
  int written = 0;
  for (const auto& job : jobs) {
    // A top-level job with children is passed over so that one interruption is not reported twice:
    // a parent and its two children in the list give two activities. If the children cannot be
    // looked up, the activity is written anyway.
    if (!job.ParentJobID || job.ParentJobID->empty()) {
      auto children = store.jobs()->FindChildJobs({}, job.ID);
      if (!children) {
        logger::Warn("Failed to check for child jobs of {}: {}", job.ID, children.error().text());
      } else if (!children->empty()) {
        logger::Debug("Skipping activity creation for parent job {} (has {} children)", job.ID,
                      children->size());
        continue;
      }
    }
    activity::ActivityParams params;
    params.ResourceName = store.resourceName(job);
    params.JobURI = "/brantis/v1/jobs/" + job.ID;
    params.ActivityKey = "job.aborted_on_restart";
    params.ActivityArgs["jobTitle"] = activityTitleFor(job.JobTemplate.value_or(""), job.Name);
    if (auto created = activities(params); !created) {
      logger::Warn("Failed to create activity for aborted job {}: {}", job.ID,
                   created.error().text());
      continue;
    }
    ++written;
  }
  return written;
}

// Belongs before the first submission after start-up: it picks jobs by state alone, so a job just
// queued by this process would be aborted too.
common::Status ReconcileStaleJobs(const JobStore& store, const ActivitySink& activities) {
  database::JobRepository* rows = store.jobs();
  if (rows == nullptr)
    return common::Error("failed to reconcile stale jobs: job repository not initialised");
  auto changed = rows->MarkStaleJobsAborted({}, {"PENDING", "RUNNING", "STALLED"},
                                            "Job aborted due to unexpected service termination");
  if (!changed)
    return common::Error::wrap("failed to reconcile stale jobs", std::move(changed).error());
  if (*changed == 0) {
    logger::Debug("No stale jobs found during startup reconciliation");
    return common::okStatus();
  }
  logger::Info("Reconciled {} stale job(s) from unexpected shutdown (marked as ABORTED)", *changed);
  // Older jobs may be ABORTED as well, so the newest are asked for, and only as many as were
  // changed: with 3 reconciled, the 3 latest updated. This relies on the rows just marked having
  // the latest updated_at.
  auto listed = rows->List({}, "state eq 'ABORTED'", "updated_at desc", *changed, 0);
  // The states are already corrected at this point, so missing activities are no reason to report
  // the reconciliation as failed.
  if (!listed) {
    logger::Warn("Failed to fetch aborted jobs for activity creation: {}", listed.error().text());
    return common::okStatus();
  }
  if (int written = createAbortedJobActivities(listed->Items, store, activities); written > 0) {
    logger::Info("Created {} activity record(s) for aborted jobs", written);
  }
  return common::okStatus();
}

}  // namespace fm::jobs
