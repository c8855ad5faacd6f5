// What one end of a shared record writes, read by the other end's own code: the custom-bundle
// service's package listing by the hub's client, the hub's error envelope, analysis rows, jobs and
// servers by ostrel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/server/workflows/analyze_report.hpp"
#include "app/server/api/jobs.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/api/servers.hpp"
#include "app/server/clients/cbl_client.hpp"
#include "client/client.hpp"
#include "client/poller.hpp"
#include "cmd/reports.hpp"
#include "common/json.hpp"
#include "internal/api/handlers/handlers.hpp"
#include "models/models_json.hpp"
#include "support/scripted_peer.hpp"

namespace {

namespace json = common::json;

// Derives the remaining fields from the id and file name: "p1" with "nic.fwpkg" gives the resource
// path ending in "/p1" and the storage path "/depot/p1/nic.fwpkg". ID and PrimaryFileName have to
// be assigned before the fields built from them, and those must read from row, because the two
// parameters have been moved from by then.
pendrall::cbl::ComponentPackage storedRow(std::string id, std::string file, double sizeInMb) {
  pendrall::cbl::ComponentPackage row;
  row.ID = std::move(id);
  row.Name = "pkg " + row.ID;
  row.ResourceURI = "/brantis/v1/component-packages/" + row.ID;
  row.Generation = 2;
  row.PackageType = "fwpkg";
  row.Version = "1.0.4";
  row.PrimaryFileName = std::move(file);
  row.SignatureFiles = {row.PrimaryFileName + ".compsig"};
  // Kept in step with the single entry in SignatureFiles.
  row.SignatureFileCount = 1;
  row.SizeInMb = sizeInMb;
  row.SHA256Checksum = "00ff";
  row.StoragePath = "/depot/" + row.ID + "/" + row.PrimaryFileName;
  row.State = std::string(pendrall::cbl::kStateValidated);
  row.CreatedAt = "2026-12-18T10:00:00Z";
  row.UpdatedAt = "2026-12-18T10:00:00Z";
  return row;
}

TEST(WireEnds, TheHubListsThePackagesTheBuilderWrites) {
  // Two pages as the builder's list handler answers them, the hub asking 500 at a time.
  common::componentpackages::ComponentPackagePage first{0, 2, 3, {}};
  // The page numbers have to agree with the rows: the first page starts at 0 and holds 2 of 3, the
  // second starts at 2 and holds the last 1. The second file name contains angle brackets and its
  // size is 0, to carry markup characters and a zero through the encoding.
  first.items = {pendrall::handlers::toResponse(storedRow("p1", "nic.fwpkg", 1.5)),
                 pendrall::handlers::toResponse(storedRow("p2", "bios <new>.fwpkg", 0))};
  common::componentpackages::ComponentPackagePage second{2, 1, 3, {}};
  second.items = {pendrall::handlers::toResponse(storedRow("p3", "drv.rpm", 2048.25))};

  fm::testing::ScriptedPeer peer;
  // Both answers are scripted for the same path, so the client has to ask again after the first
  // page to get the third package.
  peer.script("/brantis/v1/component-packages",
              {{200, json::encode(first)}, {200, json::encode(second)}});
  fm::testing::InstantClock clock;
  auto listed = fm::clients::NewCBLClientForAddress(peer.url())
                    .ListComponentPackages(fm::testing::contextOn(clock), "alice");
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  // Two entries here would mean that the client stopped after the first page. The checks below
  // index up to entry 2, so a wrong count ends the test.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].id, "p1");
  EXPECT_EQ((*listed)[0].qvx.state, "VALIDATED");
  EXPECT_EQ((*listed)[1].qvx.primaryFileName, "bios <new>.fwpkg");
  // 2048.25 is exact in binary, so comparing the doubles for equality is sound.
  EXPECT_EQ((*listed)[2].qvx.sizeInMb, 2048.25);
  // What the hub read encodes to what the builder wrote.
  EXPECT_EQ(json::encode((*listed)[2]), json::encode(second.items[0]));
}

TEST(WireEnds, OstrelReadsTheHubsErrorEnvelope) {
  // One error answer: what the hub is given to report, and the line ostrel should show for it,
  // which is the error's code, a colon and the text.
  struct Case {
    const char* name;
    fm::api::ApiError error;
    std::string text;
    std::vector<fm::api::ErrorIssue> issues;
    std::string expected;
  };
  // The second case carries an issue, yet its expected line has the same form as the first: the
  // issue must not disturb the reading of the message, and is not part of it. The angle brackets
  // and ampersand must come back as written.
  const std::vector<Case> cases = {
      {"no issues",
       fm::api::ApiError::ServerNotFound,
       "Server not found",
       {},
       "QVX-PELLIRA-BRANTIS-0404001: Server not found"},
      {"with issues and markup",
       fm::api::ApiError::AnalyzeServerIdRequired,
       "bad <value> & more",
       {{"field", "percentComplete", "must be between 0 and 100"}},
       "QVX-PELLIRA-BRANTIS-0400002: bad <value> & more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    common::http::Response response;
    fm::api::respondErrorText(response, c.error, c.text, c.issues);
    // "Reason" stands in for the HTTP reason phrase. It appears in neither expected line, so a
    // pass shows that the text was taken from the body.
    EXPECT_EQ(
        ostrel::client::errorAnswerText(fm::api::errorRow(c.error).status, "Reason", response.body),
        c.expected)
        << response.body;
  }
}

// Both rows come from one sequence detail, so they share the package version, reboot flag and
// size, and differ in the arguments passed to componentRow.
TEST(WireEnds, OstrelReadsTheHubsAnalysisRows) {
  fm::clients::SequenceDetail detail;
  detail.ComponentCategory = "Firmware";
  detail.Filename = "nic.fwpkg";
  detail.PackageVersion = "2.0";
  detail.RebootRequired = true;
  detail.ComponentSizeInKB = 4096;
  const std::vector<fm::workflows::ComponentRow> rows = {
      fm::workflows::componentRow(detail, "Upgrade", "NIC 1", "Slot 3", "1.0", ""),
      fm::workflows::componentRow(detail, "UpToDate", "NIC 2", "Slot 4", "2.0", "2.0")};
  // The envelope is put together by hand around rows the hub encodes. Wrapping a single row in a
  // vector makes it encode as a JSON array, which gives
  // {"status":"COMPLETE","componentsToUpdate":[...],"alreadyInstalled":[...]}.
  const std::string report = R"({"status":"COMPLETE","componentsToUpdate":)" +
                             json::encode(std::vector{rows[0]}) + R"(,"alreadyInstalled":)" +
                             json::encode(std::vector{rows[1]}) + "}";

  auto analysis = json::decode<ostrel::models::LastAnalysisOperation>(report);
  ASSERT_TRUE(analysis.ok()) << analysis.error().text();
  ostrel::cmd::DeployPreviewMorva preview =
      ostrel::cmd::toDeployPreviewMorva("10.0.0.1", *analysis);
  // Each list must hold the one row sent under its key; the counts also guard the indexing below.
  ASSERT_EQ(preview.needs_install.size(), 1u);
  ASSERT_EQ(preview.already_installed.size(), 1u);
  const ostrel::cmd::DeployPreviewComponent& update = preview.needs_install[0];
  EXPECT_EQ(update.name, "NIC 1");
  EXPECT_EQ(update.location, "Slot 3");
  EXPECT_EQ(update.installedversion, "1.0");
  EXPECT_EQ(update.version, "2.0");
  EXPECT_EQ(update.componentsizeinkb, 4096);
  // The preview shows words instead of a flag: RebootRequired was true in the detail and becomes
  // "Required".
  EXPECT_EQ(update.reboot_required, "Required");
  EXPECT_EQ(update.updatecategory, "Upgrade");
  EXPECT_EQ(preview.already_installed[0].location, "Slot 4");
}

TEST(WireEnds, OstrelReadsTheHubsJobs) {
  fm::database::Job row;
  row.ID = "j1";
  row.Type = "brantis/job";
  row.Name = "FirmwareUpdate.New";
  row.ParentJobID = "p1";
  row.State = "COMPLETE";
  row.Status = "Done";
  row.ResultCode = "SUCCESS";
  row.ResourceID = "s1";
  row.ResourceType = "brantis/server";
  // Results, JobParams and ErrorDetails are stored as JSON text, and the answer must embed them as
  // JSON values. The checks below would fail if they were sent as quoted strings.
  row.Results = R"({"updated":2})";
  row.JobParams = R"({"bundle_id":"b1","password":"secret"})";
  row.ErrorDetails = R"([{"code":"E1","message":"one component failed"}])";
  row.CreatedAt = "2026-12-18T10:00:00Z";
  row.UpdatedAt = "2026-12-18T10:05:00Z";
  const std::string body = json::encode(fm::api::convertJobToAPI(row));

  auto job = json::decode<ostrel::models::Job>(body);
  ASSERT_TRUE(job.ok()) << job.error().text();
  EXPECT_EQ(job->id, "j1");
  EXPECT_EQ(job->state, "COMPLETE");
  EXPECT_EQ(job->status, "Done");
  // Read through the client's helper because resultCode is held as raw JSON text; the helper
  // yields the plain word.
  EXPECT_EQ(ostrel::client::resultCodeText(*job), "SUCCESS");
  ASSERT_TRUE(job->resource.has_value());
  EXPECT_EQ(job->resource->id, "s1");
  EXPECT_EQ(job->results.text, R"({"updated":2})");
  // The stored parameters also held a password member. The conversion drops it, so bundle_id is
  // all that reaches ostrel.
  EXPECT_EQ(job->jobParams.text, R"({"bundle_id":"b1"})");
  EXPECT_EQ(job->createdAt, "2026-12-18T10:00:00Z");
  // The hub reports errors under errorDetails, which ostrel's error lines do not read.
  ASSERT_EQ(job->errorDetails.size(), 1u);
  EXPECT_TRUE(job->errors.empty());

  // A job answer lacking the JSON members leaves them empty for ostrel, not {}.
  auto bare = json::decode<ostrel::models::Job>(R"({"id":"j2","state":"RUNNING"})");
  ASSERT_TRUE(bare.ok()) << bare.error().text();
  EXPECT_TRUE(bare->resultCode.text.empty());
  EXPECT_EQ(ostrel::client::resultCodeText(*bare), "");
}

TEST(WireEnds, OstrelReadsTheHubsServers) {
  fm::database::Server row;
  row.ID = "P1+S1";
  row.Name = "rack <1>";
  row.MorvaIP = "10.0.0.7";
  row.MorvaType = "Morva 6";
  // The stored generation is lower case with a space; the answer has to carry it as "KYR_11", the
  // form that is looked up in ostrel's table below.
  row.ServerGeneration = "kyr 11";
  row.HostOsType = 3;
  row.HwModel = "Palvane 380";
  // The row stores these two flags as numbers: 1 must arrive as true and 0 as false.
  row.CredentialsRequired = 1;
  row.Connected = 0;
  row.LastFirmwareUpdate =
      R"({"status":"FAILED","attemptedAt":"2026-12-02T09:00:00Z","downgrade":true,)"
      R"("firmwareInventoryUpdates":[{"name":"nic","fileName":"nic.fwpkg","status":"FAILED"}],)"
      R"("alreadyInstalled":[{"name":"bios","version":"1.2"}]})";
  // Positional values, with the installed version "1.0" before the new version "2.0". Both are
  // strings, so swapping them would still compile.
  const std::vector<fm::workflows::ComponentRow> rows = {
      {"NIC", "Slot 3", "Firmware", "1.0", "2.0", "Upgrade", "nic.fwpkg", true, 4096}};
  // Time, status and baseline are stored beside the report and not inside it. The answer has to
  // merge them with the report into the single lastAnalysisOperation that ostrel reads.
  row.LastAnalysisAttemptedAt = "2026-12-02T08:00:00Z";
  row.LastAnalysisStatus = "COMPLETE";
  row.LastAnalysisBaselineURI = "/brantis/v1/firmware-bundles/b-1";
  // The summary as the analysis job stores it, its message arguments typed.
  common::firmware_manager::BasicAnalysisSummary<fm::workflows::MessageItem> summary;
  summary.downgrade = true;
  summary.componentsToUpdate = rows;
  fm::workflows::MessageItem message;
  message.messageId = "M1";
  // Creates the optional list with one default entry, which the next line then names.
  message.messageArgs.componentDetails.emplace(1);
  message.messageArgs.componentDetails->front().name = "NIC";
  summary.preRequisitesExtended = {message};
  row.LastAnalysisReport = json::encode(summary);
  row.AnalyzeResults = R"([{"z":1}])";
  // Returns the finished JSON text, unlike convertJobToAPI, whose result still has to be encoded.
  const std::string body = fm::api::convertServerModelToAPI(row, true);

  auto server = json::decode<ostrel::models::Server>(body);
  ASSERT_TRUE(server.ok()) << server.error().text() << "\n" << body;
  EXPECT_EQ(server->id, "P1+S1");
  EXPECT_EQ(server->name, "rack <1>");
  EXPECT_EQ(server->type, "brantis/server");
  EXPECT_EQ(server->ipAddress, "10.0.0.7");
  // ostrel maps the normalised generation to the bundle generation it takes.
  EXPECT_EQ(server->serverGeneration, "KYR_11");
  EXPECT_TRUE(ostrel::models::kServerGenToBundleGen.contains(server->serverGeneration));
  EXPECT_TRUE(server->oem.qvx.credentialsRequired);
  EXPECT_FALSE(server->state.connected);
  // Tested from left to right, so hardware is known to be present before its bmc is looked at. The
  // lines below dereference all three.
  ASSERT_TRUE(server->hardware && server->hardware->bmc && server->host);
  EXPECT_EQ(server->hardware->bmc->version, "Morva 6");
  EXPECT_EQ(server->host->osType, 3);
  EXPECT_EQ(server->analyzeFirmwareUpdateDetails.text, R"([{"z":1}])");

  ASSERT_TRUE(server->lastFirmwareUpdate.has_value());
  EXPECT_EQ(server->lastFirmwareUpdate->Status, "FAILED");
  EXPECT_EQ(server->lastFirmwareUpdate->Downgrade, std::optional<bool>(true));
  ASSERT_EQ(server->lastFirmwareUpdate->FirmwareInventoryUpdates.size(), 1u);
  EXPECT_EQ(server->lastFirmwareUpdate->FirmwareInventoryUpdates[0].FileName, "nic.fwpkg");
  ASSERT_EQ(server->lastFirmwareUpdate->AlreadyInstalled.size(), 1u);
  EXPECT_EQ(server->lastFirmwareUpdate->AlreadyInstalled[0].Version, "1.2");

  ASSERT_TRUE(server->lastAnalysisOperation.has_value());
  const ostrel::models::LastAnalysisOperation& analysis = *server->lastAnalysisOperation;
  EXPECT_EQ(analysis.status, "COMPLETE");
  EXPECT_EQ(analysis.attemptedAt, "2026-12-02T08:00:00Z");
  EXPECT_EQ(analysis.attemptedBaselineUri, "/brantis/v1/firmware-bundles/b-1");
  EXPECT_TRUE(analysis.downgrade);
  ASSERT_EQ(analysis.preRequisitesExtended.size(), 1u);
  EXPECT_EQ(analysis.preRequisitesExtended[0].messageId, "M1");
  // ostrel passes the arguments on whole: they read back as the hub's typed arguments.
  auto args =
      json::decode<fm::workflows::MessageArgs>(analysis.preRequisitesExtended[0].messageArgs.text);
  ASSERT_TRUE(args.ok()) << args.error().text();
  EXPECT_EQ(json::encode(*args), json::encode(message.messageArgs));
  ASSERT_TRUE(analysis.componentsToUpdate.has_value());
  ASSERT_EQ(analysis.componentsToUpdate->size(), 1u);
  // Equal text means that ostrel's record keeps the members the hub wrote for this row, in the
  // same order.
  EXPECT_EQ(json::encode((*analysis.componentsToUpdate)[0]), json::encode(rows[0]));
  // The summary never set this list, so it must arrive as absent and not as an empty list.
  EXPECT_FALSE(analysis.alreadyInstalled.has_value());

  // A server the hub knows nothing more of still reads, its stored members empty objects.
  fm::database::Server bare;
  bare.ID = "P2+S2";
  auto read = json::decode<ostrel::models::Server>(fm::api::convertServerModelToAPI(bare, true));
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read->resourceUri, "/brantis/v1/servers/P2+S2");
  // Connected was not set on this row and reads as true, whereas the explicit 0 above read as
  // false.
  EXPECT_TRUE(read->state.connected);
  // The stored update is empty, yet the member is present with an empty status. Hardware, by
  // contrast, is left out altogether, so readers have to test for it first.
  ASSERT_TRUE(read->lastFirmwareUpdate.has_value());
  EXPECT_EQ(read->lastFirmwareUpdate->Status, "");
  EXPECT_FALSE(read->hardware.has_value());
}

}  // namespace
