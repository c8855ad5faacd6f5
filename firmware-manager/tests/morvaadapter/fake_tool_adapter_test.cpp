// The adapter against a stand-in tool: argument shapes, hidden passwords, retries with their
// delays, time-outs, reconnecting, payload files and the values that come from outside.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <initializer_list>
#include <latch>
#include <thread>

#include "app/server/database/activity_repository.hpp"
#include "app/server/database/schema.hpp"
#include "app/server/deps/workflow_deps.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/jobs/resting.hpp"
#include "app/server/jobs/templates.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/morvaadapter/cli/cli_adapter.hpp"
#include "app/server/morvaadapter/factory.hpp"
#include "common/clock.hpp"
#include "common/context.hpp"
#include "common/scripted_clock.hpp"
#include "common/test_process.hpp"
#include "common/wait_group.hpp"
#include "support/fake_tool.hpp"
#include "support/stored_rows.hpp"
#include "support/temp_dir.hpp"

namespace fm::morvaadapter {
namespace {

using fm::testing::FakeTool;
using fm::testing::ToolCall;

// A file that cannot be opened reads as empty text, so a search for wanted words fails then, while
// a search that must find nothing passes. Pair the second kind with one of the first on the same
// text.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An adapter log that only counts the tool runs and tells when the first begins.
class FirstRunLog final : public models::Logger {
 public:
  // fetch_add returns the count before the addition, so only the run that finds 0 opens the latch.
  // Counting the latch down once per run would take it below zero on the second run, which is
  // undefined behaviour.
  void LogCommand(std::string_view, std::string_view, common::source_location) override {
    if (runs.fetch_add(1) == 0) started.count_down();
  }
  void Debug(std::string_view, const models::LogPairs&, common::source_location) override {}
  void Error(std::string_view, const models::LogPairs&, common::source_location) override {}
  void Info(std::string_view, const models::LogPairs&, common::source_location) override {}
  void LogResponse(std::string_view, int, std::string_view, common::source_location) override {}
  void LogRetry(std::string_view, int, int, std::string_view, common::source_location) override {}
  void Warn(std::string_view, const models::LogPairs&, common::source_location) override {}

  // A latch opens once and cannot be closed again, so each test that waits on it makes its own
  // log.
  std::latch started{1};
  // Atomic because the test body and the thread that runs the tool may touch it at the same time.
  std::atomic<int> runs{0};
};

// The fixture gives each test its own folder with a fake tool and the settings that lead to it.
// Tests script the answers in cache(), run the adapter, then read back what the tool was given
// through calls(). The order of the data members matters: later ones use earlier ones and are
// destroyed before them.
class FakeToolAdapter : public ::testing::Test {
 protected:
  // The adapter settings and the logger share one log folder, and the controller's cache folder
  // lies below it. A fatal failure here makes gtest skip the test body but still call TearDown.
  void SetUp() override {
    FakeTool::install(install());
    settings_.LogDir = (dir_.path() / "logs").string();
    settings_.LogLevel = "debug";
    settings_.CLIVersion = "v2";
    settings_.Runtime.installRoot = install().string();
    settings_.pacing = jobs::jobPacing();  // as the hub hands its adapters
    // Made before any adapter exists, because the tests put their scripted answers here first.
    std::filesystem::create_directories(cache());
    config::LogConfig log;
    log.Dir = settings_.LogDir;
    log.Level = "info";
    ASSERT_TRUE(logger::Init(log).ok());
  }
  // Runs before the fixture's members are destroyed, so the logger is shut down while its folder
  // still exists.
  void TearDown() override { logger::Shutdown(); }

  std::filesystem::path install() const { return dir_.path() / "install"; }
  // The last part must equal the address in remote(): the adapter keeps its cache in a folder
  // named after the controller, and the fake tool finds its answers and leaves its records there.
  std::filesystem::path cache() const { return dir_.path() / "logs" / "10.0.0.5"; }

  // The blank in the password matters: it shows that the value reaches the tool whole, both on the
  // pipe and as an argument of the older tool.
  models::AdapterConfig remote() const {
    models::AdapterConfig config;
    config.MORVAIPAddress = "10.0.0.5";
    config.Mode = models::NodeMode::kRemote;
    config.Username = "admin";
    config.Password = "s3cret pass";
    return config;
  }

  // Reads settings_ at the time of the call, so a test changes the settings first. A failed
  // creation is recorded as a non-fatal failure and gives null. The error text is only evaluated
  // when the expectation fails, so it is not asked of a good result.
  std::unique_ptr<MORVAAdapter> adapter(models::AdapterConfig config) {
    auto made = NewAdapter(settings_, std::move(config));
    EXPECT_TRUE(made.ok()) << made.error().text();
    return made.ok() ? std::move(made).value() : nullptr;
  }

  std::unique_ptr<MORVAAdapter> adapter() { return adapter(remote()); }
  // Reads the records again on each call, so a vector kept from earlier does not show later runs.
  std::vector<ToolCall> calls() const { return FakeTool::calls(cache()); }
  std::string cacheArg() const { return "--cache-dir=" + cache().string(); }

  // A fresh store under the engine, holding one analysis job row per id.
  void openJobStore(std::initializer_list<const char*> analysisJobs) {
    // An ASSERT leaves only this function, not the test that called it. Callers therefore wrap the
    // call in ASSERT_NO_FATAL_FAILURE, or they would go on with null repositories.
    auto opened = database::DB::Open((dir_.path() / "ostrel.db").string());
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    db_ = std::move(opened).value();
    ASSERT_TRUE(database::CreateAllTables(*db_).ok());
    jobs_ = database::NewJobRepository(*db_);
    activities_ = database::NewActivityRepository(*db_);
    // The services hold plain pointers; the fixture keeps ownership, so the repositories must
    // outlive any engine built on them.
    services_.Jobs = jobs_.get();
    services_.Activities = activities_.get();
    for (const char* id : analysisJobs) {
      database::Job row = fm::testing::jobRow(id);
      // Must be the template under which the tests register their runner.
      row.JobTemplate = std::string(jobs::kTemplateAnalyze);
      row.StatusDetails = "{}";
      ASSERT_TRUE(jobs_->Create({}, row).ok());
    }
  }

