// What Ostrel Server writes as its solve and compliance requests, read by the solver's own
// decoders: every member the hub fills arrives under the keys the solver reads. The hub writes its
// own key order and member set over the shared records, and passes the controller's inventory
// members on as it reported them, so this is where a key spelled differently on one side shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/server/workflows/zoltra_payload.hpp"
#include "common/json.hpp"
#include "common/json_dom.hpp"
#include "common/solver_request_records_json.hpp"
#include "lib/compliance/models/models.hpp"
#include "lib/payload/payload_json.hpp"

namespace {

namespace json = common::json;
namespace hub = fm::workflows;

// Returns a value, so gtest's ASSERT macros cannot be used here. A text that fails to parse is
// recorded as a failure together with the text, and an empty document goes back, so the calling
// test runs on instead of moving from a failed result.
json::Document parse(std::string_view text) {
  auto document = json::Document::parse(text);
  EXPECT_TRUE(document.ok()) << text;
  return document.ok() ? std::move(*document) : json::Document();
}

// Firmware items as raw JSON text, one string per item; adjacent literals join, so the comma after
// the third line is what ends the first item. The first item fills the nested Oem members, the
// second has no Id, Status or Oem at all. The second also needs the x delimiter: its version ends
// in a parenthesis followed by a quote, which would close a plain raw string early.
const std::vector<std::string> kFirmware = {
    R"({"@odata.id":"/redfish/v1/UpdateService/FirmwareInventory/3","Id":"3","Name":"NIC",)"
    R"("Version":"1.2.3","Updateable":true,"Description":"Adapter","Status":{"State":"Enabled",)"
    R"("Health":"OK"},"Oem":{"Qvx":{"DeviceClass":"E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B",)"
    R"("Targets":["T-1","T-2"],"DeviceContext":"Slot 1","DeviceInstance":"PCI.Slot.1"}}})",
    R"x({"Name":"ROM","Description":"SystemRomActive","Version":"U46 v1.10 (01/01/2024)"})x"};
// A sparse software item: its Oem object holds a DeviceClass and nothing else.
const std::vector<std::string> kSoftware = {
    R"({"Id":"9","Name":"swkey5","Version":"4.2","Oem":{"Qvx":{"DeviceClass":"C1"}}})"};

// The controller's members in their reported names and nesting, several of which differ from what
// the solver reads. The tests expect ProcessorSummary.Model to arrive as ProcessorVendor, DateTime
// as MorvaDateTime, and RequireHostAuthentication as HostAuthenticationMode. Changing a value here
// means changing expectInventory and the checks in the tests that call this function.
json::Document controllerSystem() {
  return parse(
      R"({"Model":"Kyr 11","ProcessorSummary":{"Model":"Vendor X"},"DateTime":"2025-01-01T00:00:00Z",
      "Oem":{"Qvx":{"HostOS":{"OsName":"Linux","OsType":40,"OsVersion":"8.6","OsSysDescription":"RHEL"}}},
      "RequireHostAuthentication":true,"SecurityState":"Production","VirtualMediaProtocolEnabled":true,
      "VirtualMediaInserted":true,"UsbBoot":"Enabled",
      "Capabilities":{"PLDMFirmwareUpdate":true,"UpdateFWPKG":true,"OfflineRuntimeBundleUpdate":"Supported"},
      "Keld":{"Mode":"AutoDeploy","ServiceVersion":"3.1.0.0","StagingDirectory":"/stage"}})");
}

