#include "app/server/jobs/engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <optional>
#include <thread>

#include "app/server/api/routes.hpp"
#include "app/server/database/activity_repository.hpp"
#include "app/server/jobs/job_service.hpp"
#include "app/server/jobs/resting.hpp"
#include "app/server/startup.hpp"
#include "common/json_dom.hpp"
#include "support/database_fixture.hpp"
#include "support/stored_rows.hpp"

namespace fm::jobs {
namespace {

using namespace std::chrono_literals;

// Time moves only when a job sleeps or a test advances it.
using FakeClock = common::ManualClock;
constexpr FakeClock::Mode kMovedBySleeps = FakeClock::Mode::kAdvanceOnSleep;

class EngineTest : public fm::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    jobs_ = database::NewJobRepository(*db_);
    activities_ = database::NewActivityRepository(*db_);
    services_.Jobs = jobs_.get();
    services_.Activities = activities_.get();
    services_.JobWaitGroup = &group_;
    services_.AppCtx = stop_.get_token();
  }

  void addJob(const std::string& id, const std::string& state, const std::string& templateID = "",
              const std::string& name = "Job.New") {
    database::Job j = fm::testing::jobRow(id, name, state);
    j.StatusDetails = "{}";
    if (!templateID.empty()) j.JobTemplate = templateID;
    ASSERT_TRUE(jobs_->Create({}, j).ok());
  }

  database::Job read(const std::string& id) {
    auto job = jobs_->GetByID({}, id);
    EXPECT_TRUE(job.ok());
    return job.ok() ? *job : database::Job{};
  }

  std::unique_ptr<Engine> engine(config::JobsConfig settings = {}) {
    return std::make_unique<Engine>(jobStoreOf(services_), settings, &clock_);
  }

  FakeClock clock_{kMovedBySleeps};
  std::stop_source stop_;
  common::WaitGroup group_;
  WorkflowDeps services_;
  std::unique_ptr<database::JobRepository> jobs_;
  std::unique_ptr<database::ActivityRepository> activities_;
};

TEST(JobContextStop, DeadlineAndShutdownTripTheOneTokenEveryCallTakes) {
  struct Case {
    const char* name;
    std::function<void(FakeClock&, std::stop_source&)> end;
    const common::Error* error;
  };
  const std::vector<Case> cases = {
      {"deadline passes on the clock", [](FakeClock& c, std::stop_source&) { c.advance(11min); },
       &kErrDeadlineExceeded},
      {"service shuts down", [](FakeClock&, std::stop_source& s) { s.request_stop(); },
       &kErrCanceled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock{kMovedBySleeps};
    std::stop_source app;
    common::Context ctx(app.get_token(), clock.now() + 10min, clock, "r");
    const common::Context solver = ctx.withTimeout(1h);  // capped by the job's own deadline
    std::stop_token taken = ctx.stopToken();
    EXPECT_FALSE(taken.stop_requested());
    EXPECT_TRUE(ctx.err().ok());
    c.end(clock, app);
    // A copy handed to a call earlier sees the end as soon as the job looks at its context.
    EXPECT_TRUE(ctx.stopToken().stop_requested());
    EXPECT_TRUE(taken.stop_requested());
    ASSERT_FALSE(ctx.err().ok());
    EXPECT_TRUE(ctx.err().error().is(*c.error));
    EXPECT_TRUE(solver.stopToken().stop_requested());
    ASSERT_FALSE(solver.err().ok());
    EXPECT_TRUE(solver.err().error().is(*c.error));
    EXPECT_FALSE(ctx.sleep(1s).ok());
  }
}

TEST(JobContextStop, ShorterBoundEndsOnlyTheDerivedContext) {
  FakeClock clock{kMovedBySleeps};
  common::Context ctx({}, clock.now() + 10min, clock, "r");
  const common::Context solver = ctx.withTimeout(300s);
  clock.advance(301s);
  EXPECT_TRUE(solver.stopToken().stop_requested());
  ASSERT_FALSE(solver.err().ok());
  EXPECT_TRUE(solver.err().error().is(kErrDeadlineExceeded));
  EXPECT_FALSE(ctx.stopToken().stop_requested());
  EXPECT_TRUE(ctx.err().ok());
}

TEST_F(EngineTest, FinalStateFollowsTheRunnersOutcome) {
  struct Case {
    std::string name;
    std::string_view templateID;
    Runner runner;
    std::string state, status, resultCode;
  };
  const Runner ok = [](const common::Context&, const std::string&, const std::string&) {
    return common::okStatus();
  };
  const Runner fails = [](const common::Context&, const std::string&,
                          const std::string&) -> common::Status { return common::Error("boom"); };
  // Runs past its time-out through the clock, then reports the context's error.
  const Runner overruns = [](const common::Context& ctx, const std::string&,
                             const std::string&) -> common::Status { return ctx.sleep(24h); };
  const std::vector<Case> cases = {
      {"success", kTemplateCompliance, ok, "COMPLETE", "Complete", "SUCCESS"},
      {"failure", kTemplateCompliance, fails, "ERROR", "Job failed: boom", "ERROR"},
      {"no runner", kTemplateRestart, nullptr, "ERROR",
       "Job failed: unknown job template: 30110551-cad6-4069-95b8-dbce9bbd8525", "ERROR"},
      {"discovery error counts as success", kTemplateDiscovery, fails, "COMPLETE", "Complete",
       "SUCCESS"},
      {"analysis time-out", kTemplateAnalyze, overruns, "COMPLETE",
       "Job timed out (exceeded 30-minute limit)", "FAILURE"},
      {"update time-out", kTemplateFirmwareUpdate, overruns, "ABORTED",
       "Job timed out (exceeded 120-minute limit)", ""},
  };
  auto e = engine();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "job-" + std::to_string(n++);
    addJob(id, "PENDING", std::string(c.templateID));
    if (c.runner) e->setRunner(c.templateID, c.runner);
    e->routeJobExecution(stop_.get_token(), id, std::string(c.templateID), "{}", "req-1");
    auto job = read(id);
    EXPECT_EQ(job.State.value_or(""), c.state);
    EXPECT_EQ(job.Status.value_or(""), c.status);
    EXPECT_EQ(job.ResultCode.value_or(""), c.resultCode);
    EXPECT_EQ(job.Generation.value_or(0), 2);
    auto details = common::json::Document::parse(job.StatusDetails.value_or(""));
    ASSERT_TRUE(details.ok());
    EXPECT_EQ(details->root().at("statusHistory[0].message").string().value_or(""), c.status);
    if (c.state == "ERROR") {
      auto errors = common::json::Document::parse(job.ErrorDetails.value_or(""));
      ASSERT_TRUE(errors.ok());
      EXPECT_EQ(errors->root().at("[0].code").string().value_or(""), "ERROR");
      EXPECT_EQ(errors->root().at("[0].message").string().value_or(""), c.status);
    }
  }
}