  // Declared first and so destroyed last, after the database whose file lies inside it.
  fm::testing::TempDir dir_;
  Settings settings_;
  // Declared before the repositories made from it, so it is destroyed after them.
  std::unique_ptr<database::DB> db_;
  std::unique_ptr<database::JobRepository> jobs_;
  std::unique_ptr<database::ActivityRepository> activities_;
  WorkflowDeps services_;
  // The waits between retries pass at once on this clock, which remembers each.
  common::ManualClock waitClock_{common::ManualClock::Mode::kAdvanceOnSleep};
  // An empty stop token can never ask for a stop, so an operation on this context ends by its own
  // rules. It is built on waitClock_, which must stay declared above it.
  const common::Context ctx_{std::stop_token{}, waitClock_};
  // Time stands still until a hanging run has started, then jumps an hour ahead.
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  // The function behind this clock reads start_ and the cache folder, so both must be declared
  // earlier. The hour is well past the ten minutes a run is allowed by default, so one reading
  // after the start is enough to end it.
  const common::testing::ScriptedClock clock_{[this] {
    return std::filesystem::exists(cache() / "started") ? start_ + std::chrono::hours(1) : start_;
  }};
};

// Follows one login and one logout through to what the tool received: arguments, credentials,
// working folder and environment.
TEST_F(FakeToolAdapter, V2CommandLinesEnvironmentAndHiddenPassword) {
  // The number is the run it answers: run 1 is the login, run 2 the logout.
  FakeTool::answer(cache(), 1, "Discovering data...Done\n", 0);
  FakeTool::answer(cache(), 2, "Logging session out.\n", 0);
  auto morva = adapter();
  OperationResult login = morva->ConnectNode(ctx_);
  EXPECT_EQ(login.Status, "success") << login.Message;
  EXPECT_EQ(login.Backend, "cli_morvarest");
  OperationResult logout = morva->DisconnectNode(ctx_);
  EXPECT_EQ(logout.Status, "success") << logout.Message;

  auto made = calls();
  ASSERT_EQ(made.size(), 2u);
  // The credentials come on a pipe, never on the command line.
  EXPECT_EQ(made[0].args, (std::vector<std::string>{"login", "--url=10.0.0.5", "--credentials-fd",
                                                    "3", cacheArg()}));
  // The name goes first with its length in front, so no separator is needed: "5:" says that the
  // next five characters, "admin", are the name, and the rest, blank included, is the password.
  EXPECT_EQ(made[0].credentials, "5:admins3cret pass");
  EXPECT_EQ(made[1].args, (std::vector<std::string>{"logout", cacheArg()}));
  // A logout works on the stored session, so no credentials are handed over.
  EXPECT_EQ(made[1].credentials, "");
  // Both sides are made canonical, since a temporary folder may be reached through a symbolic link
  // and the same folder would then have two spellings.
  EXPECT_EQ(std::filesystem::canonical(made[0].cwd), std::filesystem::canonical(cache()));
  // Compared as a whole vector, so the order counts too. The limit comes last, which another test
  // relies on when it reads env.back(). With no limit configured it is 64 * 1024 * 1024 =
  // 67108864.
  EXPECT_EQ(made[0].env,
            (std::vector<std::string>{"TMPDIR=" + cache().string(), "TMP=" + cache().string(),
                                      "MORVAADAPTER_READ_TIMEOUT=600",
                                      "MORVAREST_MAX_ANSWER_BYTES=67108864"}));

  const std::string log = readFile(cache() / "server.log");
  EXPECT_NE(
      log.find(
          "executing morvaadapter command  operation=login args=login --url=10.0.0.5 --credentials-fd 3"),
      std::string::npos)
      << log;
  // Searches for the part of the password before the blank, so a log that cut or quoted the value
  // at the blank would still be caught.
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_NE(
      log.find(
          "MorvaRest CLI selected  cli=v2-morvarest  mode=remote  reason=morva.cli_version=v2"),
      std::string::npos);
}

// Three attempts have two waits between them, 2 s and then 4 s; nothing is waited after the last
// one. Exit status 1 with an output that says nothing known is classed as code 3, which stays in
// LegacyCode while StatusCode is the general 1.
TEST_F(FakeToolAdapter, ClassifiedFailuresAreRetriedWithGrowingDelays) {
  FakeTool::answerAlways(cache(), "something went wrong\n", 1);
  OperationResult read = adapter()->ExecuteRawGetCommand(ctx_, "/redfish/v1/Systems/1", false);
  EXPECT_EQ(read.Status, "failure");
  EXPECT_EQ(read.Message, "all 3 retries exhausted for rawget");
  EXPECT_EQ(read.LegacyCode, 3);
  EXPECT_EQ(read.StatusCode, 1);
  EXPECT_EQ(calls().size(), 3u);
  EXPECT_EQ(waitClock_.sleeps(), (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(2),
                                                                        std::chrono::seconds(4)}));
  // The path was given without a slash at its end; the adapter adds it before the tool sees it.
  EXPECT_EQ(calls()[0].args[1], "/redfish/v1/Systems/1/");
  EXPECT_NE(
      readFile(cache() / "server.log")
          .find(
              "retrying morvaadapter command  operation=rawget attempt=1 maxRetries=3 reason=exitCode=1, retCode=3"),
      std::string::npos);
}

// The wait before a retry is taken on the context's clock, and a stop or the deadline during it
// ends the operation there, without another run of the tool.
TEST_F(FakeToolAdapter, AStopOrTheDeadlineDuringTheRetryWaitEndsTheOperation) {
  using std::chrono::seconds;
  // One row per way of ending the wait. An empty deadline selects the stop.
  struct Case {
    const char* name;
    std::optional<seconds> deadline;  // from the start, on the manual clock
    const char* message;
    seconds slept;  // the wait the adapter asked for
  };
  const Case cases[] = {
      {"stop", std::nullopt, "context canceled", seconds(2)},
      {"deadline", seconds(1), "context deadline exceeded", seconds(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from an empty folder drops the earlier case's answers and call records, so the
    // counts below belong to this case alone.
    std::filesystem::remove_all(cache());
    std::filesystem::create_directories(cache());
    FakeTool::answerAlways(cache(), "something went wrong\n", 1);
    // In its default mode this clock moves only when advance() is called, so the wait stays open
    // until the other thread ends it.
    common::ManualClock clock;
    std::stop_source stop;
    const common::Context ctx =
        c.deadline ? common::Context(stop.get_token(), clock.now() + *c.deadline, clock)
                   : common::Context(stop.get_token(), clock);
    // Declared after the clock and the stop source, so it is joined before either is destroyed.
    std::jthread ender([&] {
      if (c.deadline) {
        // Advancing before both are waiting could let the deadline pass ahead of the retry wait,
        // and the test would then cover another path.
        clock.waitForWaiting(2);  // the deadline's watcher and the wait
        clock.advance(*c.deadline);
      } else {
        clock.waitForWaiting(1);
        stop.request_stop();
      }
    });
    OperationResult read = adapter()->ExecuteRawGetCommand(ctx, "/redfish/v1/Systems/1", false);
    EXPECT_EQ(read.Status, "failure");
    EXPECT_EQ(read.Message, c.message);
    EXPECT_EQ(calls().size(), 1u);
    // The wait is cut to what is left before the deadline: the first delay is 2 s, but with a
    // deadline 1 s away only 1 s is asked for. Without a deadline the full 2 s are asked for.
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>{c.slept}));
  }
}

// A missing resource or a reached limit will not change by asking again, so one run settles it. An
// unavailable controller may recover and gets eight runs, more than the usual three.
TEST_F(FakeToolAdapter, ControllerErrorsRetryOnlyWhileTheyMayPass) {
  struct Case {
    const char* name;
    const char* output;
    size_t runs;
  };
  const Case cases[] = {
      {"missing resource",
       "Discovering data...Done\nThe resource at the URI '/redfish/v1/Managers/1/VirtualMedia/2/' "
       "was not found.\n",
       1},
      {"missing resource without a message", "Discovering data...Done\nHTTP 404\n", 1},
      {"missing resource with its status", "[404] Resource not found.\n", 1},
      {"limit reached", "[400] Bad request.\nError: Base.1.18.CreateLimitReachedForResource\n", 1},
      {"unavailable", "[503] Service unavailable.\nError: HTTP 503\n", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(cache());
    std::filesystem::create_directories(cache());
    // The exit status is 63 in each case, so only the text of the output can decide between giving
    // up and trying again.
    FakeTool::answerAlways(cache(), c.output, 63);
    // A clock per case, so that its list of waits starts empty.
    common::ManualClock clock(common::ManualClock::Mode::kAdvanceOnSleep);
    OperationResult read = adapter()->ExecuteRawGetCommand(
        common::Context({}, clock), "/redfish/v1/Managers/1/VirtualMedia/2", false);
    EXPECT_EQ(read.Status, "failure");
    EXPECT_EQ(calls().size(), c.runs);
    // One wait lies between two runs: eight runs give seven waits, a single run gives none.
    EXPECT_EQ(clock.sleeps().size(), c.runs - 1);
  }
}

// Exit status 30 means the session is gone. The adapter then logs in by itself and repeats the
// read, so a single read becomes three runs: read, login, read.
TEST_F(FakeToolAdapter, ExpiredSessionLogsInAgainAndNeverEndsAsSuccessCode) {
  FakeTool::answer(cache(), 1, "Current session has expired or is invalid\n", 30);
  FakeTool::answer(cache(), 2, "Discovering data...Done\n", 0);
  FakeTool::answer(cache(), 3,
                   "[200] The operation completed successfully.\n{\n  \"Id\": \"1\"\n}\n", 0);
  OperationResult read = adapter()->ExecuteRawGetCommand(ctx_, "/redfish/v1/Systems/1/", false);
  EXPECT_EQ(read.Status, "success") << read.Message;
  // The payload starts after the status line and loses its final line break.
  EXPECT_EQ(read.Payload.text, "{\n  \"Id\": \"1\"\n}");
  auto made = calls();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[1].args[0], "login");
  // A new login is the remedy here, so the read is repeated without a wait.
  EXPECT_TRUE(waitClock_.sleeps().empty());

  // Expired on every attempt: the loop ends without a success code.
  std::filesystem::remove(cache() / "count");
  // The answers below are numbered from 1 again, so the records of the first part must be gone
  // first.
  std::filesystem::remove(cache() / "calls");
  // Odd runs are reads that find the session expired, even runs are logins that succeed. Six
  // answers cover three attempts with a login for each.
  for (int step = 1; step <= 6; ++step) {
    FakeTool::answer(cache(), step, step % 2 == 1 ? "expired\n" : "Done\n", step % 2 == 1 ? 30 : 0);
  }
  OperationResult expired = adapter()->ExecuteRawGetCommand(ctx_, "/redfish/v1/Systems/1/", false);
  EXPECT_EQ(expired.Status, "failure");
  EXPECT_EQ(expired.Message, "all 3 retries exhausted for rawget");
  // The last thing the tool did may be a login that exits with 0. That 0 must not become the
  // result of a read which never succeeded.
  EXPECT_EQ(expired.LegacyCode, 1);
  EXPECT_EQ(expired.StatusCode, 1);
}

// An answer past the limit fails the operation at once, naming the controller and the limit,
// whether the hub caps the tool's output or the tool caps the controller's answer; the tool is told
// the same limit for the controller's answers.
TEST_F(FakeToolAdapter, AnswerOverTheLimitFailsTheOperationWithoutARetry) {
  struct Case {
    const char* name;
    std::string output;
    int exit;
    const char* message;
  };
  // The first case exits with 0 and still fails, because 5000 bytes are more than the 4096
  // allowed. In the second the output is short and the tool itself reports the limit, inside the
  // ErrorReason text.
  const Case cases[] = {
      {"the tool's output", std::string(5000, '{'), 0,
       "controller 10.0.0.5: morvaadapter output over the limit: more than 4096 bytes"},
      {"the controller's answer",
       "{\"ErrorReason\": \"Error: Failed to complete operation - GET "
       "https://10.0.0.5/redfish/v1/UpdateService/FirmwareInventory?$expand=.: controller answer "
       "over the limit of 4096 bytes\"}\n",
       255, "controller 10.0.0.5: answer over the limit of 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(cache());
    std::filesystem::create_directories(cache());
    FakeTool::answerAlways(cache(), c.output, c.exit);
    models::AdapterConfig config = remote();
    // Set on the configuration of this one adapter; it must be in place before the adapter is
    // made.
    config.MaxOutputBytes = 4096;
    OperationResult read = adapter(config)->ExecuteRawGetCommand(
        ctx_, "/redfish/v1/UpdateService/FirmwareInventory", true);
    EXPECT_EQ(read.Status, "failure");
    EXPECT_NE(read.Message.find(c.message), std::string::npos) << read.Message;
    // Asking again would bring the same oversized answer, so the caller is told not to repeat the
    // operation.
    EXPECT_TRUE(read.Permanent);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].env.back(), "MORVAREST_MAX_ANSWER_BYTES=4096");
  }
  // Checked after the loop because both cases share waitClock_: neither may have waited.
  EXPECT_TRUE(waitClock_.sleeps().empty());
}

