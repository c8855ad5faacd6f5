// Analysis and compliance end to end: the real solver service on a loopback port, the real
// controller tool against the simulated controller, and a bundle laid in the depot as the bundle
// manager leaves it (without pkg_details.json, which the solver writes on the first job).
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app/server/api/analyze.hpp"
#include "app/server/workflows/analyze_job.hpp"
#include "app/server/workflows/compliance_job.hpp"
#include "app/server/api/servers.hpp"
#include "app/server/crypto/crypto.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/startup.hpp"
#include "common/test_process.hpp"
#include "redfish_sim/simulator.hpp"
#include "support/confined_tool.hpp"
#include "support/workflow_fixture.hpp"

namespace fm::api {
namespace {

#if defined(ZOLTRA_ORMUND_BIN) && defined(MORVAREST_BIN)

namespace fs = std::filesystem;
namespace json = common::json;

class WorkflowEndToEnd : public fm::testing::WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    if (!fm::testing::privateMountsWork()) GTEST_SKIP() << "no private mount namespace here";

    redfish_sim::Options options;
    options.generation = 6;
    options.cert_dir = work_.path() / "sim-ca";
    auto started = redfish_sim::Simulator::start(options);
    ASSERT_TRUE(started.ok()) << started.error().text();
    sim_ = std::move(started).value();
    // Real controllers name the processor; the solver refuses a compliance request without it.
    ASSERT_TRUE(sim_->patchResource("/redfish/v1/Systems/1",
                                    R"({"ProcessorSummary":{"Model":"Vendor X CPU"}})")
                    .ok());
    const auto tool = work_.path() / "install" / "rest" / "morvarest" / "morvarest";
    fm::testing::writeConfinedTool(tool, MORVAREST_BIN, sim_->caCertificatePath(),
                                   work_.path() / "certs", work_.path() / "home");

    morvaadapter::Environment env;
    env.settings.LogDir = (work_.path() / "logs").string();
    env.settings.CLIVersion = "v2";
    env.settings.Runtime.installRoot = (work_.path() / "install").string();
    services_.Adapter = env;

    // The controller reads go to the real tool; the solver is the real service.
    services_.ReadInventory = nullptr;
    services_.EnsureKeldAutoDeploy = nullptr;
    workflows::useProcessWorkflowReads(services_);
    solverProcess_ = std::make_unique<common::testing::SolverOnLoopback>(ZOLTRA_ORMUND_BIN, depot_);
    ASSERT_FALSE(solverProcess_->url().empty());
    std::string url = solverProcess_->url();
    services_.MakeZoltraClient = [url] {
      return clients::ZoltraClient(url, std::chrono::seconds(60), 3);
    };

    services_.DEK = common::Bytes(32, 5);
    addServer("P1+S1", sim_->url().substr(std::string("https://").size()));
    auto user = crypto::Encrypt("admin", services_.DEK);
    auto password = crypto::Encrypt("admin-password", services_.DEK);
    ASSERT_TRUE(
        servers_->Update({}, "P1+S1", {{"morva_uname", *user}, {"morva_password", *password}})
            .ok());

    // The bundle as the bundle manager leaves it.
    manifest_ = layBundle("B1", false);
    for (const char* name : {"metadata.json", "masterdependency.xml", "bundle_details.json"}) {
      fs::copy_file(fs::path(OSTREL_SOURCE_DIR) / "tests/data/workflow_bundle/manifest" / name,
                    manifest_ / name);
    }
  }

  void TearDown() override {
    if (sim_) sim_->stop();
    solverProcess_.reset();
    WorkflowTest::TearDown();
  }

  // Runs the job started last to its end through the engine on this thread.
  void runStarted(jobs::Engine& engine) {
    ASSERT_FALSE(started_.empty());
    Started job = started_.back();
    engine.routeJobExecution({}, job.id, job.templateID, job.params, job.requestID);
  }

  std::unique_ptr<redfish_sim::Simulator> sim_;
  std::unique_ptr<common::testing::SolverOnLoopback> solverProcess_;
  fs::path manifest_;
};

