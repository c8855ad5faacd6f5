/*
 * Checks the facts the engine derives from a request before it solves: controller name, version
 * and security state, the agent's data age and online capability, and OS and platform support.
 * Most tests build a small payload, hand its address to a helper object and compare one answer.
 * Some helpers write back as well: the agent check changes the options and the runtime OS calls
 * fill the request. The last test runs the deb package check on a registry and reads its finding
 * from the options.
 */
#include "lib/engine/facts.hpp"

#include <gtest/gtest.h>

#include "lib/constants/constants.hpp"
#include "lib/core/registry/registry.hpp"
#include "support/inventories.hpp"

namespace solver::engine {
namespace {

// The software and firmware entries built below both carry this class, so the two inventories can
// describe the same controller.
constexpr const char* kMorva = "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952";
constexpr const char* kSoftware = "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B";

// The version is stored as given, including a date after it, so the parsing under test sees the
// raw text.
payload::SWInventoryItem controller(const std::string& name, const std::string& version) {
  payload::SWInventoryItem item;
  item.Name = name;
  item.Version = version;
  item.Oem.Qvx.DeviceClass = kMorva;
  return item;
}

TEST(ControllerFacts, GenerationAndNewestEntryWin) {
  // The result is a rank and not the number in the name: Morva 8 gives 4, Morva 7 gives 3 and
  // Morva 6 gives 2. The upper-case spelling and the surrounding words do not matter.
  EXPECT_EQ(ParseMorvaGeneration("the MORVA 8 controller"), 4);
  // Read with the Morva 8 before Morva 5 case, this shows that the highest generation named wins,
  // wherever it stands: 6 wins as the later mention, 8 as the earlier one.
  EXPECT_EQ(ParseMorvaGeneration("Morva 5 or Morva 6"), 2);
  EXPECT_EQ(ParseMorvaGeneration("Other"), 0);
  EXPECT_EQ(ParseMorvaGeneration("Morva 8 before Morva 5"), 4);
  EXPECT_EQ(ParseMorvaGeneration("morva 7"), 3);
  // None of the three mentions counts: 9 is no known generation, the second has two blanks before
  // its number and the third has no number.
  EXPECT_EQ(ParseMorvaGeneration("Morva 9, Morva  6, Morva"), 0);

  payload::CalculateISPayload request;
  // The entries hold 1.50, 1.70 with a date and plain 1.70. The newest wins, and the date must not
  // show in the result.
  solver::testing::SetSoftware(request.Inventory.ServerInventory,
                               {controller("Morva 6", "1.50 Jan 01 2031"),
                                controller("Morva 6", "1.70 Feb 02 2031"),
                                controller("Morva 6", "1.70")});
  EXPECT_EQ(MorvaUtils(&request).GetMorvaTypeAndVersionFromInventory(),
            (std::pair<std::string, std::string>{"Morva 6", "1.70"}));
  // With no software entries left, the same lookup has to find the controller in the firmware
  // inventory.
  solver::testing::SetSoftware(request.Inventory.ServerInventory, {});
  payload::FWInventoryItem fw;
  fw.Name = "Morva 7";
  fw.Version = "1.20";
  fw.Oem.Qvx.DeviceClass = kMorva;
  solver::testing::SetFirmware(request.Inventory.ServerInventory, {fw});
  EXPECT_EQ(MorvaUtils(&request).GetMorvaTypeAndVersionFromInventory().first, "Morva 7");
}

payload::FWInventoryItem firmwareController(const std::string& name, const std::string& version) {
  payload::FWInventoryItem item;
  item.Name = name;
  item.Version = version;
  item.Oem.Qvx.DeviceClass = kMorva;
  return item;
}

TEST(ControllerFacts, EmptySoftwareVersionFallsBackAndVersionsStopAtAnyBlank) {
  // Software and firmware are set independently, so a row can show which inventory the pair was
  // taken from. The expected pair is name and version, both empty when neither inventory gives a
  // version.
  struct Row {
    const char* what;
    payload::List<payload::SWInventoryItem> software;
    payload::List<payload::FWInventoryItem> firmware;
    std::pair<std::string, std::string> expected;
  };
  const std::vector<Row> rows = {
      {"empty software version takes the firmware entry",
       {controller("Morva 7", "")},
       {firmwareController("Morva 7", "1.20.00")},
       {"Morva 7", "1.20.00"}},
      {"empty software version and no firmware entry", {controller("Morva 7", "")}, {}, {"", ""}},
      {"software version wins over firmware",
       {controller("Morva 6", "1.71")},
       {firmwareController("Morva 6", "1.60")},
       {"Morva 6", "1.71"}},
      {"a tab ends the version",
       {controller("Morva 6", "1.71\tMar 03 2031")},
       {},
       {"Morva 6", "1.71"}},
      {"a newline ends the version", {controller("Morva 6", "1.71\n")}, {}, {"Morva 6", "1.71"}},
      {"leading blanks are skipped", {controller("Morva 6", " \t1.72 x")}, {}, {"Morva 6", "1.72"}},
      {"an empty version gives way to a later one",
       {controller("Morva 6", ""), controller("Morva 6", "1.10")},
       {},
       {"Morva 6", "1.10"}},
      {"tab-dated versions compare by number",
       {controller("Morva 6", "1.80\tJan"), controller("Morva 6", "1.75\tFeb")},
       {},
       {"Morva 6", "1.80"}},
  };
  // A new request per row keeps one row's inventories out of the next.
  for (const Row& r : rows) {
    payload::CalculateISPayload request;
    solver::testing::SetSoftware(request.Inventory.ServerInventory, r.software);
    solver::testing::SetFirmware(request.Inventory.ServerInventory, r.firmware);
    // In the last row the text after the tab is cut before comparing, so 1.80 beats 1.75 whatever
    // follows the number.
    EXPECT_EQ(MorvaUtils(&request).GetMorvaTypeAndVersionFromInventory(), r.expected) << r.what;
  }

  // The firmware version decides the Ubuntu rule, so a recent controller stays online.
  payload::CalculateISPayload request;
  solver::testing::SetSoftware(request.Inventory.ServerInventory, {controller("Morva 7", "")});
  solver::testing::SetFirmware(request.Inventory.ServerInventory,
                               {firmwareController("Morva 7", "1.20.00")});
  const MorvaUtils morva(&request);
  const auto [name, version] = morva.GetMorvaTypeAndVersionFromInventory();
  // Morva 7 with 1.20.00 may stay online, whereas 1.17.00 is forced offline in the next test. The
  // answer thus depends on the version found in the firmware entry.
  EXPECT_FALSE(morva.ShouldForceOfflineForUbuntu(name, version));
}

TEST(ControllerFacts, SecurityStateAndUbuntuRule) {
  struct Row {
    const char* name;
    const char* state;
    bool hostAuth;
    bool enabled;
  };
  // Host authentication matters for Morva 6, where the Production state counts once it is on.
  // Morva 7 and a controller of unknown name are enabled without it.
  for (const Row& r : std::vector<Row>{{"Morva 7", "Production", false, true},
                                       {"Morva 6", "Production", false, false},
                                       {"Morva 6", "Production", true, true},
                                       {"Morva 6", "", true, false},
                                       {"Other", "Production", false, true}}) {
    payload::CalculateISPayload request;
    solver::testing::SetSoftware(request.Inventory.ServerInventory, {controller(r.name, "1.0")});
    request.SystemState.SecurityState = r.state;
    request.SystemState.HostAuthenticationMode = r.hostAuth;
    EXPECT_EQ(MorvaUtils(&request).IsSecurityStateEnabled(), r.enabled) << r.name << " " << r.state;
  }
  // The rule works from the name and version passed in, so these checks need no request.
  MorvaUtils morva(nullptr);
  // Pins the limit for Morva 6: 1.70 is still forced offline and 1.71 is not.
  EXPECT_TRUE(morva.ShouldForceOfflineForUbuntu("Morva 6", "1.70"));
  EXPECT_FALSE(morva.ShouldForceOfflineForUbuntu("Morva 6", "1.71"));
  EXPECT_TRUE(morva.ShouldForceOfflineForUbuntu("Morva 7", "1.17.00"));
  EXPECT_FALSE(morva.ShouldForceOfflineForUbuntu("Morva 8", ""
                                                            "0.1"));
  EXPECT_TRUE(morva.ShouldForceOfflineForUbuntu("Morva 8", ""));
  // For Morva 5 even a high version such as 9.99 does not lift the rule.
  EXPECT_TRUE(morva.ShouldForceOfflineForUbuntu("Morva 5", "9.99"));
}

TEST(AgentFacts, StaleDataByPollingInterval) {
  struct Row {
    const char* now;
    const char* last;
    const char* serviceVersion;
    bool stale;
  };
  for (const Row& r : std::vector<Row>{{"2031-01-01T10:30:00Z", "2031-01-01T10:00:00Z", "", false},
                                       {"2031-01-01T10:31:00Z", "2031-01-01T10:00:00Z", "", true},
                                       {"2031-01-01T10:30:30Z", "2031-01-01T10:00:00Z", "", true},
                                       {"2031-01-01T10:30:00Z", "garbage", "", true},
                                       {"garbage", "2031-01-01T10:00:00Z", "", false},
                                       {"2031-01-01T10:30:00Z", "", "5.1.0.0", true},
                                       {"2031-01-01T10:30:00Z", "", "4.9.0.0", false},
                                       {"", "", "5.1.0.0", false}}) {
    payload::CalculateISPayload request;
    request.Inventory.MorvaDateTime = r.now;
    request.Inventory.Keld.LastUpdatedMorvaTimeStamp = r.last;
    request.Inventory.Keld.PollingIntervalInMinutes = 28;
    request.Inventory.Keld.ServiceVersion = r.serviceVersion;
    EXPECT_EQ(KeldUtils(&request).IsKeldStaleDataExists(), r.stale) << r.now << " / " << r.last;
  }
}

TEST(AgentFacts, OnlineCapabilityFromTheBundleTurnsTheModeOnline) {
  payload::CalculateISPayload request;
  request.Inventory.Keld.Mode = "AutoDeploy";
  // Written in lower case here, while the options tests use Running; the state must be accepted in
  // this form as well.
  request.Inventory.Keld.ServiceState = "running";
  request.ZoltraOptions.InstallationOptions.UpdateType = "auto";
  request.ZoltraOptions.InstallationOptions.Software = true;
  payload::ManifestEntry keld;
  keld.DeviceClass = kSoftware;
  keld.SWKeys = {{"keld", ""}};
  payload::ManifestFile file;
  file.Name = "keld-2.9.3.0.rpm";
  file.Version = "2.9.3.0";
  keld.Files = {file};
  request.EditPackagesInfo().Manifests.emplace_back().Manifest = {keld};
  ZOLTRAEngineOptions options;
  // Starts from the opposite of the expected result in both fields, so the checks below can pass
  // only if the call changed them.
  options.UpdateMode = "offline";
  options.ExcludeRuntimeAgentUpdatable = true;
  options.IsOSInfoAvailable = options.IsKeldInfoAvailable = true;
  // The request is passed twice, once to the helper and once to the call, and the outcome is
  // written into the options.
  KeldUtils(&request).CheckAndUpdateKeldCapability(&options, &request);
  EXPECT_EQ(options.UpdateMode, "online");
  EXPECT_FALSE(options.ExcludeRuntimeAgentUpdatable);
  EXPECT_TRUE(options.KeldBundleHasOnlineCapability);

  // An agent that already has the capability is left alone.
  options = ZOLTRAEngineOptions{};
  // The options are rebuilt because the first call changed them. The catalogue still holds the
  // capable agent, so the capability added to the inventory is the one thing that can keep the
  // mode offline.
  options.UpdateMode = "offline";
  options.IsOSInfoAvailable = options.IsKeldInfoAvailable = true;
  request.Inventory.Keld.Capabilities = {"BundleRuntimeUpdate"};
  KeldUtils(&request).CheckAndUpdateKeldCapability(&options, &request);
  EXPECT_EQ(options.UpdateMode, "offline");
}

TEST(OSFacts, SupportedOSRules) {
  struct Row {
    const char* name;
    int64_t type;
    const char* version;
    payload::SupportedOSInfo entry;
    bool supported;
  };
  // A null minimum leaves the field unset and nullopt means no maximum, so a row can tell a
  // missing limit from a given one.
  auto win = [](const char* minBuild, std::optional<std::string> maxBuild) {
    payload::SupportedOSInfo e;
    e.OsShortName = "windows";
    e.Major = "10";
    e.Minor = "0";
    if (minBuild != nullptr) e.MinimumBuild = minBuild;
    e.MaximumBuild = std::move(maxBuild);
    return e;
  };
  payload::SupportedOSInfo rhel;
  rhel.OsShortName = "rhel";
  rhel.Major = "8";
  // Build 20348 passes a minimum of 17763, fails a maximum of 20000, and is refused when the entry
  // has no minimum. The type 55 row has no build part in its version and still passes. The rhel
  // entry names a major version only, so 8.9 matches and 9.1 does not.
  for (const Row& r :
       std::vector<Row>{{"Windows Server", 18, "10.0.20348", win("17763", std::nullopt), true},
                        {"Windows Server", 18, "10.0.20348", win(nullptr, std::nullopt), false},
                        {"Windows Server", 18, "10.0.20348", win("17763", "20000"), false},
                        {"Windows Server", 55, "10.0", win("17599", std::nullopt), true},
                        {"Red Hat", 40, "8.9", rhel, true},
                        {"Red Hat", 40, "9.1", rhel, false},
                        {"", 0, "", rhel, true}}) {
    payload::CalculateISPayload request;
    request.Inventory.HostOS = {r.name, r.type, r.version, ""};
    request.ExtraOptions.SupportedOSInfo = {r.entry};
    EXPECT_EQ(OSUtils(&request).IsOSSupported(), r.supported) << r.name << " " << r.version;
  }
  payload::CalculateISPayload request;
  request.Inventory.HostOS = {"Red Hat", 40, "8.9", ""};
  EXPECT_FALSE(OSUtils(&request).IsOSSupported());  // no list at all
  // For type 25 the third value is the last part of the text, so the 3 and the 1 in between are
  // skipped. The Windows and Red Hat rows above rely on the same kind of numbers.
  EXPECT_EQ(parseOSVersion("7.0.3.1.21424296", 25),
            (std::tuple<int64_t, int64_t, int64_t>{7, 0, 21424296}));
  // A part too large for the integer type reads as 0 and does not spoil the others: the 1 after
  // the dot is still found.
  EXPECT_EQ(parseOSVersion("99999999999999999999.1", 40),
            (std::tuple<int64_t, int64_t, int64_t>{0, 1, 0}));
}

TEST(OSFacts, RuntimeOSAndPlatform) {
  payload::CalculateISPayload request;
  request.Inventory.HostOS = {"Ubuntu", 45, "22.04", ""};
  OSUtils os(&request);
  // The runtime OS is set up first and then switched for offline use. Afterwards the effective OS
  // is SLES with type 43, while HostOS keeps the Ubuntu the request came with.
  os.InitRuntimeOS();
  os.SetOfflineRuntimeOS();
  // Stops the test here, since the next line reads through the pointer.
  ASSERT_NE(request.Inventory.RuntimeOS, nullptr);
  EXPECT_EQ(request.Inventory.RuntimeOS->OsName, "SLES");
  EXPECT_EQ(request.Inventory.GetEffectiveOS().OsType, 43);
  EXPECT_EQ(request.Inventory.HostOS.OsName, "Ubuntu");

  request.Inventory.Bios.Family = "U30";
  // No platform list is set yet and the family is accepted; the OS check above refuses a request
  // without its list.
  EXPECT_TRUE(PlatformUtils(&request).IsPlatformSupported());
  // Differs from the family in case alone, so the comparison must be exact.
  request.ExtraOptions.SupportedPlatforms = {"u30"};
  EXPECT_FALSE(PlatformUtils(&request).IsPlatformSupported());
}

TEST(UbuntuCheck, OneMessageForDebPackagesOnlyWhenForcedOffline) {
  constants::InitConstants();
  registry::Registry registry;
  // The first name has its extension in capitals. All three are selected and differ only in name
  // and target, so several packages could each give a message.
  for (const char* name : {"a.DEB", "b.deb", "excluded.deb"}) {
    payload::Installable installable;
    installable.Filename = name;
    installable.ComponentType = "D";
    installable.SingleTargetGuid = name;
    installable.IsSelected = true;
    registry.AddInstallable(installable);
  }
  ZOLTRAEngineOptions options;
  options.IsOSSupported = true;
  CheckUbuntuFipsDebComponents(&options, {}, &registry, {});
  EXPECT_TRUE(options.IsOSSupported);  // not forced offline: nothing to check
  options.UbuntuForcedOffline = true;
  // The call returns 0 even though it finds the OS unsupported, so callers have to read the
  // finding from the options and not from the return value.
  EXPECT_EQ(CheckUbuntuFipsDebComponents(&options, {}, &registry, {"a.deb", "b.deb"}), 0);
  EXPECT_FALSE(options.IsOSSupported);
  ASSERT_TRUE(options.ErrorResponseMap);
  // One message stands for all the packages concerned. Indexing creates a missing group, so an
  // absent message shows as size 0 and not as a crash.
  EXPECT_EQ((*options.ErrorResponseMap)[std::string(kGenericErrors)].size(), 1u);
}

}  // namespace
}  // namespace solver::engine
