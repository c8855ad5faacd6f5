// Firmware analysis: one child run against a scripted solver and fake controller reads, the batch
// request with its refusals, and the batch monitor on an instant clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "app/server/api/analyze.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/workflows/analyze_job.hpp"
#include "app/server/crypto/crypto.hpp"
#include "common/files.hpp"
#include "support/workflow_fixture.hpp"

namespace fm::api {
namespace {

using fm::testing::ScriptedAnswer;
namespace json = common::json;

constexpr const char* kAnalyze = "/api/zoltra/installset/analyze";
constexpr const char* kCalculate = "/api/zoltra/installset/calculate";
const std::string kTemplate(jobs::kTemplateAnalyze);

const char* kAnalyzeReply = R"({"RecommendedUpdateType":"Online","ServerNeedsRebootForInstall":true,
  "UpdateInfo":{"NumberofComponents":{"Downgrade":1},"ComponentsSelectedFor":{"Downgrade":["bios.fwpkg"]}},
  "PrerequisitesRequiredForUpdate":{"ExtendedInfo":{"Messages":[{"MessageId":"KELD_NOT_RUNNING"}]}}})";
const char* kCalculateReply = R"({"ReturnCode":0,"InstallSet":{"Name":"n","Sequence":[]},
  "AuthenticationDetails":{"Password":"secret-pw","Token":"secret-token"},
  "SequenceDetails":[{"Filename":"bios.fwpkg","IsSelected":true,"Criticality":"Critical","DeviceName":"System ROM","PackageVersion":"1.0"},
                     {"Filename":"nic.fwpkg","ComplianceLevel":"AlreadyUptoDate","ComponentName":"NIC","PackageVersion":"2.0"}]})";

class AnalyzeTest : public fm::testing::WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    services_.DEK = common::Bytes(32, 9);
    solver_.script(kAnalyze, {{200, kAnalyzeReply}});
    solver_.script(kCalculate, {{200, kCalculateReply}});
    layBundle("B1", true);
    database::FirmwareBundle bundle;
    bundle.ID = "B1";
    bundle.Type = "brantis/firmware-bundle";
    bundle.Name = "b1";
    bundle.ResourceURI = "/brantis/v1/firmware-bundles/B1";
    bundle.CreatedAt = bundle.UpdatedAt = "2025-01-01T00:00:00Z";
    bundle.ReleaseVersion = "2025.01.0";
    bundle.DisplayName = "Service Pack 2025.01";
    ASSERT_TRUE(bundles_->Create({}, bundle).ok());
  }

  void addServerWithCredentials(const std::string& id, const std::string& address) {
    addServer(id, address);
    auto user = crypto::Encrypt("admin", services_.DEK);
    auto password = crypto::Encrypt("pw", services_.DEK);
    ASSERT_TRUE(user.ok() && password.ok());
    ASSERT_TRUE(
        servers_->Update({}, id, {{"morva_uname", *user}, {"morva_password", *password}}).ok());
  }

  common::Status runChild(const std::string& jobID, const std::string& serverID,
                          const std::string& params, const std::string& parent = "") {
    addJob(jobID, kTemplate, serverID, params, "PENDING", parent);
    return workflows::executeAnalyzeFirmwareUpdate(services_, fm::testing::contextOn(clock_), jobID,
                                                   params);
  }

  fm::testing::InstantClock clock_;
};

