/*
 * Checks how a JSON request body becomes a CalculateISPayload, and what that payload then gives
 * out: its flags, inventory, catalogue and own encoding. Most tests feed a literal body through
 * decodeOk and compare single fields, so a table row shows one input and the value it must yield.
 * The ownership tests let a payload go out of scope or assign over it, then read through the
 * handle or copy that should have kept the records. The last tests use a fixture with a temporary
 * folder, where ResolvePackagesInfo reads pkg_details.json if the request brings no catalogue
 * inline.
 */
#include "lib/payload/solve_request.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/payload/payload_json.hpp"
#include "support/log_capture.hpp"
#include "support/texts.hpp"

namespace solver::payload {
namespace {

using solver::testing::LogCapture;
using solver::testing::TempFolder;

// A failed decode is recorded with EXPECT and the test goes on with an empty payload, because the
// ASSERT macros return without a value and cannot be used in a function that returns one. The body
// is printed with the failure, which identifies the table row.
CalculateISPayload decodeOk(const std::string& body) {
  auto decoded = DecodeCalculateISPayload(body);
  EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error().text()) << " for " << body;
  return decoded.ok() ? std::move(decoded).value() : CalculateISPayload{};
}

// Both flags are false until InstallationOptions appears; once it does, even as null, each one
// starts at true and only an explicit false turns it off. So {"Firmware": false} gives Software
// true and Firmware false, and a null Software keeps its true. An empty or null ZoltraOptions does
// not count as the member being there.
TEST(SolveRequestDecodeTest, InstallFlagsDefaultOnlyWhenTheMemberIsPresent) {
  struct Case {
    const char* body;
    bool software;
    bool firmware;
  };
  const Case cases[] = {
      {R"({})", false, false},
      {R"({"ZoltraOptions": {}})", false, false},
      {R"({"ZoltraOptions": null})", false, false},
      {R"({"ZoltraOptions": {"InstallationOptions": {}}})", true, true},
      {R"({"ZoltraOptions": {"InstallationOptions": null}})", true, true},
      {R"({"ZoltraOptions": {"installationoptions": {"Firmware": false}}})", true, false},
      {R"({"ZoltraOptions": {"InstallationOptions": {"Software": false}}})", false, true},
      {R"({"ZoltraOptions": {"InstallationOptions": {"Software": null, "Firmware": true}}})", true,
       true},
  };
  for (const auto& c : cases) {
    const auto payload = decodeOk(c.body);
    EXPECT_EQ(payload.ZoltraOptions.InstallationOptions.Software, c.software) << c.body;
    EXPECT_EQ(payload.ZoltraOptions.InstallationOptions.Firmware, c.firmware) << c.body;
  }
}

// A FlexInt takes a JSON integer or a text holding a signed decimal, and reads null and the empty
// text as 0. Blanks are not trimmed, so " 4" is a syntax error. Twenty nines are well formed but
// exceed what int64_t holds, which gives the separate "value out of range" ending. Other JSON
// types and fractions are refused with the raw value quoted back.
TEST(SolveRequestDecodeTest, FlexIntReadsNumbersAndDecimalTexts) {
  struct Case {
    const char* value;
    int64_t expected;
    const char* error;  // text after the field path, or null
  };
  const Case cases[] = {
      {"12", 12, nullptr},
      {"\"12\"", 12, nullptr},
      {"\"\"", 0, nullptr},
      {"null", 0, nullptr},
      {"\"-3\"", -3, nullptr},
      {"\"+7\"", 7, nullptr},
      {"\"1.5\"", 0, "FlexInt: cannot convert \"1.5\" to int: parsing \"1.5\": invalid syntax"},
      {"\" 4\"", 0, "FlexInt: cannot convert \" 4\" to int: parsing \" 4\": invalid syntax"},
      // Quoted with escapes: a bell is \a; printable letters beyond ASCII stay as they are.
      {R"("a\u0007é")", 0,
       "FlexInt: cannot convert \"a\\aé\" to int: parsing \"a\\aé\": invalid syntax"},
      {"\"99999999999999999999\"", 0,
       "FlexInt: cannot convert \"99999999999999999999\" to int: parsing \"99999999999999999999\": value out of range"},
      {"1.5", 0, "FlexInt: cannot unmarshal 1.5"},
      {"true", 0, "FlexInt: cannot unmarshal true"},
      {"[1]", 0, "FlexInt: cannot unmarshal [1]"},
  };
  // The value is pasted in unquoted, so a row must carry its own JSON quotes: "\"12\"" becomes
  // {"Order": "12"}. Decoding a bare FirmwareImage keeps the field path in the error down to
  // "Order: ".
  for (const auto& c : cases) {
    const std::string body = std::string(R"({"Order": )") + c.value + "}";
    auto decoded = common::json::decode<FirmwareImage>(body);
    // A null error marks a row that must decode. The ASSERT comes before the result is opened, so
    // neither a missing value nor a missing error is read.
    if (c.error == nullptr) {
      ASSERT_TRUE(decoded.ok()) << c.value << ": " << decoded.error().text();
      EXPECT_EQ(decoded->Order.Int(), c.expected) << c.value;
    } else {
      ASSERT_FALSE(decoded.ok()) << c.value;
      EXPECT_EQ(decoded.error().text(), std::string("Order: ") + c.error);
    }
  }
  FirmwareImage image;
  image.DelayAfterInstallSec.value = 5;
  // Offset 1 is just after the opening brace, so this asks for two things: the member is written
  // first, and its value is a bare number, not a text.
  EXPECT_EQ(common::json::encode(image).find("\"DelayAfterInstallSec\":5"), 1u);
}

// Unlike FlexInt, a FlexBool turns down no value here: the number 1, "yes", null, a list and an
// object all decode and give false. Only a bare true or the text true, in either letter case
// shown, gives true.
TEST(SolveRequestDecodeTest, FlexBoolIsTrueOnlyForTrueText) {
  const std::pair<const char*, bool> cases[] = {
      {"true", true},     {"\"TRUE\"", true}, {"\"true\"", true}, {"false", false}, {"1", false},
      {"\"yes\"", false}, {"null", false},    {"[true]", false},  {"{}", false},
  };
  for (const auto& [value, expected] : cases) {
    // The three closing braces end Keld, Inventory and the body. decodeOk also proves that an odd
    // value does not fail the request.
    const auto payload =
        decodeOk(std::string(R"({"Inventory": {"Keld": {"IsStagingPathValid": )") + value + "}}}");
    EXPECT_EQ(payload.Inventory.Keld.IsStagingPathValid.Bool(), expected) << value;
  }
}

// A single text becomes a list of one. Null is treated like an empty text and gives a list holding
// "", whereas [] gives a list with no elements, so code that tests for emptiness sees the two
// differently.
TEST(SolveRequestDecodeTest, FlexStringSliceTakesOneTextOrAList) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"\"Uefi\"", {"Uefi"}},
      {"[\"Bmc\",\"Uefi\"]", {"Bmc", "Uefi"}},
      {"null", {""}},
      {"[]", {}},
  };
  for (const auto& [value, expected] : cases) {
    // The same value goes into UpdatableBy and into the nested UpdateType, so both members are
    // held to the same reading.
    const std::string body =
        std::string(
            R"({"PackagesInfo": {"Manifests": [{"DeniedList": [{"Filename": "a.exe", "UpdatableBy": )") +
        value + R"(, "InstallationOptions": {"UpdateType": )" + value + "}}]}]}}";
    const auto payload = decodeOk(body);
    // This reference points into payload, which therefore has to stay a named local for the rest
    // of the loop body.
    const auto& entry = payload.PackagesInfo->Manifests.at(0).DeniedList.at(0);
    EXPECT_EQ(std::vector<std::string>(entry.UpdatableBy), expected) << value;
    ASSERT_TRUE(entry.InstallationOptions.has_value());
    EXPECT_EQ(std::vector<std::string>(entry.InstallationOptions->UpdateType), expected) << value;
  }
  // A member left out gives an empty list, not the {""} that null gives, and the optional
  // InstallationOptions stays without a value.
  const auto absent =
      decodeOk(R"({"PackagesInfo": {"Manifests": [{"DeniedList": [{"Filename": "a.exe"}]}]}})");
  EXPECT_TRUE(absent.PackagesInfo->Manifests[0].DeniedList[0].UpdatableBy.empty());
  EXPECT_FALSE(absent.PackagesInfo->Manifests[0].DeniedList[0].InstallationOptions.has_value());
  // The elements of the list must be texts: a number inside it fails the whole decode.
  EXPECT_FALSE(DecodeCalculateISPayload(
                   R"({"PackagesInfo": {"Manifests": [{"DeniedList": [{"UpdatableBy": [1]}]}]}})")
                   .ok());
}

