// The update road with the real controller tool against the simulated controller: inventory,
// preparation, signed uploads, install-set add and invoke, the task-queue watch, inventory refresh,
// report and logout, with the solver's answer given.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/server/crypto/crypto.hpp"
#include "app/server/morvaadapter/models/models.hpp"
#include "app/server/workflows/fwupdate/job.hpp"
#include "app/server/logger/logger.hpp"
#include "common/json_dom.hpp"
#include "fwupdate/fixture.hpp"
#include "redfish_sim/simulator.hpp"
#include "signature/component.hpp"
#include "support/confined_tool.hpp"

namespace fm::fwupdate {
namespace {

#ifdef MORVAREST_BIN

namespace fs = std::filesystem;

const fs::path kSignedData =
    fs::path(OSTREL_SOURCE_DIR) / ".." / "common" / "signature" / "tests" / "data";

// Answers the install-set calculation with a fixed reply.
class GivenSolver : public Solver {
 public:
  std::string reply;
  std::function<void()> duringCalculation;
  common::Result<std::string> loadPackagesInfo(const std::string&, const std::string&) override {
    return std::string("manifest/");
  }
  common::Result<std::string> generatePkgDetails(const common::Context&, const std::string&,
                                                 const std::string&) override {
    return common::Error("not used");
  }
  common::Result<std::string> buildPayload(const morvaadapter::FullInventory&, const std::string&,
                                           const std::string&, const std::string&,
                                           const UpdateOptions&) override {
    return std::string("{}");
  }
  common::Result<std::string> calculate(const common::Context&, const std::string&,
                                        std::chrono::seconds) override {
    if (duringCalculation) duringCalculation();
    return reply;
  }
  common::Result<std::string> saveArtifact(const std::string&, const std::string&,
                                           const std::string&) override {
    return std::string();
  }
};

std::string installSet(const std::string& name, const std::vector<std::string>& files) {
  std::string sequence;
  for (const auto& f : files) {
    if (!sequence.empty()) sequence += ",";
    sequence += fmt::format(
        R"({{"Command":"ApplyUpdate","Filename":"{}","Name":"{}","UpdatableBy":["Bmc"]}})", f, f);
  }
  return fmt::format(R"({{"Name":"{}","Sequence":[{}]}})", name, sequence);
}

std::string detail(const std::string& file) {
  return fmt::format(
      R"({{"Filename":"{}","IsSelected":true,"DeviceName":"dev {}","PackageVersion":"2.0",)"
      R"("CompsigList":["{}.compsig"]}})",
      file, file, fs::path(file).stem().string());
}

class RoadTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    redfish_sim::Options options;
    options.generation = 6;
    options.cert_dir = dir_.path() / "sim-ca";
    options.max_install_sets = maxSets_;
    options.task_step_polls = taskStepPolls_;
    auto started = redfish_sim::Simulator::start(options);
    ASSERT_TRUE(started.ok()) << started.error().text();
    sim_ = std::move(started).value();
    ASSERT_TRUE(sim_->putResource("/redfish/v1/providers/",
                                  R"({"Members":[{"@odata.id":"/redfish/v1/providers/1/"}]})")
                    .ok());
    ASSERT_TRUE(sim_->putResource("/redfish/v1/providers/1/", R"({"Id":"1"})").ok());

    const auto certs = dir_.path() / "certs";
    const auto tool = dir_.path() / "install" / "rest" / "morvarest" / "morvarest";
    fm::testing::writeConfinedTool(tool, MORVAREST_BIN, sim_->caCertificatePath(), certs,
                                   dir_.path() / "home");
    if (!fm::testing::privateMountsWork()) GTEST_SKIP() << "no private mount namespace here";

    env_ = std::make_shared<morvaadapter::Environment>();
    env_->settings.LogDir = (dir_.path() / "logs").string();
    config::LogConfig log;
    log.Dir = env_->settings.LogDir;
    ASSERT_TRUE(logger::Init(log).ok());
    env_->settings.CLIVersion = "v2";
    env_->settings.Runtime.installRoot = (dir_.path() / "install").string();
    const std::string address = sim_->url().substr(std::string("https://").size());

