#include "app/server/workflows/fwupdate/job.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/server/crypto/crypto.hpp"
#include "app/server/morvaadapter/models/models.hpp"
#include "common/json_dom.hpp"
#include "fwupdate/fixture.hpp"

namespace fm::fwupdate {
namespace {

using namespace std::chrono_literals;
using testing::failed;
using testing::ok;
using testing::ScriptedAdapter;

const std::string kQueue = "get /redfish/v1/UpdateService/UpdateTaskQueue/";

class FakeSolver : public Solver {
 public:
  std::string reply;
  int calculations = 0;
  common::Result<std::string> loadPackagesInfo(const std::string&, const std::string&) override {
    return std::string("/depot/manifest/");
  }
  common::Result<std::string> generatePkgDetails(const common::Context&, const std::string&,
                                                 const std::string&) override {
    return common::Error("not here");
  }
  common::Result<std::string> buildPayload(const morvaadapter::FullInventory&,
                                           const std::string& bundleID, const std::string& release,
                                           const std::string&, const UpdateOptions&) override {
    return fmt::format(R"({{"bundle":"{}","release":"{}"}})", bundleID, release);
  }
  common::Result<std::string> calculate(const common::Context&, const std::string&,
                                        std::chrono::seconds) override {
    ++calculations;
    return reply;
  }
  common::Result<std::string> saveArtifact(const std::string&, const std::string&,
                                           const std::string&) override {
    return std::string("saved");
  }
};

const char* kReply = R"({"ReturnCode":0,
  "InstallSet":{"Name":"OSTREL_b1","Sequence":[
     {"Command":"ApplyUpdate","Filename":"sw.zip","Name":"SW"},{"Command":"ResetServer","Name":"Reset"}]},
  "SequenceDetails":[{"Filename":"sw.zip","IsSelected":true,"DeviceName":"NIC","PackageVersion":"2.0","RebootRequired":true},
                     {"Filename":"bios.fwpkg","IsSelected":false,"ComplianceLevel":"AlreadyUptoDate",
                      "DeviceName":"BIOS","PackageVersion":"1.0"}],
  "ServerNeedsRebootForInstall":true})";

class JobTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    inventoryError_.reset();
    compliance_.clear();
    database::FirmwareBundle bundle;
    bundle.ID = "b-" + jobID_;
    bundle.Type = "brantis/firmware-bundle";
    bundle.Name = "bundle";
    bundle.ResourceURI = "/brantis/v1/firmware-bundles/" + bundle.ID;
    bundle.DisplayName = "Bundle One";
    bundle.CreatedAt = bundle.UpdatedAt = "2025-01-01T00:00:00Z";
    ASSERT_TRUE(bundles_->Create({}, bundle).ok());
    bundleID_ = bundle.ID;
    ASSERT_TRUE(servers_
                    ->Update({}, serverID_,
                             {{"morva_uname", morvaadapter::models::EncodeCredential("u")},
                              {"morva_password", morvaadapter::models::EncodeCredential("p")}})
                    .ok());
    services_.DepotPath = dir_.path().string();
    const auto packages = dir_.path() / "volume" / "pub" / "computeUpdate" / bundleID_ / "packages";
    std::filesystem::create_directories(packages);
    std::ofstream(packages / "sw.zip") << "x";
    std::filesystem::create_directories(dir_.path() / "artifacts");

    solver_ = std::make_shared<FakeSolver>();
    solver_->reply = kReply;
    owned_ = std::make_unique<ScriptedAdapter>();
    adapter_ = owned_.get();
    adapter_->on(
        kQueue,
        {ok(fmt::format(
             R"({{"Members":[{{"@odata.id":"/t/1","Filename":"sw.zip","State":"Running"}}]}})")),
         ok(R"({"Members":[{"@odata.id":"/t/1","Filename":"sw.zip","State":"Complete"}]})")});
    adapter_->on("get /redfish/v1/providers/", {ok("{}")});
    adapter_->on("get /redfish/v1/UpdateService/FirmwareInventory/",
                 {ok(R"({"Members":[{"Name":"NIC","Version":"2.0"}]})")});

    deps_.services = &services_;
    deps_.solver = solver_;
    services_.ReadInventory =
        [this](const common::Context&, const morvaadapter::Target& target, bool,
               const std::string&) -> common::Result<morvaadapter::FullInventory> {
      target_ = target;
      if (inventoryError_) return *inventoryError_;
      morvaadapter::FullInventory inventory;
      inventory.system = *common::json::Document::parse(R"({"Model":"M1"})");
      return inventory;
    };
    deps_.makeAdapter =
        [this](morvaadapter::models::AdapterConfig& config,
               const std::string&) -> common::Result<std::unique_ptr<morvaadapter::MORVAAdapter>> {
      config_ = config;
      return std::unique_ptr<morvaadapter::MORVAAdapter>(
          std::make_unique<testing::LentAdapter>(*adapter_));
    };
    services_.ArtifactDir = [this](const std::string&) -> common::Result<std::string> {
      return (dir_.path() / "artifacts").string();
    };
    deps_.validate = [](const std::string&, const std::string&, const std::string&) {
      return common::okStatus();
    };
    deps_.triggerCompliance = [this](const ComplianceRequest& request) {
      compliance_.push_back(request);
      disconnectsAtHandOver_ = adapter_->count("disconnect");
    };
  }

  common::Status run(const std::string& params, const common::Context* ctx = nullptr) {
    return FirmwareUpdateHandler(ctx != nullptr ? *ctx : ctx_, jobID_, params, deps_);
  }
  std::string params(const std::string& extra = "") {
    return fmt::format(R"({{"bundle_id":"{}"{}}})", bundleID_, extra);
  }
  std::string reportStatus() {
    auto s = server();
    if (!s.LastFirmwareUpdate) return "";
    auto doc = common::json::Document::parse(*s.LastFirmwareUpdate);
    return std::string(doc->root().member("status").string().value_or("?"));
  }

  // Public so the case table's arrangements can reach them.
 public:
  fm::testing::TempDir dir_;
  std::string bundleID_;
  std::shared_ptr<FakeSolver> solver_;
  ScriptedAdapter* adapter_ = nullptr;
  std::unique_ptr<ScriptedAdapter> owned_;
  UpdateDeps deps_;
  morvaadapter::Target target_;
  morvaadapter::models::AdapterConfig config_;
  std::optional<common::Error> inventoryError_;
  std::vector<ComplianceRequest> compliance_;
  int disconnectsAtHandOver_ = -1;
};

