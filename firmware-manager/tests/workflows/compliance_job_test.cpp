// Compliance jobs against a scripted solver and fake controller reads: inventory choice per case,
// the stored answer, activities, and the reconciliation of the last firmware-update report.
#include <gtest/gtest.h>

#include "app/server/workflows/compliance_job.hpp"
#include "app/server/crypto/crypto.hpp"
#include "app/server/jobs/engine.hpp"
#include "support/workflow_fixture.hpp"

namespace fm::workflows {
namespace {

using fm::testing::ScriptedAnswer;
using namespace std::chrono_literals;
namespace json = common::json;

constexpr const char* kCompliance = "/api/zoltra/compliance/calculate";
const std::string kTemplate(jobs::kTemplateCompliance);

class ComplianceJobTest : public fm::testing::WorkflowTest {
 protected:
  // The base set-up comes first because the lines after it use the solver and the helpers that the
  // base class provides. Each test then starts with an answering solver, a bundle that has its
  // package details and one remote server.
  void SetUp() override {
    WorkflowTest::SetUp();
    solver_.script(kCompliance, {{200, R"({"Deviations":[],"Summary":"ok"})"}});
    layBundle("B1", true);
    addServer("S1", "10.0.0.5");
  }

  // The job row is added before the handler is called, since the handler records its state there.
  // The handler runs directly and in this thread, always for S1; tests that need another server or
  // clock carry out the two steps themselves.
  common::Status run(const std::string& jobID, const std::string& params) {
    addJob(jobID, kTemplate, "S1", params);
    return ComplianceJobHandler(services_, fm::testing::contextOn(clock_), jobID, params);
  }
  // A lookup that fails and a row that does not exist both come back as an empty optional.
  std::optional<database::Compliance> row(const std::string& server = "S1",
                                          const std::string& bundle = "B1") {
    auto found = compliance_->GetByServerAndBaseline({}, server, bundle);
    if (!found.ok()) return std::nullopt;
    return *found;
  }
  // The newest request is the last one seen, so tests that loop over cases read the request of the
  // current case. The document is returned whole so that the caller can keep it alive while using
  // views into it.
  json::Document sentRequest() {
    auto sent = solver_.seen(kCompliance);
    EXPECT_FALSE(sent.empty());
    return sent.empty() ? json::Document() : std::move(*json::Document::parse(sent.back().body));
  }

