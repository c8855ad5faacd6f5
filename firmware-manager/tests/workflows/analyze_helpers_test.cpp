// Solver request documents, package-detail lookup, custom-baseline views, and the analysis report
// from case files under tests/data/analyze_report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/server/workflows/analyze_report.hpp"
#include "app/server/workflows/custom_baseline_views.hpp"
#include "app/server/workflows/zoltra_payload.hpp"
#include "common/files.hpp"
#include "common/json_dom.hpp"
#include "support/scripted_peer.hpp"
#include "support/temp_dir.hpp"

namespace fm::workflows {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;

// A parse failure is recorded without stopping the test, and the caller then gets an empty
// document, so later checks fail on missing members as well. The text is streamed into the failure
// message to show which input was bad.
json::Document parse(std::string_view text) {
  auto document = json::Document::parse(text);
  EXPECT_TRUE(document.ok()) << text;
  return document.ok() ? std::move(*document) : json::Document();
}

// Sorting the keys makes two documents equal whenever their members are, whatever order they were
// written in. Use this for comparing content; pinned() below leaves sorting off because there the
// order itself is under test.
std::string canonical(json::View view) {
  return json::encode(view, {.indent = {}, .escapeHtml = false, .sortKeys = true});
}

// ---- Request documents ----

TEST(ZoltraPayload, SolveRequestFromControllerData) {
  // The x delimiter is needed because the version ends in a parenthesis followed by a quote, which
  // would close a plain raw string early.
  const std::vector<std::string> firmware = {
      R"x({"Name":"ROM","Description":"SystemRomActive","Version":"U46 v1.10 (01/01/2024)"})x"};
  const std::vector<std::string> software = {R"({"Name":"drv"})"};
  // RequireHostAuthentication is the string "true" here, not a boolean, and
  // VirtualMediaProtocolEnabled is left out. Both have to come out as false in the system state
  // checked below.
  auto system = parse(
      R"({"Model":"Kyr 11","ProcessorSummary":{"Model":"Vendor X"},"DateTime":"2025-01-01T00:00:00Z",
    "Oem":{"Qvx":{"HostOS":{"OsName":"Linux"}}},"RequireHostAuthentication":"true","SecurityState":"Production",
    "VirtualMediaInserted":true,"UsbBoot":"Enabled","Capabilities":{"UpdateFWPKG":false,"Extra":1},
    "Keld":{"Mode":"AutoDeploy"}})");
  // The three trailing flags are deliberately not all equal. With the second one false, the
  // Software value true and the power state "Off" checked below cannot depend on that second flag
  // being set.
  auto document = BuildZOLTRAPayload({firmware, software, system.root()}, "B1", "2025.01.0",
                                     "/d/manifest/", true, false, true);
  json::View root = document.root();
  EXPECT_EQ(root.at("RequestorType").string().value_or(""), "HALVO");
  EXPECT_EQ(root.at("SchemaVersion").string().value_or(""), "3.0");
  // A string "true" does not count as host authentication; the byte test further down passes a
  // real boolean and gets true. ProtocolEnabled falls back to false because the controller data
  // has no such member.
  EXPECT_EQ(
      canonical(root.at("SystemState")),
      R"({"HostAuthenticationMode":false,"SecurityState":"Production","USBBoot":"Enabled","VirtualMedia":{"Inserted":true,"ProtocolEnabled":false}})");
  EXPECT_EQ(root.at("Inventory.Model").string().value_or(""), "Kyr 11");
  EXPECT_EQ(root.at("Inventory.ProcessorVendor").string().value_or(""), "Vendor X");
  // The system data has no BiosVersion, so the family has to come from the firmware list: the item
  // described as SystemRomActive has version "U46 v1.10 (01/01/2024)", and the part before the
  // first space is the family.
  EXPECT_EQ(root.at("Inventory.Bios.Family").string().value_or(""), "U46");
  // An UpdateFWPKG the controller reports as false must survive. The default of true applies only
  // when the member is absent, as the next test shows.
  EXPECT_EQ(canonical(root.at("Inventory.Capabilities")), R"({"Extra":1,"UpdateFWPKG":false})");
  EXPECT_EQ(canonical(root.at("Inventory.Keld")), R"({"Mode":"AutoDeploy"})");
  EXPECT_EQ(root.at("Inventory.ServerInventory.SWInventory").size(), 1u);
  EXPECT_EQ(
      root.at("ZoltraOptions.AdditionalOptions.ServerPowerStatePostUpdate").string().value_or(""),
      "Off");
  // Comparing with an optional keeps a missing or non-boolean member apart from a real false,
  // since either would give an empty optional.
  EXPECT_EQ(root.at("ZoltraOptions.InstallationOptions.Software").boolean(),
            std::optional<bool>(true));
  EXPECT_EQ(canonical(root.at("ZoltraOptions.ExcludeComponents")),
            R"({"ComponentFilters":[],"ComponentTypes":[]})");
  EXPECT_EQ(root.at("PkgJsonPath").string().value_or(""), "/d/manifest/");
  std::string name(root.at("ZoltraOptions.AdditionalOptions.InstallsetName").string().value_or(""));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // part after the prefix differs from call to call and is checked only for its shape.
  EXPECT_EQ(name.rfind("OSTREL_2025.01.0_", 0), 0u);
  // The last dot must be followed by exactly five characters. For example
  // "OSTREL_2025.01.0_123.45678" has 26 characters and its last dot at index 20, which gives 6.
  // Without a fraction the last dot would be the one inside the version, and trailing zeros must
  // be printed too.
  EXPECT_EQ(name.size() - name.rfind('.'), 6u);  // five decimals
}