TEST_F(JobTest, RemoteUpdateRunsFromInventoryToReportAndCompliance) {
  auto* adapter = adapter_;
  auto done = run(params(R"(,"power_off":"true","downgrade":true)"));
  ASSERT_TRUE(done.ok()) << done.error().text();
  auto j = job();
  EXPECT_EQ(j.State.value_or(""), "COMPLETE");
  EXPECT_EQ(j.Status.value_or(""), "Complete");
  EXPECT_EQ(target_.username, "u");
  EXPECT_EQ(target_.password, "p");
  EXPECT_EQ(config_.Mode, morvaadapter::models::NodeMode::kRemote);
  EXPECT_TRUE(config_.NoAppToken);
  EXPECT_EQ(activities(),
            (std::vector<std::string>{"Firmware update started", "Firmware update successful"}));
  const auto all = activities(false);
  for (const char* step :
       {"Firmware update in progress - 1%", "Firmware update in progress - 5%",
        "Firmware update in progress - 10%",
        "Firmware update in progress - 20%\n\nNote: Uploading components: sw.zip",
        "Firmware update in progress - 51%\n\nNote: Installing component sw.zip",
        "Firmware update in progress - 95%\n\nNote: Firmware update complete"}) {
    EXPECT_NE(std::find(all.begin(), all.end(), step), all.end()) << step;
  }
  auto s = server();
  EXPECT_EQ(reportStatus(), "PENDING_REBOOT") << s.LastFirmwareUpdate.value_or("");
  EXPECT_NE(s.LastFirmwareUpdate.value_or("").find(
                R"("alreadyInstalled":[{"name":"BIOS","fileName":"bios.fwpkg","version":"1.0"}])"),
            std::string::npos);
  EXPECT_EQ(s.FwBundleDisplayName.value_or(""), "Bundle One");
  EXPECT_EQ(firmware_->ListByServerID({}, serverID_)->size(), 1u);
  ASSERT_EQ(compliance_.size(), 1u);
  EXPECT_TRUE(compliance_[0].hasResetTask);
  EXPECT_TRUE(compliance_[0].rebootRequired);
  EXPECT_TRUE(compliance_[0].downgrade);
  EXPECT_FALSE(compliance_[0].poweredOff);  // "true" as text is no boolean
  EXPECT_EQ(compliance_[0].requestID, "req-1");
  EXPECT_EQ(adapter->count("disconnect"), 1);
  // Logged out before the compliance job starts: it shares the controller session folder.
  EXPECT_EQ(disconnectsAtHandOver_, 1);
  EXPECT_EQ(adapter->count("post"), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "artifacts" / "installset.json"));
}

