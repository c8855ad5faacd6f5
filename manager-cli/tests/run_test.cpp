#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "client/bundles.hpp"
#include "client/poller.hpp"
#include "client/servers.hpp"
#include "cmd/reports.hpp"
#include "cmd/run.hpp"
#include "common/files.hpp"
#include "common/temp_folder.hpp"
#include "support/scripted_peer.hpp"

namespace ostrel::cmd {
namespace {

using testing::Answer;
using testing::listJson;
using testing::ScriptedPeer;

// Time moves only when the program sleeps.
common::ManualClock fakeClock() {
  return common::ManualClock(common::ManualClock::Mode::kAdvanceOnSleep);
}

std::string serverJson(const std::string& id, const std::string& address,
                       const std::string& generation, const std::string& update,
                       const std::string& analysis, bool credentialsRequired = false) {
  return R"({"id":")" + id + R"(","type":"brantis/server","ipAddress":")" + address +
         R"(","serverGeneration":")" + generation + R"(","oem":{"qvx":{"credentialsRequired":)" +
         (credentialsRequired ? "true" : "false") + R"(}},"lastFirmwareUpdate":)" + update +
         R"(,"lastAnalysisOperation":)" + analysis + "}";
}

const std::string kAnalysis =
    R"({"status":"OK","attemptedAt":"2026-12-18T10:00:00Z","attemptedBaselineUri":"/b/b1",)"
    R"("attemptedBaselineDisplayName_":"Bundle <2026>","downgrade":false,"installSwDrivers":true,)"
    R"("rebootRequired":true,"hasDependencyFailures":false,"preRequisitesExtended":[],)"
    R"("componentsToUpdate":[{"name":"BIOS","location":"System","componentCategory":"Firmware",)"
    R"("installedVersion":"1.0","baselineVersion":"2.0","updateCategory":"Update",)"
    R"("fileName":"bios.fwpkg","rebootRequired":true,"componentSizeInKB":12}],)"
    R"("alreadyInstalled":[]})";

std::string updateReport(const std::string& secondStatus) {
  return R"({"status":"OK","attemptedAt":"2026-12-18T10:05:00Z","attemptedBaselineUri":"/b/b1",)"
         R"("attemptedBaselineDisplayName_":"Bundle <2026>","installSwDrivers":true,)"
         R"("downgrade":false,"powerOff":false,"completedAt":"2026-12-18T10:09:00Z",)"
         R"("firmwareInventoryUpdates":[{"name":"BIOS","fileName":"bios.fwpkg","version":"2.0",)"
         R"("status":"PENDING_REBOOT"},{"name":"NIC","fileName":"nic.fwpkg","version":"3.1",)"
         R"("status":")" +
         secondStatus +
         R"("}],"alreadyInstalled":[{"name":"CPLD","fileName":"cpld.zip",)"
         R"("version":"5"}]})";
}

// A firmware manager on which the bundle exists, servers are registered, and every job ends as
// scripted.
struct RunFixture : ::testing::Test {
  ScriptedPeer peer;
  common::testing::TempFolder folder{"ostrel-cli-run"};
  std::ostringstream out, err;
  std::string iso = folder.write("isos/tresk-2026.ISO", "iso bytes");

  void bundleOnServer(const std::string& state = "INVENTORY_COMPLETED") {
    peer.on(
        "GET", "/brantis/v1/firmware-bundles",
        Answer{200,
               listJson({R"({"id":"b1","displayName":"Bundle","bundleGeneration":"BUNDLE_KYR_12",)"
                         R"("qvx":{"locationUrl":"/depot/other/tresk-2026.ISO","fileName":"x.iso",)"
                         R"("state":")" +
                         state + R"("}})"}),
               {}});
  }
  void analysisSucceeds() {
    peer.on("POST", "/brantis/v1/analyze-firmware-update",
            Answer{202,
                   testing::jobJson("an1", "PENDING", "Initializing"),
                   {{"Location", "/brantis/v1/jobs/an1"}}});
    peer.on("GET", "/brantis/v1/jobs/an1",
            Answer{200,
                   testing::jobJson("an1", "COMPLETE", "Complete", R"("SUCCESS")",
                                    R"({"analyze_succeeded_devices":["s1","s2"],)"
                                    R"("analyze_failed_devices":[]})"),
                   {}});
  }
  void updateJobEnds(const std::string& resultCode, const std::string& results) {
    peer.on("POST", "/brantis/v1/jobs",
            Answer{201,
                   testing::jobJson("up1", "PENDING", "Initializing"),
                   {{"Location", "/brantis/v1/jobs/up1"}}});
    peer.on("GET", "/brantis/v1/jobs/up1",
            Answer{200, testing::jobJson("up1", "COMPLETE", "Complete", resultCode, results), {}});
    peer.on("GET", "/brantis/v1/activities",
            Answer{200, testing::activitiesJson({{"up1", "Update finished\n\nNote: reboot"}}), {}});
  }
  RunOutcome run(RunOptions options) {
    options.host = "localhost";
    options.port = peer.port();
    options.Token = "tok";
    if (options.UseLocation.empty()) options.UseLocation = iso;
    return runUpdate(options, Streams{out, err}, fakeClock());
  }
};