TEST(ZoltraPayload, DefaultsForMissingControllerData) {
  const std::vector<std::string> none;
  // With no firmware items at all, BiosVersion is the remaining source of the BIOS family, so this
  // covers the other way to reach it than the test above.
  auto system = parse(R"x({"BiosVersion":"U30 v2.50 (10/11/2021)","Capabilities":{}})x");
  auto document =
      BuildZOLTRAPayload({none, none, system.root()}, "B1", "", "", false, false, false);
  json::View root = document.root();
  EXPECT_TRUE(root.at("Inventory.Model").isNull());
  EXPECT_TRUE(root.at("Inventory.HostOS").isNull());
  EXPECT_EQ(root.at("Inventory.Bios.Family").string().value_or(""), "U30");
  // An empty Capabilities object still gains UpdateFWPKG with the value true.
  EXPECT_EQ(canonical(root.at("Inventory.Capabilities")), R"({"UpdateFWPKG":true})");
  EXPECT_EQ(canonical(root.at("Inventory.Keld")), "{}");
  // An empty manifest path drops the member altogether, whereas a missing Model or HostOS is sent
  // as an explicit null. The solver request therefore has two different ways of saying "nothing
  // here".
  EXPECT_FALSE(root.at("PkgJsonPath").exists());
  // The fourth argument is empty, so the bundle id "B1" takes the place of the version in the
  // name.
  EXPECT_EQ(
      std::string(root.at("ZoltraOptions.AdditionalOptions.InstallsetName").string().value_or(""))
          .rfind("OSTREL_B1_", 0),
      0u);

  auto empty = parse("{}");
  EXPECT_EQ(extractBiosFamily(empty.root(), none), "");
  auto nameless = BuildZOLTRAPayload({none, none, empty.root()}, "", "", "", false, false, false);
  // With neither a version nor a bundle id the name is an empty string instead of a bare prefix.
  // The fallback "x" tells an empty member from a missing one, which an empty fallback would hide.
  EXPECT_EQ(
      nameless.root().at("ZoltraOptions.AdditionalOptions.InstallsetName").string().value_or("x"),
      "");
}

TEST(ZoltraPayload, ComplianceRequest) {
  const std::vector<std::string> firmware = {R"({"Name":"a"})"};
  auto system = parse(R"({"Capabilities":{"UpdateFWPKG":true},"Keld":{"Mode":"x"}})");
  // The builder returns a result that may hold an error, so it is asserted before the payload is
  // read. Capabilities is present in the input on purpose, to show that it gets left out.
  auto document = BuildZOLTRACompliancePayload({firmware, firmware, system.root()}, "B2", true, "");
  ASSERT_TRUE(document.ok());
  json::View payload = document->root().at("Payload");
  EXPECT_EQ(payload.at("Id").string().value_or("").size(), 36u);
  EXPECT_EQ(payload.at("BaseBundleTRESKId").string().value_or(""), "B2");
  EXPECT_EQ(payload.at("ComplianceType").string().value_or(""), "Compliance");
  EXPECT_EQ(payload.at("ComplianceOptions.InstallationOptions.Downgrade").boolean(),
            std::optional<bool>(true));
  // The compliance inventory leaves out Capabilities even though the controller reported them,
  // while the solve request carries them.
  EXPECT_FALSE(payload.at("Inventory.Capabilities").exists());
  EXPECT_FALSE(document->root().at("MetadataPath").exists());
  // A non-empty path adds MetadataPath beside Payload, not inside it; the call above with an empty
  // path produced no such member.
  auto withPath =
      BuildZOLTRACompliancePayload({firmware, firmware, system.root()}, "B2", false, "/m/");
  EXPECT_EQ(withPath->root().at("MetadataPath").string().value_or(""), "/m/");
}