// Values match their keys in any letter case, but presence is noted only for the exact spelling.
// So "mode": "AutoDeploy" fills Mode and leaves IsModePresent false, while "Mode": null sets
// IsModePresent and leaves Mode empty. A null under the exact name of either optional flag turns
// it into false; under a lower-case name it leaves the flag without a value.
TEST(SolveRequestDecodeTest, KeldSecondPassUsesExactNames) {
  struct Case {
    const char* keld;
    std::optional<bool> queued;
    std::optional<bool> maintenance;
    bool modePresent;
    const char* mode;
  };
  const Case cases[] = {
      {R"({})", std::nullopt, std::nullopt, false, ""},
      {R"({"EnableMorvaQueuedUpdates": null})", false, std::nullopt, false, ""},
      {R"({"EnableMorvaQueuedUpdates": true, "IsMaintenanceModeSet": null})", true, false, false,
       ""},
      {R"({"enablemorvaqueuedupdates": null})", std::nullopt, std::nullopt, false, ""},
      {R"({"EnableMorvaQueuedUpdates": false})", false, std::nullopt, false, ""},
      {R"({"Mode": null})", std::nullopt, std::nullopt, true, ""},
      {R"({"mode": "AutoDeploy"})", std::nullopt, std::nullopt, false, "AutoDeploy"},
      {R"({"Mode": "AutoStage"})", std::nullopt, std::nullopt, true, "AutoStage"},
  };
  for (const auto& c : cases) {
    const auto payload = decodeOk(std::string(R"({"Inventory": {"Keld": )") + c.keld + "}}");
    const Keld& keld = payload.Inventory.Keld;
    // Whole optionals are compared, so a flag without a value and a flag that is false count as
    // different results.
    EXPECT_EQ(keld.EnableMorvaQueuedUpdates, c.queued) << c.keld;
    EXPECT_EQ(keld.IsMaintenanceModeSet, c.maintenance) << c.keld;
    EXPECT_EQ(keld.IsModePresent, c.modePresent) << c.keld;
    EXPECT_EQ(keld.Mode, c.mode) << c.keld;
  }
}