// Forwards to the store and keeps every write, so a test sees what a reader between two writes
// would have seen.
class RecordingJobs final : public database::JobRepository {
  using Context = database::Context;

 public:
  explicit RecordingJobs(database::JobRepository& inner) : inner_(inner) {}
  std::vector<database::Changes> writes;

  common::Status Create(Context ctx, const database::Job& job) override {
    return inner_.Create(ctx, job);
  }
  common::Status Delete(Context ctx, const std::string& id) override {
    return inner_.Delete(ctx, id);
  }
  common::Result<std::vector<std::string>>
  FindActiveJobsForBundle(Context ctx, const std::string& bundleID,
                          const std::string& jobTemplate) override {
    return inner_.FindActiveJobsForBundle(ctx, bundleID, jobTemplate);
  }
  common::Result<std::vector<database::Job>> FindChildJobs(Context ctx,
                                                           const std::string& id) override {
    return inner_.FindChildJobs(ctx, id);
  }
  common::Result<database::Job> GetByID(Context ctx, const std::string& id) override {
    return inner_.GetByID(ctx, id);
  }
  common::Result<database::PaginatedResult<database::Job>>
  List(Context ctx, std::string_view filter, std::string_view sort, int64_t limit,
       int64_t offset) override {
    return inner_.List(ctx, filter, sort, limit, offset);
  }
  common::Result<int64_t> MarkStaleJobsAborted(Context ctx, const std::vector<std::string>& states,
                                               const std::string& reason) override {
    return inner_.MarkStaleJobsAborted(ctx, states, reason);
  }
  common::Result<int64_t> SumActiveOnboardingServerCount(Context ctx) override {
    return inner_.SumActiveOnboardingServerCount(ctx);
  }
  common::Status Update(Context ctx, const std::string& id,
                        const database::Changes& changes) override {
    writes.push_back(changes);
    return inner_.Update(ctx, id, changes);
  }
  common::Result<int64_t> UpdateIfState(Context ctx, const std::string& id,
                                        const std::string& state,
                                        const database::Changes& changes) override {
    writes.push_back(changes);
    return inner_.UpdateIfState(ctx, id, state, changes);
  }
  std::unique_ptr<database::JobRepository> WithTx(database::Tx& tx) override {
    return inner_.WithTx(tx);
  }

 private:
  database::JobRepository& inner_;
};