// The bytes the solver gets: it seeds its task numbers from the request body, so a change of key
// order or member set changes answers. The install-set name and the compliance id vary per call.
std::string pinned(const json::Document& document) {
  // Keys are not sorted here, so the text keeps the order in which the builder added them, and
  // HTML escaping is off so that characters such as < and & stay as they are.
  std::string text = json::encode(document.root(), {.indent = {}, .escapeHtml = false});
  // The second pattern relies on Id coming straight after RequestorType, as it does in a
  // compliance request. In a solve request SchemaVersion follows instead, so the pattern is not
  // found and the loop moves on.
  for (std::string_view key : {"\"InstallsetName\":\"", "\"HALVO\",\"Id\":\""}) {
    const size_t start = text.find(key);
    if (start == std::string::npos) continue;
    const size_t value = start + key.size();
    // An empty value is left alone, so the nameless case can still prove that its install-set name
    // is empty and not merely masked.
    if (text.compare(value, 1, "\"") == 0) continue;
    // Everything up to the next quote is replaced by a single star, so values of differing length
    // give the same text. This assumes that the value holds no escaped quote.
    text.replace(value, text.find('"', value) - value, "*");
  }
  return text;
}

// The comparison is on whole strings, so a reordered key, an added member or a number written
// differently fails it. Adding a member to a builder means changing the expected text of every
// case that builder feeds.
TEST(ZoltraPayload, RequestBytesStayAsTheSolverKnowsThem) {
  const std::vector<std::string> firmware = {
      R"({"Version":"1.2","Oem":{"Qvx":{"Targets":["t"],"DeviceClass":"c"}},"Id":"3","Extra":[1,2.5]})",
      R"x({"Name":"ROM","Description":"SystemRomActive","Version":"U46 v1.10 (01/01/2024)"})x"};
  // The version holds <, & and > so that a switch to HTML escaping would show up in the bytes.
  const std::vector<std::string> software = {R"({"Name":"drv","Version":"<1&2>"})"};
  // HostOS lists OsVersion before OsName and holds a nested null, which shows that controller
  // objects are passed on with their own member order and null values intact.
  auto full = parse(
      R"({"Model":"Kyr 11","ProcessorSummary":{"Model":"Vendor X"},"DateTime":"2025-01-01T00:00:00Z",
    "Oem":{"Qvx":{"HostOS":{"OsVersion":"8.6","OsName":"Linux","OsType":40,"More":{"a":null}}}},
    "RequireHostAuthentication":true,"SecurityState":"Production","VirtualMediaProtocolEnabled":true,
    "VirtualMediaInserted":true,"UsbBoot":"Enabled",
    "Capabilities":{"UpdateFWPKG":false,"Extra":1,"PLDMFirmwareUpdate":true},
    "Keld":{"Mode":"AutoDeploy","ServiceVersion":"3.1","Capabilities":["x"]}})");
  // These are values of unexpected types: the numeric Model 7 is passed on as a number, while a
  // HostOS that is a string and not an object becomes null.
  auto sparse = parse(R"({"Model":7,"Oem":{"Qvx":{"HostOS":"none"}},"Capabilities":{},"Keld":{}})");
  auto empty = parse("{}");
  const std::vector<std::string> none;

  // The bytes are computed while the table is being initialised, so every builder has run before
  // the first comparison is made.
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;
  };
  // The expected texts are cut at a fixed width, often in the middle of a word, and the compiler
  // joins adjacent literals. A piece boundary has no meaning, so an edit must keep the joined text
  // exact. The inventory map is built with its last argument true and has no Capabilities, just
  // like the inventories in the compliance cases.
  const Case cases[] = {
      {"full solve request",
       pinned(BuildZOLTRAPayload({firmware, software, full.root()}, "B1", "2025.01.0",
                                 "/d/manifest/", true, true, true)),
       R"x({"RequestorType":"HALVO","SchemaVersion":"3.0","SystemState":{"HostAuthenticationMode":t)x"
       R"x(rue,"SecurityState":"Production","VirtualMedia":{"ProtocolEnabled":true,"Inserted":true})x"
       R"x(,"USBBoot":"Enabled"},"Inventory":{"Model":"Kyr 11","ProcessorVendor":"Vendor X","HostOS)x"
       R"x(":{"OsVersion":"8.6","OsName":"Linux","OsType":40,"More":{"a":null}},"Bios":{"Family":"U)x"
       R"x(46"},"ServerInventory":{"FWInventory":[{"Version":"1.2","Oem":{"Qvx":{"Targets":["t"],"D)x"
       R"x(eviceClass":"c"}},"Id":"3","Extra":[1,2.5]},{"Name":"ROM","Description":"SystemRomActive)x"
       R"x(","Version":"U46 v1.10 (01/01/2024)"}],"SWInventory":[{"Name":"drv","Version":"<1&2>"}]})x"
       R"x(,"MorvaDateTime":"2025-01-01T00:00:00Z","Keld":{"Mode":"AutoDeploy","ServiceVersion":"3.)x"
       R"x(1","Capabilities":["x"]},"Capabilities":{"UpdateFWPKG":false,"Extra":1,"PLDMFirmwareUpda)x"
       R"x(te":true}},"ZoltraOptions":{"InstallationOptions":{"UpdateType":"Online","Downgrade":tru)x"
       R"x(e,"Rewrite":false,"Software":true,"Firmware":true,"ActivateInstalledImmediately":true},")x"
       R"x(AdditionalOptions":{"InstallsetName":"*","InstallsetDesc":"Installset created by Ostrel")x"
       R"x(,"IsRecovery":false,"ServerPowerStatePostUpdate":"Off"},"ExcludeComponents":{"ComponentT)x"
       R"x(ypes":[],"ComponentFilters":[]}},"PkgJsonPath":"/d/manifest/"})x"},
      {"sparse solve request",
       pinned(BuildZOLTRAPayload({none, none, sparse.root()}, "B1", "", "", false, false, false)),
       R"x({"RequestorType":"HALVO","SchemaVersion":"3.0","SystemState":{"HostAuthenticationMode":f)x"
       R"x(alse,"SecurityState":"","VirtualMedia":{"ProtocolEnabled":false,"Inserted":false},"USBBo)x"
       R"x(ot":""},"Inventory":{"Model":7,"ProcessorVendor":"","HostOS":null,"Bios":{"Family":""},")x"
       R"x(ServerInventory":{"FWInventory":[],"SWInventory":[]},"MorvaDateTime":"","Keld":{},"Capab)x"
       R"x(ilities":{"UpdateFWPKG":true}},"ZoltraOptions":{"InstallationOptions":{"UpdateType":"Onl)x"
       R"x(ine","Downgrade":false,"Rewrite":false,"Software":false,"Firmware":true,"ActivateInstall)x"
       R"x(edImmediately":true},"AdditionalOptions":{"InstallsetName":"*","InstallsetDesc":"Install)x"
       R"x(set created by Ostrel","IsRecovery":false,"ServerPowerStatePostUpdate":"On"},"ExcludeCom)x"
       R"x(ponents":{"ComponentTypes":[],"ComponentFilters":[]}}})x"},
      {"nameless solve request",
       pinned(BuildZOLTRAPayload({none, none, empty.root()}, "", "", "", false, false, false)),
       R"x({"RequestorType":"HALVO","SchemaVersion":"3.0","SystemState":{"HostAuthenticationMode":f)x"
       R"x(alse,"SecurityState":"","VirtualMedia":{"ProtocolEnabled":false,"Inserted":false},"USBBo)x"
       R"x(ot":""},"Inventory":{"Model":null,"ProcessorVendor":"","HostOS":null,"Bios":{"Family":"")x"
       R"x(},"ServerInventory":{"FWInventory":[],"SWInventory":[]},"MorvaDateTime":"","Keld":{},"Ca)x"
       R"x(pabilities":{"UpdateFWPKG":true}},"ZoltraOptions":{"InstallationOptions":{"UpdateType":")x"
       R"x(Online","Downgrade":false,"Rewrite":false,"Software":false,"Firmware":true,"ActivateInst)x"
       R"x(alledImmediately":true},"AdditionalOptions":{"InstallsetName":"","InstallsetDesc":"Insta)x"
       R"x(llset created by Ostrel","IsRecovery":false,"ServerPowerStatePostUpdate":"On"},"ExcludeC)x"
       R"x(omponents":{"ComponentTypes":[],"ComponentFilters":[]}}})x"},
      {"inventory map",
       json::encode(buildZOLTRAInventoryMap({firmware, software, full.root()}, true).root(),
                    {.indent = {}, .escapeHtml = false}),
       R"x({"Model":"Kyr 11","ProcessorVendor":"Vendor X","HostOS":{"OsVersion":"8.6","OsName":"Lin)x"
       R"x(ux","OsType":40,"More":{"a":null}},"Bios":{"Family":"U46"},"ServerInventory":{"FWInvento)x"
       R"x(ry":[{"Version":"1.2","Oem":{"Qvx":{"Targets":["t"],"DeviceClass":"c"}},"Id":"3","Extra")x"
       R"x(:[1,2.5]},{"Name":"ROM","Description":"SystemRomActive","Version":"U46 v1.10 (01/01/2024)x"
       R"x()"}],"SWInventory":[{"Name":"drv","Version":"<1&2>"}]},"MorvaDateTime":"2025-01-01T00:00)x"
       R"x(:00Z","Keld":{"Mode":"AutoDeploy","ServiceVersion":"3.1","Capabilities":["x"]}})x"},
      {"full compliance request",
       pinned(*BuildZOLTRACompliancePayload({firmware, software, full.root()}, "B2", true, "/m/")),
       R"x({"Payload":{"RequestorType":"HALVO","Id":"*","BaseBundleTRESKId":"B2","IncludeAffectedCo)x"
       R"x(mponents":false,"IncludeDeniedComponents":false,"Inventory":{"Model":"Kyr 11","Processor)x"
       R"x(Vendor":"Vendor X","HostOS":{"OsVersion":"8.6","OsName":"Linux","OsType":40,"More":{"a":)x"
       R"x(null}},"Bios":{"Family":"U46"},"ServerInventory":{"FWInventory":[{"Version":"1.2","Oem":)x"
       R"x({"Qvx":{"Targets":["t"],"DeviceClass":"c"}},"Id":"3","Extra":[1,2.5]},{"Name":"ROM","Des)x"
       R"x(cription":"SystemRomActive","Version":"U46 v1.10 (01/01/2024)"}],"SWInventory":[{"Name":)x"
       R"x("drv","Version":"<1&2>"}]},"MorvaDateTime":"2025-01-01T00:00:00Z","Keld":{"Mode":"AutoDe)x"
       R"x(ploy","ServiceVersion":"3.1","Capabilities":["x"]}},"ComplianceOptions":{"InstallationOp)x"
       R"x(tions":{"Downgrade":true}},"ComplianceType":"Compliance"},"MetadataPath":"/m/"})x"},
      {"sparse compliance request",
       pinned(*BuildZOLTRACompliancePayload({none, none, sparse.root()}, "B2", false, "")),
       R"x({"Payload":{"RequestorType":"HALVO","Id":"*","BaseBundleTRESKId":"B2","IncludeAffectedCo)x"
       R"x(mponents":false,"IncludeDeniedComponents":false,"Inventory":{"Model":7,"ProcessorVendor")x"
       R"x(:"","HostOS":null,"Bios":{"Family":""},"ServerInventory":{"FWInventory":[],"SWInventory")x"
       R"x(:[]},"MorvaDateTime":"","Keld":{}},"ComplianceOptions":{"InstallationOptions":{"Downgrad)x"
       R"x(e":false}},"ComplianceType":"Compliance"}})x"},
  };
  // Since the left side is a std::string, this compares the characters and not the pointers. A
  // mismatch does not end the loop, so one run reports every case that changed.
  for (const Case& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.name;
}