TEST_F(RunFixture, UpdatedTargetAskingNoRebootYieldsThreeWhenNothingWasRequired) {
  bundleOnServer();
  peer.on("GET", "/brantis/v1/servers",
          Answer{200, listJson({serverJson("s1", "10.1.1.5", "KYR_12", "{}", "{}")}), {}});
  peer.on("GET", "/brantis/v1/servers/s1",
          Answer{200, serverJson("s1", "10.1.1.5", "KYR_12", updateReport("OK"), kAnalysis), {}});
  analysisSucceeds();
  updateJobEnds(R"("SUCCESS")", R"({"notRequired":true,"componentsUpdated":0})");
  RunOptions options;
  options.Targets = {TargetNode{"10.1.1.5", "admin", "pw"}};
  options.Verbose = true;
  RunOutcome outcome = run(options);
  ASSERT_FALSE(outcome.error) << outcome.error->text() << err.str();
  EXPECT_EQ(outcome.exitCode, 3);
  EXPECT_EQ(out.str(), "Firmware bundle ready\n[10.1.1.5] Update finished\n  Note: reboot\n");
  const std::string e = err.str();
  EXPECT_NE(e.find("Uploading firmware bundle \"" + iso +
                   "\"...\nChecking for existing firmware "
                   "bundles...\nFirmware bundle already present\n"),
            std::string::npos)
      << e;
  EXPECT_NE(e.find("Firmware bundle ID verified\n"), std::string::npos);
  EXPECT_NE(e.find("[10.1.1.5] Server already registered (ID: s1)\n"), std::string::npos);
  EXPECT_NE(e.find("[10.1.1.5] Analysis job an1; polling\n"), std::string::npos);
  EXPECT_NE(e.find("\n[10.1.1.5] Analysis complete\n"), std::string::npos);
  EXPECT_NE(e.find("[10.1.1.5] Job up1 submitted; polling\n"), std::string::npos);
  EXPECT_NE(e.find("--- Job Summary ---\nJob ID:     up1\nState:      COMPLETE\nStatus:     "
                   "Complete\nResult:     SUCCESS\nDuration:   1m5s\n"),
            std::string::npos)
      << e;
  EXPECT_EQ(peer.count("POST", "/brantis/v1/firmware-bundles"), 0u);
  for (const testing::SeenRequest& seen : peer.requests()) {
    if (seen.method == "POST" && seen.target == "/brantis/v1/analyze-firmware-update") {
      EXPECT_EQ(seen.body,
                R"({"mode":"withJob","bundleUpdateMethod":"Update","serverTreskIds":[{"serverId":)"
                R"("s1","treskId":"b1"}],"installSoftwareAndDrivers":false,)"
                R"("downgradeFirmwareBundle":false,"powerOff":false})");
    }
    if (seen.method == "POST" && seen.target == "/brantis/v1/jobs") {
      EXPECT_EQ(seen.body,
                R"({"jobTemplate":"fd54a96c-cabc-42e3-aee3-374a2d009dba","resourceType":)"
                R"("brantis/server","resourceId":"s1","jobParams":{"bundle_id":"b1",)"
                R"("install_sw_drivers":false,"downgrade":false,"power_off":false,)"
                R"("prerequisite_check":false,"manual_reboot_required":true}})");
    }
  }
}