TEST_F(AnalyzeTest, SuccessfulRunStoresTheReportOnTheServer) {
  addServerWithCredentials("S1", "10.0.0.5");
  managed_ = true;
  ASSERT_TRUE(
      runChild("C1", "S1", R"({"bundle_id":"B1","downgrade":false,"install_software":true})", "P1")
          .ok());
  ASSERT_EQ(reads_.size(), 1u);
  EXPECT_EQ(reads_[0].username, "admin");
  EXPECT_EQ(reads_[0].password, "pw");
  EXPECT_TRUE(reads_[0].keld);

  auto stored = server("S1");
  EXPECT_EQ(stored.LastAnalysisStatus.value_or(""), "OK");
  EXPECT_EQ(stored.LastAnalysisBaselineURI.value_or(""), "/brantis/v1/firmware-bundles/B1");
  EXPECT_EQ(stored.LastAnalysisBaselineName.value_or(""), "Service Pack 2025.01");
  EXPECT_TRUE(stored.LastAnalysisAttemptedAt.value_or("").ends_with("Z"));
  auto results = json::Document::parse(stored.AnalyzeResults.value_or(""));
  ASSERT_TRUE(results.ok());
  EXPECT_EQ(results->root().at("[0].orchestratorJobId").string().value_or(""), "P1");
  json::View report = results->root().at("[0].analyzeResponse");
  EXPECT_EQ(report.at("managedByBrantisOrWendro").boolean(), std::optional<bool>(true));
  EXPECT_EQ(report.at("postState").string().value_or(""), "FinishedPost");
  EXPECT_EQ(report.at("preRequisites.enableDowngradeOption").boolean(), std::optional<bool>(true));
  EXPECT_EQ(report.at("preRequisitesExtended").size(), 2u);  // the message and the managed item

  auto summary = json::Document::parse(stored.LastAnalysisReport.value_or(""));
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->root().at("rebootRequired").boolean(), std::optional<bool>(true));
  EXPECT_EQ(summary->root().at("installSwDrivers").boolean(), std::optional<bool>(true));
  EXPECT_EQ(summary->root().at("componentsToUpdate[0].updateCategory").string().value_or(""),
            "Downgrade");
  EXPECT_EQ(summary->root().at("alreadyInstalled[0].name").string().value_or(""), "NIC");

  // The request names the bundle's package details; artefacts keep no secret.
  auto sent = json::Document::parse(solver_.seen(kAnalyze).back().body);
  EXPECT_EQ(sent->root().at("PkgJsonPath").string().value_or(""),
            (depot_ / "volume/pub/computeUpdate/B1/manifest").string() + "/");
  EXPECT_EQ(
      std::string(
          sent->root().at("ZoltraOptions.AdditionalOptions.InstallsetName").string().value_or(""))
          .rfind("OSTREL_2025.01.0_", 0),
      0u);
  size_t artefacts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(work_.path() / "artifacts")) {
    ++artefacts;
    auto text = common::readWholeFile(entry.path());
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->find("secret-"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(artefacts, 3u);
}

TEST_F(AnalyzeTest, ChildMovedOnBeforeItsRunKeepsItsStateAndReachesNothing) {
  // A cancel (or any end) that lands after the engine picked the child up and before the runner's
  // first write: the runner leaves the state alone and calls neither controller nor solver.
  const std::vector<std::string> states = {"CANCELLED", "ABORTED", "ERROR", "COMPLETE"};
  int n = 0;
  for (const auto& state : states) {
    SCOPED_TRACE(state);
    const std::string server = "S" + std::to_string(++n);
    const std::string id = "moved-" + state;
    addServerWithCredentials(server, "10.0.0." + std::to_string(n));
    addJob(id, kTemplate, server, R"({"bundle_id":"B1"})", state);
    const auto before = job(id);
    ASSERT_TRUE(workflows::executeAnalyzeFirmwareUpdate(services_, fm::testing::contextOn(clock_),
                                                        id, R"({"bundle_id":"B1"})")
                    .ok());
    const auto after = job(id);
    EXPECT_EQ(after.State.value_or(""), state);
    EXPECT_EQ(after.Status, before.Status);
    EXPECT_EQ(after.Generation, before.Generation);
  }
  EXPECT_TRUE(solver_.seen(kAnalyze).empty());
  EXPECT_TRUE(solver_.seen(kCalculate).empty());
  EXPECT_TRUE(reads_.empty());
}

TEST_F(AnalyzeTest, CalculateFailureStillEndsOKWithoutComponents) {
  addServerWithCredentials("S1", "10.0.0.5");
  solver_.script(kCalculate, {{500, "no"}});
  ASSERT_TRUE(runChild("C2", "S1", R"({"bundle_id":"B1"})").ok());
  auto stored = server("S1");
  EXPECT_EQ(stored.LastAnalysisStatus.value_or(""), "OK");
  auto summary = json::Document::parse(stored.LastAnalysisReport.value_or(""));
  EXPECT_FALSE(summary->root().at("componentsToUpdate").exists());
  auto results = json::Document::parse(stored.AnalyzeResults.value_or(""));
  EXPECT_EQ(results->root().at("[0].orchestratorJobId").string().value_or(""), "C2");
}

// Through the engine: the job's own context decides how a cut-short read ends, whatever text the
// controller tool left in the error; a step's shorter time-out is an ordinary failure.
TEST_F(AnalyzeTest, CutShortRunsEndByTheJobsOwnContext) {
  using namespace std::chrono_literals;
  std::stop_source stop;
  struct Case {
    const char* name;
    std::function<common::Error(const common::Context&)> read;
    std::string state, status, resultCode;
  };
  const std::vector<Case> cases = {
      {"job deadline passes",
       [](const common::Context& ctx) {
         // On the test's instant clock: the job's deadline passes at once, nothing waits.
         (void)ctx.sleep(24h);
         return common::Error("morvarest: context deadline exceeded");
       },
       "COMPLETE", "Job timed out (exceeded 30-minute limit)", "FAILURE"},
      {"service shuts down",
       [&stop](const common::Context&) {
         stop.request_stop();
         return common::Error("morvarest: context canceled");
       },
       "ABORTED", "Job aborted due to service shutdown", ""},
      {"a step's own time-out",
       [](const common::Context&) {
         return common::Error::wrap("read", common::kErrDeadlineExceeded);
       },
       "ERROR", "Job failed: failed to fetch Morva inventory: read: context deadline exceeded",
       "ERROR"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stop = std::stop_source();
    services_.ReadInventory =
        [&c](const common::Context& ctx, const morvaadapter::Target&, bool,
             const std::string&) -> common::Result<morvaadapter::FullInventory> {
      return c.read(ctx);
    };
    const std::string id = "T" + std::to_string(++index);
    addServerWithCredentials(id, "10.0.1." + std::to_string(index));
    addJob("J" + id, kTemplate, id, R"({"bundle_id":"B1"})");
    jobs::Engine engine(jobs::jobStoreOf(services_), {}, &clock_);
    engine.setRunner(kTemplate, [this](const common::Context& ctx, const std::string& jobID,
                                       const std::string& params) {
      return workflows::executeAnalyzeFirmwareUpdate(services_, ctx, jobID, params);
    });
    engine.routeJobExecution(stop.get_token(), "J" + id, kTemplate, R"({"bundle_id":"B1"})", "req");
    const database::Job ended = job("J" + id);
    EXPECT_EQ(ended.State.value_or(""), c.state);
    EXPECT_EQ(ended.Status.value_or(""), c.status);
    EXPECT_EQ(ended.ResultCode.value_or(""), c.resultCode);
    EXPECT_EQ(server(id).LastAnalysisStatus.value_or(""), "FAILED");
  }
}

TEST_F(AnalyzeTest, FailuresWriteTheFailureColumns) {
  struct Case {
    const char* name;
    std::string address;
    bool credentials;
    std::string securityState;
    std::function<void()> arrange;
    std::string error;
    size_t reads;
  };
  const std::vector<Case> cases = {
      {"remote without credentials", "10.0.0.7", false, "", [] {},
       "no credentials found in server record", 0},
      {"local in high security", "localhost", false, "FIPS", [] {},
       "no credentials found in server record", 0},
      {"solver analyze fails", "10.0.0.8", true, "",
       [this] {
         solver_.script(kAnalyze, {{400, R"({"Error":{"Code":"X","Message":"Y"}})"}});
       },
       "ZOLTRA analyze failed: ZOLTRA returned HTTP 400: code=X message=Y", 1},
      {"inventory fails", "10.0.0.9", true, "", [this] { inventoryError_ = common::Error("down"); },
       "failed to fetch Morva inventory: down", 1},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reads_.clear();
    inventoryError_.reset();
    solver_.script(kAnalyze, {{200, kAnalyzeReply}});
    c.arrange();
    const std::string id = "F" + std::to_string(++index);
    if (c.credentials) {
      addServerWithCredentials(id, c.address);
    } else {
      addServer(id, c.address);
    }
    if (!c.securityState.empty()) {
      ASSERT_TRUE(servers_->Update({}, id, {{"security_state", c.securityState}}).ok());
    }
    auto result = runChild("J" + id, id, R"({"bundle_id":"B1"})");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), c.error);
    EXPECT_EQ(reads_.size(), c.reads);
    auto stored = server(id);
    EXPECT_EQ(stored.LastAnalysisStatus.value_or(""), "FAILED");
    EXPECT_EQ(stored.LastAnalysisReport.value_or("x"), "");
    EXPECT_EQ(stored.LastAnalysisBaselineURI.value_or(""), "/brantis/v1/firmware-bundles/B1");
    EXPECT_FALSE(stored.AnalyzeResults.has_value());
  }

  inventoryError_.reset();
  addServer("L2", "127.0.0.1");  // local, not in high security: the app token logs in
  ASSERT_TRUE(runChild("JL2", "L2", R"({"bundle_id":"B1"})").ok());
  EXPECT_EQ(server("L2").LastAnalysisStatus.value_or(""), "OK");

  auto missing = workflows::executeAnalyzeFirmwareUpdate(services_, fm::testing::contextOn(clock_),
                                                         "none", R"({"downgrade":true})");
  EXPECT_EQ(missing.error().text(), "bundle_id is required");
  auto escaping = workflows::executeAnalyzeFirmwareUpdate(services_, fm::testing::contextOn(clock_),
                                                          "none", R"({"bundle_id":"../x"})");
  EXPECT_FALSE(escaping.ok());
}

