/*
 * Checks the rules that place the keld agent package in a type-D list: finding it in the request's
 * manifests, adding it to firmware-only solves, putting a needed intermediate version before its
 * target, and moving agent packages forward. The helpers build a payload with manifest entries, a
 * context around it and agent components for the lists. Some tests call one rule directly, while
 * others go through GetTypeDComponentsWithReordering to see the rules act together.
 */
#include <gtest/gtest.h>

#include "core/sequencer/sequence_fixtures.hpp"
#include "lib/constants/constants.hpp"
#include "lib/core/sequencer/sequence_reordering/reorderers.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::sequence_reordering {
namespace {

using testing::comp;
using testing::keldEntry;
using testing::names;
using V = std::vector<std::string>;

const std::string kSw(constants::kSoftwareDeviceClass);

// Puts both lists into a single bundle. The search for the newest agent is tested with the main
// manifest, and the search for intermediate versions with the prerequisites.
std::shared_ptr<payload::Payload> request(std::vector<payload::ManifestEntry> main,
                                          std::vector<payload::ManifestEntry> prereqs = {}) {
  auto p = std::make_shared<payload::Payload>();
  payload::ManifestBundle bundle;
  bundle.Manifest.assign(main.begin(), main.end());
  bundle.Prerequisites.assign(prereqs.begin(), prereqs.end());
  p->EditPackagesInfo().Manifests.push_back(std::move(bundle));
  return p;
}

// Sets the flags that allow injection but leaves KeldInfo empty, so a test that needs an installed
// service version has to add it.
ReorderContext firmwareOnly(std::shared_ptr<payload::Payload> p, int64_t osType = 40) {
  ReorderContext context;
  context.Payload = std::move(p);
  context.OSType = osType;
  context.IsFirmwareOnly = true;
  context.IncludeKELDForTypeDUpdates = true;
  return context;
}

std::shared_ptr<payload::Installable> keldComp(const std::string& file,
                                               const std::string& minimumActive = "") {
  auto c = comp(file, kSw);
  // The key, not the file name, marks the component as an agent package: "k1.rpm" is moved to the
  // front just like a file named after keld.
  testing::setKeys(*c, {"keld-agent"});
  c->MinimumActiveVersion = minimumActive;
  return c;
}

TEST(KeldReorderers, BundleSearchPicksNewestPackageForTheOs) {
  auto p =
      request({keldEntry("keld-2.9.0.0.rpm", "2.9.0.0"), keldEntry("keld-3.1.0.0.rpm", "3.1.0.0"),
               keldEntry("keld-3.2.0.0.zip", "3.2.0.0")});
  Component found = FindKeldInBundle(p.get(), 40);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Filename, "keld-3.1.0.0.rpm");
  EXPECT_EQ(found->ComponentType, "D");
  EXPECT_EQ(found->DeviceName, "keld");
  EXPECT_EQ(found->UpdateRequired, "NotInstalled");
  ASSERT_TRUE(FindKeldInBundle(p.get(), 25));
  EXPECT_EQ(FindKeldInBundle(p.get(), 25)->Filename, "keld-3.2.0.0.zip");
  EXPECT_FALSE(FindKeldInBundle(request({}).get(), 40));
}

// Seconds become whole minutes, rounded up: 61 gives "2". With 0 the execution timeout stays "0",
// but the estimate falls back to a default for the device class.
TEST(KeldReorderers, ManifestEntryTimeoutsRoundUp) {
  payload::ManifestEntry entry = keldEntry("k.rpm", "1");
  entry.PerDeviceInstallTimeSeconds = 61;
  Component built = buildInstallableFromManifest(&entry);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->ExecutionTimeoutInMinutes, "2");
  EXPECT_EQ(built->EstimatedTimeoutsInMinutes, "2");
  entry.PerDeviceInstallTimeSeconds = 0;
  built = buildInstallableFromManifest(&entry);
  EXPECT_EQ(built->ExecutionTimeoutInMinutes, "0");
  EXPECT_EQ(built->EstimatedTimeoutsInMinutes, "1");  // software class: 60 s
  payload::ManifestEntry noFiles;
  // An entry without files gives null, so callers have to check the result.
  EXPECT_FALSE(buildInstallableFromManifest(&noFiles));
}

TEST(KeldReorderers, FirmwareOnlyInjection) {
  const ComponentList typeD = {comp("fw.fwpkg")};
  struct Case {
    std::string name;
    std::string bundleVersion;
    // No value leaves KeldInfo unset, while an empty string sets KeldInfo with an empty version.
    // Only the latter leads to an injection, marked NotInstalled.
    std::optional<std::string> serviceVersion;
    ComponentList list;
    V expected;
    // Empty where nothing is injected, which skips the check of the first component.
    std::string updateRequired;
  };
  const std::vector<Case> cases = {
      {"injected without service version",
       "3.1.0.0",
       "",
       typeD,
       {"keld.rpm", "fw.fwpkg"},
       "NotInstalled"},
      {"injected when newer",
       "3.1.0.0",
       "3.0.0.0",
       typeD,
       {"keld.rpm", "fw.fwpkg"},
       "UpdateRequired"},
      {"not newer", "3.1.0.0", "3.1.0.0", typeD, {"fw.fwpkg"}, ""},
      {"no online capability", "2.9.2.0", std::nullopt, typeD, {"fw.fwpkg"}, ""},
      {"empty type-D list", "3.1.0.0", std::nullopt, {}, {}, ""},
      {"already listed in other case",
       "3.1.0.0",
       std::nullopt,
       {comp("KELD.RPM", kSw), comp("fw.fwpkg")},
       {"KELD.RPM", "fw.fwpkg"},
       ""},
  };
  for (const Case& c : cases) {
    ReorderContext context = firmwareOnly(request({keldEntry("keld.rpm", c.bundleVersion)}));
    if (c.serviceVersion) {
      context.KeldInfo = payload::Keld{};
      context.KeldInfo->ServiceVersion = *c.serviceVersion;
    }
    auto out = AddKeldForFirmwareOnly(c.list, context);
    ASSERT_TRUE(out.ok()) << c.name;
    EXPECT_EQ(names(*out), c.expected) << c.name;
    if (!c.updateRequired.empty()) {
      EXPECT_EQ(out->front()->UpdateRequired, c.updateRequired) << c.name;
    }
  }
}

