// The compliance input turned into a solve request, and compliance solved in process over bundle
// folders that carry a real catalogue.
#include "lib/compliance/client/zoltra_client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/files.hpp"
#include "common/json.hpp"
#include "lib/api/compliance/compliance.hpp"
#include "support/log_capture.hpp"

namespace solver::compliance::client {
namespace {

namespace fs = std::filesystem;

// Wraps the text as a payload and runs it through the request decoder, so the tests start from
// decoded input and not from hand-filled structs. EXPECT is used because ASSERT needs a function
// that returns void. After a failure an empty input is returned and the test carries on.
models::QvxInternalComplianceInput input(const std::string& json) {
  auto request = models::DecodeComplianceRequest(R"({"Payload": )" + json + "}", {});
  EXPECT_TRUE(request.ok()) << (request.ok() ? "" : request.error().text());
  return request.ok() && request->Payload ? *request->Payload
                                          : models::QvxInternalComplianceInput{};
}

// A fragment without outer braces, to be placed inside an Inventory object. Its OsType of 40 makes
// the host usable, in contrast to the row below with 0.
const std::string kHost = R"("HostOS": {"OsName": "RHEL", "OsType": 40, "OsVersion": "8.6"})";

// A missing requestor becomes BRANTIS and a missing mode AutoDeploy. Software is on by default but
// goes off when the host has OsType 0. "AutoStage" turns into "AutoDeploy" in the HALVO row that
// asks for software and stays in the rows that do not ask, while "AutoDeployReboot" is kept even
// when software is asked for.
TEST(ZoltraClientPayload, FillsTheSolveRequestFromTheInput) {
  struct Case {
    const char* name;
    std::string json;
    std::string requestor;
    std::string keldMode;
    bool software;
  };
  const Case cases[] = {
      {"defaults", R"({"Inventory": {)" + kHost + "}}", "BRANTIS", "AutoDeploy", true},
      {"no usable host", R"({"Inventory": {"HostOS": {"OsName": "x", "OsType": 0, "OsVersion": "1"},
        "Keld": {"Mode": "AutoStage"}}})",
       "BRANTIS", "AutoStage", false},
      {"stage mode with software asked",
       R"({"RequestorType": "HALVO", "Inventory": {)" + kHost +
           R"(, "Keld": {"Mode": "AutoStage"}}, "ComplianceOptions": {"InstallationOptions": {"Software": true}}})",
       "HALVO", "AutoDeploy", true},
      {"stage mode kept", R"({"Inventory": {)" + kHost + R"(, "Keld": {"Mode": "AutoStage"}}})",
       "BRANTIS", "AutoStage", true},
      {"deploy and reboot kept",
       R"({"Inventory": {)" + kHost +
           R"(, "Keld": {"Mode": "AutoDeployReboot"}}, "ComplianceOptions": {"InstallationOptions": {"Software": true}}})",
       "BRANTIS", "AutoDeployReboot", true},
  };
  bundle::BundleInfo bundle;
  for (const Case& c : cases) {
    models::QvxInternalComplianceInput copy = input(c.json);
    auto request = buildCalculateInstallsetPayload(copy, nullptr, bundle);
    ASSERT_TRUE(request.ok()) << c.name;
    // The first dereference opens the result, and the arrow then follows the pointer it holds.
    EXPECT_EQ((*request)->RequestorType, c.requestor) << c.name;
    EXPECT_EQ((*request)->SchemaVersion, "3.0");
    EXPECT_EQ((*request)->Inventory.Keld.Mode, c.keldMode) << c.name;
    EXPECT_EQ((*request)->ZoltraOptions.InstallationOptions.Software, c.software) << c.name;
    EXPECT_TRUE((*request)->ZoltraOptions.InstallationOptions.Firmware) << c.name;
    EXPECT_TRUE((*request)->Inventory.Capabilities.PLDMFirmwareUpdate);
    EXPECT_EQ((*request)->Inventory.Capabilities.OfflineRuntimeBundleUpdate, "ProductionMode");
  }
}

