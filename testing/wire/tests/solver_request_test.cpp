// What Ostrel Server writes as its solve and compliance requests, read by the solver's own
// decoders: every member the hub fills arrives under the keys the solver reads. The hub writes
// these documents by hand (the controller's inventory members pass through as it reported them),
// so this is where a key spelled differently on one side shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/server/workflows/zoltra_payload.hpp"
#include "common/json.hpp"
#include "common/json_dom.hpp"
#include "lib/compliance/models/models.hpp"
#include "lib/payload/payload_json.hpp"

namespace {

namespace json = common::json;
namespace hub = fm::api::helpers;

json::Document parse(std::string_view text) {
  auto document = json::Document::parse(text);
  EXPECT_TRUE(document.ok()) << text;
  return document.ok() ? std::move(*document) : json::Document();
}

const std::vector<std::string> kFirmware = {
    R"({"@odata.id":"/redfish/v1/UpdateService/FirmwareInventory/3","Id":"3","Name":"NIC",)"
    R"("Version":"1.2.3","Updateable":true,"Description":"Adapter","Status":{"State":"Enabled",)"
    R"("Health":"OK"},"Oem":{"Qvx":{"DeviceClass":"E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B",)"
    R"("Targets":["T-1","T-2"],"DeviceContext":"Slot 1","DeviceInstance":"PCI.Slot.1"}}})",
    R"x({"Name":"ROM","Description":"SystemRomActive","Version":"U46 v1.10 (01/01/2024)"})x"};
const std::vector<std::string> kSoftware = {
    R"({"Id":"9","Name":"swkey5","Version":"4.2","Oem":{"Qvx":{"DeviceClass":"C1"}}})"};

json::Document controllerSystem() {
  return parse(
      R"({"Model":"Kyr 11","ProcessorSummary":{"Model":"Vendor X"},"DateTime":"2025-01-01T00:00:00Z",
      "Oem":{"Qvx":{"HostOS":{"OsName":"Linux","OsType":40,"OsVersion":"8.6","OsSysDescription":"RHEL"}}},
      "RequireHostAuthentication":true,"SecurityState":"Production","VirtualMediaProtocolEnabled":true,
      "VirtualMediaInserted":true,"UsbBoot":"Enabled",
      "Capabilities":{"PLDMFirmwareUpdate":true,"UpdateFWPKG":true,"OfflineRuntimeBundleUpdate":"Supported"},
      "Keld":{"Mode":"AutoDeploy","ServiceVersion":"3.1.0.0","StagingDirectory":"/stage"}})");
}

void expectInventory(const solver::payload::Inventory& inventory) {
  EXPECT_EQ(inventory.Model, "Kyr 11");
  EXPECT_EQ(inventory.ProcessorVendor, "Vendor X");
  EXPECT_EQ(inventory.HostOS.OsName, "Linux");
  EXPECT_EQ(inventory.HostOS.OsType, 40);
  EXPECT_EQ(inventory.HostOS.OsVersion, "8.6");
  EXPECT_EQ(inventory.HostOS.OsSysDescription, "RHEL");
  EXPECT_EQ(inventory.Bios.Family, "U46");
  EXPECT_EQ(inventory.MorvaDateTime, "2025-01-01T00:00:00Z");
  const auto& firmware = inventory.ServerInventory.FWInventory;
  ASSERT_EQ(firmware.size(), 2u);
  EXPECT_EQ(firmware[0].Id, "3");
  EXPECT_EQ(firmware[0].OdataId, "/redfish/v1/UpdateService/FirmwareInventory/3");
  EXPECT_EQ(firmware[0].Version, "1.2.3");
  EXPECT_TRUE(firmware[0].Updateable);
  EXPECT_EQ(firmware[0].Status.Health, "OK");
  EXPECT_EQ(firmware[0].Oem.Qvx.DeviceClass, "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B");
  EXPECT_EQ(firmware[0].Oem.Qvx.Targets, (std::vector<std::string>{"T-1", "T-2"}));
  EXPECT_EQ(firmware[0].Oem.Qvx.DeviceContext, "Slot 1");
  EXPECT_EQ(firmware[0].Oem.Qvx.DeviceInstance, "PCI.Slot.1");
  EXPECT_EQ(firmware[1].Description, "SystemRomActive");
  ASSERT_EQ(inventory.ServerInventory.SWInventory.size(), 1u);
  EXPECT_EQ(inventory.ServerInventory.SWInventory[0].Name, "swkey5");
  EXPECT_EQ(inventory.ServerInventory.SWInventory[0].Version, "4.2");
}