// The batch monitor rolls up whatever a child shows at its poll: a timed-out analysis must never
// show COMPLETE without its FAILURE.
TEST_F(EngineTest, TimedOutAnalysisIsNeverSeenCompleteWithoutItsFailure) {
  RecordingJobs recording(*jobs_);
  services_.Jobs = &recording;
  addJob("late", "PENDING", std::string(kTemplateAnalyze));
  auto e = engine();
  // The manual clock moves by the sleep itself, so the deadline passes without waiting.
  e->setRunner(kTemplateAnalyze, [](const common::Context& ctx, const std::string&,
                                    const std::string&) { return ctx.sleep(24h); });
  e->routeJobExecution(stop_.get_token(), "late", std::string(kTemplateAnalyze), "{}", "req-1");
  services_.Jobs = jobs_.get();
  int completes = 0;
  for (const database::Changes& write : recording.writes) {
    auto state = write.find("state");
    if (state == write.end() || state->second != database::Value("COMPLETE")) continue;
    ++completes;
    auto code = write.find("result_code");
    ASSERT_NE(code, write.end());
    EXPECT_EQ(code->second, database::Value("FAILURE"));
  }
  EXPECT_EQ(completes, 1);
  EXPECT_EQ(read("late").ResultCode.value_or(""), "FAILURE");
}

TEST_F(EngineTest, RunnerThatEndedTheJobItselfKeepsItsStateAndShutdownAborts) {
  auto e = engine();
  addJob("self", "PENDING", std::string(kTemplateCompliance));
  e->setRunner(kTemplateCompliance,
               [this](const common::Context&, const std::string& id, const std::string&) {
                 EXPECT_TRUE(updateJobState(*jobs_, id, kStateCancelled, "stopped by runner").ok());
                 return common::Status(common::Error("after cancel"));
               });
  e->routeJobExecution(stop_.get_token(), "self", std::string(kTemplateCompliance), "{}", "");
  EXPECT_EQ(read("self").State.value_or(""), "CANCELLED");

  addJob("down2", "RUNNING", std::string(kTemplateApplyFilters));
  e->setRunner(kTemplateApplyFilters,
               [this](const common::Context& ctx, const std::string&, const std::string&) {
                 stop_.request_stop();
                 return ctx.sleep(1s);
               });
  e->routeJobExecution(stop_.get_token(), "down2", std::string(kTemplateApplyFilters), "{}", "");
  auto job = read("down2");
  EXPECT_EQ(job.State.value_or(""), "ABORTED");
  EXPECT_EQ(job.Status.value_or(""), "Job aborted due to service shutdown");
}

TEST_F(EngineTest, SlotLimitTimeOutFromSubmissionAndCancelWhileWaiting) {
  config::JobsConfig settings;
  settings.MaxConcurrentFirmwareUpdate = 0;  // below 1 means 1
  auto e = engine(settings);
  EXPECT_EQ(e->slot(JobSlot::kFirmwareUpdate)->capacity(), 1);

  std::latch firstStarted(1), releaseFirst(1);
  std::atomic<int> running{0}, peak{0}, calls{0};
  e->setRunner(kTemplateFirmwareUpdate,
               [&](const common::Context& ctx, const std::string& id, const std::string&) {
                 ++calls;
                 int now = ++running;
                 peak = std::max(peak.load(), now);
                 common::Status status = common::okStatus();
                 if (id == "first") {
                   firstStarted.count_down();
                   releaseFirst.wait();
                 } else if (auto error = ctx.err(); !error) {
                   status = error.error();
                 }
                 --running;
                 return status;
               });
  addJob("first", "PENDING", std::string(kTemplateFirmwareUpdate));
  addJob("second", "PENDING", std::string(kTemplateFirmwareUpdate));
  addJob("cancelled", "PENDING", std::string(kTemplateFirmwareUpdate));
  e->execute("first", std::string(kTemplateFirmwareUpdate), "{}", "r1");
  firstStarted.wait();
  e->execute("second", std::string(kTemplateFirmwareUpdate), "{}", "r2");
  e->execute("cancelled", std::string(kTemplateFirmwareUpdate), "{}", "r3");
  // While they wait: the queued job is cancelled, and two hours pass.
  ASSERT_TRUE(jobs_->Update({}, "cancelled", {{"state", std::string("CANCELLED")}}).ok());
  clock_.advance(121min);
  releaseFirst.count_down();
  ASSERT_TRUE(group_.WaitFor(10s));

  EXPECT_EQ(peak.load(), 1);
  EXPECT_EQ(calls.load(), 2);  // the cancelled job never ran
  EXPECT_EQ(read("first").State.value_or(""), "COMPLETE");
  EXPECT_EQ(read("second").State.value_or(""), "ABORTED");
  EXPECT_EQ(read("second").Status.value_or(""), "Job timed out (exceeded 120-minute limit)");
  EXPECT_EQ(read("cancelled").State.value_or(""), "CANCELLED");
}