// A hub killed mid-run (an upload, an install-set invoke) takes the tool with it instead of
// leaving it acting on the controller with nobody watching.
TEST_F(FakeToolAdapter, AKilledHubTakesTheRunningToolWithIt) {
  FakeTool::hang(cache(), 1);
  // Uses the executor directly, without an adapter around it, so the killed process is the tool's
  // immediate caller.
  auto executor =
      cli::NewExecutor((install() / "rest" / "morvarest").string(), cache().string(), nullptr);
  ASSERT_TRUE(executor.ok()) << executor.error().text();
  // The caller runs in a forked child that stands in for the hub. The "started" file tells that
  // the tool is really running, so the kill does not come too early.
  ASSERT_TRUE(common::testing::killForkedCallerOnce(
      [&] {
        (void)(*executor)->ExecuteArgs(ctx_, {"uploadcomp", "a.fwpkg"}, 600000);
      },
      cache() / "started"));
  // Stays 0 when the pid file is missing. The ASSERT below must stop the test then, because kill()
  // with pid 0 signals the whole process group of the test.
  pid_t tool = 0;
  std::ifstream(cache() / "pid") >> tool;
  ASSERT_GT(tool, 0);
  EXPECT_TRUE(common::testing::waitUntilGone(tool)) << "the tool outlived the hub";
  // Signal 0 only asks whether the process exists. A tool that survived is ended here, so a failed
  // test leaves nothing running.
  if (::kill(tool, 0) == 0) ::kill(tool, SIGKILL);
}