TEST_F(RunFixture, LowestFailureCodeWinsAndReportsAreStillWritten) {
  bundleOnServer();
  peer.on("GET", "/brantis/v1/servers",
          Answer{200,
                 listJson({serverJson("s1", "10.1.1.5", "KYR_11", "{}", "{}"),
                           serverJson("s2", "10.1.1.6", "KYR_12", "{}", "{}")}),
                 {}});
  // The bundle read is not routed on the firmware manager; this peer answers it.
  peer.on("GET", "/brantis/v1/firmware-bundles/b1",
          Answer{200, R"({"id":"b1","bundleGeneration":"BUNDLE_KYR_12"})", {}});
  peer.on("GET", "/brantis/v1/servers/s1",
          Answer{200, serverJson("s1", "10.1.1.5", "KYR_11", "{}", kAnalysis), {}});
  peer.on(
      "GET", "/brantis/v1/servers/s2",
      Answer{200, serverJson("s2", "10.1.1.6", "KYR_12", updateReport("failed"), kAnalysis), {}});
  analysisSucceeds();
  updateJobEnds(R"("SUCCESS")", "{}");
  RunOptions options;
  options.Targets = {TargetNode{"10.1.1.5", "a", "p"}, TargetNode{"10.1.1.6", "a", "p"}};
  options.InstalledReport = true;
  options.Report = true;
  options.ReportDir = folder.file("reports");
  RunOutcome outcome = run(options);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.exitCode, -4);
  const std::string e = err.str();
  EXPECT_NE(e.find("Error: [10.1.1.5] generation validation failed: server generation (KYR_11) "
                   "does not match TRESK bundle generation (BUNDLE_KYR_12). Expected bundle "
                   "generation: BUNDLE_KYR_11\n"),
            std::string::npos)
      << e;
  EXPECT_NE(e.find("Error: [10.1.1.6] one or more components failed to update\n"),
            std::string::npos);
  EXPECT_TRUE(outcome.error->text() == "2 of 2 target(s) failed: 10.1.1.5, 10.1.1.6" ||
              outcome.error->text() == "2 of 2 target(s) failed: 10.1.1.6, 10.1.1.5");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder.file("reports"))) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 4u);
  EXPECT_TRUE(files[0].filename().string().starts_with("OSTREL_Deploy_preview_Report_"));
  EXPECT_TRUE(files[2].filename().string().starts_with("OSTREL_Installed_Report_"));
  std::string installed = *common::readWholeFile(files[2]);
  EXPECT_NE(installed.find("    \"bundles\": {\n        \"bundle\": [\n            {\n"
                           "                \"name\": \"Bundle \\u003c2026\\u003e\",\n"),
            std::string::npos)
      << installed;
  EXPECT_NE(installed.find("\"success\": 1,\n                \"failed\": 1,"), std::string::npos);
  EXPECT_NE(installed.find("\"oversion\": \"1.0\""), std::string::npos);
  EXPECT_NE(installed.find("\"status\": \"Success, reboot required to activate new version\""),
            std::string::npos);
  EXPECT_NE(installed.find("\"status\": \"failed\""), std::string::npos);
  EXPECT_TRUE(installed.ends_with("}\n"));
  std::string installedXml = *common::readWholeFile(files[3]);
  EXPECT_TRUE(installedXml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<report>\n"
                                       "    <report_date>"));
  EXPECT_NE(installedXml.find("\n    <bundles>\n        <bundle>\n            <name>Bundle "
                              "&lt;2026&gt;</name>\n            <version>N/A</version>\n"
                              "        </bundle>\n    </bundles>\n    <language>en</language>\n"
                              "    <report_type>4</report_type>\n"),
            std::string::npos)
      << installedXml;
  EXPECT_NE(installedXml.find("<oversion></oversion>"), std::string::npos);
  EXPECT_NE(installedXml.find("<already_installed>\n                <component>\n"),
            std::string::npos);
  EXPECT_TRUE(installedXml.ends_with("</report>"));
  std::string previewXml = *common::readWholeFile(files[1]);
  EXPECT_NE(previewXml.find("\n  <updatetobeappliedreport>\n    <morva>\n      <ipaddress>"),
            std::string::npos)
      << previewXml;
  EXPECT_NE(previewXml.find("<already_installed></already_installed>"), std::string::npos);
  EXPECT_NE(previewXml.find("<report_type>3</report_type>"), std::string::npos);
}