// ---- Package details ----

TEST(PackageDetails, LookupAndGeneration) {
  fm::testing::TempDir dir;
  // The folder exists from the start but holds no pkg_details.json, so the first lookup fails on
  // the missing file and not on a missing folder.
  const fs::path manifest = dir.path() / "volume" / "pub" / "computeUpdate" / "B" / "manifest";
  fs::create_directories(manifest);

  auto missing = LoadPackagesInfo("B", dir.path().string());
  ASSERT_FALSE(missing.ok());
  // Only the start of the message is fixed, because the path that follows contains the temporary
  // folder.
  EXPECT_EQ(missing.error().text().rfind("pkg_details.json for bundle \"B\" not found at ", 0), 0u);
  EXPECT_EQ(LoadPackagesInfo("", "x").error().text(), "bundleID cannot be empty");
  EXPECT_EQ(LoadPackagesInfo("B", "").error().text(), "depotPath cannot be empty");
  // A bundle id becomes one folder name in the depot path, so dot names and ids with either kind
  // of separator must give an error. The wording of that error is not checked here.
  for (const char* bad : {"..", ".", "a/b", "a\\b"}) {
    EXPECT_FALSE(LoadPackagesInfo(bad, dir.path().string()).ok()) << bad;
  }

  fm::testing::ScriptedPeer peer;
  peer.script("/healthz", {{204, ""}});
  // The solver writes the file and answers; a second call finds it and sends nothing.
  peer.handle("/api/zoltra/bundles/details/calculate", [&](const fm::testing::SeenRequest&) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the answer is returned. With a named stream the file might still be unwritten
    // when the caller looks for it.
    std::ofstream(manifest / "pkg_details.json") << "{}";
    return fm::testing::ScriptedAnswer{200, R"({"StatusCode":0,"Status":"created"})"};
  });
  fm::testing::InstantClock clock;
  clients::ZoltraProcessControl control;
  // The peer stands in for the solver: never start a real one.
  control.start = [](const std::filesystem::path&) {
    return common::Result<int>(common::Error("no solver start in tests"));
  };
  clients::ZoltraClient client(peer.url(), std::chrono::seconds(10), 3, control);
  auto generated =
      GeneratePkgDetails(fm::testing::contextOn(clock), client, "B", dir.path().string(), "");
  ASSERT_TRUE(generated.ok()) << generated.error().text();
  // The result is the manifest folder with a trailing slash, not the path of the file itself.
  EXPECT_EQ(*generated, manifest.string() + "/");
  auto sent = peer.seen("/api/zoltra/bundles/details/calculate");
  ASSERT_EQ(sent.size(), 1u);
  auto body = parse(sent[0].body);
  // The solver is pointed at the packages folder, a sibling of the manifest folder into which the
  // details are written.
  EXPECT_EQ(body.root().at("ComponentLocation").string().value_or(""),
            (dir.path() / "volume" / "pub" / "computeUpdate" / "B" / "packages").string());
  ASSERT_TRUE(
      GeneratePkgDetails(fm::testing::contextOn(clock), client, "B", dir.path().string(), "").ok());
  EXPECT_EQ(peer.seen("/api/zoltra/bundles/details/calculate").size(), 1u);
  // Lookup and generation must agree on the exact path text, trailing slash included, because
  // either may supply the path.
  EXPECT_EQ(*LoadPackagesInfo("B", dir.path().string()), manifest.string() + "/");

  // A 200 that left no file behind.
  fs::create_directories(dir.path() / "volume" / "pub" / "computeUpdate" / "C" / "manifest");
  peer.script("/api/zoltra/bundles/details/calculate", {{200, R"({"StatusCode":0})"}});
  // Removing the earlier handler lets the scripted 200 above answer for this path, and that answer
  // writes nothing.
  peer.handle("/api/zoltra/bundles/details/calculate", nullptr);
  // A successful status from the solver is not enough: the file is looked for again afterwards,
  // and its absence is an error of its own.
  auto absent =
      GeneratePkgDetails(fm::testing::contextOn(clock), client, "C", dir.path().string(), "");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().text().rfind("pkg_details.json not found after generation at ", 0), 0u);
  // In the C++ literal each doubled backslash stands for one. Every backslash becomes a forward
  // slash and a slash is added at the end.
  EXPECT_EQ(forwardSlashFolder("E:\\depot\\B\\manifest"), "E:/depot/B/manifest/");
}