  fm::testing::InstantClock clock_;
};

TEST_F(ComplianceJobTest, JobWithOnlyTheBundleReadsLiveInventoryAndStoresTheAnswer) {
  ASSERT_TRUE(run("J1", R"({"bundle_id":"B1"})").ok());
  auto stored = row();
  ASSERT_TRUE(stored.has_value());
  // The solver's answer is stored exactly as it was received, without being encoded again.
  EXPECT_EQ(stored->ComplianceResult.value_or(""), R"({"Deviations":[],"Summary":"ok"})");
  EXPECT_EQ(stored->RebootPending, std::optional<bool>(false));
  auto finished = job("J1");
  EXPECT_EQ(finished.State.value_or(""), "COMPLETE");
  EXPECT_EQ(finished.Status.value_or(""), "Complete");
  EXPECT_EQ(finished.Results.value_or(""), R"({"rebootPending":false})");
  // One controller read serves the whole job.
  ASSERT_EQ(reads_.size(), 1u);
  EXPECT_FALSE(reads_[0].keld);  // software only when install_sw_drivers
  EXPECT_EQ(activityKeys(), (std::vector<std::string>{"firmware.update.report_started",
                                                      "firmware.update.report_completed"}));

  auto request = sentRequest();
  EXPECT_EQ(request.root().at("Payload.BaseBundleTRESKId").string().value_or(""), "B1");
  EXPECT_EQ(request.root().at("MetadataPath").string().value_or(""),
            (depot_ / "volume/pub/computeUpdate/B1/manifest").string() + "/");
  // Without install_sw_drivers the software list is sent empty.
  EXPECT_EQ(request.root().at("Payload.Inventory.ServerInventory.SWInventory").size(), 0u);
  // The inventory that was read is also saved as firmware rows for the server, in the order
  // checked here.
  auto firmware = firmware_->ListByServerID({}, "S1");
  ASSERT_TRUE(firmware.ok());
  ASSERT_EQ(firmware->size(), 2u);
  EXPECT_EQ((*firmware)[0].DeviceContext.value_or(""), "System Board");
  EXPECT_EQ((*firmware)[1].DeviceContext.value_or(""), "nic");
  // Both artefacts written, owner-only.
  size_t artefacts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(work_.path() / "artifacts")) {
    ++artefacts;
    // Comparing the complete permission set means that any group, other or special bit fails the
    // check, as does a missing owner bit.
    EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  // The count proves that the loop had files to look at, since an empty folder would pass every
  // check inside it.
  EXPECT_EQ(artefacts, 2u);
}

TEST_F(ComplianceJobTest, FailuresEndInErrorWithOneActivity) {
  // An empty status means that the job's status text is not compared, and the error is only a
  // prefix of the returned text. The two are separate because the job row and the caller get
  // different wording for the same failure.
  struct Case {
    const char* name;
    std::string params;
    std::function<void()> arrange;
    std::string status;
    std::string error;
  };
  // For an unreachable controller the row says "unable to fetch Morva inventory" while the caller
  // gets "failed to fetch Morva inventory". In the last case the bundle has no package details and
  // the solver refuses to write them, so the job fails before any compliance request.
  const std::vector<Case> cases = {
      {"no bundle", R"({"downgrade":true})", [] {},
       "Compliance check failed: bundle_id is required", "bundle_id is required"},
      {"inventory", R"({"bundle_id":"B1"})",
       [this] { inventoryError_ = common::Error("unreachable"); },
       "Compliance check failed: unable to fetch Morva inventory: unreachable",
       "failed to fetch Morva inventory: unreachable"},
      {"solver", R"({"bundle_id":"B1"})",
       [this] {
         solver_.script(kCompliance, {{500, "bad"}});
       },
       "Compliance check failed: ZOLTRA returned HTTP 500: bad",
       "ZOLTRA compliance check failed: ZOLTRA returned HTTP 500: bad"},
      {"no package details", R"({"bundle_id":"B2"})",
       [this] {
         layBundle("B2", false);
         solver_.script("/api/zoltra/bundles/details/calculate", {{404, R"({"StatusCode":2})"}});
       },
       "", "failed to generate pkg_details.json for bundle B2: "},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Activities are cleared for each case; otherwise the count of failed reports below would
    // include those of earlier cases.
    ASSERT_TRUE(db_->ExecContext({}, "DELETE FROM activities").ok());
    inventoryError_.reset();
    solver_.script(kCompliance, {{200, R"({"Deviations":[]})"}});
    // The normal state is restored first and the case's own fault is set up on top of it, so that
    // no fault leaks into the next case.
    c.arrange();
    const std::string id = "F" + std::to_string(++index);
    auto result = run(id, c.params);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text().rfind(c.error, 0), 0u) << result.error().text();
    auto failed = job(id);
    EXPECT_EQ(failed.State.value_or(""), "ERROR");
    if (!c.status.empty()) {
      EXPECT_EQ(failed.Status.value_or(""), c.status);
    }
    auto keys = activityKeys();
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back(), "firmware.update.report_failed");
    // A failure must be reported once, even where several layers pass the same error upwards.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "firmware.update.report_failed"), 1);
  }
  // A run that failed before getting an answer leaves no compliance row behind.
  EXPECT_FALSE(row("S1", "B2").has_value());
  auto page = activities_->List({}, {}, 10, 0);
  ASSERT_TRUE(page.ok());
}

