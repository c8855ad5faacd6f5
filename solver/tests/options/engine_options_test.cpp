/*
 * Checks how engine options turn the state of a request into grouped error messages, and how task
 * numbers are seeded and hashed. The fixture describes a supported host with a running agent, and
 * a test then breaks single conditions and runs setCommonExtendedInfo or SetExtendedInfo over the
 * request. The results are read back from ErrorResponseMap as ID lists, so the order of messages
 * is checked as well as their presence. The hash tests stand apart from the fixture and compare
 * the fast paths with a plain byte loop.
 */
#include "lib/options/engine_options.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "lib/constants/constants.hpp"
#include "lib/options/task_number_seed.hpp"
#include "support/inventories.hpp"

namespace solver::engine {
namespace {

// Gives the IDs of one group in stored order. A map that was never created and a group that isn't
// in it both come back as an empty list, so an expectation of no messages needs no special case.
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
  // Describes a host and an agent that raise no generic message, as the "ready agent" row below
  // confirms. A test then changes only the condition it is about, and whatever message appears
  // comes from that change.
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

// A message is unique by group and ID together: the repeated add to the generic group is dropped,
// while the same ID in the server state group stays. The unknown ID leaves no entry.
TEST_F(EngineOptionsTest, MessagesKeepOrderOnePerIdAndRemovalIgnoresCase) {
  options.AddErrorFromMap(kGenericErrors, "SOFTWARE_NOT_SELECTED");
  options.AddErrorFromMap(kGenericErrors, "SOFTWARE_NOT_SELECTED");
  options.AddErrorFromMap(kServerStateErrors, "SOFTWARE_NOT_SELECTED");
  options.AddErrorFromMap(kGenericErrors, "NOT_A_MESSAGE_ID");
  options.AddErrorMessage(kGenericErrors, "software_not_selected", "d", "s",
                          "r");  // case counts when adding
  EXPECT_EQ(ids(options, kGenericErrors),
            (std::vector<std::string>{"SOFTWARE_NOT_SELECTED", "software_not_selected"}));
  EXPECT_EQ(ids(options, kServerStateErrors), std::vector<std::string>{"SOFTWARE_NOT_SELECTED"});
  // This one call matches both spellings stored above, so the group ends up empty although adding
  // had kept them apart.
  options.RemoveErrorMessage(kGenericErrors, "Software_Not_Selected");
  EXPECT_TRUE(ids(options, kGenericErrors).empty());
  EXPECT_FALSE(options.IsBlockingError("X"));
  options.MarkAsBlockingError("X");
  EXPECT_TRUE(options.IsBlockingError("X"));
}

// The number of version parts allowed depends on the OS type. Four parts pass for type 18 but not
// for 40, and type 25 takes three or five parts but not four. An empty version is malformed.
TEST(HostOSVersion, PartsAllowedByOsType) {
  struct Row {
    const char* version;
    int64_t type;
    bool malformed;
  };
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
  // Two settings in the system state yield three messages here, and the expected list fixes their
  // order too.
  options.IsSecurityStateEnabled = true;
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
  // Two items are in the same state on purpose: the expected list below holds
  // HDD_IN_STANDBY_OFFLINE once, not once per item.
  for (int i = 0; i < 2; ++i) {
    payload::FWInventoryItem item;
    item.Status.State = "StandbyOffline";
    solver::testing::AddFirmware(request.Inventory.ServerInventory, item);
  }
  options.IsPlatformSupported = false;
  options.setCommonExtendedInfo(&request);
  EXPECT_EQ(
      ids(options, kServerStateErrors),
      (std::vector<std::string>{"UNSUPPORTED_PLATFORM", "BIOS_USB_BOOT_DISABLED",
                                "MORVA_DOWNGRADE_POLICY_NODOWNGRADE", "HDD_IN_STANDBY_OFFLINE"}));
  // ProtocolEnabled was unset during the first call and raised nothing. Only an explicit false
  // brings the message, which then lands at the end of the list.
  request.SystemState.VirtualMedia.ProtocolEnabled = false;
  options.setCommonExtendedInfo(&request);
  EXPECT_EQ(ids(options, kServerStateErrors).back(), "MORVA_VIRTUAL_MEDIA_PORT_DISABLED");
}

// The engine rules of the agent and pending reset, one row per condition.
TEST_F(EngineOptionsTest, AgentAndPendingResetRules) {
  // One scenario: setup edits the ready state, generic lists the expected message IDs in order,
  // and blocking lists the IDs expected to be switched on in ErrorList, in that container's
  // iteration order.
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
         // The agent is stopped here too, yet the offline, on-demand case expects only
         // KELD_IN_ONDEMAND and no KELD_NOT_RUNNING.
         r.Inventory.Keld.ServiceState = "Stopped";
         r.Inventory.Keld.Mode = "OnDemand";
         r.Inventory.Keld.EnableMorvaQueuedUpdates = false;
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
         // The installed agent offers nothing, but the capability flag of the bundle is enough to
         // keep the message away.
         r.Inventory.Keld.Capabilities.clear();
         o.KeldBundleHasOnlineCapability = true;
       },
       {},
       {}},
      {"stale data",
       [](auto& o, auto& r) {
         // Stale data hides the stopped state: the service state would otherwise give
         // KELD_NOT_RUNNING, as in the second row.
         o.IsKeldStaleDataExists = true;
         r.Inventory.Keld.ServiceState = "Stopped";
       },
       {"KELD_INFO_STALE"},
       {}},
      {"pending reset on Morva 5 2.09",
       [](auto& o, auto& r) {
         // Together with the next row this pins the version limit for "Morva 5": 2.09 is refused
         // and blocks, 2.10 passes.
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
         // The high version 9.0 doesn't help a controller name that isn't recognised. Both
         // conditions of this row are reported, and both block.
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
    // Messages and blocking marks pile up in the options, so each row starts from a new object.
    // Otherwise one row's IDs would show up in the next row's lists.
    options = ZOLTRAEngineOptions{};
    options.IsOSSupported = options.IsPlatformSupported = options.IsOSInfoAvailable =
        options.IsKeldInfoAvailable = true;
    options.InstalledMorva = {"Morva 7", "1.20"};
    request = payload::CalculateISPayload{};
    // The request has just been replaced by an empty one, so SetUp has to fill in the host and
    // agent again. It must run before row.setup, or it would overwrite the row's own edits.
    SetUp();
    row.setup(options, request);
    options.SetExtendedInfo(&request, "HALVO");
    EXPECT_EQ(ids(options, kGenericErrors), row.generic) << row.name;
    std::vector<std::string> blocking;
    if (options.ErrorList) {
      for (const auto& [id, on] : *options.ErrorList) {
        // An entry may be present with the value false; only those set to true count as blocking.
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
  // The body is a named string declared before the source, so it is still alive when the first
  // Next call computes the seed.
  TaskNumberSource lazy("req", body);
  std::set<int64_t> seen;
  for (int i = 0; i < 50; ++i) {
    const int64_t n = a.Next();
    EXPECT_EQ(n, b.Next());
    EXPECT_EQ(n, lazy.Next());
    EXPECT_NE(n, c.Next());
    EXPECT_GE(n, 0);
    // insert reports false for a number already in the set, so this fails on the first repeat
    // among the 50 draws.
    EXPECT_TRUE(seen.insert(n).second);
  }
  // Both pairs join to "abc". The seeds differ because a zero byte is hashed between the two
  // texts.
  EXPECT_NE(TaskNumberSeed("ab", "c"), TaskNumberSeed("a", "bc"));
}

// Plain FNV-1a, one byte at a time, with the product wrapping at 64 bits. The bytes must be read
// as unsigned: a negative char would be sign-extended and change the upper bits in the XOR.
// Passing a result back in as the start value continues the hash over further text.
uint64_t referenceFnv1a(uint64_t hash, std::string_view text) {
  for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// The fast hash must give the byte loop's value to the bit: it names tasks in stored answers.
TEST(TaskNumbers, FastHashEqualsByteLoop) {
  // The fixed seed makes every run use the same texts and start values, so a failure can be
  // repeated.
  std::mt19937_64 random(65);
  auto randomText = [&random](size_t size) {
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
  };
  // Compares every available path from a random start value rather than the usual offset, since
  // chained calls begin from arbitrary values too. The vector path may be called only where
  // HasVectorPath says it exists.
  auto check = [&random](const std::string& text) {
    const uint64_t start = random();
    const uint64_t expected = referenceFnv1a(start, text);
    EXPECT_EQ(Fnv1a64(start, text), expected) << text.size();
    EXPECT_EQ(fnv_detail::Fnv1a64Bytes(start, text), expected) << text.size();
    if (fnv_detail::HasVectorPath()) {
      EXPECT_EQ(fnv_detail::Fnv1a64Vector(start, text), expected) << text.size();
    }
  };
  // Every short length is tried, so any leftover after whole blocks occurs. The sizes after it sit
  // one below, on and one above powers of two, where a switch between block sizes would go wrong.
  for (size_t size = 0; size <= 300; ++size) check(randomText(size));
  for (const size_t size : {1023, 1024, 1025, 2047, 2048, 2049, 65535, 65536, 65537}) {
    check(randomText(size));
  }
  for (int i = 0; i < 200; ++i) check(randomText(1024 + random() % 8192));
  check(randomText(size_t{3} << 20));
  // Uniform and text-like bytes, where the carries of the low byte's multiply run long.
  for (const char c : {'\0', '\xff', '\x80', '\x01'}) check(std::string(size_t{1} << 20, c));
  std::string json;
  while (json.size() < (size_t{2} << 20)) json += R"({"ComponentID":"104557","Version":"1.2.3"},)";
  check(json);

  for (int i = 0; i < 20; ++i) {
    const std::string id = randomText(random() % 40);
    const std::string body = randomText(random() % 20000);
    // Spells out the seed as three chained hashes: ID, one zero byte, body. The length 1 is needed
    // because a string_view made from "\0" alone would be empty. IDs are 0 to 39 bytes long, so
    // empty ones can occur.
    EXPECT_EQ(TaskNumberSeed(id, body),
              referenceFnv1a(
                  referenceFnv1a(referenceFnv1a(kFnvOffset, id), std::string_view("\0", 1)), body));
  }
}

}  // namespace
}  // namespace solver::engine