// keld.rpm from the bundle must not appear, yet the agent already in the list still moves ahead of
// the firmware.
TEST(KeldReorderers, OfflineSkipsInjectionButKeepsOtherRules) {
  ReorderContext context = firmwareOnly(request({keldEntry("keld.rpm", "3.1.0.0")}));
  context.IsOfflineMode = true;
  auto out =
      GetTypeDComponentsWithReordering({comp("fw.fwpkg"), keldComp("installed-keld.rpm")}, context);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(names(*out), (V{"installed-keld.rpm", "fw.fwpkg"}));
}

// The minimum is 1.8 and the installed agent is 1.5, so an intermediate step is needed. Of 2.5,
// 2.0 and 1.0 the lowest that reaches 1.8 is 2.0, and it goes directly before the target, not to
// the front of the list.
TEST(KeldReorderers, PrerequisiteInsertedBeforeTarget) {
  auto p = request({}, {keldEntry("keld-2.5.rpm", "2.5"), keldEntry("keld-2.0.rpm", "2.0"),
                        keldEntry("keld-1.0.rpm", "1.0")});
  ReorderContext context;
  context.Payload = p;
  auto target = keldComp("keld-3.0.rpm", "keld-1.8");
  target->InstalledVersion = "1.5";
  ComponentList list = {comp("a"), comp("b"), target, comp("c")};
  ComponentList out = DiscoverAndPrependPrereqKeld(list, &context);
  EXPECT_EQ(names(out), (V{"a", "b", "keld-2.0.rpm", "keld-3.0.rpm", "c"}));
  EXPECT_TRUE(out[2]->IsPreReqComponent);
  EXPECT_EQ(out[2]->UpdateRequired, "UpdateRequired");

  // Already listed behind the target: moved in front of it; already in front: unchanged.
  ComponentList behind = {comp("a"), target, comp("b"), keldComp("keld-2.0.rpm")};
  EXPECT_EQ(names(DiscoverAndPrependPrereqKeld(behind, &context)),
            (V{"a", "keld-2.0.rpm", "keld-3.0.rpm", "b"}));
  ComponentList before = {keldComp("keld-2.0.rpm"), comp("a"), target};
  EXPECT_EQ(names(DiscoverAndPrependPrereqKeld(before, &context)),
            (V{"keld-2.0.rpm", "a", "keld-3.0.rpm"}));

  // A minimum active version without a dash is the required version itself.
  auto bare = keldComp("keld-3.0.rpm", " 2.2 ");
  // The blanks around 2.2 are ignored. 2.0 is now too low, so 2.5 is chosen, and the missing
  // installed version does not prevent the insertion.
  EXPECT_EQ(names(DiscoverAndPrependPrereqKeld({bare}, &context)),
            (V{"keld-2.5.rpm", "keld-3.0.rpm"}));

  // The installed agent already meets the minimum.
  auto met = keldComp("keld-3.0.rpm", "2.2");
  met->InstalledVersion = "2.4";
  EXPECT_EQ(names(DiscoverAndPrependPrereqKeld({met}, &context)), (V{"keld-3.0.rpm"}));

  // "<component>-<version>" compares by its version part, so an agent far above the
  // minimum gets no older intermediate agent (a downgrade).
  auto named = keldComp("keld-3.0.rpm", "keld-1.8 ");
  named->InstalledVersion = "2.7";
  EXPECT_EQ(names(DiscoverAndPrependPrereqKeld({named}, &context)), (V{"keld-3.0.rpm"}));
}

// The move is stable: k1.rpm stays before k2.rpm, and the other components keep their order behind
// them.
TEST(KeldReorderers, AgentPackagesMoveToFront) {
  EXPECT_EQ(
      names(MoveKeldToFirst({comp("fw"), keldComp("k1.rpm"), comp("sw", kSw), keldComp("k2.rpm")})),
      (V{"k1.rpm", "k2.rpm", "fw", "sw"}));
  EXPECT_EQ(names(MoveKeldToFirst({comp("fw"), comp("sw", kSw)})), (V{"fw", "sw"}));
  // On ESXi the agent ends up first among the software, behind all firmware.
  ReorderContext esxi;
  esxi.OSType = 25;
  esxi.Payload = request({});
  // Starts with the software first, so the result shows both effects: fw moves ahead of all
  // software, and k.zip then leads the software part.
  auto out =
      GetTypeDComponentsWithReordering({comp("sw", kSw), comp("fw"), keldComp("k.zip")}, esxi);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(names(*out), (V{"fw", "k.zip", "sw"}));
}

}  // namespace
}  // namespace solver::sequence_reordering