// A batch's outcome from children the analysis really ran: a child against a bundle that does not
// exist fails, and the batch says so in its result code and names the child and its reason.
TEST_F(AnalyzeTest, BatchOutcomeNamesEachFailedChild) {
  struct Case {
    const char* name;
    std::vector<std::string> bundles;  // one child per bundle, on servers S<case>-1, -2, ...
    std::string resultCode, status;
    std::vector<size_t> failed;  // children that fail, in order
  };
  const std::vector<Case> cases = {
      {"missing bundle", {"NOPE"}, "FAILURE", "Completed with 1 error(s) out of 1 server(s)", {0}},
      {"mixed", {"B1", "NOPE"}, "FAILURE", "Completed with 1 error(s) out of 2 server(s)", {1}},
      {"all succeed", {"B1", "B1"}, "SUCCESS", "All 2 server(s) analyzed successfully", {}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string parent = "P" + std::to_string(++index);
    addJob(parent, kTemplate, "", "{}", "RUNNING");
    jobs::Engine engine(jobs::jobStoreOf(services_), {}, &clock_);
    engine.setRunner(kTemplate, [this](const common::Context& ctx, const std::string& jobID,
                                       const std::string& params) {
      return workflows::executeAnalyzeFirmwareUpdate(services_, ctx, jobID, params);
    });
    std::vector<std::string> children, servers;
    for (size_t i = 0; i < c.bundles.size(); ++i) {
      const std::string suffix = std::to_string(index) + "-" + std::to_string(i + 1);
      servers.push_back("S" + suffix);
      children.push_back("C" + suffix);
      addServerWithCredentials(servers.back(),
                               "10.0.2." + std::to_string(static_cast<size_t>(index) * 10 + i));
      const std::string params = R"({"bundle_id":")" + c.bundles[i] + R"("})";
      addJob(children.back(), kTemplate, servers.back(), params, "PENDING", parent);
      engine.routeJobExecution({}, children.back(), kTemplate, params, "req");
    }
    monitorAnalyzeBatchJob(fm::testing::contextOn(clock_), *jobs_, parent,
                           static_cast<int>(c.bundles.size()));

    const database::Job batch = job(parent);
    EXPECT_EQ(batch.State.value_or(""), "COMPLETE");
    EXPECT_EQ(batch.ResultCode.value_or(""), c.resultCode);
    EXPECT_EQ(batch.Status.value_or(""), c.status);
    auto results = json::Document::parse(batch.Results.value_or(""));
    ASSERT_TRUE(results.ok());
    json::View devices = results->root().member("analyze_failed_devices");
    json::View failures = results->root().member("analyze_failed_jobs");
    ASSERT_EQ(devices.size(), c.failed.size());
    ASSERT_EQ(failures.size(), c.failed.size());
    for (size_t f = 0; f < c.failed.size(); ++f) {
      const size_t child = c.failed[f];
      const database::Job ended = job(children[child]);
      EXPECT_EQ(ended.State.value_or(""), "ERROR");
      EXPECT_EQ(devices.element(f).string().value_or(""), servers[child]);
      EXPECT_EQ(failures.element(f).member("job_id").string().value_or(""), children[child]);
      EXPECT_EQ(failures.element(f).member("server_id").string().value_or(""), servers[child]);
      // The child's own reason, and it names the bundle that is not there.
      const std::string reason(failures.element(f).member("reason").string().value_or(""));
      EXPECT_EQ(reason, ended.Status.value_or("-"));
      EXPECT_TRUE(reason.starts_with("Job failed: ")) << reason;
      EXPECT_NE(reason.find("NOPE"), std::string::npos) << reason;
    }
    EXPECT_EQ(results->root().member("analyze_succeeded_devices").size(),
              c.bundles.size() - c.failed.size());
  }
}

// ---- The batch request ----

class AnalyzeRequestTest : public fm::testing::WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    // The batch's monitor runs on the engine; children go to the fixture's recording executor.
    engine_ =
        std::make_unique<jobs::Engine>(jobs::jobStoreOf(services_), config::JobsConfig{}, &clock_);
    jobs::attachJobEngine(services_, *engine_);
    Services* svc = &services_;
    engine_->setWatcher(
        jobs::kWatchAnalyzeBatch,
        [svc](const common::Context& ctx, const std::string& id, const std::string& params) {
          return watchAnalyzeBatch(*svc, ctx, id, params);
        });
  }
  void TearDown() override {
    WorkflowTest::TearDown();
    engine_.reset();
  }

  common::http::Response post(const std::string& body) {
    common::http::Request request;
    request.method = "POST";
    request.body = body;
    request.setValue(kRequestIDKey, "req-9");
    common::http::Response response;
    AnalyzeFirmwareUpdateHandler(services_, request, response);
    return response;
  }
  static json::Document doc(const common::http::Response& response) {
    auto parsed = json::Document::parse(response.body);
    return parsed.ok() ? std::move(*parsed) : json::Document();
  }

  common::ManualClock clock_;  // blocking: a batch's monitor waits until the test moves it
  std::unique_ptr<jobs::Engine> engine_;
};