// ---- Custom-baseline views ----

TEST(CustomBaselineViews, SupportedPlatformsFromTheFirstMember) {
  // The reply carries a different bundle id ("other"), a second member, and two platform keys that
  // differ only in case, each of which has its own check below.
  auto reply = common::json::decode<clients::ZoltraServerFiltersResponse>(R"({"members":[
    {"serverGeneration":"Kyr11","baseBundleTRESKId":"other","supportedProducts":[{"family":"F","serverCount":2,
      "serverModels":[{"platformId":"P1","model":"M1"}]}],"osFamilyCount":{"linux":3,"windows":4,"vmware":1},
      "supportedOSInfo":[{"id":7,"osName":"Os","osFamily":"linux"}],"platformToOSMapping":{"PLAT-A":[1,2],"plat-a":[3],"B":[4]}},
    {"serverGeneration":"ignored"}]})");
  ASSERT_TRUE(reply.ok());
  // Passing the time in makes the timestamps exact: 1736937000 seconds after the epoch is
  // 2025-01-15T10:30:00Z.
  auto now = std::chrono::system_clock::from_time_t(1736937000);
  auto view = ToClientSupportedPlatforms(&*reply, "B1", now);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->serverGeneration, "Kyr11");
  // The id given by the caller wins over the "other" in the reply.
  EXPECT_EQ(view->baseBundleTreskId, "B1");
  EXPECT_EQ(view->createdAt, "2025-01-15T10:30:00Z");
  EXPECT_EQ(view->updatedAt, view->createdAt);
  // The reply has no Azure count, so it stays zero, while its "windows" count of 4 ends up in
  // microsoftWindows.
  EXPECT_EQ(view->osFamilyCount.microsoftAzure, 0);
  EXPECT_EQ(view->osFamilyCount.microsoftWindows, 4);
  // Three keys shrink to two because PLAT-A and plat-a both become plat-a. Which operating-system
  // ids the merged entry holds is not checked.
  EXPECT_EQ(view->platformToOsMapping.size(), 2u);
  EXPECT_EQ(view->platformToOsMapping.count("plat-a"), 1u);
  EXPECT_EQ(json::encode(*view).find(
                "\"resourceUri\":\"/brantis/v1/firmware-bundles/B1/supported-platforms\""),
            json::encode(*view).find("\"resourceUri\""));

  // A reply without members is an error that names the baseline, unlike the member without any
  // fields below, which gives a valid view.
  clients::ZoltraServerFiltersResponse empty;
  EXPECT_EQ(ToClientSupportedPlatforms(&empty, "B1", now).error().text(),
            "ZOLTRA server filters response has no members for baseline B1");
  auto bare = common::json::decode<clients::ZoltraServerFiltersResponse>(R"({"members":[{}]})");
  // Lists and maps that the solver left out must be encoded as empty ones, so no null may appear
  // anywhere in the text.
  EXPECT_EQ(json::encode(*ToClientSupportedPlatforms(&*bare, "X", now)).find("null"),
            std::string::npos);
}

