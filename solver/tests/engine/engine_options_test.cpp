/*
 * Checks how the engine options collect messages, mark blocking errors and judge a host OS
 * version, and how task numbers are drawn from a seed. The fixture starts from a supported host
 * with a running agent, and a test changes the few fields its rule reads before it calls
 * setCommonExtendedInfo or SetExtendedInfo on the options. Results are read back through ids,
 * which lists one message group in stored order. The task number test needs no fixture and
 * compares sources that are drawn in step.
 */
#include "lib/engine/engine_options.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "lib/constants/constants.hpp"

namespace solver::engine {
namespace {

// An unset map, an unknown group and an empty group all give an empty list, so an empty
// expectation does not tell these apart.
std::vector<std::string> ids(const ZOLTRAEngineOptions& options, std::string_view group) {
  std::vector<std::string> out;
  if (!options.ErrorResponseMap) return out;
  auto found = options.ErrorResponseMap->find(std::string(group));
  if (found == options.ErrorResponseMap->end()) return out;
  for (const auto& message : found->second) out.push_back(message.MessageID);
  return out;
}

class EngineOptionsTest : public ::testing::Test {
 protected:
  // AgentAndPendingResetRules also calls this by hand between rows. It only assigns fields and
  // leaves the others as they are, so it does not clear what an earlier row changed.
  void SetUp() override {
    constants::InitConstants();
    options.IsOSSupported = true;
    options.IsPlatformSupported = true;
    options.IsOSInfoAvailable = true;
    options.IsKeldInfoAvailable = true;
    request.Inventory.HostOS = {"Red Hat Enterprise Linux", 40, "8.6", ""};
    request.Inventory.Keld.Mode = "AutoDeploy";
    request.Inventory.Keld.ServiceState = "Running";
    request.Inventory.Keld.Capabilities = {"BundleRuntimeUpdate"};
  }
  ZOLTRAEngineOptions options;
  payload::CalculateISPayload request;
};

TEST_F(EngineOptionsTest, MessagesKeepOrderOnePerIdAndRemovalIgnoresCase) {
  // Of the five adds two ids stay in the generic group: the second add repeats an id, the third
  // goes to another group and the fourth names an unknown id, which adds nothing.
  options.AddErrorFromMap(kGenericErrors, "SOFTWARE_NOT_SELECTED");
  options.AddErrorFromMap(kGenericErrors, "SOFTWARE_NOT_SELECTED");
  options.AddErrorFromMap(kServerStateErrors, "SOFTWARE_NOT_SELECTED");
  options.AddErrorFromMap(kGenericErrors, "NOT_A_MESSAGE_ID");
  options.AddErrorMessage(kGenericErrors, "software_not_selected", "d", "s",
                          "r");  // case counts when adding
  EXPECT_EQ(ids(options, kGenericErrors),
            (std::vector<std::string>{"SOFTWARE_NOT_SELECTED", "software_not_selected"}));
  EXPECT_EQ(ids(options, kServerStateErrors), std::vector<std::string>{"SOFTWARE_NOT_SELECTED"});
  // Removal ignores case, so this one call takes out both spellings that adding kept apart.
  options.RemoveErrorMessage(kGenericErrors, "Software_Not_Selected");
  EXPECT_TRUE(ids(options, kGenericErrors).empty());
  // Blocking marks are kept apart from messages: X was never added as a message and can still be
  // marked.
  EXPECT_FALSE(options.IsBlockingError("X"));
  options.MarkAsBlockingError("X");
  EXPECT_TRUE(options.IsBlockingError("X"));
}

TEST(HostOSVersion, PartsAllowedByOsType) {
  struct Row {
    const char* version;
    int64_t type;
    bool malformed;
  };
  // The allowed number of parts depends on the type and is not a plain upper limit: type 25 takes
  // three or five parts but not four, while type 40 refuses the four parts that type 18 accepts.
  for (const Row& r : std::vector<Row>{{"", 40, true},
                                       {"8.6", 40, false},
                                       {"10.0.17763.1", 18, false},
                                       {"10.0.17763.1", 40, true},
                                       {"7.0.3", 25, false},
                                       {"7.0.3.1", 25, true},
                                       {"7.0.3.1.2", 25, false}}) {
    EXPECT_EQ(IsMalformedHostOSVersion(r.version, r.type), r.malformed)
        << r.version << " on " << r.type;
  }
}

TEST_F(EngineOptionsTest, SecurityStateMessagesInOrder) {
  options.IsSecurityStateEnabled = true;
  // This one value accounts for two of the expected messages, the non-production one and the FIPS
  // one; the strict CAC flag adds the third.
  request.SystemState.SecurityState = "FIPS";
  request.SystemState.StrictCACMode = true;
  options.setCommonExtendedInfo(&request);
  EXPECT_EQ(ids(options, kMorvaSecurityStateErrors),
            (std::vector<std::string>{"MORVA_IN_NON_PRODUCTION_MODE", "MORVA_IN_FIPS_MODE",
                                      "MORVA_STRICT_CAC_MODE_ENABLED"}));
}

TEST_F(EngineOptionsTest, ServerStateRulesReadOptionalFlagsOnlyWhenPresent) {
  request.SystemState.USBBoot = "Disabled";
  request.SystemState.MorvaDowngradePolicy = "NoDowngrade";
  // Two items in the same state still give one HDD_IN_STANDBY_OFFLINE message, as a group holds an
  // id once.
  for (int i = 0; i < 2; ++i) {
    payload::FWInventoryItem item;
    item.Status.State = "StandbyOffline";
    request.Inventory.ServerInventory.FWInventory.push_back(item);
  }
  options.IsPlatformSupported = false;
  options.setCommonExtendedInfo(&request);
  EXPECT_EQ(
      ids(options, kServerStateErrors),
      (std::vector<std::string>{"UNSUPPORTED_PLATFORM", "BIOS_USB_BOOT_DISABLED",
                                "MORVA_DOWNGRADE_POLICY_NODOWNGRADE", "HDD_IN_STANDBY_OFFLINE"}));
  // Assigning false makes the optional flag present. While it was unset the list above had no
  // virtual media message, so absent and false must stay distinct.
  request.SystemState.VirtualMedia.ProtocolEnabled = false;
  options.setCommonExtendedInfo(&request);
  EXPECT_EQ(ids(options, kServerStateErrors).back(), "MORVA_VIRTUAL_MEDIA_PORT_DISABLED");
}

// The engine rules of the agent and pending reset, one row per condition.
TEST_F(EngineOptionsTest, AgentAndPendingResetRules) {
  // setup changes a ready agent's options and request; generic and blocking are then compared in
  // full and in order, so an extra message fails the row too.
  struct Row {
    const char* name;
    std::function<void(ZOLTRAEngineOptions&, payload::CalculateISPayload&)> setup;
    std::vector<std::string> generic;
    std::vector<std::string> blocking;
  };
  const std::vector<Row> rows = {
      {"ready agent", [](auto&, auto&) {}, {}, {}},
      {"stopped agent online",
       [](auto&, auto& r) { r.Inventory.Keld.ServiceState = "Stopped"; },
       {"KELD_NOT_RUNNING"},
       {}},
      {"stopped agent offline, on demand",
       [](auto&, auto& r) {
         r.Inventory.Keld.ServiceState = "Stopped";
         r.Inventory.Keld.Mode = "OnDemand";
         r.Inventory.Keld.EnableMorvaQueuedUpdates = false;
         // In offline mode the stopped service is not reported; the on-demand mode with queued
         // updates switched off is what gives the message.
         r.ZoltraOptions.InstallationOptions.UpdateType = "OFFLINE";
       },
       {"KELD_IN_ONDEMAND"},
       {}},
      {"capability in the wrong case",
       [](auto&, auto& r) { r.Inventory.Keld.Capabilities = {"bundleruntimeupdate"}; },
       {"KELD_NO_ONLINE_CAPABILITY"},
       {}},
      {"bundle carries a capable agent",
       [](auto& o, auto& r) {
         r.Inventory.Keld.Capabilities.clear();
         // The agent itself has no capability left, yet no message is expected, because the one in
         // the bundle stands in for it.
         o.KeldBundleHasOnlineCapability = true;
       },
       {},
       {}},
      {"stale data",
       [](auto& o, auto& r) {
         // Stale data hides the other agent findings: the service is stopped as well, but
         // KELD_NOT_RUNNING is not expected.
         o.IsKeldStaleDataExists = true;
         r.Inventory.Keld.ServiceState = "Stopped";
       },
       {"KELD_INFO_STALE"},
       {}},
      {"pending reset on Morva 5 2.09",
       [](auto& o, auto& r) {
         // Together with the next row this pins the limit for Morva 5: 2.09 is refused and 2.10
         // accepted. The refusal is also marked as blocking, unlike the agent messages above.
         o.InstalledMorva = {"Morva 5", "2.09"};
         r.ZoltraOptions.InstallationOptions.PendingResetRequired = true;
       },
       {"NO_PENDING_RESET_SUPPORTED_IN_MORVA"},
       {"NO_PENDING_RESET_SUPPORTED_IN_MORVA"}},
      {"pending reset on Morva 5 2.10",
       [](auto& o, auto& r) {
         o.InstalledMorva = {"Morva 5", "2.10"};
         r.ZoltraOptions.InstallationOptions.PendingResetRequired = true;
       },
       {},
       {}},
      {"pending reset, vCenter support, reboot mode, unknown controller",
       [](auto& o, auto& r) {
         // A high version does not help a controller of unknown name: 9.0 is refused here although
         // 2.10 passes for Morva 5.
         o.InstalledMorva = {"Other controller", "9.0"};
         r.ZoltraOptions.InstallationOptions.PendingResetRequired = true;
         r.Inventory.Capabilities.BrantisVCSupport = true;
         r.Inventory.Keld.Mode = "AutoDeployReboot";
       },
       {"KELD_MODE_NOT_SUPPORTED_FOR_BRANTIS4VC", "NO_PENDING_RESET_SUPPORTED_IN_MORVA"},
       {"KELD_MODE_NOT_SUPPORTED_FOR_BRANTIS4VC", "NO_PENDING_RESET_SUPPORTED_IN_MORVA"}},
  };
  for (const Row& row : rows) {
    SetUp();
    // Fresh options drop the messages and blocking marks of the previous row, which would
    // otherwise pile up in the lists compared below.
    options = ZOLTRAEngineOptions{};
    options.IsOSSupported = options.IsPlatformSupported = options.IsOSInfoAvailable =
        options.IsKeldInfoAvailable = true;
    // SetUp does not touch this field, so it is the controller of the rows that set none
    // themselves.
    options.InstalledMorva = {"Morva 7", "1.20"};
    request = payload::CalculateISPayload{};
    // Has to come after the request is replaced, which empties the inventory, and before
    // row.setup, whose changes it would overwrite.
    SetUp();
    row.setup(options, request);
    options.SetExtendedInfo(&request, "HALVO");
    EXPECT_EQ(ids(options, kGenericErrors), row.generic) << row.name;
    std::vector<std::string> blocking;
    // An unset list counts as no blocking ids, and an entry whose flag is false is left out.
    if (options.ErrorList) {
      for (const auto& [id, on] : *options.ErrorList) {
        if (on) blocking.push_back(id);
      }
    }
    EXPECT_EQ(blocking, row.blocking) << row.name;
  }
}

TEST(TaskNumbers, SameSeedSameNumbersAllDistinct) {
  TaskNumberSource a(TaskNumberSeed("req", "body"));
  TaskNumberSource b(TaskNumberSeed("req", "body"));
  TaskNumberSource c(TaskNumberSeed("req", "other body"));
  // Seeded at the first draw, from the same texts.
  const std::string body = "body";
  TaskNumberSource lazy("req", body);
  std::set<int64_t> seen;
  for (int i = 0; i < 50; ++i) {
    const int64_t n = a.Next();
    EXPECT_EQ(n, b.Next());
    EXPECT_EQ(n, lazy.Next());
    // Compares the draws at the same position, so another body must change the sequence from its
    // first number on.
    EXPECT_NE(n, c.Next());
    EXPECT_GE(n, 0);
    // insert reports false for a number already drawn, so this fails on the first repeat within
    // the 50 draws.
    EXPECT_TRUE(seen.insert(n).second);
  }
  // Both pairs join to abc, so the seed has to depend on where the first text ends and not just on
  // the joined characters.
  EXPECT_NE(TaskNumberSeed("ab", "c"), TaskNumberSeed("a", "bc"));
}

}  // namespace
}  // namespace solver::engine