TEST_F(ComplianceJobTest, LocalServerRebootingByItselfIsSkipped) {
  // The loopback address is what makes this server count as local.
  addServer("L1", "127.0.0.1");
  // A reset task without a manual reboot means the machine restarts by itself. As this program
  // runs on that machine, the check is skipped and not awaited as it is for a remote server.
  const std::string params =
      R"({"bundle_id":"B1","has_reset_task":true,"manual_reboot_required":false,"system_data":{"Model":"x"}})";
  addJob("J2", kTemplate, "L1", params);
  ASSERT_TRUE(ComplianceJobHandler(services_, fm::testing::contextOn(clock_), "J2", params).ok());
  auto skipped = job("J2");
  EXPECT_EQ(skipped.State.value_or(""), "COMPLETE");
  // The three escaped bytes are the UTF-8 form of a long dash. A hex escape takes in every hex
  // digit that follows, so the space after it is needed to end it.
  EXPECT_EQ(skipped.Status.value_or(""), "Skipped \xE2\x80\x94 local automatic reboot in progress");
  EXPECT_EQ(skipped.Results.value_or(""), R"({"rebootPending":true})");
  // Skipping still counts as COMPLETE with a reboot pending, but it sends nothing to the solver,
  // records no activity and stores no row.
  EXPECT_TRUE(solver_.seen(kCompliance).empty());
  EXPECT_TRUE(activityKeys().empty());
  EXPECT_FALSE(row("L1").has_value());
}