// The tool never ends by itself. Once it has started, clock_ reads an hour later, which is past
// the ten-minute limit, and the run is ended without real waiting. A time-out is final, unlike the
// failures that are tried again.
TEST_F(FakeToolAdapter, HungToolIsKilledAtTheDeadlineAndNotRetried) {
  FakeTool::hang(cache(), 1);
  OperationResult read =
      adapter()->ExecuteRawGetCommand(common::Context({}, clock_), "/redfish/v1/Systems/1/", false);
  EXPECT_EQ(read.Status, "failure");
  EXPECT_EQ(read.Message, "morvaadapter command timed out: command exceeded 10m0s");
  EXPECT_EQ(read.LegacyCode, 1);
  EXPECT_EQ(calls().size(), 1u);
}

// The job's deadline reaches the tool: a run still going when it passes ends there, long before
// the run's own time-out, and the job ends as timed out.
TEST_F(FakeToolAdapter, AJobsDeadlinePassingWhileTheToolRunsEndsTheRunThere) {
  using namespace std::chrono_literals;
  FakeTool::hang(cache(), 1);
  // Two hours, 7200000 ms, against the job's 30 minutes: the job's limit must come first, or the
  // run's own time-out would end the read with another message.
  settings_.TimeoutDefaultMs = std::chrono::milliseconds(2h).count();
  auto log = std::make_shared<FirstRunLog>();
  models::AdapterConfig config = remote();
  config.Logger = log;
  auto morva = adapter(config);
  ASSERT_NE(morva, nullptr);

  ASSERT_NO_FATAL_FAILURE(openJobStore({"job-1"}));
  auto& jobs = jobs_;

  // Moves only by the advance below, so the job's time cannot run out before the tool has started.
  common::ManualClock clock;
  const auto start = clock.now();
  jobs::Engine engine(jobs::jobStoreOf(services_), {}, &clock);
  std::string message;
  // The runner writes to locals by reference. That works here because routeJobExecution returns
  // only after the runner has finished.
  engine.setRunner(
      jobs::kTemplateAnalyze,
      [&](const common::Context& ctx, const std::string&, const std::string&) -> common::Status {
        OperationResult read = morva->ExecuteRawGetCommand(ctx, "/redfish/v1/Systems/1/", false);
        message = read.Message;
        // The context's own error goes first: it lets the engine tell a job that ran out of time
        // from one whose read merely failed.
        if (auto ended = ctx.err(); !ended) return ended.error();
        return common::Error(read.Message);
      });
  // Waits for the first logged run, so the deadline passes during the run and not ahead of it.
  std::jthread deadline([&] {
    log->started.wait();
    clock.advance(30min);  // the analysis job's limit
  });
  engine.routeJobExecution({}, "job-1", std::string(jobs::kTemplateAnalyze), "{}", "r1");

  EXPECT_EQ(message, "failed to execute morvaadapter: context deadline exceeded");
  EXPECT_EQ(clock.now() - start, 30min);
  auto job = jobs->GetByID({}, "job-1");
  ASSERT_TRUE(job.ok());
  // COMPLETE only says that the job has ended; the result code tells how.
  EXPECT_EQ(job->State.value_or(""), "COMPLETE");
  EXPECT_EQ(job->Status.value_or(""), "Job timed out (exceeded 30-minute limit)");
  EXPECT_EQ(job->ResultCode.value_or(""), "FAILURE");
}