TEST(CustomBaselineViews, SourcesOfApplyFiltersAndResolveDependencies) {
  auto applied = common::json::decode<clients::ZoltraApplyFiltersResponse>(R"({"members":[
    {"componentSource":"Component packages","applicableComponents":[{"type":"FW","filename":"a","sHA256Sum":"s","version":"1","name":"n"}]},
    {"componentSource":"component packages"}]})");
  auto view = ToClientApplyFiltersResult(&*applied);
  ASSERT_TRUE(view.ok());
  // The source is matched with regard to case: "Component packages" is recognised, while
  // "component packages" falls through to FIRMWARE_BASELINE like any other text.
  EXPECT_EQ(view->members[0].componentSource, "COMPONENT_PACKAGES");
  EXPECT_EQ(view->members[1].componentSource, "FIRMWARE_BASELINE");
  // Two names change on the way to the client: filename becomes fileName and sHA256Sum becomes
  // sha256Sum. The exact text also fixes the member order.
  EXPECT_EQ(json::encode(view->members[0].applicableComponents[0]),
            R"({"type":"FW","fileName":"a","sha256Sum":"s","version":"1","name":"n"})");
  EXPECT_EQ(ToClientApplyFiltersResult(nullptr).error().text(),
            "ZOLTRA apply filters response is nil");

  auto resolved = common::json::decode<clients::ZoltraResolveDependenciesResponse>(
      R"({"members":[{"baseBundleTRESKId":"cp"},{"baseBundleTRESKId":"B","componentsSelected":["x"],"dependencyFailures":[{"name":"n","message":"m"}]}]})");
  // Here the source is decided by id and not by text: the member whose baseBundleTRESKId equals
  // the second argument, "cp", counts as component packages, and "B" counts as the firmware
  // baseline.
  auto list = ToClientResolveDependenciesResult(&*resolved, "cp");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ((*list)[0].componentSource, "COMPONENT_PACKAGES");
  EXPECT_EQ((*list)[1].componentSource, "FIRMWARE_BASELINE");
  // An absent componentsSelected is sent as null here, in contrast to the supported-platforms
  // view, where no null is allowed.
  EXPECT_EQ(json::encode((*list)[0]).find("\"componentsSelected\":null") != std::string::npos,
            true);
  EXPECT_EQ(ToClientResolveDependenciesResult(nullptr, "cp").error().text(),
            "ZOLTRA resolve dependencies response is nil");
}