// A job queued behind a full slot holds no thread: a batch of N on K places never runs on more
// than K threads, and its jobs start in the order they were submitted.
TEST_F(EngineTest, QueuedJobsHoldNoThreadAndStartInSubmissionOrder) {
  struct Case {
    const char* name;
    int places;
    int jobs;
  };
  const std::vector<Case> cases = {{"one place", 1, 12}, {"three places", 3, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::JobsConfig settings;
    settings.MaxConcurrentCompliance = c.places;
    auto e = engine(settings);
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool open = false;
    std::vector<std::string> order;
    int mostThreads = 0;
    e->setRunner(kTemplateCompliance,
                 [&](const common::Context&, const std::string& id, const std::string&) {
                   std::unique_lock lock(mutex);
                   order.push_back(id);
                   mostThreads = std::max(mostThreads, e->jobThreads());
                   ++running;
                   changed.notify_all();
                   changed.wait(lock, [&] { return open; });
                   --running;
                   return common::okStatus();
                 });
    std::vector<std::string> ids;
    for (int n = 0; n < c.jobs; ++n) {
      ids.push_back(std::string(c.name) + "-" + std::to_string(n));
      addJob(ids.back(), "PENDING", std::string(kTemplateCompliance));
      e->execute(ids.back(), std::string(kTemplateCompliance), "{}", "r");
    }
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return running == c.places; });
      // Every place is busy and the rest wait without a thread of their own.
      EXPECT_EQ(e->jobThreads(), c.places);
      EXPECT_EQ(e->slot(JobSlot::kCompliance)->waiting(), c.jobs - c.places);
      open = true;
      changed.notify_all();
    }
    ASSERT_TRUE(group_.WaitFor(30s));
    EXPECT_LE(mostThreads, c.places);
    EXPECT_EQ(e->jobThreads(), 0);
    EXPECT_EQ(e->slot(JobSlot::kCompliance)->waiting(), 0);
    ASSERT_EQ(order.size(), ids.size());
    // With one place the order is exact; with more, a job can only overtake those admitted with it.
    if (c.places == 1) {
      EXPECT_EQ(order, ids);
    }
    for (const auto& id : ids) EXPECT_EQ(read(id).State.value_or(""), "COMPLETE") << id;
  }
}

// A job resting in a back-off between tries at its controller gives its place back: a queued job
// runs meanwhile, the rest leaves the running counts (its batch parent too while no other child of
// it is unfinished), and the resting job takes a place again in line before it goes on.
TEST_F(EngineTest, RestingJobLendsItsPlaceAndLeavesTheRunningCounts) {
  config::JobsConfig settings;
  settings.MaxConcurrentAnalyzeFirmware = 1;
  auto e = engine(settings);
  const std::string analyze(kTemplateAnalyze);
  addJob("batch", "RUNNING", analyze, "FirmwareAnalyze.Batch");
  for (const char* id : {"resting", "sibling"}) {
    database::Job child = fm::testing::jobRow(id, "FirmwareAnalyze.New", "PENDING");
    child.StatusDetails = "{}";
    child.JobTemplate = analyze;
    child.ParentJobID = "batch";
    ASSERT_TRUE(jobs_->Create({}, child).ok());
  }
  addJob("other", "PENDING", analyze);

  std::latch goRest(1);
  std::atomic<int> working{0}, peak{0};
  auto work = [&](int step) { peak = std::max(peak.load(), working += step); };
  std::vector<int64_t> countedWhileResting;
  e->setRunner(kTemplateAnalyze, [&](const common::Context& ctx, const std::string& id,
                                     const std::string&) {
    EXPECT_TRUE(startJobRunning(jobs_.get(), id, "Fetching server inventory from Morva"));
    work(1);
    common::Status status = common::okStatus();
    if (id == "resting") {
      goRest.wait();
      work(-1);
      status = restFor(ctx, 10s);
      work(1);
    } else {
      // Runs only on the place the resting job lent.
      auto counted = [&] { return restingRunningJobs(*jobs_, kTemplateAnalyze).value_or(-1); };
      countedWhileResting.push_back(counted());  // the sibling still waits: the batch counts
      EXPECT_TRUE(jobs_->Update({}, "sibling", {{"state", std::string("COMPLETE")}}).ok());
      countedWhileResting.push_back(counted());
      countedWhileResting.push_back(restingRunningJobs(*jobs_, kTemplateCompliance).value_or(-1));
    }
    work(-1);
    return status;
  });
  e->execute("resting", analyze, "{}", "r1");
  e->execute("other", analyze, "{}", "r2");
  EXPECT_EQ(e->slot(JobSlot::kAnalyze)->waiting(), 1);
  goRest.count_down();
  ASSERT_TRUE(group_.WaitFor(30s));

  EXPECT_EQ(peak.load(), 1);
  EXPECT_EQ(countedWhileResting, (std::vector<int64_t>{1, 2, 0}));
  EXPECT_EQ(restingRunningJobs(*jobs_, std::nullopt).value_or(-1), 0);
  for (const char* id : {"resting", "other"}) EXPECT_EQ(read(id).State.value_or(""), "COMPLETE");
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::nanoseconds>{10s});
}