// A job whose controller does not answer its login gives its place back for the wait between
// attempts: a job queued behind it runs after the first attempt, before the second.
TEST_F(FakeToolAdapter, AnUnreachableControllersBackOffLendsTheJobsPlace) {
  const std::string unreachable = "ERROR   : Failed to detect Morva version.\n";
  // The first two logins fail as unreachable. Every later run falls to answerAlways and succeeds,
  // so the third login gets through.
  FakeTool::answer(cache(), 1, unreachable, 149);
  FakeTool::answer(cache(), 2, unreachable, 149);
  FakeTool::answerAlways(cache(), "", 0);
  auto morva = adapter();
  ASSERT_NE(morva, nullptr);

  ASSERT_NO_FATAL_FAILURE(openJobStore({"unreachable", "queued"}));
  auto& jobs = jobs_;
  common::WaitGroup group;
  // Set before jobStoreOf() takes the services, so that the engine counts its jobs in this group
  // and the test can wait for them.
  services_.JobWaitGroup = &group;
  config::JobsConfig slots;
  // With a single place the queued job can only run while the other one has given its place up.
  slots.MaxConcurrentAnalyzeFirmware = 1;
  jobs::Engine engine(jobs::jobStoreOf(services_), slots, &waitClock_);
  // Holds the first login until the second job has been handed in. Otherwise the wait, which takes
  // no real time on this clock, could be over before anything stood in line.
  std::latch queued(1);
  size_t callsSeenByTheQueuedJob = 0;
  std::string login;
  engine.setRunner(
      jobs::kTemplateAnalyze,
      [&](const common::Context& ctx, const std::string& id, const std::string&) -> common::Status {
        if (id == "queued") {
          callsSeenByTheQueuedJob = calls().size();
          return common::okStatus();
        }
        queued.wait();
        // The engine's own context must be passed on: it ties the adapter's wait to the job's
        // place. With ctx_ the place would be kept through the back-off.
        login = morva->ConnectNode(ctx).Status;
        return common::okStatus();
      });
  engine.execute("unreachable", std::string(jobs::kTemplateAnalyze), "{}", "r1");
  engine.execute("queued", std::string(jobs::kTemplateAnalyze), "{}", "r2");
  queued.count_down();
  // These are real seconds, a guard against hanging. The values the runners wrote are read only
  // after this wait.
  ASSERT_TRUE(group.WaitFor(std::chrono::seconds(30)));

  // One call means the queued job ran after the first failed login and before the second.
  EXPECT_EQ(callsSeenByTheQueuedJob, 1u);
  EXPECT_EQ(login, "success");
  // Two failed logins and the one that succeeded.
  EXPECT_EQ(calls().size(), 3u);
  for (const char* id : {"unreachable", "queued"}) {
    auto job = jobs->GetByID({}, id);
    ASSERT_TRUE(job.ok());
    EXPECT_EQ(job->State.value_or(""), "COMPLETE") << id;
  }
}