    ASSERT_TRUE(
        servers_
            ->Update({}, serverID_,
                     {{"morva_ip", address},
                      {"morva_uname", morvaadapter::models::EncodeCredential("admin")},
                      {"morva_password", morvaadapter::models::EncodeCredential("admin-password")},
                      {"morva_type", "Morva 6"}})
            .ok());
    database::FirmwareBundle bundle;
    bundle.ID = "bundle-" + jobID_;
    bundle.Type = "brantis/firmware-bundle";
    bundle.Name = "bundle";
    bundle.ResourceURI = "/brantis/v1/firmware-bundles/" + bundle.ID;
    bundle.DisplayName = "Road bundle";
    bundle.ReleaseVersion = "2026.12";
    bundle.CreatedAt = bundle.UpdatedAt = "2025-01-01T00:00:00Z";
    ASSERT_TRUE(bundles_->Create({}, bundle).ok());
    bundleID_ = bundle.ID;
    services_.DepotPath = (dir_.path() / "depot").string();
    packages_ = dir_.path() / "depot" / "volume" / "pub" / "computeUpdate" / bundleID_ / "packages";
    fs::create_directories(packages_);
    // Signed test components under the names the solver's answer uses.
    for (const char* name : {"cp1", "cp2"}) {
      fs::copy_file(kSignedData / "dual.zip", packages_ / (std::string(name) + ".zip"));
      fs::copy_file(kSignedData / "dual.compsig", packages_ / (std::string(name) + ".compsig"));
    }

    solver_ = std::make_shared<GivenSolver>();
    solver_->reply = fmt::format(R"({{"ReturnCode":0,"InstallSet":{},"SequenceDetails":[{}]}})",
                                 installSet("OSTREL_road", {"cp1.zip"}), detail("cp1.zip"));
    deps_.services = &services_;
    deps_.solver = solver_;
    auto env = env_;
    services_.ReadInventory = [env](const common::Context& ctx, const morvaadapter::Target& target,
                                    bool keld, const std::string& key) {
      return morvaadapter::GetFullInventoryFromMORVA(ctx, *env, target, keld, key);
    };
    services_.EnsureKeldAutoDeploy =
        [env](const common::Context& ctx, const morvaadapter::Target& target, bool keld,
              const std::string& key, morvaadapter::FullInventory& inventory) {
          return morvaadapter::EnsureKELDAutoDeployMode(ctx, *env, target, keld, key, inventory);
        };
    deps_.makeAdapter = [env](morvaadapter::models::AdapterConfig& config,
                              const std::string& serverID) {
      morvaadapter::ApplyServerLogDir(env->settings, config, serverID, config.MORVAIPAddress);
      return env->makeAdapter(config);
    };
    const auto artifacts = dir_.path() / "artifacts";
    fs::create_directories(artifacts);
    services_.ArtifactDir = [artifacts](const std::string&) -> common::Result<std::string> {
      return artifacts.string();
    };
    signature::Settings sig;
    sig.flavor = signature::Flavor::kFirmwareManager;
    sig.keyFolder = kSignedData / "keys";
    auto verifier = std::make_shared<signature::ComponentVerifier>(sig);
    deps_.validate = [verifier](const std::string& path, const std::string& folder,
                                const std::string& id) {
      return verifier->ValidateComponent(path, folder, id);
    };
    deps_.triggerCompliance = [this](const ComplianceRequest&) { ++compliance_; };
    artifacts_ = artifacts;
  }
  void TearDown() override {
    logger::Shutdown();
    if (sim_) sim_->stop();
  }

  common::Status run(const std::string& extra = "", const common::Context* ctx = nullptr) {
    return FirmwareUpdateHandler(ctx != nullptr ? *ctx : ctx_, jobID_,
                                 fmt::format(R"({{"bundle_id":"{}"{}}})", bundleID_, extra), deps_);
  }
  std::string report() { return server().LastFirmwareUpdate.value_or(""); }
  std::vector<std::string> setNames() {
    std::vector<std::string> names;
    auto doc = common::json::Document::parse(
        sim_->resource("/redfish/v1/UpdateService/InstallSets/", true).value_or(""));
    if (!doc) return names;
    auto members = doc->root().member("Members");
    for (size_t i = 0; i < members.size(); ++i) {
      names.emplace_back(members.element(i).member("Name").string().value_or(""));
    }
    return names;
  }

  size_t maxSets_ = 0;
  size_t taskStepPolls_ = 0;
  fm::testing::TempDir dir_;
  std::unique_ptr<redfish_sim::Simulator> sim_;
  std::shared_ptr<morvaadapter::Environment> env_;
  std::shared_ptr<GivenSolver> solver_;
  UpdateDeps deps_;
  std::string bundleID_;
  fs::path packages_, artifacts_;
  int compliance_ = 0;
};