// A job whose time runs out while it rests ends at once with its time-out, without waiting in line
// for a place it would not use; its place is given back exactly once.
TEST_F(EngineTest, RestCutShortByTheDeadlineEndsTheJobWithoutAPlace) {
  config::JobsConfig settings;
  settings.MaxConcurrentAnalyzeFirmware = 1;
  auto e = engine(settings);
  const std::string analyze(kTemplateAnalyze);
  addJob("late", "PENDING", analyze);
  e->setRunner(kTemplateAnalyze,
               [&](const common::Context& ctx, const std::string& id, const std::string&) {
                 EXPECT_TRUE(startJobRunning(jobs_.get(), id, "Fetching server inventory"));
                 return restFor(ctx, 45min);
               });
  e->execute("late", analyze, "{}", "r");
  ASSERT_TRUE(group_.WaitFor(30s));
  EXPECT_EQ(read("late").State.value_or(""), "COMPLETE");
  EXPECT_EQ(read("late").ResultCode.value_or(""), "FAILURE");
  EXPECT_EQ(read("late").Status.value_or(""), "Job timed out (exceeded 30-minute limit)");
  // One free place: the first start runs at once, the second queues.
  const auto& slot = e->slot(JobSlot::kAnalyze);
  bool first = false, second = false;
  slot->acquireThen([&] { first = true; });
  slot->acquireThen([&] { second = true; });
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(slot->waiting(), 1);
  slot->release();
  EXPECT_TRUE(second);
  slot->release();
}

// Back in line after its rest, a job still watches its time: when the deadline passes while the
// place is another job's, it ends with its time-out at once and never takes the place.
TEST_F(EngineTest, DeadlineWhileBackInLineEndsTheJobWithoutAPlace) {
  config::JobsConfig settings;
  settings.MaxConcurrentAnalyzeFirmware = 1;
  auto e = engine(settings);
  const std::string analyze(kTemplateAnalyze);
  addJob("late", "PENDING", analyze);
  addJob("holder", "PENDING", analyze);
  const auto& slot = e->slot(JobSlot::kAnalyze);
  std::string lateStateWhileHeld;
  e->setRunner(
      kTemplateAnalyze, [&](const common::Context& ctx, const std::string& id, const std::string&) {
        EXPECT_TRUE(startJobRunning(jobs_.get(), id, "Fetching server inventory from Morva"));
        if (id == "late") {
          while (slot->waiting() < 1) std::this_thread::yield();  // the holder is queued
          return restFor(ctx, 10s);                               // and starts on the lent place
        }
        while (slot->waiting() < 1) std::this_thread::yield();  // "late" is back in line
        clock_.advance(31min);
        auto ended = [&] { return read("late").State.value_or(""); };
        while (!isTerminalState(ended())) std::this_thread::yield();
        lateStateWhileHeld = ended();
        EXPECT_EQ(slot->waiting(), 0);  // it left the line
        return common::okStatus();
      });
  e->execute("late", analyze, "{}", "r1");
  e->execute("holder", analyze, "{}", "r2");
  ASSERT_TRUE(group_.WaitFor(30s));
  EXPECT_EQ(lateStateWhileHeld, "COMPLETE");
  EXPECT_EQ(read("late").ResultCode.value_or(""), "FAILURE");
  EXPECT_EQ(read("late").Status.value_or(""), "Job timed out (exceeded 30-minute limit)");
  EXPECT_EQ(read("holder").State.value_or(""), "COMPLETE");
  // The one place is free again, neither lost nor doubled.
  bool first = false, second = false;
  slot->acquireThen([&] { first = true; });
  slot->acquireThen([&] { second = true; });
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  slot->release();
  slot->release();
}

// A job whose time ran out in a rest has no place, but the logout it still owes its controller is
// a tool run: it takes the next free place ahead of the queued jobs, and gives it back at its end.
TEST_F(EngineTest, ToolRunAfterTheRestTimedOutTakesAPlaceFirstInLine) {
  config::JobsConfig settings;
  settings.MaxConcurrentAnalyzeFirmware = 1;
  auto e = engine(settings);
  const std::string analyze(kTemplateAnalyze);
  for (const char* id : {"late", "holder", "queued"}) addJob(id, "PENDING", analyze);
  const auto& slot = e->slot(JobSlot::kAnalyze);
  std::mutex mutex;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
  };
  std::latch rested(1);
  e->setRunner(
      kTemplateAnalyze, [&](const common::Context& ctx, const std::string& id, const std::string&) {
        EXPECT_TRUE(startJobRunning(jobs_.get(), id, "Fetching server inventory from Morva"));
        if (id == "late") {
          // Both others queued first: a rest that ended before they were in line would give the
          // place back to nobody and the holder would wait for a line that never forms.
          while (slot->waiting() < 2) std::this_thread::yield();
          common::Status status = restFor(ctx, 45min);  // past its 30 minutes: the place stays lent
          EXPECT_TRUE(status.error().is(kErrDeadlineExceeded));
          rested.count_down();
          retakePlace();
          note("late logs out");
          return status;
        }
        if (id == "holder") {
          rested.wait();
          while (slot->waiting() < 2) std::this_thread::yield();  // "queued" and "late" in line
        }
        note(id);
        return common::okStatus();
      });
  for (const char* id : {"late", "holder", "queued"}) e->execute(id, analyze, "{}", id);
  ASSERT_TRUE(group_.WaitFor(30s));
  EXPECT_EQ(order, (std::vector<std::string>{"holder", "late logs out", "queued"}));
  EXPECT_EQ(read("late").Status.value_or(""), "Job timed out (exceeded 30-minute limit)");
  EXPECT_EQ(slot->waiting(), 0);
  bool ranAtOnce = false;
  slot->acquireThen([&] { ranAtOnce = true; });
  EXPECT_TRUE(ranAtOnce);
  slot->release();
}