// A job whose time runs out while it is back in line after a read's back-off ends without its
// place; the logout it still owes the controller takes the next free place, ahead of the queued
// jobs, so the tool never runs for a job without one.
TEST_F(FakeToolAdapter, TheLogoutAfterATimeOutInTheBackOffRunsOnAPlace) {
  using namespace std::chrono_literals;
  FakeTool::answer(cache(), 1, "", 31);  // a read that may pass later: retried after a wait
  FakeTool::answerAlways(cache(), "", 0);
  auto morva = adapter();
  ASSERT_NE(morva, nullptr);

  ASSERT_NO_FATAL_FAILURE(openJobStore({"late", "queued"}));
  common::WaitGroup group;
  services_.JobWaitGroup = &group;
  config::JobsConfig slots;
  // The one place passes from "late" to "queued" when the read backs off, and returns to "late"
  // for its logout when "queued" ends. The latch and the loops on waiting() fix that order.
  slots.MaxConcurrentAnalyzeFirmware = 1;
  jobs::Engine engine(jobs::jobStoreOf(services_), slots, &waitClock_);
  const auto& slot = engine.slot(jobs::JobSlot::kAnalyze);
  std::latch readEnded(1);
  std::string read;
  size_t callsSeenByTheQueuedJob = 0;
  engine.setRunner(
      jobs::kTemplateAnalyze,
      [&](const common::Context& ctx, const std::string& id, const std::string&) -> common::Status {
        if (id == "queued") {
          while (slot->waiting() < 1) std::this_thread::yield();  // "late" back in line
          // Takes the clock past the 30-minute limit while "late" holds no place, so its time runs
          // out in the line.
          waitClock_.advance(31min);
          readEnded.wait();
          while (slot->waiting() < 1) std::this_thread::yield();  // its logout waits for a place
          // Still 1: the read has run, and the logout is held back as long as this job has the
          // place.
          callsSeenByTheQueuedJob = calls().size();
          return common::okStatus();
        }
        while (slot->waiting() < 1) std::this_thread::yield();  // "queued" waits for the place
        read = morva->ExecuteRawGetCommand(ctx, "/redfish/v1/Systems/1", false).Message;
        // Opened before the logout, because "queued" waits for it and then watches the line. After
        // the logout it would block both jobs: the logout needs the place that "queued" holds.
        readEnded.count_down();
        (void)morva->DisconnectNode(common::Context({}, ctx.clock()));
        // The logout gets a fresh context on the same clock, since the job's own has expired and
        // would end it at once. The expiry is still what the job reports.
        if (auto ended = ctx.err(); !ended) return ended.error();
        return common::okStatus();
      });
  // "late" must be handed in first to get the only place.
  engine.execute("late", std::string(jobs::kTemplateAnalyze), "{}", "r1");
  engine.execute("queued", std::string(jobs::kTemplateAnalyze), "{}", "r2");
  ASSERT_TRUE(group.WaitFor(30s));

  EXPECT_EQ(read, "context deadline exceeded");
  EXPECT_EQ(callsSeenByTheQueuedJob, 1u);
  // Only the read and the logout: the read was not run again after its time had passed.
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[1].args.at(0), "logout");
  auto late = jobs_->GetByID({}, "late");
  ASSERT_TRUE(late.ok());
  EXPECT_EQ(late->Status.value_or(""), "Job timed out (exceeded 30-minute limit)");
  // Shows that the place was given back. A free place runs the callback at once; if one were still
  // held, the callback would stay in line and the flag would remain false.
  bool free = false;
  slot->acquireThen([&] { free = true; });
  EXPECT_TRUE(free);
  slot->release();
}

// A stop during a run ends the operation: no further attempt is started.
TEST_F(FakeToolAdapter, AStopDuringARunStartsNoOtherAttempt) {
  FakeTool::hang(cache(), 1);
  auto log = std::make_shared<FirstRunLog>();
  models::AdapterConfig config = remote();
  config.Logger = log;
  auto morva = adapter(config);
  ASSERT_NE(morva, nullptr);
  std::stop_source stop;
  // Asks for the stop only after the run has been logged, so it meets a run in progress and not
  // the time before it.
  std::jthread stopper([&] {
    log->started.wait();
    stop.request_stop();
  });
  OperationResult read = morva->ExecuteRawGetCommand(common::Context(stop.get_token()),
                                                     "/redfish/v1/Systems/1/", false);
  EXPECT_EQ(read.Message, "failed to execute morvaadapter: context canceled");
  // Counted when a run is logged, so it does not depend on what the interrupted tool managed to
  // record.
  EXPECT_EQ(log->runs.load(), 1);
}

// The post succeeds although the tool exits with 1, because its output carries status 201. The
// patch exits with 7 after a 400 and fails without a second run.
TEST_F(FakeToolAdapter, PayloadFilesAreNewPrivateAndAlwaysRemoved) {
  FakeTool::answer(cache(), 1, "[201] The operation completed successfully.\n", 1);
  FakeTool::answerAlways(cache(), "[400] Bad request\n", 7);
  auto morva = adapter();
  OperationResult posted = morva->ExecuteRawPostCommand(ctx_, R"({"Name":"set 1"})",
                                                        "/redfish/v1/UpdateService/InstallSets/");
  EXPECT_EQ(posted.Status, "success") << posted.Message;
  OperationResult patched = morva->ExecuteRawPatchCommand(ctx_, R"({"Mode":"AutoDeploy"})",
                                                          "/redfish/v1/Systems/1/qxkeld/");
  EXPECT_EQ(patched.Status, "failure");
  EXPECT_EQ(patched.StatusCode, 1);
  EXPECT_TRUE(
      patched.Message.starts_with("rawpatch returned non-success code 7: [400] Bad request"))
      << patched.Message;
  // The body is parsed before the tool is started, so broken JSON fails without a run; the count
  // of two below confirms it.
  OperationResult broken = morva->ExecuteRawPostCommand(ctx_, "{not json", "/x");
  EXPECT_TRUE(broken.Message.starts_with("failed to marshal payload body: ")) << broken.Message;

  auto made = calls();
  ASSERT_EQ(made.size(), 2u);
  // Readable and writable by the owner alone, since a payload may hold settings others should not
  // read.
  EXPECT_EQ(made[0].payloadMode, "600");
  // The post asks the tool for the controller's response, the patch does not.
  EXPECT_EQ(made[0].args[2], "--response");
  EXPECT_EQ(std::count(made[1].args.begin(), made[1].args.end(), "--response"), 0);
  // The adapter wraps the body in an object that also names the path, and writes it anew with an
  // indent of two. The spacing of the given JSON is lost, its content is not.
  EXPECT_EQ(
      readFile(cache() / "payload1.json"),
      "{\n  \"path\": \"/redfish/v1/UpdateService/InstallSets/\",\n  \"body\": {\n    \"Name\": \"set 1\"\n  }\n}");
  // Covers both outcomes: the file must be gone after the post that succeeded and after the patch
  // that failed.
  for (const auto& entry : std::filesystem::directory_iterator(cache())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("JsonPayload_")) << entry.path();
  }
}