// Plain fields are strict where the Flex types are lenient: OsType refuses the text "40", though a
// FlexInt would read it as a number. One bad member, however deep, rejects the request and yields
// no partly filled payload. The last body lacks its closing brace and fails as malformed JSON.
TEST(SolveRequestDecodeTest, WrongTypesFailTheWholeRequest) {
  const char* bodies[] = {
      R"({"RequestorType": 5})",
      R"({"ZoltraOptions": {"InstallationOptions": {"Downgrade": "yes"}}})",
      R"({"Inventory": {"HostOS": {"OsType": "40"}}})",
      R"({"Inventory": {"ServerInventory": {"FWInventory": {}}}})",
      R"({"Inventory": {"Keld": {"QXOSTRELPID": 1.5}}})",
      R"({"ExtraOptions": {"RebootTimeout": true}})",
      R"({"PackagesInfo": {"Manifests": [{"Manifest": [{"Devices": {"Device": [{"FirmwareImages": [{"Order": 1.5}]}]}}]}]}})",
      R"({"RequestorType": "HALVO")",
  };
  for (const char* body : bodies) EXPECT_FALSE(DecodeCalculateISPayload(body).ok()) << body;
}

// One body mixes odd letter case, unknown members and optional members that are present but hold
// false, "" or []. Unknown members are skipped without an error.
TEST(SolveRequestDecodeTest, KeysMatchIgnoringCaseAndOptionalsKeepPresence) {
  const auto payload = decodeOk(R"({
    "requestortype": "HALVO",
    "Inventory": {"morvaDateTime": "2024-01-01", "Capabilities": {"BrantisHostPoweroffSupport": false},
                  "ServerInventory": {"FWInventory": [{"Oem": {"Qvx": {"DeviceClass": "c", "Targets": ["t"]}},
                                                        "@odata.id": "/x", "Status": {"State": "Enabled"}}]}},
    "ZoltraOptions": {"InstallationOptions": {"PendingResetRequired": false},
                      "AdditionalOptions": {"BMCIP": ""},
                      "IncludeComponents": {"FileNames": ["a"]},
                      "ExcludeComponents": {"ComponentFilters": [{"ComponentCategories": {"Storage": []}}]}},
    "ComponentList": [{"ComponentName": "x.fwpkg", "ComponentVersion": "1.0"}],
    "UnknownMember": {"ignored": true}
  })");
  EXPECT_EQ(payload.RequestorType, "HALVO");
  EXPECT_EQ(payload.Inventory.MorvaDateTime, "2024-01-01");
  // Present with false and absent must stay apart: this member was sent as false, while
  // StageBundleUpdateSupport was not sent and has no value.
  EXPECT_EQ(payload.Inventory.Capabilities.BrantisHostPoweroffSupport, std::optional<bool>(false));
  EXPECT_FALSE(payload.Inventory.Capabilities.StageBundleUpdateSupport.has_value());
  EXPECT_EQ(payload.ZoltraOptions.InstallationOptions.PendingResetRequired,
            std::optional<bool>(false));
  EXPECT_FALSE(payload.ZoltraOptions.InstallationOptions.AllowUserToTriggerReboot.has_value());
  // An empty text that was sent still counts as a value.
  EXPECT_EQ(payload.ZoltraOptions.AdditionalOptions.BMCIP, std::optional<std::string>(""));
  ASSERT_TRUE(payload.ZoltraOptions.IncludeComponents.has_value());
  const auto& categories =
      payload.ZoltraOptions.ExcludeComponents.ComponentFilters.at(0).ComponentCategories;
  // An empty Storage list was sent, so it has a value; Network was left out and has none. A filter
  // can thus tell "this category, no names" from "category not mentioned".
  EXPECT_TRUE(categories.Storage.has_value());
  EXPECT_FALSE(categories.Network.has_value());
  EXPECT_EQ(payload.Inventory.ServerInventory.Firmware().at(0).OdataId, "/x");
  EXPECT_EQ(
      solver::testing::Strings(payload.Inventory.ServerInventory.Firmware().at(0).Oem.Qvx.Targets),
      std::vector<std::string>{"t"});
  // GetComponentList returns a pointer that may be null, so it is checked with ASSERT before the
  // next line goes through it.
  ASSERT_NE(payload.GetComponentList(), nullptr);
  EXPECT_EQ(payload.GetComponentList()->at(0).ComponentName, "x.fwpkg");
}

