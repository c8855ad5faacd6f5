#include "lib/factory/dependency_check.hpp"

#include <gtest/gtest.h>

#include "dependency/component_fixtures.hpp"
#include "support/log_capture.hpp"

namespace solver::factory {
namespace {

using testing::Group;
using testing::MakeComponent;
using testing::MakeRequirement;
using testing::SetRequirements;
using testing::Sub;

payload::Requirement unmet() { return MakeRequirement({.target = "NOWHERE"}); }
payload::Requirement needs(std::string target) {
  return MakeRequirement({.target = std::move(target)});
}

template <class Ref> std::vector<std::string> names(const std::vector<Ref>& list) {
  std::vector<std::string> out;
  for (const auto& member : list) out.push_back(member->Filename);
  return out;
}

// Runs the pipeline on a prerequisites core fed with the given installables.
CoreResult solve(std::vector<payload::Installable> list, bool software = true,
                 std::shared_ptr<engine::ZOLTRAEngineOptions> options =
                     std::make_shared<engine::ZOLTRAEngineOptions>()) {
  auto request = std::make_shared<payload::CalculateISPayload>();
  request->Inventory.Model = "Model X";
  request->ZoltraOptions.InstallationOptions.Software = software;
  payload::ManifestBundle bundle;
  payload::ManifestEntry entry;
  entry.Name = "p";
  entry.DeviceClass = "c";
  bundle.Prerequisites = {entry};
  request->EditPackagesInfo().Manifests.push_back(bundle);
  return CreateInstallSetFromCoreInterface(request, options, "prerequisites", &list);
}

TEST(DependencyStepTest, SequencesFollowDependenciesAndTakeFailuresAtTheEnd) {
  auto need = MakeComponent({.name = "need.fwpkg", .type = "D", .targets = {"T9"}});
  auto user = MakeComponent({.name = "user.fwpkg", .type = "D", .targets = {"T1"}});
  SetRequirements(user, {Group("AND", {Sub("AND", {needs("T9")})})});
  auto broken = MakeComponent({.name = "broken.fwpkg", .type = "D", .targets = {"T2"}});
  SetRequirements(broken, {Group("AND", {Sub("AND", {unmet()})})});
  auto brokenPlus = MakeComponent({.name = "plus.fwpkg", .type = "B+", .targets = {"T3"}});
  SetRequirements(brokenPlus, {Group("AND", {Sub("AND", {unmet()})})});
  auto current =
      MakeComponent({.name = "current.fwpkg", .type = "D", .targets = {"T4"}, .selected = false});
  current.UpdateRequired = "alreadyUPTODATE";
  auto firmware = MakeComponent({.name = "rom.fwpkg", .type = "A", .targets = {"T5"}});

  auto result = solve({user, broken, need, brokenPlus, current, firmware});
  ASSERT_EQ(result.code, ZoltraReturnCode::Success);
  const auto& core = *result.core;
  const auto typeD = names(core.TypeDInstallablesSequence);
  ASSERT_EQ(typeD.size(), 3u);
  EXPECT_LT(std::find(typeD.begin(), typeD.end(), "need.fwpkg"),
            std::find(typeD.begin(), typeD.end(), "user.fwpkg"));
  EXPECT_EQ(typeD.back(), "broken.fwpkg");
  EXPECT_EQ(names(core.BPlusInstallablesSequence), std::vector<std::string>{"plus.fwpkg"});
  EXPECT_EQ(names(core.TypeDNotSelectedComponents), std::vector<std::string>{"current.fwpkg"});
  auto failed = names(core.FailedDependencyComponents);
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::string>{"broken.fwpkg", "plus.fwpkg"}));
}

TEST(DependencyStepTest, EmptyGraphAndMissingRegistry) {
  auto result = solve({MakeComponent({.name = "rom.fwpkg", .type = "A"})});
  ASSERT_EQ(result.code, ZoltraReturnCode::Success);
  EXPECT_TRUE(result.core->TypeDInstallablesSequence.empty());
  EXPECT_TRUE(result.core->BPlusInstallablesSequence.empty());
  EXPECT_TRUE(result.core->FailedDependencyComponents.empty());

  InstallSetCore bare;
  bare.Registry = nullptr;
  EXPECT_EQ(bare.CheckDependencyOnApplicableSet(), ZoltraReturnCode::InvalidRegistry);
}

TEST(DependencyStepTest, DriverDependencyWithoutSoftwareAddsOneMessage) {
  auto options = std::make_shared<engine::ZOLTRAEngineOptions>();
  auto firmware = MakeComponent({.name = "nic.fwpkg", .type = "D"});
  auto core = std::make_shared<InstallSetCore>();
  core->ApplicableSet = std::make_shared<calculate_installset::ZOLTRAApplicableSet>(options);
  auto request = std::make_shared<payload::CalculateISPayload>();
  request->ZoltraOptions.InstallationOptions.Software = false;
  core->Payload = request;
  auto failing = std::make_shared<payload::Installable>(firmware);
  failing->HasFailedDependency = true;
  failing->HasDriverDependency = true;

  updateFailedDependenciesErrorMessage(*core, {failing});
  updateFailedDependenciesErrorMessage(*core, {failing});  // a second core of the same request
  ASSERT_TRUE(options->ErrorResponseMap.has_value());
  const auto& messages = options->ErrorResponseMap->at("generic_errors");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].MessageID, "SOFTWARE_NOT_SELECTED");

  auto quiet = std::make_shared<engine::ZOLTRAEngineOptions>();
  core->ApplicableSet->EngineOptions = quiet;
  request->ZoltraOptions.InstallationOptions.Software = true;
  updateFailedDependenciesErrorMessage(*core, {failing});
  EXPECT_FALSE(quiet->ErrorResponseMap.has_value());
}