TEST_F(FakeToolAdapter, OutsideValuesStayOneArgumentAndHostileOnesAreRefused) {
  // The invoke first reads the security module's state. "Enabled" in this answer is what adds
  // --tpmover to the second run.
  FakeTool::answer(cache(), 1,
                   "[200] ok\n{\"TrustedModules\":[{\"Status\":{\"State\":\"Enabled\"}}]}\n", 0);
  FakeTool::answerAlways(cache(), "[200] The operation completed successfully.\n", 0);
  auto morva = adapter();
  OperationResult invoked = morva->ExecuteInstallSetInvoke(ctx_, "set with blanks");
  EXPECT_EQ(invoked.Status, "success") << invoked.Message;
  auto made = calls();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(made[1].args.begin(), made[1].args.begin() + 6),
            (std::vector<std::string>{"installset", "invoke", "--name", "set with blanks",
                                      "--cleartaskqueue", "--tpmover"}));

  // Each value breaks a different rule: quotes in a name, a dash that would read as an option, a
  // NUL, a quote in a path. The NUL needs the explicit length 3, since a plain literal would end
  // at "a".
  const std::pair<std::string, OperationResult> refused[] = {
      {"name", morva->ExecuteInstallSetDelete(ctx_, "x\" --all \"")},
      {"leading dash", morva->ExecuteInstallSetAdd(ctx_, "--help")},
      {"nul", morva->ExecuteUploadComp(ctx_, std::string("a\0b", 3))},
      {"quote in path", morva->ExecuteRawDeleteCommand(ctx_, "/redfish/v1/x'", {})},
  };
  for (const auto& [what, result] : refused) {
    EXPECT_EQ(result.Status, "failure") << what;
    EXPECT_EQ(result.StatusCode, 1) << what;
    EXPECT_NE(result.Message.find("are not allowed"), std::string::npos)
        << what << ": " << result.Message;
  }
  EXPECT_EQ(calls().size(), 2u);  // none of them ran the tool

  // The headers are joined into one argument in order of their names: given as If-Match, A they
  // arrive as A:1,If-Match:*.
  OperationResult deleted =
      morva->ExecuteRawDeleteCommand(ctx_, "/redfish/v1/Tasks/1", {{"If-Match", "*"}, {"A", "1"}});
  EXPECT_EQ(deleted.Status, "success");
  EXPECT_EQ(calls().back().args[2], "--headers=A:1,If-Match:*");
}