TEST_F(AnalyzeRequestTest, Refusals) {
  addServer("S1", "10.0.0.5");
  addServer("S2", "10.0.0.6");
  addJob("busy", "x", "S2", "{}", "RUNNING");
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"malformed", "{", 400, "QVX-PELLIRA-BRANTIS-0400001", "Invalid request body"},
      {"over 1 MiB",
       R"({"serverTreskIds":[{"serverId":"S1","treskId":"B"}],"pad":")" +
           std::string(1048576, 'a') + "\"}",
       400, "QVX-PELLIRA-BRANTIS-0400001", "Invalid request body"},
      {"null", "null", 400, "QVX-PELLIRA-BRANTIS-0400002",
       "serverTreskIds is required and must not be empty"},
      {"empty", "{}", 400, "QVX-PELLIRA-BRANTIS-0400002",
       "serverTreskIds is required and must not be empty"},
      {"second bundle empty",
       R"({"serverTreskIds":[{"serverId":"S1","treskId":"B"},{"serverId":"S1","treskId":""}]})",
       400, "QVX-PELLIRA-BRANTIS-0400003", "serverTreskIds[1].treskId is required"},
      {"blank server", R"({"serverTreskIds":[{"serverId":" ","treskId":"B"}]})", 404,
       "QVX-PELLIRA-BRANTIS-0404001", "Server   not found"},
      {"busy server",
       R"({"serverTreskIds":[{"serverId":"S1","treskId":"B"},{"serverId":"S2","treskId":"B"}]})",
       409, "QVX-PELLIRA-BRANTIS-0409011",
       "Cannot create analyze job: server S2 already has a job in progress (existing job: busy, state: RUNNING)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = post(c.body);
    EXPECT_EQ(response.status, c.status) << response.body;
    auto body = doc(response);
    EXPECT_EQ(body.root().at("errorCode").string().value_or(""), c.code);
    EXPECT_EQ(body.root().at("message").string().value_or(""), c.message);
  }
  EXPECT_TRUE(started_.empty());
}