// The solver's own encoding of these records seeds its task numbers when a request comes without
// its body, and is what its log lines show: it must not move when the records do.
TEST(SolveRequestTest, OwnEncodingOfTheSharedRecordsStays) {
  // Adjacent raw literals join with nothing between them, so a cut may fall inside a word:
  // "Protoco" and "lEnabled" make ProtocolEnabled. The body leaves many members out on purpose of
  // the comparison below, where the encoder has to fill them in.
  const std::string body =
      R"x({"RequestorType":"HALVO","SchemaVersion":"3.0","SystemState":{"VirtualMedia":{"Protoco)x"
      R"x(lEnabled":true,"Inserted":true},"SecurityState":"Production","HostAuthenticationMode":)x"
      R"x(true,"StrictCACMode":true,"USBBoot":"Enabled","MorvaDowngradePolicy":"AllowDowngrade"})x"
      R"x(,"Inventory":{"HostOS":{"OsName":"Linux","OsType":40,"OsVersion":"8.6","OsSysDescripti)x"
      R"x(on":"RHEL"},"Bios":{"Family":"U46"},"Model":"Kyr 11","ProcessorVendor":"Vendor X","Ser)x"
      R"x(verInventory":{"FWInventory":[{"Id":"3","Name":"NIC","Version":"1.2","Updateable":true)x"
      R"x(,"Status":{"State":"Enabled","Health":"OK"},"Oem":{"Qvx":{"Targets":["T"],"DeviceClass)x"
      R"x(":"C","DeviceContext":"Slot 1","DeviceInstance":"PCI.1","DeviceSlotLocation":"S1"}},"@)x"
      R"x(odata.id":"/x"}],"SWInventory":[{"Id":"9","Name":"sw","Version":"4.2"}],"PCIList":["80)x"
      R"x(86:1"]},"Keld":{"Mode":"AutoDeploy","ServiceVersion":"3.1","IsStagingPathValid":"true")x"
      R"x(,"IsMaintenanceModeSet":null,"Capabilities":["a"]},"Capabilities":{"PLDMFirmwareUpdate)x"
      R"x(":true,"UpdateFWPKG":true,"OfflineRuntimeBundleUpdate":"Supported","BrantisHostPowerof)x"
      R"x(fSupport":false},"morvaDateTime":"2025"},"ZoltraOptions":{"InstallationOptions":{"Upda)x"
      R"x(teType":"Offline","Downgrade":true,"Rewrite":true,"Software":false,"AllowUserToTrigger)x"
      R"x(Reboot":true,"PendingResetRequired":false,"BundleUpdateMethod":"Stage"},"AdditionalOpt)x"
      R"x(ions":{"BMCIP":"1.2.3.4","InstallsetName":"n","InstallsetDesc":"d","IsRecovery":true,")x"
      R"x(ServerPowerStatePostUpdate":"Off","SecureGatewayUri":"https://g","IncludePostInstallse)x"
      R"x(tComps":true},"IncludeComponents":{"FileNames":["a.fwpkg"],"ComponentFilters":[{"Type")x"
      R"x(:"Category","MatchRule":"Any","FileNames":["b"],"ComponentCategories":{"LightsOut":["x)x"
      R"x("],"Storage":["s"],"All":[]},"CategoryFiltersToTargetsMapping":{"Storage":["t1"]}}]},")x"
      R"x(ExcludeComponents":{"ComponentTypes":["Driver"],"ComponentFilters":[{"Type":"T"}]}},"P)x"
      R"x(kgJsonPath":"/p/","ExtraOptions":{"RequestID":"r"},"ComponentList":[{"ComponentName":")x"
      R"x(c","ComponentVersion":"1"}]})x";
  const auto payload = decodeOk(body);
  // The output carries defaults the body never sent: Firmware is true because InstallationOptions
  // was present, and ActivateInstalledImmediately is false. Category lists that were not sent are
  // written as null, and "All", sent empty, stays []. In the exclude filter, where
  // ComponentCategories is missing altogether, LightsOut comes out as [] and the other categories
  // as null.
  EXPECT_EQ(
      common::json::encode(payload.ZoltraOptions),
      R"x({"InstallationOptions":{"UpdateType":"Offline","Downgrade":true,"Rewrite":true,"Softwa)x"
      R"x(re":false,"Firmware":true,"ActivateInstalledImmediately":false,"AllowUserToTriggerRebo)x"
      R"x(ot":true,"PendingResetRequired":false,"BundleUpdateMethod":"Stage"},"AdditionalOptions)x"
      R"x(":{"BMCIP":"1.2.3.4","InstallsetName":"n","InstallsetDesc":"d","IsRecovery":true,"Serv)x"
      R"x(erPowerStatePostUpdate":"Off","SecureGatewayUri":"https://g","IncludePostInstallsetCom)x"
      R"x(ps":true},"IncludeComponents":{"FileNames":["a.fwpkg"],"ComponentFilters":[{"Type":"Ca)x"
      R"x(tegory","MatchRule":"Any","FileNames":["b"],"ComponentCategories":{"LightsOut":["x"],")x"
      R"x(Storage":["s"],"System":null,"Network":null,"Management":null,"Utility":null,"Driver":)x"
      R"x(null,"All":[]},"CategoryFiltersToTargetsMapping":{"Storage":["t1"]}}]},"ExcludeCompone)x"
      R"x(nts":{"ComponentTypes":["Driver"],"ComponentFilters":[{"Type":"T","MatchRule":"","File)x"
      R"x(Names":null,"ComponentCategories":{"LightsOut":[],"Storage":null,"System":null,"Networ)x"
      R"x(k":null,"Management":null,"Utility":null,"Driver":null,"All":null},"CategoryFiltersToT)x"
      R"x(argetsMapping":{}}]}})x");
  // Every member of SystemState was sent, in the order the encoder uses, so the text comes back
  // unchanged.
  EXPECT_EQ(
      common::json::encode(payload.SystemState),
      R"x({"VirtualMedia":{"ProtocolEnabled":true,"Inserted":true},"SecurityState":"Production",)x"
      R"x("HostAuthenticationMode":true,"StrictCACMode":true,"USBBoot":"Enabled","MorvaDowngrade)x"
      R"x(Policy":"AllowDowngrade"})x");
  // Members follow the encoder's order, not the body's: Oem comes before Name although it was sent
  // later. IsStagingPathValid went in as the text "true" and comes out as a bare true, and the
  // null IsMaintenanceModeSet comes out as false. The unsent EnableMorvaQueuedUpdates stays null.
  // IsModePresent is not written, even though the body set it by sending Mode.
  EXPECT_EQ(
      common::json::encode(payload.Inventory),
      R"x({"HostOS":{"OsName":"Linux","OsType":40,"OsVersion":"8.6","OsSysDescription":"RHEL"},")x"
      R"x(Bios":{"Family":"U46"},"Model":"Kyr 11","ProcessorVendor":"Vendor X","ServerInventory")x"
      R"x(:{"FWInventory":[{"Id":"3","Oem":{"Qvx":{"Targets":["T"],"@odata.type":"","DeviceClass)x"
      R"x(":"C","DeviceContext":"Slot 1","@odata.context":"","DeviceInstance":"PCI.1","DeviceSlo)x"
      R"x(tLocation":"S1"}},"Name":"NIC","Status":{"State":"Enabled","Health":"OK"},"Version":"1)x"
      R"x(.2","@odata.id":"/x","Updateable":true,"@odata.type":"","Description":"","@odata.conte)x"
      R"x(xt":""}],"SWInventory":[{"@odata.context":"","@odata.id":"","@odata.type":"","Id":"9",)x"
      R"x("Description":"","Name":"sw","Oem":{"Qvx":{"Targets":[],"@odata.type":"","DeviceClass")x"
      R"x(:"","DeviceContext":"","@odata.context":""}},"Updateable":false,"Version":"4.2"}],"PCI)x"
      R"x(List":["8086:1"]},"Keld":{"ID":"","Mode":"AutoDeploy","Verify":"","QXOSTRELPID":0,"@od)x"
      R"x(ata.id":"","@odata.type":"","KeldCompName":"","Capabilities":["a"],"IsSelfUpdate":fals)x"
      R"x(e,"ServiceState":"","@odata.context":"","LastBootUptime":"","ServiceVersion":"3.1","Is)x"
      R"x(FirewallLoaded":false,"SelfUpdateStatus":"","StagingDirectory":"","IsFirewallEnabled":)x"
      R"x(false,"LastOperationTime":"","IsStagingPathValid":true,"OperationRequestor":"","IsMain)x"
      R"x(tenanceModeSet":false,"LastUpdatedMorvaTimeStamp":"","PollingIntervalInMinutes":0,"Ena)x"
      R"x(bleMorvaQueuedUpdates":null},"Capabilities":{"PLDMFirmwareUpdate":true,"UpdateFWPKG":t)x"
      R"x(rue,"OfflineRuntimeBundleUpdate":"Supported","BundleDowngradeSupport":false,"BrantisVC)x"
      R"x(Support":false,"BrantisBootToUefiShellSupport":false,"HostPoweroffSupport":false,"Bran)x"
      R"x(tisHostPoweroffSupport":false,"StageBundleUpdateSupport":null},"morvaDateTime":"2025"})x");
}