// Checks the decoded inventory against kFirmware, kSoftware and controllerSystem, so the literals
// here must follow theirs. A failed ASSERT returns from this helper alone; the calling test
// continues with its own checks.
void expectInventory(const solver::payload::Inventory& inventory) {
  EXPECT_EQ(inventory.Model, "Kyr 11");
  EXPECT_EQ(inventory.ProcessorVendor, "Vendor X");
  EXPECT_EQ(inventory.HostOS.OsName, "Linux");
  EXPECT_EQ(inventory.HostOS.OsType, 40);
  EXPECT_EQ(inventory.HostOS.OsVersion, "8.6");
  EXPECT_EQ(inventory.HostOS.OsSysDescription, "RHEL");
  // No member of controllerSystem carries this value. It is the first word of the ROM item's
  // version: "U46 v1.10 (01/01/2024)" gives "U46".
  EXPECT_EQ(inventory.Bios.Family, "U46");
  EXPECT_EQ(inventory.MorvaDateTime, "2025-01-01T00:00:00Z");
  const auto& firmware = inventory.ServerInventory.Firmware();
  // Stops here when the count is wrong, because the lines below index items 0 and 1.
  ASSERT_EQ(firmware.size(), 2u);
  EXPECT_EQ(firmware[0].Id, "3");
  EXPECT_EQ(firmware[0].OdataId, "/redfish/v1/UpdateService/FirmwareInventory/3");
  EXPECT_EQ(firmware[0].Version, "1.2.3");
  EXPECT_TRUE(firmware[0].Updateable);
  EXPECT_EQ(firmware[0].Status.Health, "OK");
  EXPECT_EQ(firmware[0].Oem.Qvx.DeviceClass, "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B");
  // The targets are copied into a vector so that the comparison does not depend on which container
  // the solver keeps them in. The parentheses around the expected list are required: the comma
  // inside its braces would otherwise split the macro's arguments.
  const auto& targets = firmware[0].Oem.Qvx.Targets;
  EXPECT_EQ((std::vector<std::string>(targets.begin(), targets.end())),
            (std::vector<std::string>{"T-1", "T-2"}));
  EXPECT_EQ(firmware[0].Oem.Qvx.DeviceContext, "Slot 1");
  EXPECT_EQ(firmware[0].Oem.Qvx.DeviceInstance, "PCI.Slot.1");
  // Item 1 is still the ROM entry, so the order of kFirmware has to survive the trip.
  EXPECT_EQ(firmware[1].Description, "SystemRomActive");
  ASSERT_EQ(inventory.ServerInventory.Software().size(), 1u);
  EXPECT_EQ(inventory.ServerInventory.Software()[0].Name, "swkey5");
  EXPECT_EQ(inventory.ServerInventory.Software()[0].Version, "4.2");
}