TEST_F(ComplianceJobTest, InventoryChoiceAfterAnUpdate) {
  // This is a run of members without braces, so that it can be joined to the differing start of
  // each case's parameters.
  const std::string snapshot =
      R"("fw_inventory":[{"Name":"old","Version":"1"}],"sw_inventory":[{"Name":"snapdrv","Version":"1"}],"system_data":{"Model":"snap"})";
  // An AggregateHealthStatus of "Starting" for Kivra marks the software inventory as not ready,
  // although the rest of the live data can be used.
  const std::string notReady =
      R"({"Model":"live","Oem":{"Qvx":{"AggregateHealthStatus":{"Kivra":"Starting"}}}})";
  struct Case {
    const char* name;
    std::string params;
    std::string system;
    bool readFails;
    bool ok;
    bool rebootPending;
    std::string model;          // of the request's inventory
    std::string firstSoftware;  // "" for none
  };
  // The model shows where the firmware side came from, "snap" being the snapshot, and the first
  // software name does the same for the software side. When a reboot is required, the live model
  // is used and no software is sent, even though the snapshot has snapdrv. Kivra not being ready
  // fails the job only when there is no snapshot to fall back on.
  const std::vector<Case> cases = {
      {"powered off: live firmware, snapshot software",
       R"({"bundle_id":"B1","power_off":true,)" + snapshot + "}", systemJSON_, false, true, false,
       "Kyr 11", "snapdrv"},
      {"powered off, read fails: snapshot",
       R"({"bundle_id":"B1","power_off":true,)" + snapshot + "}", systemJSON_, true, true, false,
       "snap", "snapdrv"},
      {"reboot required", R"({"bundle_id":"B1","reboot_required":true,)" + snapshot + "}",
       systemJSON_, false, true, true, "Kyr 11", ""},
      {"manual reboot after a reset task",
       R"({"bundle_id":"B1","has_reset_task":true,"manual_reboot_required":true,)" + snapshot + "}",
       systemJSON_, false, true, true, "Kyr 11", ""},
      {"kivra not ready: fresh firmware, snapshot software",
       R"({"bundle_id":"B1","install_sw_drivers":true,)" + snapshot + "}", notReady, false, true,
       false, "live", "snapdrv"},
      {"kivra not ready without a snapshot", R"({"bundle_id":"B1","install_sw_drivers":true})",
       notReady, false, false, false, "", ""},
      {"live read fails: snapshot", R"({"bundle_id":"B1",)" + snapshot + "}", systemJSON_, true,
       true, false, "snap", "snapdrv"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    systemJSON_ = c.system;
    if (c.readFails) {
      inventoryError_ = common::Error("down");
    } else {
      inventoryError_.reset();
    }
    const std::string id = "I" + std::to_string(++index);
    auto result = run(id, c.params);
    // The conditional reads the error text only from a failed result.
    ASSERT_EQ(result.ok(), c.ok) << (result.ok() ? "" : result.error().text());
    if (!c.ok) {
      EXPECT_EQ(job(id).Status.value_or(""),
                "Compliance check failed: unable to fetch Morva inventory: kivra not ready");
      // A failed case sends no request and stores no row, so the checks below would be looking at
      // what an earlier case left behind.
      continue;
    }
    EXPECT_EQ(row()->RebootPending, std::optional<bool>(c.rebootPending));
    auto request = sentRequest();
    EXPECT_EQ(request.root().at("Payload.Inventory.Model").string().value_or(""), c.model);
    json::View software = request.root().at("Payload.Inventory.ServerInventory.SWInventory");
    // With an empty list the missing first element falls back to an empty string, which matches
    // the cases that expect no software.
    EXPECT_EQ(std::string(software.element(0).member("Name").string().value_or("")),
              c.firstSoftware);
  }
}

TEST_F(ComplianceJobTest, LiveReadWithoutModelOrProcessorKeepsTheUpdatesIdentity) {
  // The install-set request named the server from the inventory read before the update; the
  // compliance request names it the same way when the live read lacks the model or processor.
  const std::string snapshot =
      R"("fw_inventory":[],"system_data":{"Model":"Kyr 11","ProcessorSummary":{"Model":"Acme CPU"}})";
  struct Case {
    const char* name;
    std::string system;  // live
    std::string model, vendor;
  };
  // An empty string, a null and a summary of the wrong type all count as missing, so the model and
  // the processor are each filled in from the snapshot. A usable live value is never replaced.
  const std::vector<Case> cases = {
      {"both missing", R"({"Oem":{}})", "Kyr 11", "Acme CPU"},
      {"empty model, summary without model", R"({"Model":"","ProcessorSummary":{"Count":2}})",
       "Kyr 11", "Acme CPU"},
      {"summary not an object", R"({"Model":null,"ProcessorSummary":[1]})", "Kyr 11", "Acme CPU"},
      {"live values win", R"({"Model":"Kyr 12","ProcessorSummary":{"Model":"Live CPU"}})", "Kyr 12",
       "Live CPU"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    systemJSON_ = c.system;
    const std::string id = "M" + std::to_string(++index);
    // With a reboot required the job takes the live read, which is how the case's system data
    // reaches the request.
    auto result = run(id, R"({"bundle_id":"B1","reboot_required":true,)" + snapshot + "}");
    ASSERT_TRUE(result.ok()) << result.error().text();
    auto request = sentRequest();
    EXPECT_EQ(request.root().at("Payload.Inventory.Model").string().value_or(""), c.model);
    EXPECT_EQ(request.root().at("Payload.Inventory.ProcessorVendor").string().value_or(""),
              c.vendor);
  }
}

TEST_F(ComplianceJobTest, RemoteServerIsAwaitedAfterItsReboot) {
  int asked = 0;
  services_.IsServerPostComplete = [&](const common::Context&, const morvaadapter::Target&) {
    // The server reports ready on the third question, so there are two waits in between. The count
    // below looks only for pauses of exactly 60 seconds, as other pauses may be recorded too.
    return common::Result<bool>(++asked >= 3);
  };
  const std::string params =
      R"({"bundle_id":"B1","has_reset_task":true,"system_data":{"Model":"snap"},"fw_inventory":[]})";
  ASSERT_TRUE(run("W1", params).ok());
  EXPECT_EQ(asked, 3);
  auto sleeps = clock_.sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), std::chrono::nanoseconds(60s)), 2);
  // Once the wait is over the live inventory is used, not the "snap" model handed over in the
  // parameters.
  EXPECT_EQ(sentRequest().root().at("Payload.Inventory.Model").string().value_or(""), "Kyr 11");

  services_.IsServerPostComplete = [](const common::Context&, const morvaadapter::Target&) {
    return common::Result<bool>(false);
  };
  // A fresh clock keeps the sleeps of the first job out of the count below.
  fm::testing::InstantClock clock;
  addJob("W2", kTemplate, "S1", params);
  auto never = ComplianceJobHandler(services_, fm::testing::contextOn(clock), "W2", params);
  // The parameters do carry a snapshot, yet running out of time is an error. Falling back on it is
  // for reads that fail, not for a server that never finished restarting.
  ASSERT_FALSE(never.ok());
  EXPECT_EQ(
      never.error().text(),
      "failed to fetch Morva inventory: server did not finish POST/device discovery within 90 minutes after reboot");
  // Ninety pauses of 60 seconds make up the 90 minutes named in the error.
  EXPECT_EQ(clock.sleeps().size(), 90u);
}