TEST(DependencyHelpersTest, InsertionFollowsTheInstallableListOrder) {
  std::vector<payload::Installable> order;
  for (const char* name : {"a", "b", "c", "d"}) order.push_back(MakeComponent({.name = name}));
  auto ref = [](const char* name) {
    return std::make_shared<payload::Installable>(MakeComponent({.name = name}));
  };
  const std::vector<InstallableRef> sequence{ref("a"), ref("x"), ref("d")};
  EXPECT_EQ(insertionPositionByOriginalOrder(*ref("c"), sequence, order),
            2u);  // before d, passing over x
  EXPECT_EQ(insertionPositionByOriginalOrder(*ref("z"), sequence, order),
            3u);  // unknown: at the end
  EXPECT_EQ(insertionPositionByOriginalOrder(*ref("d"), sequence, order),
            3u);  // nothing later: at the end
}

TEST(DependencyHelpersTest, SimilarNonExeNeedsClassAndCoveredTargets) {
  auto exe = MakeComponent({.name = "bcm.exe", .targets = {"T1", "T2"}, .deviceClass = "CLASS"});
  std::vector<payload::Installable> list{
      MakeComponent({.name = "other.exe", .targets = {"T1"}, .deviceClass = "class"}),
      MakeComponent({.name = "wide.rpm", .targets = {"T1", "T3"}, .deviceClass = "class"}),
      MakeComponent({.name = "bcm.rpm", .targets = {"t2"}, .deviceClass = "class"}),
  };
  auto found = findSimilarNonExeInstallable(exe, list);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Filename, "bcm.rpm");
  list.pop_back();
  EXPECT_EQ(findSimilarNonExeInstallable(exe, list), nullptr);
}

// A failed Broadcom Windows executable in a core whose host has the given OS.
struct BroadcomCase {
  InstallSetCore core;
  std::vector<InstallableRef> failed;
  std::vector<InstallableRef> typeD;
  dependency::DependencyOrchestrator orchestrator;
  dependency::DependencyGraphBuilder graph;

  BroadcomCase(std::string osName, int64_t osType) {
    auto request = std::make_shared<payload::CalculateISPayload>();
    request->Inventory.HostOS.OsName = std::move(osName);
    request->Inventory.HostOS.OsType = osType;
    request->Inventory.HostOS.OsVersion = "10.0.20348";
    core.Payload = request;
    auto exe =
        MakeComponent({.name = "bcm.exe", .type = "C", .targets = {"T1"}, .deviceClass = "NIC"});
    exe.ManifestEntry.mutate().SWKeys = {{"BcmNicFwUpg.exe", ""}};
    exe.HasFailedDependency = true;
    core.Installable->push_back(
        MakeComponent({.name = "first.rpm", .type = "D", .targets = {"T8"}}));
    core.Installable->push_back(exe);
    EXPECT_TRUE(core.Registry->PopulateRegistry({exe}));
    failed.push_back(std::make_shared<payload::Installable>(exe));
    typeD.push_back(
        std::make_shared<payload::Installable>(MakeComponent({.name = "last.rpm", .type = "D"})));
    core.Installable->push_back(*typeD.back());
  }
  void run() {
    removeBroadcomExeAndRestoreRpm(core, *core.Registry, failed, typeD, orchestrator, graph);
  }
};

TEST(BroadcomExecutableTest, OlderHostsSwapTheExecutableForItsTwin) {
  BroadcomCase noTwin("rhel", 40);
  noTwin.run();
  EXPECT_EQ(names(noTwin.failed), std::vector<std::string>{"bcm.exe"});
  EXPECT_NE(noTwin.core.Registry->FindComponentByName("bcm.exe"), nullptr);

  BroadcomCase twin("rhel", 40);
  twin.core.Installable->insert(
      twin.core.Installable->begin() + 2,
      MakeComponent({.name = "bcm.rpm", .type = "D", .targets = {"T1"}, .deviceClass = "nic"}));
  twin.run();
  EXPECT_TRUE(twin.failed.empty());
  EXPECT_EQ(twin.core.Registry->FindComponentByName("bcm.exe"), nullptr);
  EXPECT_NE(twin.core.Registry->FindComponentByName("bcm.rpm"), nullptr);
  EXPECT_EQ(names(twin.typeD), (std::vector<std::string>{"bcm.rpm", "last.rpm"}));
}

TEST(BroadcomExecutableTest, NewerWindowsWinnowsAnExecutableThatDoesNotFit) {
  BroadcomCase unfit("windows", 57);
  unfit.run();
  EXPECT_TRUE(unfit.failed.empty());
  EXPECT_EQ(unfit.core.Registry->FindComponentByName("bcm.exe"), nullptr);
  EXPECT_EQ(unfit.core.WinnowedOutComponentList, std::vector<std::string>{"bcm.exe"});

  BroadcomCase registered("windows", 57);
  removeOsIncompatibleComponents(registered.core, *registered.core.Registry, registered.failed,
                                 registered.typeD);
  EXPECT_TRUE(registered.failed.empty());
  EXPECT_EQ(registered.core.WinnowedOutComponentList, std::vector<std::string>{"bcm.exe"});

  BroadcomCase older("windows", 38);
  removeOsIncompatibleComponents(older.core, *older.core.Registry, older.failed, older.typeD);
  EXPECT_EQ(older.failed.size(), 1u);
}

}  // namespace
}  // namespace solver::factory