// Builds the request twice from the same inventory, first with the three trailing flags set and
// then with them clear. Downgrade, Software and the power state must differ between the two, while
// Firmware stays true in both.
TEST(SolverRequest, TheSolverReadsTheHubsSolveRequest) {
  const json::Document system = controllerSystem();
  const json::Document built = hub::BuildZOLTRAPayload(
      {kFirmware, kSoftware, system.root()}, "B1", "2025.01.0", "/d/manifest/", true, true, true);
  // The request goes through JSON text rather than being handed over as a document, so the
  // solver's decoder sees the same kind of input as it would from the wire.
  auto request = solver::payload::DecodeCalculateISPayload(json::encode(built.root()));
  ASSERT_TRUE(request.ok()) << request.error().text();

  EXPECT_EQ(request->RequestorType, "HALVO");
  EXPECT_EQ(request->SchemaVersion, "3.0");
  EXPECT_EQ(request->PkgJsonPath, "/d/manifest/");
  EXPECT_TRUE(request->SystemState.HostAuthenticationMode);
  EXPECT_EQ(request->SystemState.SecurityState, "Production");
  // ProtocolEnabled is optional on the solver's side, so comparing with an engaged true fails both
  // when the key is missing and when it is false. Inserted is a plain flag, for which a missing
  // key and false would look alike.
  EXPECT_EQ(request->SystemState.VirtualMedia.ProtocolEnabled, std::optional<bool>(true));
  EXPECT_TRUE(request->SystemState.VirtualMedia.Inserted);
  EXPECT_EQ(request->SystemState.USBBoot, "Enabled");

  expectInventory(request->Inventory);
  EXPECT_EQ(request->Inventory.Keld.Mode, "AutoDeploy");
  // The controller's Keld object has no member of this name; the flag is filled in on the way to
  // the solver's record, here for an object that does have a Mode.
  EXPECT_TRUE(request->Inventory.Keld.IsModePresent);
  EXPECT_EQ(request->Inventory.Keld.ServiceVersion, "3.1.0.0");
  EXPECT_EQ(request->Inventory.Keld.StagingDirectory, "/stage");
  EXPECT_TRUE(request->Inventory.Capabilities.PLDMFirmwareUpdate);
  EXPECT_TRUE(request->Inventory.Capabilities.UpdateFWPKG);
  EXPECT_EQ(request->Inventory.Capabilities.OfflineRuntimeBundleUpdate, "Supported");

  const auto& install = request->ZoltraOptions.InstallationOptions;
  EXPECT_EQ(install.UpdateType, "Online");
  EXPECT_TRUE(install.Downgrade);
  // Rewrite stays false even though all three flags passed to the builder are true.
  EXPECT_FALSE(install.Rewrite);
  EXPECT_TRUE(install.Software);
  EXPECT_TRUE(install.Firmware);
  EXPECT_TRUE(install.ActivateInstalledImmediately);
  const auto& additional = request->ZoltraOptions.AdditionalOptions;
  // Tests the prefix alone: rfind with position 0 can match nowhere but at the start, so the
  // result is 0 or npos. The middle part is the version argument "2025.01.0"; what follows the
  // last underscore is left unchecked.
  EXPECT_EQ(additional.InstallsetName.rfind("OSTREL_2025.01.0_", 0), 0u);
  EXPECT_EQ(additional.InstallsetDesc, "Installset created by Ostrel");
  EXPECT_FALSE(additional.IsRecovery);
  EXPECT_EQ(additional.ServerPowerStatePostUpdate, std::optional<std::string>("Off"));
  // The two component selections differ in kind: IncludeComponents is optional and must be absent,
  // while ExcludeComponents is always a record and must arrive with empty lists.
  EXPECT_FALSE(request->ZoltraOptions.IncludeComponents.has_value());
  EXPECT_TRUE(request->ZoltraOptions.ExcludeComponents.ComponentTypes.empty());
  EXPECT_TRUE(request->ZoltraOptions.ExcludeComponents.ComponentFilters.empty());

  // Without software the hub says so, and the solver leaves software out.
  const json::Document firmwareOnly = hub::BuildZOLTRAPayload({kFirmware, kSoftware, system.root()},
                                                              "B1", "", "", false, false, false);
  // Uses the solver's other decoder, so the hub's one request layout is shown to be readable by
  // both entry points.
  auto second = solver::payload::DecodeAnalyzeInstallSetPayload(json::encode(firmwareOnly.root()));
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_FALSE(second->ZoltraOptions.InstallationOptions.Software);
  EXPECT_TRUE(second->ZoltraOptions.InstallationOptions.Firmware);
  EXPECT_FALSE(second->ZoltraOptions.InstallationOptions.Downgrade);
  EXPECT_EQ(second->ZoltraOptions.AdditionalOptions.ServerPowerStatePostUpdate,
            std::optional<std::string>("On"));
  // An empty manifest path passed to the builder must still decode, and reads back as empty.
  EXPECT_TRUE(second->PkgJsonPath.empty());
}