TEST_F(ComplianceJobTest, MissingPackageDetailsAreWrittenByTheSolverFirst) {
  auto manifest = layBundle("B3", false);
  solver_.handle("/api/zoltra/bundles/details/calculate",
                 [manifest](const fm::testing::SeenRequest&) {
                   // The temporary stream closes at the end of the statement, so the file is
                   // complete before the solver's answer goes out. The folder is captured by value
                   // and does not depend on the local variable.
                   std::ofstream(manifest / "pkg_details.json") << "{}";
                   return ScriptedAnswer{200, R"({"StatusCode":0})"};
                 });
  ASSERT_TRUE(run("P1", R"({"bundle_id":"B3"})").ok());
  EXPECT_TRUE(row("S1", "B3").has_value());
  EXPECT_EQ(solver_.seen("/api/zoltra/bundles/details/calculate").size(), 1u);
}

TEST_F(ComplianceJobTest, ReconciliationOfTheLastUpdateReport) {
  const std::string report =
      R"({"status":"FAILED","attemptedAt":"t","attemptedBaselineUri":"/brantis/v1/firmware-bundles/B1",
    "firmwareInventoryUpdates":[
      {"name":"a","fileName":"a.fwpkg","version":"1","status":"FAILED"},
      {"name":"b","fileName":"b.fwpkg","version":"2","status":"OK"},
      {"name":"c","fileName":"c.fwpkg","version":"3","status":"PENDING_REBOOT"},
      {"name":"d","fileName":"d.fwpkg","version":"4","status":"PENDING_REBOOT"}]})";
  // The deviations name b and c only; a and d are therefore regarded as compliant.
  const std::string answer =
      R"({"Deviations":[{"FileName":"b.fwpkg","InstalledVersion":"1.9"},{"FileName":"c.fwpkg","InstalledVersion":"2.9"}]})";
  struct Case {
    const char* name;
    std::string uri;
    bool rebootDone;
    std::vector<std::string> statuses;
    std::string reportStatus;
  };
  // Without a reboot, a turns from FAILED to OK as it no longer deviates, b turns from OK to
  // FAILED as it does, and the pending items wait. After a reboot the pending ones are settled as
  // well: c deviates and fails, d does not and is OK. A report about another bundle is left
  // untouched.
  const std::vector<Case> cases = {
      {"no reboot",
       "/brantis/v1/firmware-bundles/B1",
       false,
       {"OK", "FAILED", "PENDING_REBOOT", "PENDING_REBOOT"},
       "FAILED"},
      {"rebooted",
       "/brantis/v1/firmware-bundles/B1",
       true,
       {"OK", "FAILED", "FAILED", "OK"},
       "FAILED"},
      {"other bundle",
       "/brantis/v1/firmware-bundles/B9",
       true,
       {"FAILED", "OK", "PENDING_REBOOT", "PENDING_REBOOT"},
       "FAILED"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = report;
    // 31 is the length of the URI being replaced, and it has to change if that text does.
    text.replace(text.find("/brantis/v1/firmware-bundles/B1"), 31, c.uri);
    const std::string id = "R" + std::to_string(++index);
    addServer(id, "10.0.0.9", false, text);
    ASSERT_TRUE(
        reconcileFirmwareInventoryWithCompliance(services_, server(id), "B1", answer, c.rebootDone)
            .ok());
    auto stored = json::Document::parse(server(id).LastFirmwareUpdate.value_or(""));
    ASSERT_TRUE(stored.ok());
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      EXPECT_EQ(stored->root()
                    .at("firmwareInventoryUpdates")
                    .element(i)
                    .member("status")
                    .string()
                    .value_or(""),
                c.statuses[i])
          << i;
    }
    EXPECT_EQ(stored->root().at("status").string().value_or(""), c.reportStatus);
    // For the other bundle nothing is rewritten, so the checks on the updated report apply only to
    // the matching one.
    if (c.uri.ends_with("B1")) {
      EXPECT_EQ(server(id).LastFwStatus.value_or(""), c.reportStatus);
      // Item b had version 2 in the report; it now shows 1.9, the installed version given in the
      // deviation.
      EXPECT_EQ(stored->root()
                    .at("firmwareInventoryUpdates")
                    .element(1)
                    .member("version")
                    .string()
                    .value_or(""),
                "1.9");
      EXPECT_TRUE(stored->root()
                      .at("completedAt")
                      .isNull());  // members the report lacked come back as null
      // The report went in with four members and comes back with its full set of eleven, the
      // absent ones being written as null.
      EXPECT_EQ(stored->root().size(), 11u);
    }
  }

  // All settled: the report turns OK.
  addServer(
      "R9", "10.0.0.9", false,
      R"({"status":"FAILED","attemptedBaselineUri":"B1","firmwareInventoryUpdates":[{"fileName":"x","status":"FAILED"}]})");
  ASSERT_TRUE(reconcileFirmwareInventoryWithCompliance(services_, server("R9"), "B1",
                                                       R"({"Deviations":[]})", false)
                  .ok());
  EXPECT_EQ(server("R9").LastFwStatus.value_or(""), "OK");
}