// Exit status 7 is a refusal for good, with or without text. A busy update service also ends after
// one run but leaves Permanent false, so the job may come back later. Only the controller error is
// repeated here, up to three runs.
TEST_F(FakeToolAdapter, RefusedComponentIsNotUploadedAgainAndTheReasonIsKept) {
  struct Case {
    const char* name;
    const char* output;
    int exitStatus;
    size_t runs;
    bool permanent;
    const char* reason;  // in the message; empty: the generic exhausted text
  };
  const Case cases[] = {
      {"cannot unpack", "Uploading rom.fwpkg...\nUnable to unpack file\n", 7, 1, true,
       "uploadcomp: Unable to unpack file"},
      {"silent refusal", "", 7, 1, true, "uploadcomp: exit status 7"},
      // The update service still busy with an earlier component: the job tries again later.
      {"update service busy",
       "Waiting for Morva UpdateService to finish processing the component\n", 1, 1, false,
       "uploadcomp: Waiting for Morva UpdateService"},
      {"controller error", "[500] Internal server error.\n", 1, 3, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(cache());
    std::filesystem::create_directories(cache());
    FakeTool::answerAlways(cache(), c.output, c.exitStatus);
    OperationResult uploaded = adapter()->ExecuteUploadComp(ctx_, "/depot/rom.fwpkg");
    EXPECT_EQ(uploaded.Status, "failure");
    EXPECT_EQ(calls().size(), c.runs);
    // The update job tries a component again only when the tool did not refuse it for good.
    EXPECT_EQ(uploaded.Permanent, c.permanent);
    // An empty reason stands for the case whose message must be exactly the text for used-up
    // retries. The others only need to contain theirs, as the tool's output may follow.
    if (*c.reason != '\0') {
      EXPECT_NE(uploaded.Message.find(c.reason), std::string::npos) << uploaded.Message;
    } else {
      EXPECT_EQ(uploaded.Message, "all 3 retries exhausted for uploadcomp");
    }
  }
}

// The tool asks whether to overwrite, finds its input at an end and exits with 255. Having the
// component stored already is what the upload was for, so the adapter reports success.
TEST_F(FakeToolAdapter, AlreadyStoredComponentCountsAsUploaded) {
  FakeTool::answerAlways(
      cache(),
      "A component with the same name (rom.fwpkg) has been found. Would you like to upload and overwrite this file? (y/n)\nReceived EOF as input\n",
      255);
  OperationResult uploaded =
      adapter()->ExecuteUploadCompWithCompsig(ctx_, "/depot/my rom.fwpkg", "/depot/my rom.compsig");
  EXPECT_EQ(uploaded.Status, "success");
  EXPECT_TRUE(uploaded.Text.starts_with(
      "upload skipped because component already exists in Morva repository: "));
  // The blank in the file name does not split the argument.
  EXPECT_EQ(calls()[0].args[2], "/depot/my rom.fwpkg");
}

// Exit status 32 gives status code 2 and a fixed text. Exit status 149 covers several causes, and
// the output decides between ten attempts and an immediate end.
TEST_F(FakeToolAdapter, LoginFailuresMapToCodesAndUnreachableGetsTenAttempts) {
  FakeTool::answerAlways(cache(), "Error: invalid credentials\n", 32);
  OperationResult refused = adapter()->ConnectNode(ctx_);
  EXPECT_EQ(refused.StatusCode, 2);
  EXPECT_EQ(refused.Message, "Login failed. Invalid credentials");

  // The counts below must cover only the next part, so the records are cleared before each one.
  std::filesystem::remove(cache() / "calls");
  std::filesystem::remove(cache() / "count");
  // A remote controller that refuses the connection: the transport's reason, not the host-channel
  // driver, in the result and in each retry's line.
  FakeTool::answerAlways(
      cache(),
      "2026-12-30 19:55:58\tERROR\t[539f3b98]\tretry_transport.cpp:139 RoundTrip\tHTTP request "
      "failed after all retries\t{\"error\": \"GET https://10.0.0.1/redfish/v1/: cannot connect: "
      "Connection refused\", \"total_attempts\": 3}\nERROR   : Failed to detect Morva version.\n",
      149);
  OperationResult unreachable = adapter()->ConnectNode(ctx_);
  EXPECT_EQ(unreachable.StatusCode, 1);  // the remembered error ends the loop as a general failure
  // Only the cause is taken from the transport's long line: the request before it and the attempt
  // count after it are dropped.
  EXPECT_EQ(unreachable.Message, "Morva not reachable: cannot connect: Connection refused");
  EXPECT_EQ(calls().size(), 10u);
  EXPECT_NE(readFile(cache() / "server.log")
                .find("attempt=3 maxRetries=10 reason=Morva not reachable: cannot connect: "
                      "Connection refused"),
            std::string::npos);
  std::filesystem::remove(cache() / "calls");
  std::filesystem::remove(cache() / "count");
  // Without a transport line the tool's own error line becomes the reason.
  FakeTool::answerAlways(cache(), "ERROR   : Failed to detect Morva version.\n", 149);
  EXPECT_EQ(adapter()->ConnectNode(ctx_).Message,
            "Morva not reachable: ERROR   : Failed to detect Morva version.");

  // A controller whose certificate is not trusted answered: no retries, and the issuer is named.
  std::filesystem::remove(cache() / "calls");
  std::filesystem::remove(cache() / "count");
  FakeTool::answerAlways(
      cache(), "ERROR   : Morva certificate not trusted (issuer /O=Maker/CN=Maker CA).\n", 149);
  OperationResult untrusted = adapter()->ConnectNode(ctx_);
  EXPECT_EQ(untrusted.Message,
            "Login failed. Morva certificate not trusted (issuer /O=Maker/CN=Maker CA).");
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(FakeToolAdapter, OlderToolGetsScrambledCredentialsAndDebugOnTheSecondAttempt) {
  // Must come before adapter(), which picks the tool by this setting.
  settings_.CLIVersion = "v1";
  FakeTool::answerAlways(cache(), "no status\n", 1);
  auto morva = adapter();
  (void)morva->ExecuteRawGetCommand(ctx_, "/redfish/v1/Systems/1/", false);
  auto made = calls();
  ASSERT_EQ(made.size(), 3u);
  // The older tool takes its general options ahead of the command, so the command is the fifth
  // argument and what follows it starts at index 5.
  const std::vector<std::string> global{"-v", "--nologo", cacheArg(),
                                        "--logdir=" + cache().string(), "rawget"};
  EXPECT_EQ(std::vector<std::string>(made[0].args.begin(), made[0].args.begin() + 6), [&] {
    auto v = global;
    v.push_back("/redfish/v1/Systems/1/");
    return v;
  }());
  // The debug options sit between the command and the path on the second attempt only. On the
  // third, index 5 holds the path again.
  EXPECT_EQ(made[1].args[5], "-d");
  EXPECT_EQ(made[1].args[6], "--nostdoutlog");
  EXPECT_EQ(made[1].args.back(), "--logdir=" + cache().string());
  EXPECT_EQ(made[2].args[5], "/redfish/v1/Systems/1/");
  auto& args = made[0].args;
  // Positions are counted from -u: the name at +1, the password at +3 behind its own option, and
  // at +4 --enc, which tells the tool that both are scrambled.
  auto user = std::find(args.begin(), args.end(), "-u");
  ASSERT_NE(user, args.end());
  EXPECT_EQ(*models::DecodeCredential(*(user + 1)), "admin");
  EXPECT_EQ(*models::DecodeCredential(*(user + 3)), "s3cret pass");
  EXPECT_EQ(*(user + 4), "--enc");
}

// Ten adapters made at the same time, each for another address but from one installation, may
// start the tool's log configuration only once.
TEST_F(FakeToolAdapter, LogBaselineRunsOnceForManyAdapters) {
  // The flag belongs to the process, not to the fixture. If an earlier test in the same process
  // has set it, no run is expected in this folder; when this test runs alone, exactly one is.
  const bool before = cli::morvarestLogBaselineRan();
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    // i is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([this, i] {
      models::AdapterConfig config = remote();
      config.MORVAIPAddress = "10.0.1." + std::to_string(i);
      auto made = NewAdapter(settings_, config);
      EXPECT_TRUE(made.ok());
    });
  }
  // All threads must be joined before the runs are counted.
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(cli::morvarestLogBaselineRan());
  EXPECT_EQ(FakeTool::logconfigRuns(install()), before ? 0 : 1);
}

TEST_F(FakeToolAdapter, CreationFailsWithoutTheToolOrAFolder) {
  // Nothing is installed in this folder, so the search for the tool fails. The cache folder is
  // still configured.
  settings_.Runtime.installRoot = (dir_.path() / "nowhere").string();
  auto missing = NewAdapter(settings_, remote());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(models::ErrBinaryNotFound));
  EXPECT_EQ(missing.error().text(),
            "morvaadapter binary not found at expected path: " +
                (dir_.path() / "nowhere/rest/morvarest/morvarest").string());
  // The copy keeps the install root without a tool, yet the error names the folder: the cache
  // folder is checked before the tool is looked for.
  Settings noFolder = settings_;
  noFolder.LogDir.clear();
  auto unplaced = NewAdapter(noFolder, remote());
  ASSERT_FALSE(unplaced.ok());
  EXPECT_EQ(unplaced.error().text(),
            "adapter cache directory not configured: config.Logging.Dir is empty");
}

}  // namespace
}  // namespace fm::morvaadapter