TEST_F(RunFixture, ReportWithoutInstalledReportStopsAfterTheAnalysis) {
  bundleOnServer();
  peer.on("GET", "/brantis/v1/servers",
          Answer{200, listJson({serverJson("s1", "localhost", "KYR_12", "{}", "{}")}), {}});
  peer.on("GET", "/brantis/v1/servers/s1",
          Answer{200, serverJson("s1", "localhost", "KYR_12", "{}", kAnalysis), {}});
  analysisSucceeds();
  RunOptions options;
  options.Targets = {TargetNode{"localhost", "", ""}};
  options.Report = true;
  options.ReportDir = folder.file("preview");
  RunOutcome outcome = run(options);
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(outcome.exitCode, 0);
  // --dryrun was not given, so the closing line does not claim it.
  EXPECT_NE(err.str().find("[localhost] --report: analysis complete (no changes made)\n"),
            std::string::npos)
      << err.str();
  EXPECT_EQ(err.str().find("--dryrun"), std::string::npos);
  EXPECT_EQ(peer.count("POST", "/brantis/v1/jobs"), 0u);
  EXPECT_NE(out.str().find("Deploy preview report written to: " + folder.file("preview")),
            std::string::npos);
}

TEST_F(RunFixture, UnmetDependenciesStopUnlessForced) {
  bundleOnServer();
  std::string blocked = kAnalysis;
  blocked.replace(blocked.find("\"hasDependencyFailures\":false"), 29,
                  "\"hasDependencyFailures\":true");
  peer.on("GET", "/brantis/v1/servers",
          Answer{200, listJson({serverJson("s1", "localhost", "KYR_12", "{}", "{}")}), {}});
  peer.on("GET", "/brantis/v1/servers/s1",
          Answer{200, serverJson("s1", "localhost", "KYR_12", updateReport("OK"), blocked), {}});
  analysisSucceeds();
  updateJobEnds(R"("SUCCESS")", R"({"rebootRequired":true})");
  RunOptions options;
  options.Targets = {TargetNode{"localhost", "", ""}};
  RunOutcome stopped = run(options);
  EXPECT_EQ(stopped.exitCode, -3);
  EXPECT_EQ(stopped.error->text(), "1 of 1 target(s) failed: localhost");
  EXPECT_NE(err.str().find("Error: [localhost] analysis reported unmet dependencies for server s1"),
            std::string::npos);
  options.OnFailedDependency = "Force";
  RunOutcome forced = run(options);
  EXPECT_FALSE(forced.error);
  EXPECT_EQ(forced.exitCode, 1);
  EXPECT_NE(err.str().find("[localhost] Warning: dependency check failed, proceeding due to "
                           "--on_failed_dependency force\n"),
            std::string::npos);
}

TEST_F(RunFixture, RebootRequiredComesFromTheServersLastUpdateReport) {
  const std::string pending =
      R"({"status":"PENDING_REBOOT","firmwareInventoryUpdates":[{"name":"BIOS",)"
      R"("fileName":"bios.fwpkg","version":"2.0","status":"OK"},{"name":"NIC",)"
      R"("fileName":"nic.fwpkg","version":"3.1","status":"pending_reboot"}]})";
  const std::string applied =
      R"({"status":"OK","firmwareInventoryUpdates":[{"name":"BIOS","fileName":"bios.fwpkg",)"
      R"("version":"2.0","status":"OK"}]})";
  struct Case {
    std::string name;
    std::string report;
    std::string results;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"a component waits for its reboot", pending, "{}", 1},
      {"every component active", applied, "{}", 0},
      // The job's own flag is not what the hub reports; the report decides.
      {"job flag without a pending component", applied, R"({"rebootRequired":true})", 0},
      {"nothing needed updating", pending, R"({"notRequired":true})", 3},
  };
  for (const Case& c : cases) {
    bundleOnServer();
    peer.on("GET", "/brantis/v1/servers",
            Answer{200, listJson({serverJson("s1", "localhost", "KYR_12", "{}", "{}")}), {}});
    peer.on("GET", "/brantis/v1/servers/s1",
            Answer{200, serverJson("s1", "localhost", "KYR_12", c.report, kAnalysis), {}});
    analysisSucceeds();
    updateJobEnds(R"("SUCCESS")", c.results);
    RunOptions options;
    options.Targets = {TargetNode{"localhost", "", ""}};
    options.Verbose = true;
    err.str("");
    RunOutcome outcome = run(options);
    EXPECT_FALSE(outcome.error) << c.name << ": " << outcome.error->text();
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name;
    // The job summary says a reboot is due from the same report.
    EXPECT_EQ(err.str().find("Reboot:     REQUIRED\n") != std::string::npos, c.report == pending)
        << c.name;
  }
}