// Every member of the shared records set, written through the hub's tables and read by the
// solver's decoder; the controller's members are the solver's own encoding of full records, so
// reading them back must give the same text.
TEST(SolverRequest, EveryMemberTheHubWritesComesBackToTheSolver) {
  namespace zoltra = common::zoltra;
  // Filled by hand instead of by BuildZOLTRAPayload, so that members the builder does not set can
  // carry recognisable values too. The expectations further down are made from copies of this
  // record, so it must not be changed after it is encoded.
  zoltra::HubSolveRequest sent;
  sent.RequestorType = "HALVO";
  sent.SchemaVersion = "3.0";
  sent.PkgJsonPath = "/d/manifest/";
  // Designated initialisers have to follow the declaration order of the record, so reordering its
  // fields breaks this line at compile time. StrictCACMode and MorvaDowngradePolicy are given
  // values here in order to show later that they do not travel.
  sent.SystemState = {.VirtualMedia = {.ProtocolEnabled = true, .Inserted = true},
                      .SecurityState = "Production",
                      .HostAuthenticationMode = true,
                      .StrictCACMode = true,
                      .USBBoot = "Enabled",
                      .MorvaDowngradePolicy = "Allow"};
  auto& install = sent.ZoltraOptions.InstallationOptions;
  // Software and Firmware are false here, where the builder test sees Firmware true, so between
  // them the tests carry both values across. The last three members are set but are expected to be
  // missing after decoding.
  install = {.UpdateType = "Online",
             .Downgrade = true,
             .Rewrite = true,
             .Software = false,
             .Firmware = false,
             .ActivateInstalledImmediately = true,
             .AllowUserToTriggerReboot = true,
             .PendingResetRequired = true,
             .BundleUpdateMethod = "Stage"};
  auto& additional = sent.ZoltraOptions.AdditionalOptions;
  additional = {.BMCIP = "10.0.0.1",
                .InstallsetName = "OSTREL_B1_1.00000",
                .InstallsetDesc = "Installset created by Ostrel",
                .IsRecovery = true,
                .ServerPowerStatePostUpdate = "Off",
                .SecureGatewayUri = "https://gw",
                .IncludePostInstallsetComps = true};
  // One filter serves both the include and the exclude selection below. Its content is really
  // compared through ExcludeComponents, since IncludeComponents is expected to be missing on
  // arrival.
  zoltra::ComponentFilter filter;
  filter.Type = "Category";
  filter.MatchRule = "Any";
  filter.FileNames = std::vector<std::string>{"a.fwpkg"};
  filter.ComponentCategories.LightsOut = {"L"};
  filter.ComponentCategories.Storage = std::vector<std::string>{"S"};
  // All is given an explicit empty list rather than left untouched. ExcludeComponents is compared
  // whole at the end, so the empty list has to come back equal to what was sent.
  filter.ComponentCategories.All = std::vector<std::string>{};
  filter.CategoryFiltersToTargetsMapping = {{"Storage", {"T-1"}}};
  sent.ZoltraOptions.IncludeComponents = zoltra::IncludeComponents{{"b.fwpkg"}, {filter}};
  // The first list holds component types, the second holds filters.
  sent.ZoltraOptions.ExcludeComponents = {{"Driver"}, {filter}};

  // Positional values: name, type, version, description. Swapping the last two would still
  // compile, and the text comparison below would not notice, as it compares the record with its
  // own encoding.
  solver::payload::HostOS hostOS{"Linux", 40, "8.6", "RHEL"};
  solver::payload::Keld keld;
  keld.ID = "1";
  keld.Mode = "AutoDeploy";
  keld.ServiceVersion = "3.1";
  keld.Capabilities = {"a"};
  keld.IsStagingPathValid.value = true;
  keld.IsMaintenanceModeSet = true;
  keld.PollingIntervalInMinutes = 5;
  keld.EnableMorvaQueuedUpdates = true;
  solver::payload::Capabilities capabilities;
  capabilities.PLDMFirmwareUpdate = true;
  capabilities.OfflineRuntimeBundleUpdate = "Supported";
  // Set to false by hand, while UpdateFWPKG is left at its default. The check at the end compares
  // encoded text, so both must be written in the same way after a decode as before it.
  capabilities.BrantisHostPoweroffSupport = false;
  solver::payload::FWInventoryItem firmware;
  firmware.Id = "3";
  firmware.Name = "NIC";
  firmware.Version = "1.2";
  firmware.Updateable = true;
  firmware.Status = {"Enabled", "OK"};
  // Positional again, starting with the target list. A member inserted into the middle of the
  // solver's record would shift the values after it.
  firmware.Oem.Qvx = {{"T-1"}, "#Qvx", "C1", "Slot 1", "/ctx", "PCI.1", "S1"};
  firmware.OdataId = "/fw/3";
  solver::payload::SWInventoryItem software;
  software.Id = "9";
  software.Name = "swkey5";
  software.Version = "4.2";
  software.Oem.Qvx.DeviceClass = "C2";

  auto& inventory = sent.Inventory;
  // The hub's inventory holds this member as JSON text, so the solver's record is encoded first
  // and the text is kept for comparison at the end.
  inventory.HostOS = {json::encode(hostOS)};
  inventory.Bios.Family = "U46";
  // Model is raw JSON text, so it must bring its own quotes; without them the encoded request
  // would not be valid JSON. ProcessorVendor below is an ordinary string and is quoted by the
  // encoder.
  inventory.Model = {R"("Kyr 11")"};
  inventory.ProcessorVendor = "Vendor X";
  // The inner braces make one raw item, the outer ones the list that holds it.
  inventory.ServerInventory.FWInventory = {{json::encode(firmware)}};
  inventory.ServerInventory.SWInventory = {{json::encode(software)}};
  inventory.MorvaDateTime = "2025-01-01T00:00:00Z";
  inventory.Keld = {json::encode(keld)};
  inventory.Capabilities = {json::encode(capabilities)};

  auto received = solver::payload::DecodeCalculateISPayload(json::encode(sent));
  ASSERT_TRUE(received.ok()) << received.error().text();
  EXPECT_EQ(received->RequestorType, sent.RequestorType);
  EXPECT_EQ(received->SchemaVersion, sent.SchemaVersion);
  EXPECT_EQ(received->PkgJsonPath, sent.PkgJsonPath);

  // The members the hub has no value for stay out of its bytes; the rest arrive as written.
  zoltra::SystemState state = sent.SystemState;
  // Expected values are copies of what was sent, with the unsent members put back to what a
  // missing key decodes to. StrictCACMode is a plain bool, so the true that was sent must arrive
  // as false, not as an unset value.
  state.StrictCACMode = false;
  state.MorvaDowngradePolicy.clear();
  EXPECT_EQ(received->SystemState, state);
  zoltra::ZoltraOptions options = sent.ZoltraOptions;
  // These members are optional, so a missing key leaves them unset rather than false:
  // PendingResetRequired was sent as true and must come back with no value at all.
  options.InstallationOptions.AllowUserToTriggerReboot.reset();
  options.InstallationOptions.PendingResetRequired.reset();
  options.InstallationOptions.BundleUpdateMethod.reset();
  options.AdditionalOptions.BMCIP.reset();
  options.AdditionalOptions.SecureGatewayUri.reset();
  options.AdditionalOptions.IncludePostInstallsetComps.reset();
  options.IncludeComponents.reset();
  EXPECT_EQ(received->ZoltraOptions, options);

  const auto& read = received->Inventory;
  // Comparing text instead of fields also covers the key order and which members are written,
  // since the received record goes through the same encoder that made the sent text.
  EXPECT_EQ(json::encode(read.HostOS), inventory.HostOS.text);
  EXPECT_EQ(read.Bios, inventory.Bios);
  // The quotes belonged to the JSON text; the decoded model is the bare string.
  EXPECT_EQ(read.Model, "Kyr 11");
  EXPECT_EQ(read.ProcessorVendor, inventory.ProcessorVendor);
  ASSERT_EQ(read.ServerInventory.Firmware().size(), 1u);
  EXPECT_EQ(json::encode(read.ServerInventory.Firmware()[0]),
            inventory.ServerInventory.FWInventory[0].text);
  ASSERT_EQ(read.ServerInventory.Software().size(), 1u);
  EXPECT_EQ(json::encode(read.ServerInventory.Software()[0]),
            inventory.ServerInventory.SWInventory[0].text);
  EXPECT_EQ(read.MorvaDateTime, inventory.MorvaDateTime);
  EXPECT_EQ(json::encode(read.Keld), inventory.Keld.text);
  EXPECT_EQ(json::encode(read.Capabilities), inventory.Capabilities.text);
}