// The first filter has no target mapping and is dropped. The second is kept, but its empty
// "NetworkingAdapters" list is removed, which leaves one mapping out of two. The same input is
// then built again with a bundle that names an operating system.
TEST(ZoltraClientPayload, KeepsOnlyFiltersWithTargetsAndTheBundlesSystems) {
  models::QvxInternalComplianceInput copy = input(R"({"Inventory": {)" + kHost + R"(,
      "Keld": {"Mode": "AutoDeploy", "IsMaintenanceModeSet": false}},
      "ComplianceOptions": {"ExcludeComponents": {"ComponentFilters": [
        {"ComponentCategories": {"Drivers": ["a"], "System": ["b"]}},
        {"ComponentCategories": {"Drivers": ["a"], "System": ["b"]},
         "CategoryFiltersToTargetsMapping": {"StorageDrives": ["t1"], "NetworkingAdapters": []}}]}}})");
  bundle::BundleInfo bundle;
  bundle.SupportedPlatforms = {"U30"};
  auto withoutOS = buildCalculateInstallsetPayload(copy, nullptr, bundle);
  ASSERT_TRUE(withoutOS.ok());
  EXPECT_TRUE(
      (*withoutOS)->ExtraOptions.SupportedPlatforms.empty());  // platforms only come with systems
  // The input says false, so this shows that the builder sets the flag itself and does not pass
  // the caller's value on.
  EXPECT_EQ((*withoutOS)->Inventory.Keld.IsMaintenanceModeSet, std::optional<bool>(true));
  // A reference into the request held by withoutOS, which stays alive to the end of the test.
  const auto& filters = (*withoutOS)->ZoltraOptions.ExcludeComponents.ComponentFilters;
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].ComponentCategories.System, std::optional<std::vector<std::string>>({"b"}));
  EXPECT_EQ(filters[0].CategoryFiltersToTargetsMapping.size(), 1u);

  // Adding one system is the sole change, and it is enough to bring the platforms along. Some
  // texts are left empty here, and MaximumBuild must arrive as no value, not as an empty string.
  bundle.SupportedOSInfo.push_back({40, "8", "", "", "6", "rhel"});
  auto withOS = buildCalculateInstallsetPayload(copy, nullptr, bundle);
  ASSERT_TRUE(withOS.ok());
  ASSERT_EQ((*withOS)->ExtraOptions.SupportedOSInfo.size(), 1u);
  EXPECT_FALSE((*withOS)->ExtraOptions.SupportedOSInfo[0].MaximumBuild.has_value());
  EXPECT_EQ((*withOS)->ExtraOptions.SupportedPlatforms, std::vector<std::string>{"U30"});
}

// Runs the whole path without a scripted client: bundle folders are found, each is solved by the
// service in this process, and the best one is chosen. Both folders hold the same catalogue, so
// they match equally.
TEST(ZoltraClientCompliance, SolvesEachGeneratedBundleInProcess) {
  solver::testing::TempFolder root;
  // The path is relative, so the test has to be run from the folder that contains "tests".
  // Otherwise the ASSERT below stops it.
  auto catalogue = common::readWholeFile("tests/data/solve/halvo_update_online/catalogue.json");
  ASSERT_TRUE(catalogue.ok());
  // The counter is spliced into the metadata. 0 gives version 2024.00 dated 2024-01-01, and 1
  // gives 2024.01 dated 2024-02-01. The month has a fixed leading zero, so the loop must not go
  // past 8.
  for (int i = 0; i < 2; ++i) {
    fs::path folder = fs::path(root.str()) / ("b" + std::to_string(i));
    fs::create_directories(folder);
    std::ofstream(folder / "pkg_details.json") << *catalogue;
    std::ofstream(folder / "metadata.json") << R"({"SchemaVersion": "2.0", "Bundles": [{
      "Id": {"Product": "TRESK", "Version": "2024.0)"
                                            << i << R"("}, "Version": {"Value": "B)" << i << R"("},
      "Name": [{"Lang": "en", "Value": "Bundle"}], "AnnouncementDate": "2024-0)"
                                            << (i + 1) << R"(-01T00:00:00Z",
      "BundleType": "servicepack", "TRESKGeneration": ["Kyr11"], "SupportedProducts": [{"Family": "U30", "Model": "U30"}]}]})";
  }
  ZoltraInstallsetClient client(service::StartSolverService());
  // The family is written "u30" while the metadata says "U30", so finding a bundle also depends on
  // a match without regard to case.
  auto request = models::DecodeComplianceRequest(
      R"({"MetadataPath": )" + common::json::encode(root.str()) +
          R"(, "Payload": {"RequestorType": "HALVO", "Inventory": {"HostOS": {}, "Bios": {"Family": "u30"},
          "Model": "U30", "ProcessorVendor": "Intel", "ServerInventory": {"FWInventory": []}}}})",
      {});
  ASSERT_TRUE(request.ok());
  auto outcome = api::compliance::CalculateCompliance(nullptr, *request, client);
  // The error is tested before its text is read, because it is null when there is none.
  ASSERT_EQ(outcome.status, 200) << (outcome.error ? outcome.error->text() : "");
  EXPECT_EQ(outcome.answer->BaseBundleTRESKId, "2024.01");  // equal matches: the later announcement
}

}  // namespace
}  // namespace solver::compliance::client