// A megabyte is 1048576 bytes here and any started one counts in full: 1 byte gives 1, and 1048577
// bytes give 2. Exact multiples are not raised, so 3145728 gives 3. Zero and negative sizes give
// 0.
TEST(SolveRequestTest, SizeInMBRoundsUp) {
  const std::pair<int64_t, int64_t> cases[] = {{0, 0},       {-5, 0},      {1, 1},
                                               {1048576, 1}, {1048577, 2}, {3145728, 3}};
  for (const auto& [size, expected] : cases) {
    RuntimePrereqEntry entry;
    entry.Size = size;
    EXPECT_EQ(entry.GetSizeInMB(), expected) << size;
  }
}

TEST(SolveRequestTest, PrerequisiteEntriesOmitEmptyMembers) {
  RuntimePrereqEntry entry;
  entry.Command = "run";
  // SizeInMB holds 4 and is still missing from the expected text, so its absence is not a case of
  // an empty member being dropped.
  entry.SizeInMB = 4;
  EXPECT_EQ(common::json::encode(entry), R"({"Command":"run"})");
  // Dropping empty members applies to the entry itself, not to the records inside it: the
  // signature item writes its three empty checksums.
  entry.CompSigInfo.emplace_back();
  entry.CompSigInfo.back().Filename = "a.compsig";
  EXPECT_EQ(
      common::json::encode(entry),
      R"({"Command":"run","CompSigInfo":[{"Filename":"a.compsig","SHA1Sum":"","SHA256Sum":"","SHA512Sum":""}]})");
}