// A slot shared with work outside the engine (onboarding takes its place directly): blocked
// callers and queued jobs are served in the order they asked, and a release by outside work starts
// the queued job.
TEST(JobSlotQueue, BlockedCallersAndQueuedStartsShareOneOrder) {
  Semaphore slot(1);
  slot.acquire();
  std::vector<std::string> order;
  std::mutex mutex;
  slot.acquireThen([&] {
    std::lock_guard lock(mutex);
    order.push_back("queued start");
  });
  std::thread blocked([&] {
    slot.acquire();
    std::lock_guard lock(mutex);
    order.push_back("blocked caller");
  });
  while (slot.waiting() < 2) std::this_thread::yield();
  slot.release();  // to the queued start, run here holding the place
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, std::vector<std::string>{"queued start"});
  }
  slot.release();  // the start's place, now to the blocked caller
  blocked.join();
  EXPECT_EQ(order, (std::vector<std::string>{"queued start", "blocked caller"}));
  EXPECT_EQ(slot.waiting(), 0);
  slot.release();
  bool ranAtOnce = false;
  slot.acquireThen([&] { ranAtOnce = true; });  // a free place: runs at once
  EXPECT_TRUE(ranAtOnce);
}

TEST_F(EngineTest, ThrowingRunnerEndsInErrorAndCountsDown) {
  auto e = engine();
  addJob("p", "PENDING", std::string(kTemplateCompliance));
  e->setRunner(kTemplateCompliance,
               [](const common::Context&, const std::string&,
                  const std::string&) -> common::Status { throw std::runtime_error("bad index"); });
  e->execute("p", std::string(kTemplateCompliance), "{}", "");
  ASSERT_TRUE(group_.WaitFor(10s));
  auto job = read("p");
  EXPECT_EQ(job.State.value_or(""), "ERROR");
  EXPECT_EQ(job.Status.value_or(""), "job panicked: bad index");
}

// A watcher over a batch's parent runs at once though its template's slot is full, counted for
// shutdown and held to the template's time-out; it ends its job itself, the engine adds nothing.
TEST_F(EngineTest, WatcherRunsWithoutASlotUnderTheTemplatesTimeOutAndEndsItsJobItself) {
  config::JobsConfig settings;
  settings.MaxConcurrentAnalyzeFirmware = 1;
  settings.AnalyzeBatchTimeoutMinutes = 7;
  auto e = engine(settings);
  e->slot(JobSlot::kAnalyze)->acquire();
  struct Case {
    const char* name;
    std::function<common::Status(const common::Context&, const std::string&)> watch;
    std::string state, status;
  };
  std::vector<std::optional<std::chrono::milliseconds>> limits;
  std::vector<std::string> params;
  const std::vector<Case> cases = {
      {"ends its job",
       [this](const common::Context&, const std::string& id) {
         return updateJobState(*jobs_, id, kStateComplete, "All 2 server(s) analyzed");
       },
       "COMPLETE", "All 2 server(s) analyzed"},
      {"returns leaving it running",
       [](const common::Context&, const std::string&) { return common::okStatus(); }, "RUNNING",
       "Running"},
      {"throws",
       [](const common::Context&, const std::string&) -> common::Status {
         throw std::runtime_error("lost row");
       },
       "ERROR", "job panicked: lost row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e->setWatcher(kWatchAnalyzeBatch,
                  [&](const common::Context& ctx, const std::string& id, const std::string& text) {
                    limits.push_back(ctx.remaining());
                    params.push_back(text);
                    return c.watch(ctx, id);
                  });
    const std::string id = std::string("batch-") + c.name;
    addJob(id, "RUNNING", std::string(kTemplateAnalyze));
    ASSERT_TRUE(jobs_->Update({}, id, {{"status", std::string("Running")}}).ok());
    e->watch(read(id), kWatchAnalyzeBatch, R"({"started":2})", "req");
    ASSERT_TRUE(group_.WaitFor(10s));
    EXPECT_EQ(read(id).State.value_or(""), c.state);
    EXPECT_EQ(read(id).Status.value_or(""), c.status);
  }
  EXPECT_EQ(limits, (std::vector<std::optional<std::chrono::milliseconds>>(3, 7min)));
  EXPECT_EQ(params, std::vector<std::string>(3, R"({"started":2})"));
  e->slot(JobSlot::kAnalyze)->release();
}