TEST(SolverRequest, TheSolverReadsTheHubsSolveRequest) {
  const json::Document system = controllerSystem();
  const json::Document built = hub::BuildZOLTRAPayload(
      {kFirmware, kSoftware, system.root()}, "B1", "2025.01.0", "/d/manifest/", true, true, true);
  auto request = solver::payload::DecodeCalculateISPayload(json::encode(built.root()));
  ASSERT_TRUE(request.ok()) << request.error().text();

  EXPECT_EQ(request->RequestorType, "HALVO");
  EXPECT_EQ(request->SchemaVersion, "3.0");
  EXPECT_EQ(request->PkgJsonPath, "/d/manifest/");
  EXPECT_TRUE(request->SystemState.HostAuthenticationMode);
  EXPECT_EQ(request->SystemState.SecurityState, "Production");
  EXPECT_EQ(request->SystemState.VirtualMedia.ProtocolEnabled, std::optional<bool>(true));
  EXPECT_TRUE(request->SystemState.VirtualMedia.Inserted);
  EXPECT_EQ(request->SystemState.USBBoot, "Enabled");

  expectInventory(request->Inventory);
  EXPECT_EQ(request->Inventory.Keld.Mode, "AutoDeploy");
  EXPECT_TRUE(request->Inventory.Keld.IsModePresent);
  EXPECT_EQ(request->Inventory.Keld.ServiceVersion, "3.1.0.0");
  EXPECT_EQ(request->Inventory.Keld.StagingDirectory, "/stage");
  EXPECT_TRUE(request->Inventory.Capabilities.PLDMFirmwareUpdate);
  EXPECT_TRUE(request->Inventory.Capabilities.UpdateFWPKG);
  EXPECT_EQ(request->Inventory.Capabilities.OfflineRuntimeBundleUpdate, "Supported");

  const auto& install = request->ZoltraOptions.InstallationOptions;
  EXPECT_EQ(install.UpdateType, "Online");
  EXPECT_TRUE(install.Downgrade);
  EXPECT_FALSE(install.Rewrite);
  EXPECT_TRUE(install.Software);
  EXPECT_TRUE(install.Firmware);
  EXPECT_TRUE(install.ActivateInstalledImmediately);
  const auto& additional = request->ZoltraOptions.AdditionalOptions;
  EXPECT_EQ(additional.InstallsetName.rfind("OSTREL_2025.01.0_", 0), 0u);
  EXPECT_EQ(additional.InstallsetDesc, "Installset created by Ostrel");
  EXPECT_FALSE(additional.IsRecovery);
  EXPECT_EQ(additional.ServerPowerStatePostUpdate, std::optional<std::string>("Off"));
  EXPECT_FALSE(request->ZoltraOptions.IncludeComponents.has_value());
  EXPECT_TRUE(request->ZoltraOptions.ExcludeComponents.ComponentTypes.empty());
  EXPECT_TRUE(request->ZoltraOptions.ExcludeComponents.ComponentFilters.empty());

  // Without software the hub says so, and the solver leaves software out.
  const json::Document firmwareOnly = hub::BuildZOLTRAPayload({kFirmware, kSoftware, system.root()},
                                                              "B1", "", "", false, false, false);
  auto second = solver::payload::DecodeAnalyzeInstallSetPayload(json::encode(firmwareOnly.root()));
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_FALSE(second->ZoltraOptions.InstallationOptions.Software);
  EXPECT_TRUE(second->ZoltraOptions.InstallationOptions.Firmware);
  EXPECT_FALSE(second->ZoltraOptions.InstallationOptions.Downgrade);
  EXPECT_EQ(second->ZoltraOptions.AdditionalOptions.ServerPowerStatePostUpdate,
            std::optional<std::string>("On"));
  EXPECT_TRUE(second->PkgJsonPath.empty());
}

TEST(SolverRequest, TheSolverReadsTheHubsComplianceRequest) {
  const json::Document system = controllerSystem();
  auto built = hub::BuildZOLTRACompliancePayload({kFirmware, kSoftware, system.root()}, "B1", true,
                                                 "/d/metadata");
  ASSERT_TRUE(built.ok()) << built.error().text();
  auto request = solver::compliance::models::DecodeComplianceRequest(json::encode(built->root()),
                                                                     json::DecodeOptions{});
  ASSERT_TRUE(request.ok()) << request.error().text();
  EXPECT_TRUE(solver::compliance::models::MissingRequiredFields(*request).empty());
  EXPECT_EQ(request->MetadataPath, std::optional<std::string>("/d/metadata"));
  ASSERT_TRUE(request->Payload.has_value());
  const auto& payload = *request->Payload;
  EXPECT_EQ(payload.RequestorType, std::optional<std::string>("HALVO"));
  EXPECT_EQ(payload.Id.value_or("").size(), 36u);
  EXPECT_EQ(payload.BaseBundleTRESKId, std::optional<std::string>("B1"));
  EXPECT_EQ(payload.IncludeAffectedComponents, std::optional<bool>(false));
  EXPECT_EQ(payload.IncludeDeniedComponents, std::optional<bool>(false));
  EXPECT_EQ(payload.ComplianceType, std::optional<std::string>("Compliance"));
  ASSERT_TRUE(payload.ComplianceOptions && payload.ComplianceOptions->InstallationOptions);
  EXPECT_EQ(payload.ComplianceOptions->InstallationOptions->Downgrade, std::optional<bool>(true));
  EXPECT_EQ(payload.Inventory.Model, "Kyr 11");
  EXPECT_EQ(payload.Inventory.ProcessorVendor, "Vendor X");
  EXPECT_EQ(payload.Inventory.Bios.Family, std::optional<std::string>("U46"));
  EXPECT_EQ(payload.Inventory.HostOS.OsName, std::optional<std::string>("Linux"));
  ASSERT_TRUE(payload.Inventory.ServerInventory.FWInventory.has_value());
  EXPECT_EQ(payload.Inventory.ServerInventory.FWInventory->size(), 2u);
  EXPECT_EQ(payload.Inventory.MorvaDateTime, std::optional<std::string>("2025-01-01T00:00:00Z"));
  EXPECT_TRUE(payload.Inventory.Keld.has_value());
}

}  // namespace
