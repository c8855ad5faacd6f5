// The records two deliverables exchange, each read back from what it writes, with the keys a newer
// peer may add ignored.
#include <gtest/gtest.h>

#include <string>

#include "common/component_package_records.hpp"
#include "common/firmware_manager_json.hpp"
#include "common/json.hpp"
#include "common/solver_request_records_json.hpp"

namespace {

namespace json = common::json;
namespace fwm = common::firmware_manager;
namespace packages = common::componentpackages;
namespace zoltra = common::zoltra;

// Decodes what `value` encodes to and encodes that again: the same text when nothing was lost.
template <class T> std::string roundTrip(const T& value) {
  common::Result<T> back = json::decode<T>(json::encode(value));
  if (!back.ok()) return "decode failed: " + back.error().text();
  return json::encode(*back);
}

packages::ComponentPackage fullPackage() {
  packages::ComponentPackage package;
  package.id = "7f0c";
  package.type = "brantis/component-package";
  package.generation = 3;
  package.name = "nic firmware";
  package.resourceUri = "/brantis/v1/component-packages/7f0c";
  package.createdAt = "2026-12-18T10:00:00Z";
  package.updatedAt = "2026-12-18T10:05:00Z";
  package.qvx = {"VALIDATED",
                 "fwpkg",
                 "Firmware",
                 "1.2.3",
                 "nic.fwpkg",
                 "nic.json",
                 {"nic.compsig", "nic.sig"},
                 2,
                 12.75,
                 "ab12",
                 "/depot/7f0c/nic.fwpkg"};
  return package;
}

TEST(ComponentPackageRecords, EveryFieldSurvivesTheTrip) {
  packages::ComponentPackagePage page;
  page.offset = 500;
  page.count = 2;
  page.total = 502;
  page.items = {fullPackage(), packages::ComponentPackage{}};
  const std::string text = json::encode(page);
  EXPECT_EQ(roundTrip(page), text);

  packages::StoredComponentPackages stored{1, {fullPackage()}};
  EXPECT_EQ(roundTrip(stored), json::encode(stored));
}

TEST(ComponentPackageRecords, OptionalMembersAreLeftOutWhenEmpty) {
  packages::ComponentPackage package = fullPackage();
  package.qvx.componentType.clear();
  package.qvx.version.clear();
  package.qvx.metadataFileName.clear();
  const std::string text = json::encode(package.qvx);
  EXPECT_EQ(text.find("componentType"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"version\""), std::string::npos) << text;
  EXPECT_EQ(text.find("metadataFileName"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("signatureFiles":["nic.compsig","nic.sig"])"), std::string::npos) << text;
}

TEST(FirmwareManagerRecords, EveryFamilySurvivesTheTrip) {
  fwm::ErrorResponse error{404,
                           "QVX-PELLIRA-BRANTIS-0404001",
                           "Server not found",
                           "d-1",
                           {{"path", {{"path", "id", "no such server"}}}}};
  EXPECT_EQ(roundTrip(error), json::encode(error));

  fwm::ActivityList activities;
  activities.count = 2;
  activities.total = 9;
  activities.offset = 7;
  fwm::Activity full;
  full.associatedServerUri = "/brantis/v1/servers/s1";
  full.baselineUri = "/brantis/v1/firmware-bundles/b1";
  full.createdAt = "2026-12-18T10:00:00Z";
  full.generation = 4;
  full.id = "a1";
  full.message = "Update failed\n\nNote: retry";
  full.recommendedAction = "Retry";
  full.source = {"Firmware update", "j1", "Firmware update", "o1", "/brantis/v1/jobs/j1", "job"};
  full.title = "t";
  full.updatedAt = "2026-12-18T10:01:00Z";
  activities.items = {full, fwm::Activity{}};
  EXPECT_EQ(roundTrip(activities), json::encode(activities));

  fwm::JobResponse job;
  job.id = "j1";
  job.type = "brantis/job";
  job.name = "FirmwareUpdate.New";
  job.parentJobId = "p1";
  job.state = "ERROR";
  job.resource = fwm::JobResource{"s1", "brantis/server"};
  job.resultCode = {R"("ERROR")"};
  job.results = {R"({"a":[1,2]})"};
  job.jobParams = {R"({"bundle_id":"b1"})"};
  job.errorDetails = {{"E1", "failed", "2026-12-18T10:00:00Z"}, {"E2", "again", ""}};
  EXPECT_EQ(roundTrip(job), json::encode(job));
  EXPECT_EQ(json::encode(fwm::JobResponse{}),
            R"({"id":"","type":"","name":"","generation":1,"deleteOnComplete":false,)"
            R"("cancellable":true,"resultCode":{},"results":{},"statusDetails":{}})");

  fwm::AnalysisComponentRow row{"NIC",     "Slot 1",    "Firmware", "1.0", "1.1",
                                "Upgrade", "nic.fwpkg", true,       2048};
  EXPECT_EQ(roundTrip(row), json::encode(row));
}

TEST(FirmwareManagerRecords, EmptyOptionalsAndDefaultsAreWrittenAsTheHubWritesThem) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"activity source nulls", json::encode(fwm::ActivitySource{}),
       R"({"displayName":"","id":null,"name":"","originId":null,"resourceUri":null,"type":null})"},
      {"activity defaults", json::encode(fwm::Activity{}),
       R"({"createdAt":"","generation":1,"id":"","source":{"displayName":"","id":null,"name":"",)"
       R"("originId":null,"resourceUri":null,"type":null},"type":"brantis/activity",)"
       R"("updatedAt":""})"},
      {"error without details", json::encode(fwm::ErrorResponse{500, "E", "m", "", {}}),
       R"({"httpStatusCode":500,"errorCode":"E","message":"m","debugId":""})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

// A server as a reader holds it: every stored member decoded or kept as its text.
using ReadServer =
    fwm::BasicServer<json::RawJson, std::optional<fwm::LastFirmwareUpdate>, json::RawJson>;

ReadServer fullServer() {
  ReadServer server;
  server.analyzeFirmwareUpdateDetails = {R"([{"a":1}])"};
  server.createdAt = "2026-12-01T10:00:00Z";
  server.firmwareBundleUri = "/brantis/v1/firmware-bundles/b-1";
  server.firmwareInventory = {{"Slot 3", "NIC <1>", "2.1"}, {"", "BIOS", ""}};
  server.generation = 7;
  server.hardware = fwm::ServerHardware{
      fwm::ServerBmc{"bmc-1", "10.0.0.7", "Morva 6"}, "Off", "Palvane 380", "On", "P1", "S1", "3f"};
  server.host = fwm::ServerHost{"host-1", "Debian", "Linux", 3, "6.1"};
  server.id = "P1+S1";
  server.ipAddress = "10.0.0.7";
  server.lastAnalysisOperation = {R"({"status":"OK","componentsToUpdate":[]})"};
  fwm::LastFirmwareUpdate update;
  update.Status = "OK";
  update.AttemptedAt = "2026-12-02T09:00:00Z";
  update.FirmwareInventoryUpdates = {{"nic", "nic.fwpkg", "2.1", "OK"}};
  server.lastFirmwareUpdate = update;
  server.lastSeen = server.updatedAt = "2026-12-02T11:00:00Z";
  server.name = "rack & row";
  server.oem.qvx.credentialsRequired = true;
  server.platformFamily = "Palvane";
  server.powerState = "On";
  server.processorVendor = "Intel";
  server.resourceUri = "/brantis/v1/servers/P1+S1";
  server.serverGeneration = "KYR_11";
  server.softwareInventory = {{"", "agent", "1.0"}};
  server.state = {true, "2026-12-02T07:00:00Z"};
  server.type = "brantis/server";
  server.updatedBaseline = "SP 1";
  return server;
}

TEST(ServerRecords, EveryFieldSurvivesTheTrip) {
  fwm::BasicServerPage<std::vector<ReadServer>> page;
  page.count = 2;
  page.items = {fullServer(), ReadServer{}};
  page.limit = 50;
  page.offset = 100;
  page.total = 102;
  EXPECT_EQ(roundTrip(page), json::encode(page));
  EXPECT_EQ(roundTrip(fullServer()), json::encode(fullServer()));
}

TEST(ServerRecords, EmptyMembersAreLeftOutAsTheHubLeavesThemOut) {
  ReadServer bare;
  bare.hardware = fwm::ServerHardware{};
  bare.hardware->bmc = fwm::ServerBmc{};
  bare.host = fwm::ServerHost{};
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"bare server", json::encode(ReadServer{}),
       R"({"generation":0,"id":"","name":"","oem":{"qvx":{"credentialsRequired":false}},)"
       R"("resourceUri":"","state":{"connected":false},"type":""})"},
      {"empty hardware and host objects", json::encode(bare),
       R"({"generation":0,"hardware":{"bmc":{}},"host":{},"id":"","name":"",)"
       R"("oem":{"qvx":{"credentialsRequired":false}},"resourceUri":"",)"
       R"("state":{"connected":false},"type":""})"},
      {"inventory item", json::encode(fwm::InventoryItem{"", "BIOS", ""}), R"({"name":"BIOS"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

TEST(ServerRecords, TheAnalysisSummaryTellsUnsetRowsFromNone) {
  using Summary = fwm::BasicAnalysisSummary<fwm::BasicMessageItem<json::RawJson>>;
  Summary full;
  full.downgrade = full.installSwDrivers = full.rebootRequired = full.hasDependencyFailures = true;
  full.preRequisitesExtended = {{"M1", "d", {R"({"componentDetails":[]})"}, "shown"}, {}};
  full.componentsToUpdate = {
      {"NIC", "Slot 1", "Firmware", "1.0", "1.1", "Upgrade", "n.fwpkg", true, 2048}};
  full.alreadyInstalled.emplace();
  EXPECT_EQ(roundTrip(full), json::encode(full));
  EXPECT_NE(json::encode(full).find(R"("alreadyInstalled":[])"), std::string::npos);
  EXPECT_EQ(json::encode(Summary{}),
            R"({"downgrade":false,"installSwDrivers":false,"rebootRequired":false,)"
            R"("hasDependencyFailures":false,"preRequisitesExtended":[]})");
}

TEST(WireRecords, ReadersIgnoreKeysTheyDoNotKnow) {
  common::Result<packages::ComponentPackagePage> page =
      json::decode<packages::ComponentPackagePage>(
          R"({"total":1,"extra":{"deep":[1,2]},"items":[{"id":"p1","qvx":{"state":"READY",)"
          R"("primaryFileName":"a.fwpkg","future":true}}]})");
  ASSERT_TRUE(page.ok()) << page.error().text();
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].qvx.primaryFileName, "a.fwpkg");
  EXPECT_EQ(page->total, 1);

  common::Result<fwm::ErrorResponse> error = json::decode<fwm::ErrorResponse>(
      R"({"errorCode":"X","message":"m","errorDetails":[{"type":"field","issues":[],"more":1}],)"
      R"("trace":"t"})");
  ASSERT_TRUE(error.ok()) << error.error().text();
  EXPECT_EQ(error->message, "m");
  ASSERT_EQ(error->errorDetails.size(), 1u);
  EXPECT_EQ(error->errorDetails[0].type, "field");

  common::Result<fwm::ActivityList> activities = json::decode<fwm::ActivityList>(
      R"({"items":[{"id":"a","source":{"resourceUri":"/brantis/v1/jobs/j","new":[]},"x":null}]})");
  ASSERT_TRUE(activities.ok()) << activities.error().text();
  ASSERT_EQ(activities->items.size(), 1u);
  EXPECT_EQ(activities->items[0].source.resourceUri.value_or(""), "/brantis/v1/jobs/j");
  EXPECT_FALSE(activities->items[0].source.id.has_value());

  common::Result<ReadServer> server = json::decode<ReadServer>(
      R"({"id":"s","hardware":{"bmc":{"ip":"10.0.0.7","slot":2},"cpu":"x"},"oem":{"qvx":{},)"
      R"("other":{}},"lastFirmwareUpdate":{"status":"OK","steps":[1]},"future":[null]})");
  ASSERT_TRUE(server.ok()) << server.error().text();
  ASSERT_TRUE(server->hardware && server->hardware->bmc);
  EXPECT_EQ(server->hardware->bmc->ip, "10.0.0.7");
  ASSERT_TRUE(server->lastFirmwareUpdate.has_value());
  EXPECT_EQ(server->lastFirmwareUpdate->Status, "OK");
}

TEST(SolverRequestRecords, EveryFieldSurvivesTheTrip) {
  const zoltra::CBLApplyFiltersRequest filters{
      true,
      {{"Gen11", "b-1", "/depot", {"linux"}, {"U30", "U32"}}, {"", "packages", "/c", {}, {}}}};
  EXPECT_EQ(roundTrip(filters), json::encode(filters));
  EXPECT_EQ(json::encode(zoltra::CBLApplyFiltersRequest{}),
            R"({"addComponentPackages":false,"members":[]})");
  const zoltra::ResolveDependenciesRequest resolve{
      {"nic.fwpkg"}, {{"Gen11", "b-1", "/depot", {"linux", "esxi"}, {"U30"}}}};
  EXPECT_EQ(roundTrip(resolve), json::encode(resolve));
  EXPECT_EQ(json::encode(zoltra::ResolveDependenciesMember{}),
            R"({"serverGeneration":"","baseBundleTRESKId":"","componentLocation":"",)"
            R"("supportedOSInfo":[],"supportedModels":[]})");

  common::Result<zoltra::ResolveDependenciesRequest> newer =
      json::decode<zoltra::ResolveDependenciesRequest>(
          R"({"componentsSelected":["a.rpm"],"priority":2,"members":[{"baseBundleTRESKId":"b",)"
          R"("osFamilies":{"linux":1},"supportedModels":["U30"]}]})");
  ASSERT_TRUE(newer.ok()) << newer.error().text();
  ASSERT_EQ(newer->Members.size(), 1u);
  EXPECT_EQ(newer->Members[0].BaseBundleTRESKId, "b");
  EXPECT_EQ(newer->Members[0].SupportedModels, std::vector<std::string>{"U30"});
  EXPECT_EQ(newer->ComponentsSelected, std::vector<std::string>{"a.rpm"});
}

}  // namespace