TEST_F(EngineTest, StateWritesKeepHistoryAndRunningNeedsPending) {
  addJob("h", "PENDING");
  ASSERT_TRUE(jobs_
                  ->Update({}, "h",
                           {{"status_details",
                             std::string(R"({"other":1,"statusHistory":[7,{"message":"a"}]})")}})
                  .ok());
  ASSERT_TRUE(updateJobState(*jobs_, "h", kStateStalled, "waiting").ok());
  auto job = read("h");
  auto details = common::json::Document::parse(job.StatusDetails.value_or(""));
  ASSERT_TRUE(details.ok());
  EXPECT_EQ(details->root().member("other").int64().value_or(0), 1);
  EXPECT_EQ(details->root().member("statusHistory").size(), 2u);  // the non-object dropped
  EXPECT_EQ(details->root().at("statusHistory[1].message").string().value_or(""), "waiting");
  EXPECT_EQ(job.Generation.value_or(0), 2);
  EXPECT_FALSE(job.ResultCode.has_value());

  EXPECT_TRUE(updateJobState(*jobs_, "missing", kStateComplete, "Complete").ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 1);

  addJob("p", "PENDING");
  addJob("c", "CANCELLED");
  EXPECT_TRUE(markJobRunning(*jobs_, "p", "Running").value_or(false));
  EXPECT_FALSE(markJobRunning(*jobs_, "c", "Running").value_or(true));
  EXPECT_EQ(read("p").State.value_or(""), "RUNNING");
  EXPECT_EQ(read("c").State.value_or(""), "CANCELLED");
}

TEST_F(EngineTest, ReconcileAbortsUnfinishedJobsWithOneActivityEach) {
  addJob("fw", "RUNNING", std::string(kTemplateFirmwareUpdate), "FirmwareUpdate.New");
  exec("UPDATE jobs SET resource_type = 'brantis/server', resource_id = 's1' WHERE id = 'fw'");
  addJob("parent", "RUNNING", "", "Server Onboarding");
  addJob("child", "STALLED", "", "Server Onboarding: 10.0.0.1");
  exec("UPDATE jobs SET parent_job_id = 'parent' WHERE id = 'child'");
  addJob("done", "COMPLETE", std::string(kTemplateCompliance));

  ASSERT_TRUE(
      ReconcileStaleJobs(*jobs::jobStoreOf(services_), jobs::activitySinkOf(services_)).ok());
  for (const char* id : {"fw", "parent", "child"}) {
    auto job = read(id);
    EXPECT_EQ(job.State.value_or(""), "ABORTED") << id;
    EXPECT_EQ(job.ResultCode.value_or(""), "ABORTED") << id;
  }
  EXPECT_EQ(read("done").State.value_or(""), "COMPLETE");

  auto listed = activities_->List({}, {}, 10, 0);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->TotalCount, 2);
  std::map<std::string, database::Activity> byJob;
  for (const auto& a : listed->Items) byJob[a.JobURI.value_or("")] = a;
  const auto& fw = byJob["/brantis/v1/jobs/fw"];
  EXPECT_EQ(fw.Title.value_or(""), "Firmware update");
  EXPECT_EQ(fw.Message.value_or(""),
            "Firmware update was aborted because the application was unexpectedly terminated");
  EXPECT_EQ(fw.AssociatedServerURI.value_or(""), "/brantis/v1/servers/s1");
  EXPECT_EQ(fw.Category.value_or(""), "jobs");
  EXPECT_EQ(byJob["/brantis/v1/jobs/child"].Title.value_or(""), "Server add");

  // A second start finds nothing left.
  ASSERT_TRUE(
      ReconcileStaleJobs(*jobs::jobStoreOf(services_), jobs::activitySinkOf(services_)).ok());
  EXPECT_EQ(activities_->List({}, {}, 10, 0)->TotalCount, 2);
}

// Every template the table says runs must get a runner from the start-up wiring; one left out
// stops start-up, and the three without a runner stay accepted at creation.
TEST_F(EngineTest, StartUpWiringGivesEveryRunningTemplateItsRunner) {
  auto bare = engine();
  auto missing = bare->checkRunners();
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text().find("has no runner"), std::string::npos);

  auto wired = engine();
  server::installJobRunners(*wired, services_);
  EXPECT_TRUE(wired->checkRunners().ok()) << wired->checkRunners().error().text();

  auto unwatched = engine();
  for (const auto& row : jobTemplateRows()) {
    unwatched->setRunner(row.id, [](const common::Context&, const std::string&,
                                    const std::string&) { return common::okStatus(); });
  }
  auto unwatchedCheck = unwatched->checkRunners();
  ASSERT_FALSE(unwatchedCheck.ok());
  EXPECT_EQ(unwatchedCheck.error().text(), "no analyze batch monitor installed");

  int running = 0;
  for (const auto& row : jobTemplateRows()) {
    SCOPED_TRACE(std::string(row.displayName));
    EXPECT_EQ(isKnownTemplate(row.id), row.runner != RunnerUse::kOutsideEngine);
    if (row.runner == RunnerUse::kRuns) {
      ++running;
      EXPECT_FALSE(row.startLine.empty());
      EXPECT_FALSE(row.paramsRecord.empty());
      // Leaving any one of them out fails the check by its name.
      auto partial = engine();
      for (const auto& other : jobTemplateRows()) {
        if (other.runner == RunnerUse::kRuns && other.id != row.id)
          partial->setRunner(other.id, [](const common::Context&, const std::string&,
                                          const std::string&) { return common::okStatus(); });
      }
      auto check = partial->checkRunners();
      ASSERT_FALSE(check.ok());
      EXPECT_NE(check.error().text().find(std::string(row.id)), std::string::npos);
    }
  }
  EXPECT_EQ(running, 8);
  std::vector<std::string_view> withoutRunner;
  for (const auto& row : jobTemplateRows()) {
    if (row.runner == RunnerUse::kNoRunner) withoutRunner.push_back(row.displayName);
  }
  EXPECT_EQ(withoutRunner, (std::vector<std::string_view>{"Server Restart", "Server Cold Boot",
                                                          "Server Power Off"}));
}