// The compliance check the hub runs after an update decides too: it may appear a look later, and
// one that failed fails the target.
TEST_F(RunFixture, AFailedComplianceCheckAfterTheUpdateFailsTheTarget) {
  struct Case {
    std::string name;
    std::string state, resultCode;
    int exitCode;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"check passes", "COMPLETE", R"("SUCCESS")", 1, ""},  // the report's BIOS awaits its reboot
      {"check fails", "COMPLETE", R"("FAILURE")", -3,
       "[10.1.1.5] compliance job c1 ended COMPLETE: Compliance check failed"},
      {"check ends in error", "ERROR", R"("ERROR")", -3,
       "[10.1.1.5] compliance job c1: job c1 reached state ERROR: Compliance check failed"},
  };
  for (const Case& c : cases) {
    bundleOnServer();
    peer.on("GET", "/brantis/v1/servers",
            Answer{200, listJson({serverJson("s1", "10.1.1.5", "KYR_12", "{}", "{}")}), {}});
    peer.on("GET", "/brantis/v1/servers/s1",
            Answer{200, serverJson("s1", "10.1.1.5", "KYR_12", updateReport("OK"), kAnalysis), {}});
    analysisSucceeds();
    updateJobEnds(R"("SUCCESS")", "{}");
    peer.onSequence(
        "GET", "/brantis/v1/jobs",
        {Answer{200, listJson({}), {}},
         Answer{200, listJson({testing::jobJson("c1", "PENDING", "Initializing")}), {}}});
    peer.on(
        "GET", "/brantis/v1/jobs/c1",
        Answer{200, testing::jobJson("c1", c.state, "Compliance check failed", c.resultCode), {}});
    RunOptions options;
    options.Targets = {TargetNode{"10.1.1.5", "admin", "pw"}};
    err.str("");
    RunOutcome outcome = run(options);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name << ": " << err.str();
    EXPECT_NE(err.str().find("Compliance check c1; polling"), std::string::npos) << c.name;
    if (!c.error.empty()) {
      EXPECT_NE(err.str().find(c.error), std::string::npos) << c.name << ": " << err.str();
    }
  }
}

TEST_F(RunFixture, AnalysisReportingTheServerAsFailedGivesMinusThree) {
  bundleOnServer();
  peer.on("GET", "/brantis/v1/servers",
          Answer{200, listJson({serverJson("s1", "localhost", "KYR_12", "{}", "{}")}), {}});
  peer.on("POST", "/brantis/v1/analyze-firmware-update",
          Answer{202, "{}", {{"Location", "/brantis/v1/jobs/an1"}}});
  peer.on("GET", "/brantis/v1/jobs/an1",
          Answer{200,
                 testing::jobJson("an1", "COMPLETE", "Complete", R"("SUCCESS")",
                                  R"({"analyze_failed_devices":["s1"]})"),
                 {}});
  RunOptions options;
  options.Targets = {TargetNode{"localhost", "", ""}};
  options.DryRun = true;
  RunOutcome outcome = run(options);
  EXPECT_EQ(outcome.exitCode, -3);
  EXPECT_NE(err.str().find("Error: [localhost] analysis job an1 reported failed device: s1\n"),
            std::string::npos);
}