// ---- Analysis report case files ----

class AnalyzeReportCases : public ::testing::TestWithParam<std::string> {};

// Each data file is one test. It may hold an analyze part, a calculate part or both, and each part
// is run only if it is there.
TEST_P(AnalyzeReportCases, Matches) {
  auto text = common::readWholeFile(GetParam());
  ASSERT_TRUE(text.ok());
  auto parsed = parse(*text);
  // The view reads from the parsed document, so that document has to stay in a named variable for
  // the whole test.
  json::View c = parsed.root();
  SCOPED_TRACE(std::string(c.at("description").string().value_or("")));

  if (c.at("analyze").exists()) {
    clients::AnalyzeResponse reply;
    ASSERT_TRUE(c.at("analyze").decode(reply).ok());
    // Settings a case file leaves out default to an empty post state and to false, so a file needs
    // to name only what matters to it.
    auto report = TransformAnalyzeResponse(
        &reply, std::string(c.at("postState").string().value_or("")),
        c.at("downgrade").boolean().value_or(false), c.at("hostAuth").boolean().value_or(false),
        c.at("managed").boolean().value_or(false));
    ASSERT_TRUE(report.has_value());
    auto actual = parse(json::encode(*report));
    // Only the keys listed in the case are compared, so additional members of the report go
    // unnoticed. A case that needs a member to be missing has to name it under absentKeys.
    for (std::string_view key : c.at("expectReport").keys()) {
      EXPECT_EQ(canonical(actual.root().member(key)), canonical(c.at("expectReport").member(key)))
          << key;
    }
    for (size_t i = 0; i < c.at("absentKeys").size(); ++i) {
      auto key = c.at("absentKeys").element(i).string().value_or("");
      EXPECT_FALSE(actual.root().member(key).exists()) << key;
    }
  }
  if (c.at("calculate").exists()) {
    clients::CalculateResponse reply;
    ASSERT_TRUE(c.at("calculate").decode(reply).ok());
    // These are the file names to be treated as downgrades; without downgradeFiles the set is
    // empty.
    std::set<std::string> downgrade;
    for (size_t i = 0; i < c.at("downgradeFiles").size(); ++i) {
      downgrade.insert(std::string(c.at("downgradeFiles").element(i).string().value_or("")));
    }
    // Encoding the result and parsing it again compares what a client would receive, not the C++
    // fields. The temporary document lives until the end of the full expression, so its view stays
    // valid inside canonical().
    EXPECT_EQ(canonical(parse(json::encode(BuildComponentsToUpdate(&reply, downgrade))).root()),
              canonical(c.at("expectComponentsToUpdate")));
    EXPECT_EQ(canonical(parse(json::encode(BuildAlreadyInstalledComponents(&reply))).root()),
              canonical(c.at("expectAlreadyInstalled")));
  }
}