TEST(SolverRequest, EveryMemberOfTheHubsComplianceRequestComesBackToTheSolver) {
  namespace zoltra = common::zoltra;
  // Filled by hand like the solve request above, so that members the hub leaves out can be given
  // values and their absence afterwards proves something.
  zoltra::HubComplianceInput input;
  input.Id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  input.BundleId = "bundle";
  input.BaseBundleTRESKId = "B1";
  input.HotfixId = "hotfix";
  input.HotfixTRESKId = "H1";
  input.Supplements = json::RawJson{"[]"};
  input.IncludeAffectedComponents = true;
  input.IncludeDeniedComponents = true;
  input.IncludeCumulativeCA = true;
  input.IncludeProbablyCumulativeCA = true;
  input.RequestorType = "HALVO";
  input.ComplianceType = "Compliance";
  zoltra::ComplianceComponentFilters filter;
  filter.Type = "Category";
  filter.MatchRule = "Any";
  filter.FileNames = std::vector<std::string>{"a.fwpkg"};
  // In the compliance filter both the categories and the mapping are optional records that have to
  // be created before a member can be set; emplace does so and returns the new record. The mapping
  // has named members here, whereas the solve request's filter takes pairs of category and
  // targets.
  filter.ComponentCategories.emplace().GPU = std::vector<std::string>{"G"};
  filter.CategoryFiltersToTargetsMapping.emplace().StorageDrives = std::vector<std::string>{"T"};
  auto& options = input.ComplianceOptions.emplace();
  // Neighbouring values differ, so two adjacent members whose keys were crossed between the hub
  // and the solver would show up in the comparison.
  options.InstallationOptions = {true, false, true, false};
  options.ExcludeComponents = {std::vector<std::string>{"Driver"},
                               std::vector<zoltra::ComplianceComponentFilters>{filter}};
  options.ExcludeOptions = {true, false};
  auto& inventory = input.Inventory;
  inventory.HostOS = {
      R"({"OsName":"Linux","OsSysDescription":"RHEL","OsType":40,"OsVersion":"8.6"})"};
  inventory.Bios.Family = "U46";
  inventory.Model = {R"("Kyr 11")"};
  inventory.ProcessorVendor = "Vendor X";
  inventory.ServerInventory.FWInventory = {{R"({"Id":"3"})"}};
  inventory.ServerInventory.SWInventory = {{R"({"Id":"9"})"}};
  inventory.MorvaDateTime = "2025-01-01T00:00:00Z";
  inventory.Keld = {R"({"Mode":"AutoDeploy"})"};
  zoltra::HubComplianceRequest sent;
  // This copies input, which therefore stays intact for the expectations below. Anything written
  // to input or its inventory after this line would not be sent.
  sent.Payload = input;
  sent.MetadataPath = "/d/metadata";
  sent.ComponentLocation = "/d/packages";

  auto received = solver::compliance::models::DecodeComplianceRequest(json::encode(sent),
                                                                      json::DecodeOptions{});
  ASSERT_TRUE(received.ok()) << received.error().text();
  EXPECT_EQ(received->MetadataPath, sent.MetadataPath);
  EXPECT_FALSE(received->ComponentLocation.has_value());  // the hub never sends one
  ASSERT_TRUE(received->Payload.has_value());
  const auto& read = *received->Payload;
  EXPECT_EQ(read.Id, input.Id);
  EXPECT_EQ(read.BaseBundleTRESKId, input.BaseBundleTRESKId);
  EXPECT_EQ(read.IncludeAffectedComponents, input.IncludeAffectedComponents);
  EXPECT_EQ(read.IncludeDeniedComponents, input.IncludeDeniedComponents);
  EXPECT_EQ(read.RequestorType, input.RequestorType);
  // Compared as a whole, which takes in the options, the excluded types and the nested filter.
  EXPECT_EQ(read.ComplianceOptions, input.ComplianceOptions);
  EXPECT_EQ(read.ComplianceType, input.ComplianceType);
  // Members the hub has no value for stay out of its bytes.
  for (const auto* absent : {&read.BundleId, &read.HotfixId, &read.HotfixTRESKId}) {
    // The three members were sent as "bundle", "hotfix" and "H1", so an unset value means the
    // hub's writer skipped them. The pointer is to the optional itself, so the arrow reaches
    // has_value and not the string.
    EXPECT_FALSE(absent->has_value());
  }
  EXPECT_FALSE(read.Supplements.has_value());
  EXPECT_FALSE(read.IncludeCumulativeCA.has_value());
  EXPECT_FALSE(read.IncludeProbablyCumulativeCA.has_value());

  EXPECT_EQ(read.Inventory.HostOS.OsName, std::optional<std::string>("Linux"));
  EXPECT_EQ(read.Inventory.HostOS.OsSysDescription, std::optional<std::string>("RHEL"));
  EXPECT_EQ(read.Inventory.HostOS.OsType, std::optional<int64_t>(40));
  EXPECT_EQ(read.Inventory.HostOS.OsVersion, std::optional<std::string>("8.6"));
  EXPECT_EQ(read.Inventory.Bios.Family, inventory.Bios.Family);
  EXPECT_EQ(read.Inventory.Model, "Kyr 11");
  EXPECT_EQ(read.Inventory.ProcessorVendor, inventory.ProcessorVendor);
  // The solver's list is optional, so the sent list is wrapped to match. Its items are compared as
  // they stand, without being decoded into inventory records.
  EXPECT_EQ(read.Inventory.ServerInventory.FWInventory,
            std::optional(inventory.ServerInventory.FWInventory));
  EXPECT_EQ(read.Inventory.ServerInventory.SWInventory,
            std::optional(inventory.ServerInventory.SWInventory));
  EXPECT_EQ(read.Inventory.MorvaDateTime, inventory.MorvaDateTime);
  EXPECT_EQ(read.Inventory.Keld, inventory.Keld);
}