TEST_F(RunFixture, BundleFailuresEndTheRunBeforeAnyTarget) {
  RunOptions options;
  options.Targets = {TargetNode{"localhost", "", ""}};
  struct Case {
    std::string path;
    int code;
    std::string text;
  };
  std::filesystem::create_directories(folder.file("dir.iso"));
  const std::vector<Case> cases = {
      {folder.write("b.img", "x"), -2,
       "firmware bundle: bad bundle path: firmware bundle \"" + folder.file("b.img") +
           "\" must be an .iso or .zip file"},
      {folder.file("dir.iso"), -2,
       "firmware bundle: bad bundle path: firmware bundle \"" + folder.file("dir.iso") +
           "\" is a directory; expected an .iso or .zip file"},
      {folder.file("missing.iso"), -2, ""},
  };
  for (const Case& c : cases) {
    options.UseLocation = c.path;
    RunOutcome outcome = run(options);
    EXPECT_EQ(outcome.exitCode, c.code);
    if (!c.text.empty()) {
      EXPECT_EQ(outcome.error->text(), c.text);
    } else {
      EXPECT_TRUE(outcome.error->text().starts_with(
          "firmware bundle: bad bundle path: opening firmware bundle \""));
    }
  }
  bundleOnServer("INVENTORY_IN_PROGRESS");
  options.UseLocation = iso;
  RunOutcome notReady = run(options);
  EXPECT_EQ(notReady.exitCode, -4);
  EXPECT_EQ(notReady.error->text(), "firmware bundle: firmware bundle is not available for use");
  EXPECT_EQ(peer.count("GET", "/brantis/v1/servers"), 0u);
}

TEST(UploadTest, DuplicateUploadEndsWithTheExistingBundle) {
  ScriptedPeer peer;
  common::testing::TempFolder folder("ostrel-cli-upload");
  const std::string zip = folder.write("new.zip", "PK\x03\x04 zip body");
  peer.on("GET", "/brantis/v1/firmware-bundles",
          Answer{200,
                 listJson(
                     {R"({"id":"b9","qvx":{"fileName":"old.zip","state":"INVENTORY_COMPLETED"}})"}),
                 {}});
  peer.on("POST", "/brantis/v1/firmware-bundles",
          Answer{202, "{}", {{"Location", "/brantis/v1/jobs/upl/"}}});
  peer.on("GET", "/brantis/v1/jobs/upl",
          Answer{200,
                 testing::jobJson("upl", "ERROR",
                                  "firmware bundle with identical checksum already exists: b9",
                                  R"("ERROR")"),
                 {}});
  std::unique_ptr<client::Client> api = peer.client("tok");
  std::ostringstream out;
  client::Sink sink(out);
  common::Result<std::string> id = client::UploadFirmwareBundle(*api, zip, &sink, fakeClock());
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, "b9");
  EXPECT_EQ(out.str(), "Uploading firmware bundle \"" + zip +
                           "\"...\n\nFirmware bundle already present.\nFirmware bundle ID "
                           "verified\n");
  for (const testing::SeenRequest& seen : peer.requests()) {
    if (seen.method != "POST") continue;
    EXPECT_TRUE(seen.headers.at("Content-Type").starts_with("multipart/form-data; boundary="));
    EXPECT_EQ(seen.headers.at("Authorization"), "Bearer tok");
    ASSERT_EQ(seen.parts.size(), 1u);
    EXPECT_EQ(seen.parts[0].first, "file;new.zip;application/octet-stream");
    EXPECT_EQ(seen.parts[0].second, "PK\x03\x04 zip body");
  }
}

TEST(UploadTest, FinishedJobWithoutIdFallsBackToTheFileName) {
  ScriptedPeer peer;
  common::testing::TempFolder folder("ostrel-cli-upload");
  const std::string iso = folder.write("fresh.iso", "iso");
  peer.onSequence(
      "GET", "/brantis/v1/firmware-bundles",
      {Answer{200, listJson({}), {}},
       Answer{200, listJson({R"({"id":"b5","qvx":{"fileName":"fresh.iso","state":"NEW"}})"}), {}}});
  peer.on("POST", "/brantis/v1/firmware-bundles", Answer{202, R"({"jobId":"u7"})", {}});
  peer.on("GET", "/brantis/v1/jobs/u7",
          Answer{200, testing::jobJson("u7", "COMPLETE", "Done"), {}});
  std::unique_ptr<client::Client> api = peer.client();
  common::Result<std::string> id = client::UploadFirmwareBundle(*api, iso, nullptr, fakeClock());
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, "b5");
}