TEST_F(RoadTest, NormalUpdateEndsCompleteWithReportInventoryAndNoOpenSession) {
  auto done = run();
  ASSERT_TRUE(done.ok()) << done.error().text();
  auto j = job();
  EXPECT_EQ(j.State.value_or(""), "COMPLETE");
  EXPECT_EQ(j.Status.value_or(""), "Complete");
  EXPECT_EQ(activities(),
            (std::vector<std::string>{"Firmware update started", "Firmware update successful"}));
  EXPECT_NE(report().find(R"("status":"OK")"), std::string::npos) << report();
  EXPECT_NE(
      report().find(R"({"name":"dev cp1.zip","fileName":"cp1.zip","version":"2.0","status":"OK"})"),
      std::string::npos);
  EXPECT_EQ(server().FirmwareBundleURI.value_or(""), "/brantis/v1/firmware-bundles/" + bundleID_);
  EXPECT_FALSE(firmware_->ListByServerID({}, serverID_)->empty());
  ASSERT_EQ(sim_->components().size(), 1u);
  EXPECT_EQ(sim_->components()[0].filename, "cp1.zip");
  EXPECT_TRUE(setNames().empty());  // deleted after the run
  EXPECT_FALSE(sim_->resource("/redfish/v1/providers/1/"));
  EXPECT_TRUE(fs::exists(artifacts_ / "installset.json"));
  EXPECT_EQ(compliance_, 1);
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

TEST_F(RoadTest, FailedComponentFailsTheJobNamingIt) {
  sim_->failComponentTasks("cp1.zip");
  auto done = run();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(
      done.error().text(),
      "failed to invoke or monitor installset: Firmware update failed for components: cp1.zip");
  EXPECT_EQ(activities().back(),
            "Firmware update failed\n\nNote: Failed to update component(s): cp1.zip");
  EXPECT_NE(report().find(R"("status":"FAILED")"), std::string::npos);
  EXPECT_EQ(compliance_, 0);
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

TEST_F(RoadTest, PrerequisiteSetRunsBeforeTheMainSet) {
  solver_->reply = fmt::format(
      R"({{"ReturnCode":0,"InstallSet":{},"Prerequisites":[{}],"SequenceDetails":[{},{}]}})",
      installSet("OSTREL_main", {"cp2.zip"}), installSet("OSTREL_pre", {"cp1.zip"}),
      detail("cp1.zip"), detail("cp2.zip"));
  auto done = run();
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ(job().State.value_or(""), "COMPLETE");
  EXPECT_TRUE(fs::exists(artifacts_ / "prereq_installset.json"));
  EXPECT_NE(report().find(R"("fileName":"cp1.zip","version":"2.0","status":"OK")"),
            std::string::npos)
      << report();
  EXPECT_NE(report().find(R"("fileName":"cp2.zip","version":"2.0","status":"OK")"),
            std::string::npos);
  EXPECT_EQ(sim_->components().size(), 2u);
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

class FullControllerRoadTest : public RoadTest {
 protected:
  void SetUp() override {
    maxSets_ = 1;
    RoadTest::SetUp();
  }
};

TEST_F(FullControllerRoadTest, BundleSetsAreClearedAtTheLimit) {
  if (!sim_) return;
  ASSERT_TRUE(sim_->putResource("/redfish/v1/UpdateService/InstallSets/9/",
                                R"({"Id":"9","Name":"TRESK_old","Sequence":[]})")
                  .ok());
  ASSERT_EQ(setNames(), std::vector<std::string>{"TRESK_old"});
  auto done = run();
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ(job().State.value_or(""), "COMPLETE");
  EXPECT_TRUE(setNames().empty());
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

// The real adapter, with a hook after each component upload.
class UploadHookAdapter : public testing::LentAdapter {
 public:
  UploadHookAdapter(std::unique_ptr<morvaadapter::MORVAAdapter> real, std::function<void()> hook)
      : LentAdapter(*real), real_(std::move(real)), hook_(std::move(hook)) {}
  morvaadapter::OperationResult ExecuteUploadComp(const morvaadapter::Context& c,
                                                  const std::string& f) override {
    auto answer = LentAdapter::ExecuteUploadComp(c, f);
    hook_();
    return answer;
  }
  morvaadapter::OperationResult ExecuteUploadCompWithCompsig(const morvaadapter::Context& c,
                                                             const std::string& f,
                                                             const std::string& s) override {
    auto answer = LentAdapter::ExecuteUploadCompWithCompsig(c, f, s);
    hook_();
    return answer;
  }

 private:
  std::unique_ptr<morvaadapter::MORVAAdapter> real_;
  std::function<void()> hook_;
};

TEST_F(RoadTest, DeadlineDuringTheUploadsInvokesNothing) {
  solver_->reply = fmt::format(R"({{"ReturnCode":0,"InstallSet":{},"SequenceDetails":[{},{}]}})",
                               installSet("OSTREL_road", {"cp1.zip", "cp2.zip"}), detail("cp1.zip"),
                               detail("cp2.zip"));
  auto env = env_;
  auto* clock = &clock_;
  deps_.makeAdapter = [env, clock](morvaadapter::models::AdapterConfig& config,
                                   const std::string& serverID)
      -> common::Result<std::unique_ptr<morvaadapter::MORVAAdapter>> {
    morvaadapter::ApplyServerLogDir(env->settings, config, serverID, config.MORVAIPAddress);
    auto real = env->makeAdapter(config);
    if (!real) return real.error();
    // The first upload takes the job past its deadline.
    return std::unique_ptr<morvaadapter::MORVAAdapter>(std::make_unique<UploadHookAdapter>(
        std::move(*real), [clock] { clock->t_ += std::chrono::minutes(11); }));
  };
  deps_.timeoutMinutes = 120;
  common::Context ctx(stop_.get_token(), clock_.now() + std::chrono::minutes(10), clock_, "r");
  auto done = run("", &ctx);
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(done.error().is(jobs::kErrDeadlineExceeded)) << done.error().text();
  auto j = job();
  EXPECT_EQ(j.State.value_or(""), "COMPLETE");
  EXPECT_EQ(j.Status.value_or(""), "Job timed out (exceeded 120-minute limit)");
  EXPECT_EQ(j.ResultCode.value_or(""), "FAILURE");
  ASSERT_EQ(sim_->components().size(), 1u);  // the second upload never started
  EXPECT_TRUE(setNames().empty());           // no set added, so nothing invoked
  auto queue = common::json::Document::parse(
      sim_->resource("/redfish/v1/UpdateService/UpdateTaskQueue/", true).value_or("{}"));
  ASSERT_TRUE(queue.ok());
  EXPECT_EQ(queue->root().member("Members").size(), 0u);
  EXPECT_EQ(compliance_, 0);
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

class SlowTaskRoadTest : public RoadTest {
 protected:
  void SetUp() override {
    taskStepPolls_ = 6;  // each task runs for six reads of the queue (two per poll)
    RoadTest::SetUp();
  }
};

TEST_F(SlowTaskRoadTest, UnknownTaskStateKeepsTheWatchUntilTheTaskCompletes) {
  if (!sim_) return;
  // While the task runs the controller reports a word the watch does not know.
  int pollPauses = 0;
  clock_.onPause = [&](std::chrono::nanoseconds pause) {
    if (pause != std::chrono::minutes(1) || pollPauses++ != 0) return;
    auto doc = common::json::Document::parse(
        sim_->resource("/redfish/v1/UpdateService/UpdateTaskQueue/", true).value_or(""));
    ASSERT_TRUE(doc.ok());
    auto members = doc->root().member("Members");
    ASSERT_EQ(members.size(), 1u);
    const std::string path(members.element(0).member("@odata.id").string().value_or(""));
    ASSERT_TRUE(sim_->patchResource(path, R"({"State":"Suspended"})").ok());
  };
  auto done = run();
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ(job().State.value_or(""), "COMPLETE");
  EXPECT_GE(pollPauses, 2);
  EXPECT_NE(
      report().find(R"({"name":"dev cp1.zip","fileName":"cp1.zip","version":"2.0","status":"OK"})"),
      std::string::npos)
      << report();
  EXPECT_TRUE(setNames().empty());
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

TEST_F(RoadTest, SessionThatExpiresMidJobIsRenewed) {
  int checks = 0;
  auto validate = deps_.validate;
  deps_.validate = [&, validate](const std::string& path, const std::string& folder,
                                 const std::string& id) {
    // The job is logged in by now: its session runs out before the uploads.
    if (checks++ == 0) sim_->expireAllSessions();
    return validate(path, folder, id);
  };
  auto done = run();
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ(job().State.value_or(""), "COMPLETE");
  EXPECT_EQ(sim_->components().size(), 1u);
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

TEST_F(RoadTest, ShutdownMidJobAbortsAndLogsOut) {
  // The service stops while the controller is already being updated.
  deps_.validate = [this](const std::string&, const std::string&, const std::string&) {
    stop_.request_stop();
    return common::okStatus();
  };
  auto done = run();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(job().State.value_or(""), "ABORTED");
  EXPECT_EQ(activities().back(),
            "Firmware update was aborted because the application was unexpectedly terminated");
  EXPECT_EQ(report(), "");
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

#endif

}  // namespace
}  // namespace fm::fwupdate