TEST_F(AnalyzeRequestTest, BatchParentAndChildren) {
  addServer("S1", "10.0.0.5");
  addServer("S2", "10.0.0.6");
  addJob("old", "x", "S2", "{}", "STALLED");  // a stalled job does not block
  auto response = post(
      R"({"serverTreskIds":[{"serverId":"S2","treskId":"B"},{"serverId":"S1","treskId":"C"},{"serverId":"S2","treskId":"D"}],
          "installSoftwareAndDrivers":true,"powerOff":true})");
  ASSERT_EQ(response.status, 202) << response.body;
  auto body = doc(response);
  const std::string parentID(body.root().at("id").string().value_or(""));
  EXPECT_EQ(response.headers.value("Location"), "/brantis/v1/jobs/" + parentID);
  EXPECT_EQ(body.root().at("status").string().value_or(""), "Analyzing 3 server(s)");
  auto parent = job(parentID);
  EXPECT_EQ(parent.Name, "FirmwareAnalyze.Batch");
  EXPECT_EQ(
      parent.Results.value_or(""),
      R"({"analyze_failed_devices":[],"analyze_failed_jobs":[],"analyze_skipped_devices":[],"analyze_succeeded_devices":[]})");
  EXPECT_EQ(
      parent.JobParams.value_or(""),
      R"({"bundle_update_method":"","downgrade":false,"install_software":true,"power_off":true,"server_count":3})");
  ASSERT_EQ(started_.size(), 3u);
  EXPECT_EQ(started_[2].params, R"({"bundle_id":"D","downgrade":false,"install_software":true})");
  EXPECT_EQ(started_[0].requestID, "req-9");
  auto child = job(started_[0].id);
  EXPECT_EQ(child.ParentJobID.value_or(""), parentID);
  EXPECT_EQ(child.State.value_or(""), "PENDING");
  EXPECT_EQ(child.Internal, std::optional<int64_t>(1));

  // The parent counts as a running analysis; five of them refuse a sixth request.
  for (int i = 0; i < 4; ++i) addJob("p" + std::to_string(i), kTemplate, "", "{}", "RUNNING");
  addServer("S3", "10.0.0.7");
  auto refused = post(R"({"serverTreskIds":[{"serverId":"S3","treskId":"B"}]})");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(
      doc(refused).root().at("message").string().value_or(""),
      "Maximum concurrent analyze jobs limit (5) reached; retry after an active analyze completes");

  // The batch's monitor counts as a running job, so shutdown waits for it; it aborts the parent.
  EXPECT_EQ(running_.count(), 1);
  shutdown_.request_stop();
  ASSERT_TRUE(running_.WaitFor(std::chrono::seconds(30)));
  EXPECT_EQ(job(parentID).State.value_or(""), "ABORTED");
  EXPECT_EQ(job(parentID).Status.value_or(""), "Batch analyze cancelled during service shutdown");
}