// Both getters look at the first bundle alone. Its Manifest is empty, so MainManifest is null even
// though the second bundle has an entry.
TEST(SolveRequestTest, ManifestsReachOnlyTheFirstBundle) {
  auto payload = decodeOk(R"({"PackagesInfo": {"Manifests": [
      {"Manifest": [], "Prerequisites": [{"Name": "p"}]},
      {"Manifest": [{"Name": "later"}]}]}})");
  EXPECT_EQ(payload.MainManifest(), nullptr);
  ASSERT_NE(payload.PrerequisitesManifest(), nullptr);
  // Comparing addresses shows that the pointer leads into the payload's own first bundle and not
  // to a copy, so it is valid only as long as that bundle is.
  EXPECT_EQ(payload.PrerequisitesManifest(), &payload.GetPackagesInfo().Manifests[0].Prerequisites);
  // With no catalogue at all the getter also returns null, so callers need just the one check.
  EXPECT_EQ(decodeOk("{}").MainManifest(), nullptr);
}

// The records live in the arena the decode made: the payload keeps it, and so does its catalogue
// handle once the payload is gone, and an assigned payload keeps the arenas of both sides. Texts
// longer than a short string's own buffer, so that ASan sees a read of freed arena memory.
TEST(SolveRequestTest, DecodedRecordsLiveAsLongAsThePayloadOrItsCatalogueHandle) {
  const std::string entryName(40, 'e');
  const std::string osName(40, 'o');
  // The suffix ends up in both the operating system's name and the entry's name, so "1", "2" or
  // "3" at the end of a text tells which decode it came from.
  const auto body = [&](const std::string& name) {
    return R"({"ExtraOptions": {"SupportedOSInfo": [{"Name": ")" + osName + name +
           R"("}]}, "PackagesInfo": {"Manifests": [{"Manifest": [{"Name": ")" + entryName + name +
           R"("}]}]}})";
  };
  // Declared outside the block so that it outlives the payload made inside it.
  std::shared_ptr<const PackagesInfo> catalogue;
  {
    auto payload = std::make_shared<CalculateISPayload>(decodeOk(body("1")));
    // A non-null arena shows that the list really was built in the decode's arena; without that,
    // the lifetime checks below would prove nothing.
    EXPECT_NE(payload->PackagesInfo->Manifests.get_allocator().arena(), nullptr);
    catalogue = payload->SharedPackagesInfo();
  }
  // The payload's only owner is gone by now, so the catalogue handle alone must be keeping these
  // records alive.
  ASSERT_EQ(catalogue->Manifests.size(), 1u);
  EXPECT_EQ(catalogue->Manifests[0].Manifest.at(0).Name, entryName + "1");

  CalculateISPayload assigned = decodeOk(body("2"));
  // The right-hand payload is a temporary that ends with this statement. What the target took from
  // it must stay readable, and both the operating systems and the catalogue must now show "3" with
  // nothing left of "2".
  assigned = decodeOk(body("3"));
  ASSERT_EQ(assigned.ExtraOptions.SupportedOSInfo.size(), 1u);
  EXPECT_EQ(assigned.ExtraOptions.SupportedOSInfo[0].Name, osName + "3");
  EXPECT_EQ(assigned.GetPackagesInfo().Manifests.at(0).Manifest.at(0).Name, entryName + "3");
}

// A decoded catalogue goes with the request's arena: its entries drop without destructors, while
// the parts that hold heap memory (a denied entry's advisories) are freed, and so is a bundle moved
// in from the heap through EditPackagesInfo (LeakSanitizer reports either left behind).
TEST(SolveRequestTest, ADecodedCatalogueDropsWithItsArenaAndWhatIsWrittenInIsFreed) {
  EXPECT_TRUE(common::json::InArena<ManifestEntry>::dropsWithArena());
  // Sixty characters do not fit in a string's inline buffer, so each of these texts needs memory
  // of its own and a lost one shows up as a leak.
  const std::string text(60, 'x');
  const std::string body =
      R"({"PackagesInfo": {"Manifests": [{"DeniedList": [{"Filename": "f", "CustomerAdvisories": )"
      R"([{"DocumentId": ")" +
      text + R"("}]}], "Manifest": [{"Name": ")" + text +
      R"(", "Files": [{"Name": "a.zip", "SoftwarePlatforms": [{"Version": "1"}]}]}]}]}})";
  // The first round only decodes and drops the payload; the second also adds a bundle built
  // outside the arena. The payload is local to the loop body, so it is destroyed at the end of
  // each round, the one cut short by continue included.
  for (const bool edit : {false, true}) {
    CalculateISPayload payload = decodeOk(body);
    // This reference points into Manifests and is read only before the push_back below, which may
    // move the elements.
    const ManifestBundle& decoded = payload.GetPackagesInfo().Manifests.at(0);
    EXPECT_EQ(decoded.DeniedList.at(0).CustomerAdvisories.at(0).DocumentId, text);
    // A software platform keeps its JSON just as it was sent, down to the blank after the colon.
    EXPECT_EQ(decoded.Manifest.at(0).Files.at(0).SoftwarePlatforms.at(0).text,
              R"({"Version": "1"})");
    if (!edit) continue;
    ManifestBundle bundle;
    bundle.BundleId.assign(text);
    bundle.Manifest.emplace_back().Name.assign(text);
    payload.EditPackagesInfo().Manifests.push_back(std::move(bundle));
    EXPECT_EQ(payload.GetPackagesInfo().Manifests.back().Manifest.at(0).Name, text);
  }
}