TEST_F(ComplianceJobTest, TriggerCreatesAPendingJobAndStartsIt) {
  // The qualified name is needed because the new variable hides the helper of the same name, even
  // within its own initialiser.
  auto inventory = fm::testing::WorkflowTest::inventory(R"({"Model":"before"})");
  ComplianceRequest trigger;
  trigger.serverID = "S1";
  trigger.bundleID = "B1";
  trigger.rebootRequired = true;
  // The request holds only a pointer, so the inventory must stay alive until the trigger call
  // returns.
  trigger.inventory = &inventory;
  trigger.requestID = "req-1";
  triggerComplianceJob(services_, trigger);
  // The start is only recorded by the fixture, so the job stays PENDING and its parameters can be
  // inspected before it is run by hand below.
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].templateID, kTemplate);
  EXPECT_EQ(started_[0].requestID, "req-1");
  auto created = job(started_[0].id);
  EXPECT_EQ(created.State.value_or(""), "PENDING");
  EXPECT_EQ(created.Name, "ServerCompliance.New");
  EXPECT_EQ(created.Internal, std::optional<int64_t>(1));
  auto params = json::Document::parse(started_[0].params);
  ASSERT_TRUE(params.ok());
  // The snapshot travels inside the job's parameters and not by pointer, so the job can run long
  // after the caller's inventory is gone.
  EXPECT_EQ(params->root().at("system_data.Model").string().value_or(""), "before");
  EXPECT_EQ(params->root().at("reboot_required").boolean(), std::optional<bool>(true));

  // The handed-over snapshot is what the job falls back on.
  inventoryError_ = common::Error("down");
  // The recorded id and parameters are used as they are, which proves that the handler can read
  // what the trigger wrote.
  ASSERT_TRUE(ComplianceJobHandler(services_, fm::testing::contextOn(clock_), started_[0].id,
                                   started_[0].params)
                  .ok());
  EXPECT_EQ(sentRequest().root().at("Payload.Inventory.Model").string().value_or(""), "before");
  EXPECT_EQ(row()->RebootPending, std::optional<bool>(true));
}

}  // namespace
}  // namespace fm::workflows