TEST(SolverRequest, TheSolverReadsTheHubsComplianceRequest) {
  const json::Document system = controllerSystem();
  // Unlike BuildZOLTRAPayload this builder can fail, so its result has to be checked before the
  // document inside it is used.
  auto built = hub::BuildZOLTRACompliancePayload({kFirmware, kSoftware, system.root()}, "B1", true,
                                                 "/d/metadata");
  ASSERT_TRUE(built.ok()) << built.error().text();
  auto request = solver::compliance::models::DecodeComplianceRequest(json::encode(built->root()),
                                                                     json::DecodeOptions{});
  ASSERT_TRUE(request.ok()) << request.error().text();
  // A separate check from decoding: the payload's members are optional, so a request that lacks
  // one can still decode without an error.
  EXPECT_TRUE(solver::compliance::models::MissingRequiredFields(*request).empty());
  EXPECT_EQ(request->MetadataPath, std::optional<std::string>("/d/metadata"));
  ASSERT_TRUE(request->Payload.has_value());
  const auto& payload = *request->Payload;
  EXPECT_EQ(payload.RequestorType, std::optional<std::string>("HALVO"));
  // No Id is passed to the builder, so its value cannot be predicted and the length alone is
  // checked. 36 is the length of a hyphenated UUID, 32 digits and 4 hyphens, as in the Id of the
  // previous test. A missing Id counts as length 0 and fails cleanly.
  EXPECT_EQ(payload.Id.value_or("").size(), 36u);
  EXPECT_EQ(payload.BaseBundleTRESKId, std::optional<std::string>("B1"));
  // Both flags must be present and false; a missing key would not equal an engaged false.
  EXPECT_EQ(payload.IncludeAffectedComponents, std::optional<bool>(false));
  EXPECT_EQ(payload.IncludeDeniedComponents, std::optional<bool>(false));
  EXPECT_EQ(payload.ComplianceType, std::optional<std::string>("Compliance"));
  // Both levels are optional and the next line dereferences both. The test on the left protects
  // the one on the right.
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

// A controller that reports neither its model nor its processor: both requests go as the
// solver's routes take them (a compliance check of such a server completes).
TEST(SolverRequest, AControllerWithoutModelOrProcessorIsTakenByBothRoutes) {
  // DateTime is the one member reported, so the model, the processor, the host OS and Keld are all
  // missing from the input.
  const json::Document system = parse(R"({"DateTime":"2025-01-01T00:00:00Z"})");
  auto compliance = hub::BuildZOLTRACompliancePayload({kFirmware, kSoftware, system.root()}, "B1",
                                                      false, "/d/metadata");
  ASSERT_TRUE(compliance.ok()) << compliance.error().text();
  // The dotted path steps through three nested objects. An empty string would not pass here, as
  // the value has to be null.
  EXPECT_TRUE(compliance->root().at("Payload.Inventory.Model").isNull());
  auto request = solver::compliance::models::DecodeComplianceRequest(
      json::encode(compliance->root()), json::DecodeOptions{});
  ASSERT_TRUE(request.ok()) << request.error().text();
  // Compared with an empty list instead of calling empty(), so that a failure prints the names of
  // the fields found missing.
  EXPECT_EQ(solver::compliance::models::MissingRequiredFields(*request),
            std::vector<std::string>{});
  const json::Document installSet = hub::BuildZOLTRAPayload(
      {kFirmware, kSoftware, system.root()}, "B1", "2025.01.0", "/d/manifest/", true, false, false);
  // For the solve request it is enough that decoding succeeds; no decoded values are checked.
  EXPECT_TRUE(solver::payload::DecodeCalculateISPayload(json::encode(installSet.root())).ok());
}

}  // namespace