TEST_F(JobTest, EarlyFailuresLeaveThePendingJobAndTheServerAlone) {
  auto done = run(R"({"bundle_id": 5})");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), "bundle_id is required");
  EXPECT_EQ(job().State.value_or(""), "PENDING");
  EXPECT_TRUE(activities(false).empty());

  services_.CheckExternalManager = [](const common::Context&, const std::string&,
                                      const std::string&) -> common::Result<bool> { return true; };
  done = run(params());
  EXPECT_EQ(done.error().text(),
            "server is managed by another platform (QVX Brantis or QVX Wendro)");
  EXPECT_EQ(job().State.value_or(""), "PENDING");
  EXPECT_EQ(
      activities(),
      (std::vector<std::string>{
          "Firmware update failed\n\nNote: Server is already managed by another platform (Brantis "
          "or QVX Wendro)"}));
  EXPECT_FALSE(server().LastFirmwareUpdate);
}

TEST_F(JobTest, FailuresAfterTheRunningMarkStoreTheReport) {
  struct Case {
    std::string name;
    std::function<void(JobTest&)> arrange;
    std::string error;
    std::string activity;  // last visible
  };
  const std::vector<Case> cases = {
      {"inventory", [](JobTest& t) { t.inventoryError_ = common::Error("login refused"); },
       "failed to fetch Morva inventory: login refused",
       "Firmware update failed\n\nNote: Unable to fetch inventory from Morva"},
      {"fingerprint",
       [](JobTest& t) {
         t.inventoryError_ = morvaadapter::ErrCertificateFingerprintMismatch.wrap("login");
       },
       "failed to fetch Morva inventory: login: certificate fingerprint mismatch",
       "Firmware update failed: Certificate fingerprint mismatch"},
      {"solver messages",
       [](JobTest& t) {
         t.solver_->reply =
             R"({"ReturnCode":0,"ExtendedInfo":{"Messages":[{"Description":"Bad inventory"}]}})";
       },
       "ZOLTRA response validation failed: ZOLTRA validation failed: Bad inventory",
       "Firmware update failed\n\nNote: ZOLTRA validation failed: Bad inventory"},
      {"no install set", [](JobTest& t) { t.solver_->reply = R"({"ReturnCode":0})"; },
       "failed to create installset.json: ZOLTRA response contains no InstallSet",
       "Firmware update failed\n\nNote: Unable to create installation plan"},
      {"failed component",
       [](JobTest& t) {
         t.adapter_->script[kQueue].clear();
         t.adapter_->on(
             kQueue,
             {ok(R"({"Members":[{"@odata.id":"/t/1","Filename":"sw.zip","State":"Failed"}]})"),
              ok(R"({"Members":[]})")});
       },
       "failed to invoke or monitor installset: Firmware update failed for components: sw.zip",
       "Firmware update failed\n\nNote: Failed to update component(s): sw.zip"},
      {"login", [](JobTest& t) { t.adapter_->on("connect", {failed(2, "bad password")}); },
       "failed to connect to Morva (status=2): bad password", "Firmware update in progress - 5%"},
  };
  for (const auto& c : cases) {
    SetUp();
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    auto done = run(params());
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().text(), c.error);
    EXPECT_EQ(job().State.value_or(""), "RUNNING");  // the engine writes ERROR
    ASSERT_FALSE(activities().empty());
    EXPECT_EQ(activities().back(), c.activity);
    EXPECT_EQ(reportStatus(), "FAILED");
    EXPECT_TRUE(compliance_.empty());
  }
}

TEST_F(JobTest, NothingToUpdateCompletesAsSkippedWithoutCompliance) {
  solver_->reply = R"({"ReturnCode":0,"InstallSet":{"Name":"OSTREL_b1","Sequence":[]},
                       "SequenceDetails":[{"Filename":"sw.zip","IsSelected":false}]})";
  ASSERT_TRUE(run(params()).ok());
  auto j = job();
  EXPECT_EQ(j.State.value_or(""), "COMPLETE");
  EXPECT_EQ(j.Results.value_or(""), R"({"componentsUpdated":0,"notRequired":true})");
  EXPECT_EQ(activities().back(), "Firmware is already up to date");
  EXPECT_EQ(reportStatus(), "SKIPPED");
  EXPECT_TRUE(compliance_.empty());
}