// Requests that arrive together each count the analyses the ones before them started: with
// nothing running, five of twelve requests at once start their batch and the rest are refused.
TEST_F(AnalyzeRequestTest, RequestsAtOnceStartNoMoreThanTheLimit) {
  constexpr int kRequests = 12;
  for (int i = 0; i < kRequests; ++i)
    addServer("T" + std::to_string(i), "10.0.1." + std::to_string(i + 1));
  std::vector<int> statuses(kRequests);
  std::latch together(kRequests);
  {
    std::vector<std::jthread> threads;
    threads.reserve(kRequests);
    for (int i = 0; i < kRequests; ++i) {
      threads.emplace_back([&, i] {
        const std::string body =
            R"({"serverTreskIds":[{"serverId":"T)" + std::to_string(i) + R"(","treskId":"B"}]})";
        together.arrive_and_wait();
        statuses[i] = post(body).status;
      });
    }
  }
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 202), 5);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kRequests - 5);
}

TEST_F(AnalyzeRequestTest, ThrowingBackgroundWorkMarksItsJobAndSparesTheService) {
  struct Case {
    const char* name;
    std::string state;  // of the job before the work runs
    std::function<void()> work;
    std::string after;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"throws", "RUNNING", [] { throw std::runtime_error("boom"); }, "ERROR",
       "job panicked: boom"},
      {"throws a non-exception", "PENDING", [] { throw 7; }, "ERROR",
       "job panicked: unknown exception"},
      {"throws after the job ended", "COMPLETE", [] { throw std::runtime_error("late"); },
       "COMPLETE", ""},
      {"returns", "RUNNING", [] {}, "RUNNING", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "bg-" + std::to_string(++n);
    addJob(id, "x", "", "{}", c.state);
    const auto before = job(id);
    EXPECT_NO_THROW(jobs::runCatchingPanics(jobs_.get(), "test work", id, c.work));
    EXPECT_EQ(job(id).State.value_or(""), c.after);
    EXPECT_EQ(job(id).Status, c.status.empty() ? before.Status : c.status);
  }
  EXPECT_NO_THROW(jobs::runCatchingPanics(jobs_.get(), "test work", "", [] { throw 1; }));
}