// Every job comes to be through the service: the row it stores carries what every row does, and
// only a job of a template is handed to the engine, never one whose row could not be stored.
TEST_F(EngineTest, JobServiceStoresTheRowAndStartsOnlyStoredJobsOfATemplate) {
  std::vector<std::string> started;
  services_.JobExecutor = [&](const std::string& id, const std::string& templateID,
                              const std::string& params, const std::string& requestID) {
    started.push_back(id + " " + templateID + " " + params + " " + requestID);
  };
  const JobService service(services_);

  NewJob discovery;
  discovery.name = "Discovery.New";
  discovery.templateID = std::string(kTemplateDiscovery);
  discovery.params = R"({"a":1})";
  auto created = service.create(discovery, "req-1");
  ASSERT_TRUE(created.ok()) << created.error().text();
  const database::Job row = read(created->ID);
  EXPECT_FALSE(row.ID.empty());
  EXPECT_EQ(row.ResourceURI, std::string(kJobURIPrefix) + row.ID);
  EXPECT_EQ(row.Type, "brantis/job");
  EXPECT_EQ(row.Generation, 1);
  EXPECT_EQ(row.CreatedAt, row.UpdatedAt);
  EXPECT_EQ(row.State, "PENDING");
  EXPECT_EQ(row.Status, "Initializing");
  EXPECT_EQ(row.Cancellable, 1);
  EXPECT_EQ(row.Internal, 0);
  EXPECT_EQ(started, (std::vector<std::string>{row.ID + " " + std::string(kTemplateDiscovery) +
                                               R"( {"a":1} req-1)"}));

  NewJob plain;
  plain.name = "Job.New";
  ASSERT_TRUE(service.create(plain, "req-2").ok());
  NewJob again = discovery;
  again.id = row.ID;  // the store refuses a second row of the same id
  EXPECT_FALSE(service.create(again, "req-3").ok());
  EXPECT_EQ(started.size(), 1u);
}

TEST(JobTemplates, NamesTitlesAndSettingsComeFromTheRow) {
  struct Case {
    std::string_view templateID;
    std::string jobName, title;
    int timeout;
  };
  config::JobsConfig settings;
  settings.OnboardingTimeoutMinutes = 11;
  settings.AnalyzeBatchTimeoutMinutes = 31;
  settings.FirmwareUpdateJobTimeoutMinutes = 121;
  const std::vector<Case> cases = {
      {kTemplateFirmwareUpdate, "FirmwareUpdate.New", "ACTIVITY_NAME_FIRMWARE_UPDATE", 121},
      {kTemplateAnalyze, "FirmwareAnalyze.New", "ACTIVITY_NAME_FIRMWARE_UPDATE", 31},
      {kTemplateDiscovery, "ServerDiscovery.New", "ACTIVITY_NAME_SERVER_DISCOVERY", 11},
      {kTemplateLocalhostOnboard, "Job.New", "JOB_TITLE_LOCALHOST_ONBOARD", 11},
      {kTemplatePowerOff, "ServerPowerOff.New", "JOB_TITLE_POWER_OFF", 121},
      {kTemplateApplyFilters, "PendrallFilters.ApplyFilters.New", "Job.New", 121},
      {kTemplateComponentDelete, "Job.New", "JOB_TITLE_COMPONENT_DELETE", 121},
      {"no-such-template", "Job.New", "Job.New", 121},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.templateID));
    EXPECT_EQ(jobNameFor(c.templateID), c.jobName);
    EXPECT_EQ(activityTitleFor(c.templateID, "Job.New"), c.title);
    EXPECT_EQ(timeoutMinutesFor(findJobTemplate(c.templateID), settings), c.timeout);
  }
  EXPECT_EQ(activityTitleFor("", "Server Onboarding: 10.0.0.1"), "Server add");
  EXPECT_EQ(activityTitleFor("", "Onboard Discovered Server: x"), "Server add");
}

}  // namespace
}  // namespace fm::jobs