TEST(RegistrationTest, UnknownAddressIsDiscoveredAndOnboarded) {
  ScriptedPeer peer;
  peer.onSequence("GET", "/brantis/v1/servers",
                  {Answer{200, listJson({serverJson("s0", "fe80::1", "KYR_12", "{}", "{}")}), {}},
                   Answer{200,
                          listJson({serverJson("s0", "fe80::1", "KYR_12", "{}", "{}"),
                                    serverJson("s9", "FE80::1", "KYR_12", "{}", "{}")}),
                          {}}});
  peer.on("POST", "/brantis/v1/jobs",
          Answer{201,
                 testing::jobJson("d1", "PENDING", "Initializing"),
                 {{"Location", "/brantis/v1/jobs/d1"}}});
  peer.on("GET", "/brantis/v1/jobs/d1",
          Answer{200,
                 testing::jobJson("d1", "COMPLETE", "Discovered 1 of 1 servers", R"("SUCCESS")"),
                 {}});
  peer.on("GET", "/brantis/v1/discovered-servers",
          Answer{200,
                 R"({"offset":0,"limit":50,"count":1,"total":1,"items":[{"ip":"FE80::1",)"
                 R"("certificateFingerprint":"ab:cd","error":""}]})",
                 {}});
  peer.on("POST", "/brantis/v1/discovered-servers/actions/onboard",
          Answer{202, R"({"jobId":"o1","resourceUri":"/brantis/v1/jobs/o1"})", {}});
  peer.on("GET", "/brantis/v1/jobs/o1",
          Answer{200, testing::jobJson("o1", "COMPLETE", "Complete", R"("SUCCESS")"), {}});
  std::unique_ptr<client::Client> api = peer.client();
  std::ostringstream out;
  client::Sink sink(out);
  common::Result<client::FoundServer> found =
      client::FindOrRegisterServer(*api, "FE80::1", "admin", "s3cret", &sink, fakeClock());
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->id, "s9");
  EXPECT_FALSE(found->alreadyRegistered);
  EXPECT_EQ(out.str(), "Server FE80::1 not registered; adding it now...\n\n\n");
  std::vector<testing::SeenRequest> seen = peer.requests();
  for (const testing::SeenRequest& r : seen) {
    if (r.method == "POST" && r.target == "/brantis/v1/jobs") {
      EXPECT_EQ(
          r.body,
          R"({"jobTemplate":"d0afcc35-c6a9-4d05-adc8-f9e686b5fdfc","jobParams":{"ips":["FE80::1"]}})");
    }
    if (r.method == "POST" && r.target == "/brantis/v1/discovered-servers/actions/onboard") {
      EXPECT_EQ(r.body, R"({"morva":[{"host":"FE80::1","username":"admin","password":"s3cret",)"
                        R"("certificateFingerprint":"ab:cd"}]})");
    }
  }
}

TEST(RegistrationTest, RefusalsBeforeOnboarding) {
  struct Case {
    std::string address;
    std::string discovered;
    std::string user;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"10.0.0.7", R"({"ip":"10.0.0.7","certificateFingerprint":"","error":""})", "u",
       "discovery for 10.0.0.7 completed but returned no certificate fingerprint"},
      {"10.0.0.7", R"({"ip":"10.0.0.7","certificateFingerprint":"ff","error":"unreachable"})", "u",
       "discovery failed for 10.0.0.7: unreachable"},
      {"10.0.0.7", R"({"ip":"10.0.0.8"})", "u",
       "server 10.0.0.7 not found in discovered-servers after discovery job"},
      {"localhost", "{}", "",
       "server localhost requires credentials. Please provide --user and --password"},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer;
    peer.on("GET", "/brantis/v1/servers",
            Answer{200, listJson({serverJson("s1", "localhost", "KYR_12", "{}", "{}", true)}), {}});
    peer.on("POST", "/brantis/v1/jobs", Answer{201, testing::jobJson("d1", "PENDING", ""), {}});
    peer.on("GET", "/brantis/v1/jobs/d1",
            Answer{200, testing::jobJson("d1", "COMPLETE", "", R"("SUCCESS")"), {}});
    peer.on("GET", "/brantis/v1/discovered-servers", Answer{200, listJson({c.discovered}), {}});
    common::Result<client::FoundServer> found =
        client::FindOrRegisterServer(*peer.client(), c.address, c.user, "", nullptr, fakeClock());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().text(), c.expected);
    EXPECT_EQ(peer.count("POST", "/brantis/v1/discovered-servers"), 0u);
  }
}