// This runs while tests are being registered, before any of them starts. The iterator throws if
// the folder cannot be opened, which would stop the whole program and not just these cases.
std::vector<std::string> reportCases() {
  std::vector<std::string> files;
  for (const auto& entry :
       fs::directory_iterator(fs::path(OSTREL_SOURCE_DIR) / "tests/data/analyze_report")) {
    files.push_back(entry.path().string());
  }
  // Directory iteration has no specified order, so sorting keeps the order of the tests the same
  // on every machine.
  std::sort(files.begin(), files.end());
  return files;
}

// The file name without its extension becomes part of the test name. GoogleTest accepts only
// letters, digits and underscores there and needs unique names, so a file called a-b.json, or two
// files with the same stem, would be rejected.
INSTANTIATE_TEST_SUITE_P(Files, AnalyzeReportCases, ::testing::ValuesIn(reportCases()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return fs::path(info.param).stem().string();
                         });

TEST(AnalyzeReport, MissingRepliesGiveEmptyResults) {
  // Without a reply there is no report at all, whereas the two list builders return empty lists.
  // Callers therefore have to test the report before using it.
  EXPECT_FALSE(TransformAnalyzeResponse(nullptr, "", false, false, false).has_value());
  EXPECT_TRUE(BuildComponentsToUpdate(nullptr, {}).empty());
  EXPECT_TRUE(BuildAlreadyInstalledComponents(nullptr).empty());
}

}  // namespace
}  // namespace fm::workflows