TEST_F(AnalyzeRequestTest, MonitorRollsChildrenIntoTheParent) {
  addJob("P", kTemplate, "", "{}", "RUNNING");
  addJob("c1", kTemplate, "S1", "{}", "COMPLETE", "P");
  addJob("c2", kTemplate, "S2", "{}", "ERROR", "P");
  ASSERT_TRUE(jobs_->Update({}, "c2", {{"status", std::string("Job failed: down")}}).ok());
  addJob("c3", kTemplate, "S3", "{}", "CANCELLED", "P");
  // Ended by the engine's time-out: COMPLETE with result code FAILURE is a failure.
  addJob("c4", kTemplate, "S5", "{}", "COMPLETE", "P");
  ASSERT_TRUE(jobs_
                  ->Update({}, "c4",
                           {{"result_code", std::string("FAILURE")},
                            {"status", std::string("Job timed out (exceeded 30-minute limit)")}})
                  .ok());
  fm::testing::InstantClock clock;
  auto within = [&clock](std::chrono::minutes limit, std::stop_token stop = {}) {
    return common::Context(std::move(stop), clock.now() + limit, clock, "r");
  };
  monitorAnalyzeBatchJob(within(std::chrono::minutes(30)), *jobs_, "P", 4);
  auto parent = job("P");
  EXPECT_EQ(parent.State.value_or(""), "COMPLETE");
  EXPECT_EQ(parent.Status.value_or(""), "Completed with 2 error(s) out of 4 server(s)");
  EXPECT_EQ(parent.ResultCode.value_or(""), "FAILURE");
  EXPECT_EQ(
      parent.Results.value_or(""),
      R"({"analyze_failed_devices":["S2","S5"],"analyze_failed_jobs":[)"
      R"({"job_id":"c2","reason":"Job failed: down","server_id":"S2"},)"
      R"x({"job_id":"c4","reason":"Job timed out (exceeded 30-minute limit)","server_id":"S5"}],)x"
      R"("analyze_skipped_devices":["S3"],"analyze_succeeded_devices":["S1"]})");

  // Time-out: the unfinished child is failed and the parent completes with FAILURE.
  addJob("Q", kTemplate, "", "{}", "RUNNING");
  addJob("d1", kTemplate, "S1", "{}", "COMPLETE", "Q");
  addJob("d2", kTemplate, "S4", "{}", "RUNNING", "Q");
  monitorAnalyzeBatchJob(within(std::chrono::minutes(1)), *jobs_, "Q", 2);
  auto timedOut = job("Q");
  EXPECT_EQ(timedOut.State.value_or(""), "COMPLETE");
  EXPECT_EQ(timedOut.ResultCode.value_or(""), "FAILURE");
  EXPECT_EQ(timedOut.Status.value_or(""), "Completed with timed out analyze job(s)");
  EXPECT_EQ(job("d2").State.value_or(""), "ERROR");
  EXPECT_EQ(job("d2").Status.value_or(""), "Analyze job timed out");
  EXPECT_EQ(timedOut.Results.value_or(""),
            R"({"analyze_failed_devices":["S4"],"analyze_failed_jobs":[)"
            R"({"job_id":"d2","reason":"Analyze job timed out","server_id":"S4"}],)"
            R"("analyze_skipped_devices":[],"analyze_succeeded_devices":["S1"]})");

  // Shutdown aborts the parent.
  addJob("R", kTemplate, "", "{}", "RUNNING");
  std::stop_source stop;
  stop.request_stop();
  monitorAnalyzeBatchJob(within(std::chrono::minutes(30), stop.get_token()), *jobs_, "R", 1);
  EXPECT_EQ(job("R").State.value_or(""), "ABORTED");
  EXPECT_EQ(job("R").Status.value_or(""), "Batch analyze cancelled during service shutdown");
}

}  // namespace
}  // namespace fm::api