TEST(RegistrationTest, DiscoveryJobErrorIsExplainedByItsActivity) {
  ScriptedPeer peer;
  peer.on("GET", "/brantis/v1/servers", Answer{200, listJson({}), {}});
  peer.on("POST", "/brantis/v1/jobs", Answer{201, testing::jobJson("d1", "PENDING", ""), {}});
  peer.on("GET", "/brantis/v1/jobs/d1",
          Answer{200, testing::jobJson("d1", "COMPLETE", "Failed", R"("ERROR")"), {}});
  peer.on("GET", "/brantis/v1/activities",
          Answer{200,
                 testing::activitiesJson(
                     {{"d1", "Discovery failed\n\n  Controller did not answer  \n\nRetry later"}}),
                 {}});
  common::Result<client::FoundServer> found =
      client::FindOrRegisterServer(*peer.client(), "10.0.0.7", "u", "p", nullptr, fakeClock());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text(), "discovery failed for 10.0.0.7: Controller did not answer");
}

TEST(GenerationTest, TablesAndUnknownGenerations) {
  struct Case {
    std::string server;
    std::string bundle;
    std::string expected;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"KYR_12", "BUNDLE_KYR_12", ""},
      {"", "BUNDLE_KYR_12", ""},
      {"KYR_12", "BUNDLE_KYR_11",
       "server generation (KYR_12) does not match TRESK bundle generation (BUNDLE_KYR_11). "
       "Expected bundle generation: BUNDLE_KYR_12"},
      {"KYR_9", "BUNDLE_KYR_12", "unsupported or unknown server generation: KYR_9"},
      {"KYR_10", "BUNDLE_X", "unsupported or unknown bundle generation: BUNDLE_X"},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer;
    peer.on("GET", "/brantis/v1/servers/s1",
            Answer{200, serverJson("s1", "localhost", c.server, "{}", "{}"), {}});
    peer.on("GET", "/brantis/v1/firmware-bundles/b1",
            Answer{200, R"({"id":"b1","bundleGeneration":")" + c.bundle + R"("})", {}});
    common::Status status = client::ValidateGenerationCompatibility(*peer.client(), "s1", "b1");
    if (c.expected.empty()) {
      EXPECT_TRUE(status) << status.error().text();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().text(), c.expected);
    }
  }
  ScriptedPeer unrouted;
  unrouted.on("GET", "/brantis/v1/servers/s1",
              Answer{200, serverJson("s1", "localhost", "KYR_9", "{}", "{}"), {}});
  EXPECT_TRUE(client::ValidateGenerationCompatibility(*unrouted.client(), "s1", "b1"));
}

TEST(AggregateTest, FoldsTargetCodesIntoTheExitCode) {
  struct Case {
    std::vector<int> codes;  // failures are -3 and -4
    bool continueOnError;
    int expected;
    bool error;
  };
  const std::vector<Case> cases = {
      {{-3, -4}, false, -4, true}, {{0, -3}, true, 0, false}, {{1, -4}, true, 1, false},
      {{3, 3}, false, 3, false},   {{0, 3}, false, 0, false}, {{1, 0}, false, 1, false},
      {{-3, -3}, true, -3, true},
  };
  for (const Case& c : cases) {
    std::vector<TargetResultView> results;
    for (size_t i = 0; i < c.codes.size(); ++i) {
      TargetResultView r{"10.0.0." + std::to_string(i + 1), c.codes[i], std::nullopt, ""};
      if (c.codes[i] < 0) r.err = common::Error("failed");
      results.push_back(r);
    }
    std::ostringstream out, err;
    RunOutcome outcome = aggregateResults(results, c.continueOnError, Streams{out, err});
    EXPECT_EQ(outcome.exitCode, c.expected) << ::testing::PrintToString(c.codes);
    EXPECT_EQ(outcome.error.has_value(), c.error);
    if (c.continueOnError && !c.error) {
      EXPECT_NE(err.str().find("Warning: 1 of 2 target(s) failed but were ignored due to "
                               "--continue_on_error: 10.0.0."),
                std::string::npos);
    }
  }
}

TEST(ReportTextTest, XmlEscapesQuotesAndControls) {
  EXPECT_EQ(xmlEscape("a&b<c>\"d'\t\n\r"), "a&amp;b&lt;c&gt;&#34;d&#39;&#x9;&#xA;&#xD;");
}

}  // namespace
}  // namespace ostrel::cmd