TEST_F(WorkflowEndToEnd, AnalysisThenCompliance) {
  config::JobsConfig settings;
  jobs::Engine engine(jobs::jobStoreOf(services_), settings);
  server::installJobRunners(engine, services_);

  common::http::Request request;
  request.method = "POST";
  request.body = R"({"serverTreskIds":[{"serverId":"P1+S1","treskId":"B1"}]})";
  common::http::Response response;
  AnalyzeFirmwareUpdateHandler(services_, request, response);
  ASSERT_EQ(response.status, 202) << response.body;
  ASSERT_EQ(started_.size(), 1u);
  runStarted(engine);

  auto child = job(started_[0].id);
  EXPECT_EQ(child.State.value_or(""), "COMPLETE") << child.Status.value_or("");
  auto analysed = server("P1+S1");
  EXPECT_EQ(analysed.LastAnalysisStatus.value_or(""), "OK");
  EXPECT_TRUE(fs::exists(manifest_ / "pkg_details.json"));  // written by the solver on the way
  auto results = json::Document::parse(analysed.AnalyzeResults.value_or(""));
  ASSERT_TRUE(results.ok()) << analysed.AnalyzeResults.value_or("");
  EXPECT_TRUE(results->root().at("[0].analyzeResponse.preRequisites").isObject());
  auto summary = json::Document::parse(analysed.LastAnalysisReport.value_or(""));
  ASSERT_TRUE(summary.ok());
  EXPECT_TRUE(summary->root().at("preRequisitesExtended").isArray());
  EXPECT_EQ(sim_->liveSessionCount(), 0u);

  // Compliance of the same server against the same bundle.
  addJob("C1", std::string(jobs::kTemplateCompliance), "P1+S1", R"({"bundle_id":"B1"})");
  engine.routeJobExecution({}, "C1", std::string(jobs::kTemplateCompliance),
                           R"({"bundle_id":"B1"})", "r");
  auto compliance = job("C1");
  EXPECT_EQ(compliance.State.value_or(""), "COMPLETE") << compliance.Status.value_or("");
  auto stored = compliance_->GetByServerAndBaseline({}, "P1+S1", "B1");
  ASSERT_TRUE(stored.ok());
  auto answer = json::Document::parse(stored->ComplianceResult.value_or(""));
  ASSERT_TRUE(answer.ok()) << stored->ComplianceResult.value_or("");
  auto firmware = firmware_->ListByServerID({}, "P1+S1");
  ASSERT_TRUE(firmware.ok());
  EXPECT_FALSE(firmware->empty());  // the live read replaced the stored inventory
}

TEST_F(WorkflowEndToEnd, CancelledPendingAnalysisChildStaysCancelledAndReachesNothing) {
  // The cancel as the jobs API writes it: only while the job is still PENDING.
  auto cancel = [this](const std::string& id) {
    database::Changes changes{{"state", std::string(jobs::kStateCancelled)},
                              {"status", std::string("Job has been cancelled")},
                              {"result_code", std::string("CANCELLED")},
                              {"updated_at", jobs::nowLocalRfc3339()}};
    auto changed = jobs_->UpdateIfState({}, id, std::string(jobs::kStatePending), changes);
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(*changed, 1);
  };
  struct Case {
    const char* name;
    bool atRunStart;  // false: before the engine picks the child up
  };
  for (const Case& c : {Case{"before dispatch", false}, Case{"as its run starts", true}}) {
    SCOPED_TRACE(c.name);
    config::JobsConfig settings;
    jobs::Engine engine(jobs::jobStoreOf(services_), settings);
    server::installJobRunners(engine, services_);
    if (c.atRunStart) {
      // Lands after the engine's own check, before the runner's first write.
      engine.setRunner(jobs::kTemplateAnalyze,
                       [this, cancel](const common::Context& ctx, const std::string& id,
                                      const std::string& params) {
                         cancel(id);
                         return workflows::executeAnalyzeFirmwareUpdate(services_, ctx, id, params);
                       });
    }
    const size_t before = started_.size();
    common::http::Request request;
    request.method = "POST";
    request.body = R"({"serverTreskIds":[{"serverId":"P1+S1","treskId":"B1"}]})";
    common::http::Response response;
    AnalyzeFirmwareUpdateHandler(services_, request, response);
    ASSERT_EQ(response.status, 202) << response.body;
    ASSERT_EQ(started_.size(), before + 1);
    const std::string childID = started_.back().id;
    if (!c.atRunStart) cancel(childID);
    const size_t controllerRequests = sim_->requests().size();
    runStarted(engine);

    auto child = job(childID);
    EXPECT_EQ(child.State.value_or(""), "CANCELLED");
    EXPECT_EQ(child.Status.value_or(""), "Job has been cancelled");
    EXPECT_EQ(sim_->requests().size(), controllerRequests);  // no controller call
    EXPECT_EQ(server("P1+S1").LastAnalysisStatus.value_or(""), "");
    EXPECT_EQ(sim_->liveSessionCount(), 0u);
  }
}

#endif

}  // namespace
}  // namespace fm::api