// The inventory lives in the request's arena too: a copy of it (an engine's, a memo's) is on the
// heap and outlives the payload, and an inventory handed back through SetInventory is copied into
// the payload's arena, so the payload outlives the value it was given.
TEST(SolveRequestTest, InventoryCopiesOutliveThePayloadAndSetInventoryCopiesIn) {
  const std::string name(40, 'n');
  const std::string target(40, 't');
  // The tag marks the end of every text in the inventory, so a later check can tell a value of the
  // first decode from one of the second or from an edit.
  const auto body = [&](const std::string& tag) {
    return R"({"Inventory": {"HostOS": {"OsName": ")" + name + tag + R"("}, "ProcessorVendor": ")" +
           name + tag + R"(", "Bios": {"Family": ")" + name + tag +
           R"("}, "ServerInventory": {"FWInventory": [{"Name": ")" + name + tag +
           R"(", "Oem": {"Qvx": {"Targets": [")" + target + tag + R"("]}}}], "PCIList": [")" +
           target + tag + R"("]}}})";
  };
  // Starts without a value so that it can be filled inside the block and read after the payload
  // has gone.
  std::optional<Inventory> kept;
  {
    CalculateISPayload payload = decodeOk(body("1"));
    const ServerInventory& server = payload.Inventory.ServerInventory;
    // The arena is checked level by level, for plain texts, for lists and for a text inside a
    // list, because a list in the arena could still hold texts that are not.
    EXPECT_NE(payload.Inventory.HostOS.OsName.get_allocator().arena(), nullptr);
    EXPECT_NE(payload.Inventory.ProcessorVendor.get_allocator().arena(), nullptr);
    EXPECT_NE(payload.Inventory.Bios.Family.get_allocator().arena(), nullptr);
    EXPECT_NE(server.Firmware().get_allocator().arena(), nullptr);
    EXPECT_NE(server.GetPCIList().get_allocator().arena(), nullptr);
    EXPECT_NE(server.GetPCIList().at(0).get_allocator().arena(), nullptr);
    kept = payload.GetInventory();
  }
  // The payload and its arena are gone, so every read from here on must come from memory the copy
  // owns, down to the nested Targets.
  ASSERT_EQ(kept->ServerInventory.Firmware().size(), 1u);
  EXPECT_EQ(kept->HostOS.OsName, name + "1");
  EXPECT_EQ(kept->ProcessorVendor, name + "1");
  EXPECT_EQ(kept->Bios.Family, name + "1");
  EXPECT_EQ(kept->ServerInventory.Firmware()[0].Oem.Qvx.Targets.at(0), target + "1");
  EXPECT_EQ(kept->ServerInventory.GetPCIList().at(0), target + "1");

  CalculateISPayload payload = decodeOk(body("2"));
  {
    Inventory changed = payload.GetInventory();
    changed.HostOS.OsName = name + "3";
    // The lists are copied out and edited, and a new ServerInventory is built from all three; the
    // software list is passed along unchanged, since leaving it out would lose it.
    List<FWInventoryItem> firmware = changed.ServerInventory.Firmware();
    firmware[0].Name = name + "3";
    List<Text> pciList = changed.ServerInventory.GetPCIList();
    pciList.emplace_back(target + "3");
    changed.ServerInventory = ServerInventory(
        std::move(firmware), changed.ServerInventory.Software(), std::move(pciList));
    // The edited value is moved in and its scope ends right after, so the checks below read only
    // what the payload holds itself.
    payload.SetInventory(std::move(changed));
  }
  EXPECT_EQ(payload.GetInventory().HostOS.OsName, name + "3");
  // The old entry "2" followed by the new "3" shows that the edited list arrived whole and in
  // order.
  EXPECT_TRUE(EqualTexts(payload.GetInventory().ServerInventory.GetPCIList(),
                         std::vector<std::string>{target + "2", target + "3"}));
  ASSERT_EQ(payload.GetInventory().ServerInventory.Firmware().size(), 1u);
  EXPECT_EQ(payload.GetInventory().ServerInventory.Firmware()[0].Name, name + "3");
  // Only the item's name was edited, so its nested target must still end in "2" beside a name
  // ending in "3".
  EXPECT_EQ(payload.GetInventory().ServerInventory.Firmware()[0].Oem.Qvx.Targets.at(0),
            target + "2");
}