TEST_F(JobTest, DeadlineDuringTheWatchCompletesWithFailure) {
  adapter_->script[kQueue].clear();
  adapter_->on(kQueue,
               {ok(R"({"Members":[{"@odata.id":"/t/1","Filename":"sw.zip","State":"Running"}]})")});
  deps_.timeoutMinutes = 120;
  common::Context ctx(stop_.get_token(), std::chrono::steady_clock::time_point{} + 10min, clock_,
                      "");
  auto done = run(params(), &ctx);
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(done.error().is(jobs::kErrDeadlineExceeded));
  auto j = job();
  EXPECT_EQ(j.State.value_or(""), "COMPLETE");
  EXPECT_EQ(j.Status.value_or(""), "Job timed out (exceeded 120-minute limit)");
  EXPECT_EQ(j.ResultCode.value_or(""), "FAILURE");
  EXPECT_EQ(activities().back(), "Firmware update timed out after 2 hours");
  EXPECT_EQ(reportStatus(), "FAILED");
}

TEST_F(JobTest, PassedDeadlineStopsTheRunBeforeTheNextControllerStep) {
  // The deadline passes at the named point; nothing after it reaches the controller, the job reads
  // timed out and the session is closed.
  struct Case {
    const char* name;
    std::string trigger;  // call prefix at which the clock passes the deadline; "" validation
    int uploads, adds, invokes;
  };
  const std::vector<Case> cases = {
      {"before the upload", "", 0, 0, 0},
      {"during the upload", "upload", 1, 0, 0},
      {"between add and invoke", "add", 1, 1, 0},
      {"during the watch", kQueue, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    deps_.timeoutMinutes = 120;
    const auto deadline = clock_.now() + 10min;
    common::Context ctx(stop_.get_token(), deadline, clock_, "");
    auto passDeadline = [this] { clock_.t_ += 11min; };
    auto* adapter = adapter_;
    if (c.trigger.empty()) {
      deps_.validate = [passDeadline](const std::string&, const std::string&, const std::string&) {
        passDeadline();
        return common::okStatus();
      };
    } else {
      adapter->onCall = [&c, passDeadline](const std::string& call) {
        if (call.rfind(c.trigger, 0) == 0) passDeadline();
      };
    }
    auto done = run(params(), &ctx);
    ASSERT_FALSE(done.ok());
    EXPECT_TRUE(done.error().is(jobs::kErrDeadlineExceeded)) << done.error().text();
    EXPECT_EQ(adapter->count("upload"), c.uploads);
    EXPECT_EQ(adapter->count("add"), c.adds);
    EXPECT_EQ(adapter->count("invoke"), c.invokes);
    EXPECT_EQ(adapter->count("disconnect"), 1);
    auto j = job();
    EXPECT_EQ(j.State.value_or(""), "COMPLETE");
    EXPECT_EQ(j.Status.value_or(""), "Job timed out (exceeded 120-minute limit)");
    EXPECT_EQ(j.ResultCode.value_or(""), "FAILURE");
    EXPECT_TRUE(compliance_.empty());
  }
}

TEST_F(JobTest, ThrowingStepStillLogsOutAndStoresTheReport) {
  auto* adapter = adapter_;
  deps_.validate = [](const std::string&, const std::string&,
                      const std::string&) -> common::Status {
    throw std::runtime_error("validator broke");
  };
  EXPECT_THROW((void)run(params()), std::runtime_error);
  EXPECT_EQ(adapter->count("disconnect"), 1);
  EXPECT_EQ(adapter->count("upload"), 0);
  EXPECT_EQ(reportStatus(), "FAILED");
  EXPECT_TRUE(compliance_.empty());
}

TEST_F(JobTest, ShutdownDuringTheWatchAbortsWithoutAReport) {
  adapter_->script[kQueue].clear();
  adapter_->on(kQueue,
               {ok(R"({"Members":[{"@odata.id":"/t/1","Filename":"sw.zip","State":"Running"}]})")});
  clock_.stopper = &stop_;
  clock_.stopAfterPauses = 2;
  auto* adapter = adapter_;
  auto done = run(params());
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(job().State.value_or(""), "ABORTED");
  EXPECT_EQ(activities().back(),
            "Firmware update was aborted because the application was unexpectedly terminated");
  EXPECT_EQ(reportStatus(), "");
  EXPECT_EQ(adapter->count("disconnect"), 1);
}

TEST_F(JobTest, JobCancelledWhileWaitingIsNotRun) {
  ASSERT_TRUE(
      jobs::updateJobState(*jobs_, jobID_, jobs::kStateCancelled, "Job has been cancelled").ok());
  ASSERT_TRUE(run(params()).ok());
  EXPECT_EQ(job().State.value_or(""), "CANCELLED");
  EXPECT_EQ(solver_->calculations, 0);
  EXPECT_FALSE(server().LastFirmwareUpdate);
}

}  // namespace
}  // namespace fm::fwupdate