// GetHostOS prefers the host's own record and turns to RuntimeOS when the own name is empty;
// GetEffectiveOS prefers RuntimeOS even when the host has a name. With "Windows" in HostOS and
// "SLES" in RuntimeOS they therefore give different answers.
TEST(SolveRequestTest, HostOSChoices) {
  Inventory inventory;
  inventory.HostOS.OsName = "";
  // With no RuntimeOS set, the unnamed host record itself is returned, by reference and not as a
  // copy.
  EXPECT_EQ(&inventory.GetHostOS(), &inventory.HostOS);
  inventory.RuntimeOS = std::make_shared<HostOS>();
  inventory.RuntimeOS->OsName = "SLES";
  EXPECT_EQ(inventory.GetHostOS().OsName, "SLES");
  EXPECT_EQ(inventory.GetEffectiveOS().OsName, "SLES");
  inventory.HostOS.OsName = "Windows";
  EXPECT_EQ(inventory.GetHostOS().OsName, "Windows");
  EXPECT_EQ(inventory.GetEffectiveOS().OsName, "SLES");
}

// Every test gets a fresh fixture and with it its own folder, so a catalogue written by one test
// is not seen by another.
class ResolvePackagesInfoTest : public ::testing::Test {
 protected:
  void writeCatalogue(const std::string& text) {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before anything reads it. Opening it again truncates it, which lets one test write several
    // catalogues in turn.
    std::ofstream(folder_.str() + "/pkg_details.json") << text;
  }
  LogCapture capture_;
  TempFolder folder_;
};

// The file holds text that cannot be parsed, so a successful result proves it was not read once
// the request had manifests of its own.
TEST_F(ResolvePackagesInfoTest, InlineCatalogueNeverReadsTheFile) {
  writeCatalogue("not json");
  auto payload =
      decodeOk(R"({"PackagesInfo": {"Manifests": [{"BundleId": "inline"}]}, "PkgJsonPath": ")" +
               folder_.str() + "\"}");
  ASSERT_TRUE(payload.ResolvePackagesInfo().ok());
  EXPECT_EQ(payload.GetPackagesInfo().Manifests[0].BundleId, "inline");
}

TEST_F(ResolvePackagesInfoTest, FailuresNameThePath) {
  const std::string path = folder_.str() + "/pkg_details.json";
  // The same payload goes through all three failures, so a failed attempt must leave nothing
  // behind that stops the next call from reading the file again.
  CalculateISPayload payload;
  payload.PkgJsonPath = folder_.str();
  auto missing = payload.ResolvePackagesInfo();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "failed to read pkg_details.json from \"" + path + "\"");

  writeCatalogue("{\"Manifests\": 5}");
  auto broken = payload.ResolvePackagesInfo();
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "failed to parse pkg_details.json at \"" + path + "\"");

  // This file parses without trouble; having no manifests is an error in itself, and the payload's
  // catalogue stays empty.
  writeCatalogue(R"({"Manifests": []})");
  auto empty = payload.ResolvePackagesInfo();
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(), "pkg_details.json at \"" + path + "\" contains no manifests");
  EXPECT_TRUE(payload.GetPackagesInfo().Manifests.empty());
  // Exactly one line is expected after three calls, so only the empty catalogue logs this message.
  EXPECT_EQ(capture_.linesWith("pkg_details.json contains no manifests").size(), 1u);
}

// Whether the request brings its own SupportedOSInfo decides for all three members together.
// Without it, the file's systems, platforms and mapping are taken over.
TEST_F(ResolvePackagesInfoTest, LoadsTheFileAndFillsOperatingSystemsFromIt) {
  writeCatalogue(
      R"({"SchemaVersion": "2.0", "Manifests": [{"PrerequisiteOSAndPlatformInformation": {
      "SupportedOSInfo": [{"Id": 7, "Name": "RHEL"}], "SupportedPlatforms": ["U30"],
      "PlatformToOSMapping": {"U30": [7]}}}]})");
  auto payload = decodeOk(R"({"PkgJsonPath": ")" + folder_.str() +
                          R"(", "ExtraOptions": {"SupportedPlatforms": ["own"]}})");
  ASSERT_TRUE(payload.ResolvePackagesInfo().ok());
  EXPECT_EQ(payload.GetPackagesInfo().SchemaVersion, "2.0");
  ASSERT_EQ(payload.ExtraOptions.SupportedOSInfo.size(), 1u);
  EXPECT_EQ(payload.ExtraOptions.SupportedOSInfo[0].Id, 7);
  // The request did send "own", but without any SupportedOSInfo it is replaced by the file's
  // platforms, not merged with them.
  EXPECT_EQ(payload.ExtraOptions.SupportedPlatforms, std::vector<std::string>{"U30"});
  EXPECT_EQ(payload.ExtraOptions.PlatformToOSMapping.at("U30"), std::vector<int64_t>{7});

  // One operating system in the request is enough to keep the file's data out: "own" stays, and
  // the mapping stays empty although the file has one.
  auto own = decodeOk(
      R"({"PkgJsonPath": ")" + folder_.str() +
      R"(", "ExtraOptions": {"SupportedOSInfo": [{"Id": 1}], "SupportedPlatforms": ["own"]}})");
  ASSERT_TRUE(own.ResolvePackagesInfo().ok());
  EXPECT_EQ(own.ExtraOptions.SupportedPlatforms, std::vector<std::string>{"own"});
  EXPECT_TRUE(own.ExtraOptions.PlatformToOSMapping.empty());
}

}  // namespace
}  // namespace solver::payload
