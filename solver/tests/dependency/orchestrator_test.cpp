#include "lib/dependency/orchestrator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "dependency/component_fixtures.hpp"
#include "support/inventories.hpp"

namespace solver::dependency {
namespace {

using testing::ComponentFields;
using testing::Group;
using testing::MakeComponent;
using testing::MakeRequirement;
using testing::RequirementFields;
using testing::SetRequirements;
using testing::Sub;

constexpr const char* kRebootExemptClass = "79F0C163-0C13-4662-9DEA-09235FEF90CB";

// Requirements that end in a known way without an inventory.
payload::Requirement metByNeed(std::string target = "T9", std::string message = "") {
  return MakeRequirement({.target = std::move(target), .message = std::move(message)});
}
payload::Requirement unmet(std::string message = "") {
  return MakeRequirement({.target = "NOWHERE", .message = std::move(message)});
}
payload::Requirement ignoredByModel(std::string target = "T9") {
  payload::Requirement requirement = metByNeed(std::move(target));
  requirement.ServerModel = {"Other Model"};
  return requirement;
}

payload::Installable need(std::string name = "need.fwpkg", std::string target = "T9") {
  return MakeComponent(
      {.name = std::move(name), .type = "D", .version = "2.0", .targets = {std::move(target)}});
}

payload::Installable dependent(payload::List<payload::DependencyRequirementGroup> groups,
                               std::string type = "D") {
  payload::Installable installable = MakeComponent({.name = "dep.fwpkg", .type = std::move(type)});
  SetRequirements(installable, std::move(groups));
  return installable;
}

struct Solve {
  registry::Registry registry;
  payload::PackagesInfo packages;
  payload::Inventory inventory;
  payload::ZoltraOptions options;
  DependencyOrchestrator orchestrator;
  std::optional<DependencyGraphBuilder> graph;

  explicit Solve(const std::vector<payload::Installable>& components) {
    inventory.Model = "Model X";
    EXPECT_TRUE(registry.PopulateRegistry(components));
  }

  void Run(std::string updateMode = "online", bool offlineRuntime = false) {
    auto result = orchestrator.EvaluateDependencies(&registry, packages, std::move(updateMode),
                                                    inventory, options, offlineRuntime);
    ASSERT_TRUE(result);
    graph.emplace(std::move(result).value());
  }

  std::set<std::string> Failed() const {
    std::set<std::string> out;
    for (const auto& installable : orchestrator.FailedComponents) out.insert(installable->Filename);
    return out;
  }

  // The working record of a component after the check: from the failures, else from the graph.
  const payload::Installable& Record(const std::string& name) const {
    for (const auto& installable : orchestrator.FailedComponents) {
      if (installable->Filename == name) return *installable;
    }
    const DependencyNode* node = graph->Node(name);
    EXPECT_NE(node, nullptr) << name;
    return *node->Installable;
  }
};

struct RequirementCase {
  std::string description;
  payload::List<payload::DependencyRequirementGroup> groups;
  bool met;
  std::vector<std::string> dependsOn;  // of the dependent after the check
};

// Names the case in test output and in the discovered test names.
void PrintTo(const RequirementCase& test, std::ostream* out) { *out << test.description; }

class RequirementTableTest : public ::testing::TestWithParam<RequirementCase> {};

TEST_P(RequirementTableTest, CombinesAndRecordsSideEffects) {
  const RequirementCase& test = GetParam();
  Solve solve({dependent(test.groups), need(), need("need2.fwpkg", "T8")});
  solve.Run();
  EXPECT_EQ(solve.Failed().count("dep.fwpkg") == 0, test.met) << test.description;
  EXPECT_EQ(solve.Record("dep.fwpkg").DependsOn, test.dependsOn) << test.description;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequirementTableTest,
    ::testing::Values(
        RequirementCase{"AND sub-group keeps evaluating after a failure",
                        {Group("AND", {Sub("AND", {unmet(), metByNeed()})})},
                        false,
                        {"need.fwpkg"}},
        RequirementCase{"AND group keeps evaluating later sub-groups after a failure",
                        {Group("AND", {Sub("AND", {unmet()}), Sub("AND", {metByNeed("T8")})})},
                        false,
                        {"need2.fwpkg"}},
        RequirementCase{"OR sub-group stops at the first satisfied requirement",
                        {Group("AND", {Sub("OR", {metByNeed(), metByNeed("T8")})})},
                        true,
                        {"need.fwpkg"}},
        RequirementCase{"OR group stops at the first satisfied sub-group",
                        {Group("OR", {Sub("AND", {metByNeed()}), Sub("AND", {metByNeed("T8")})})},
                        true,
                        {"need.fwpkg"}},
        RequirementCase{"OR group of one all-ignored sub-group is met",
                        {Group("OR", {Sub("AND", {ignoredByModel()})})},
                        true,
                        {}},
        RequirementCase{"OR group of an all-ignored and an empty sub-group is not met",
                        {Group("OR", {Sub("AND", {ignoredByModel()}), Sub("AND", {})})},
                        false,
                        {}},
        RequirementCase{"OR group of an all-ignored and a failing sub-group is not met",
                        {Group("OR", {Sub("AND", {ignoredByModel()}), Sub("AND", {unmet()})})},
                        false,
                        {}},
        RequirementCase{"a group of empty sub-groups is met",
                        {Group("AND", {Sub("AND", {}), Sub("OR", {})})},
                        true,
                        {}},
        RequirementCase{"a group without sub-groups is met", {Group("AND", {})}, true, {}},
        RequirementCase{"lower-case and padded conditionals are unknown and met",
                        {Group("and", {Sub("AND", {unmet()})}),
                         Group("AND", {Sub(" AND", {unmet()})}),
                         Group("AND", {Sub("or", {unmet()})})},
                        true,
                        {}},
        RequirementCase{
            "an unknown condition is met",
            {Group("AND", {Sub("AND", {MakeRequirement({.condition = "", .target = "NOWHERE"}),
                                       MakeRequirement({.condition = "SOMETIME",
                                                        .target = "NOWHERE"})})})},
            true,
            {}},
        RequirementCase{"INSTALLWITH is always met",
                        {Group("AND", {Sub("AND", {MakeRequirement({.condition = "installwith",
                                                                    .target = "NOWHERE"})})})},
                        true,
                        {}},
        RequirementCase{"ALREADYACTIVE of plain firmware ignores a selected match in the registry",
                        {Group("AND", {Sub("AND", {MakeRequirement({.condition = "alreadyactive",
                                                                    .target = "T9"})})})},
                        false,
                        {}},
        RequirementCase{
            "a version the registry's match does not reach fails",
            {Group("AND", {Sub("AND", {MakeRequirement({.target = "T9", .version = "3.0"})})})},
            false,
            {}},
        // The conjunction of all groups decides; the first group's edge stays all the same.
        RequirementCase{"a failing first group fails the component even when the last group is met",
                        {Group("AND", {Sub("AND", {unmet(), metByNeed("T8")})}),
                         Group("AND", {Sub("AND", {metByNeed()})})},
                        false,
                        {"need2.fwpkg", "need.fwpkg"}},
        RequirementCase{"requirements met twice add one DependsOn entry",
                        {Group("AND", {Sub("AND", {metByNeed(), metByNeed()})}),
                         Group("OR", {Sub("AND", {metByNeed()})})},
                        true,
                        {"need.fwpkg"}}));

TEST(RequirementIgnoreTest, OperatingSystemAndServerModelConditionsIgnoreRatherThanFail) {
  payload::Requirement otherOS = unmet();
  otherOS.OSVersion = {"Microsoft Windows Server", "10.0"};
  payload::Requirement starModel = metByNeed();
  starModel.ServerModel = {"*"};
  Solve solve(
      {dependent({Group("AND", {Sub("AND", {otherOS, ignoredByModel("NOWHERE"), starModel})})}),
       need()});
  solve.inventory.HostOS.OsType = 40;  // rhel
  solve.inventory.HostOS.OsVersion = "8.6";
  solve.Run();
  EXPECT_TRUE(solve.Failed().empty());
  EXPECT_EQ(solve.Record("dep.fwpkg").DependsOn, (std::vector<std::string>{"need.fwpkg"}));
}

TEST(RequirementIgnoreTest, DriverRequirementsOfFirmwareTypesAreIgnored) {
  payload::Requirement driver = MakeRequirement(
      {.condition = "ALREADYACTIVE", .target = "NOWHERE", .deviceClass = testing::kSoftwareClass});
  Solve solve({dependent({Group("AND", {Sub("AND", {driver})})}, "B+")});
  solve.Run();
  EXPECT_TRUE(solve.Failed().empty());
  EXPECT_FALSE(solve.Record("dep.fwpkg").HasDriverDependency);
}

TEST(RequirementIgnoreTest, BroadcomTypeDIgnoresFirmwareRequirementsButMarksDriverOnes) {
  payload::Installable broadcom = dependent({Group("AND", {Sub("AND", {unmet()})})});
  broadcom.ManifestEntry.mutate().SWKeys = {{"bcm_nxe_pkg", ""}};
  Solve solve({broadcom});
  solve.Run();
  EXPECT_TRUE(solve.Failed().empty());

  payload::Requirement driver = MakeRequirement(
      {.condition = "ALREADYACTIVE", .target = "NOWHERE", .deviceClass = testing::kSoftwareClass});
  SetRequirements(broadcom, {Group("AND", {Sub("AND", {driver})})});
  broadcom.ManifestEntry.mutate()
      .SupportedOperatingSystems = {};  // no supported OS: the rule drops it
  Solve dropped({broadcom});
  dropped.Run();
  EXPECT_TRUE(dropped.Failed().empty());
  EXPECT_FALSE(dropped.registry.FindComponentByName("dep.fwpkg"));
  EXPECT_FALSE(dropped.graph->HasNode("dep.fwpkg"));
}

TEST(RegistryDependencyTest, ADependencyThatMustRebootMakesTheDependentNotInstallable) {
  payload::Installable rebooting = need();
  rebooting.RebootRequired = true;
  Solve solve({dependent({Group("AND", {Sub("AND", {metByNeed()})})}), rebooting});
  solve.Run();
  EXPECT_EQ(solve.Failed(), (std::set<std::string>{"dep.fwpkg"}));
  const payload::Installable& record = solve.Record("dep.fwpkg");
  EXPECT_EQ(record.IsInstallableReason, "DependencyNeedsReboot");
  EXPECT_TRUE(record.HasFailedDependency);
  EXPECT_TRUE(record.DependsOn.empty());

  rebooting.DeviceGuid = kRebootExemptClass;
  Solve exempt(
      {dependent({Group(
           "AND",
           {Sub("AND", {MakeRequirement({.target = "T9", .deviceClass = kRebootExemptClass})})})}),
       rebooting});
  exempt.Run();
  EXPECT_TRUE(exempt.Failed().empty());
}

TEST(RegistryDependencyTest, DeniedDependencyIsNotAccepted) {
  Solve solve({dependent({Group("AND", {Sub("AND", {metByNeed()})})}), need()});
  payload::ManifestBundle bundle;
  bundle.DeniedList.push_back({});
  bundle.DeniedList.back().Filename = " NEED.fwpkg";
  bundle.DeniedList.back().Reason = "BLOCK_LISTED by advisory";
  solve.packages.Manifests.push_back(bundle);
  solve.Run();
  EXPECT_EQ(solve.Failed(), (std::set<std::string>{"dep.fwpkg"}));
}

TEST(RegistryDependencyTest, UnselectedComponentsCanMeetRequirementsOnlyAsTypeC) {
  payload::Installable unselectedC = MakeComponent(
      {.name = "c.fwpkg", .type = "C", .version = "2.0", .targets = {"T9"}, .selected = false});
  payload::Installable unselectedD = need("d.fwpkg", "T8");
  unselectedD.IsSelected = false;
  payload::Installable self = dependent({Group("AND", {Sub("AND", {metByNeed()})})}, "C");
  self.HasSelfDependency = true;  // searches its own type too
  payload::Installable other = dependent({Group("AND", {Sub("AND", {metByNeed("T8")})})});
  other.ComponentName = other.Filename = "other.fwpkg";
  Solve solve({self, unselectedC, unselectedD, other});
  solve.Run();
  EXPECT_EQ(solve.Failed(), (std::set<std::string>{"other.fwpkg"}));
  EXPECT_TRUE(solve.graph->HasNode("c.fwpkg"));
  EXPECT_FALSE(solve.graph->HasNode("d.fwpkg"));
  EXPECT_EQ(solve.Record("dep.fwpkg").DependsOn, (std::vector<std::string>{"c.fwpkg"}));
}

TEST(CascadeTest, FailuresSpreadToEverythingThatNeedsThemAndCyclesFail) {
  // top needs mid, mid needs base, base fails; loop1 and loop2 need each other; free is untouched.
  payload::Installable base = MakeComponent({.name = "base.fwpkg", .targets = {"TB"}});
  SetRequirements(base, {Group("AND", {Sub("AND", {unmet("Needs a newer controller")})})});
  payload::Installable mid =
      MakeComponent({.name = "mid.fwpkg", .version = "2.0", .targets = {"TM"}});
  SetRequirements(mid, {Group("AND", {Sub("AND", {metByNeed("TB")})})});
  payload::Installable top = MakeComponent({.name = "top.fwpkg", .targets = {"TT"}});
  SetRequirements(top, {Group("AND", {Sub("AND", {metByNeed("TM")})})});
  payload::Installable loop1 =
      MakeComponent({.name = "loop1.fwpkg", .version = "2.0", .targets = {"L1"}});
  SetRequirements(loop1, {Group("AND", {Sub("AND", {metByNeed("L2")})})});
  payload::Installable loop2 =
      MakeComponent({.name = "loop2.fwpkg", .version = "2.0", .targets = {"L2"}});
  SetRequirements(loop2, {Group("AND", {Sub("AND", {metByNeed("L1")})})});
  payload::Installable free = MakeComponent({.name = "free.fwpkg", .targets = {"TF"}});
  payload::Installable earlier = MakeComponent({.name = "earlier.fwpkg", .targets = {"TE"}});
  earlier.HasFailedDependency = true;
  earlier.IsInstallableReason = "UnMetDependencies";
  earlier.DependencyStringList = {"kept"};
  payload::Installable needsEarlier =
      MakeComponent({.name = "needs-earlier.fwpkg", .targets = {"TN"}});
  SetRequirements(needsEarlier, {Group("AND", {Sub("AND", {metByNeed("TE")})})});

  Solve solve({base, mid, top, loop1, loop2, free, earlier, needsEarlier});
  solve.Run();
  EXPECT_EQ(solve.Failed(),
            (std::set<std::string>{"base.fwpkg", "mid.fwpkg", "top.fwpkg", "loop1.fwpkg",
                                   "loop2.fwpkg", "earlier.fwpkg", "needs-earlier.fwpkg"}));
  EXPECT_EQ(solve.Record("base.fwpkg").DependencyStringList,
            (std::vector<std::string>{"Needs a newer controller"}));
  EXPECT_EQ(solve.Record("top.fwpkg").IsInstallableReason, "UnMetDependencies");
  EXPECT_TRUE(solve.Record("top.fwpkg").DependencyStringList.empty());
  EXPECT_EQ(solve.Record("earlier.fwpkg").DependencyStringList, (std::vector<std::string>{"kept"}));
  EXPECT_EQ(solve.graph->NodeCount(), 1u);
  ASSERT_EQ(solve.graph->TopologicalSort().size(), 1u);
  // The registry's own records are untouched.
  EXPECT_FALSE(solve.registry.FindComponentByName("base.fwpkg")->HasFailedDependency);
}

TEST(CascadeTest, OfflineModeSkipsSoftwareComponents) {
  payload::Installable driver = dependent({Group("AND", {Sub("AND", {unmet()})})});
  driver.DeviceGuid = testing::kSoftwareClass;
  Solve solve({driver});
  solve.Run("OFFLINE");
  EXPECT_TRUE(solve.Failed().empty());
  Solve online({driver});
  online.Run("online");
  EXPECT_EQ(online.Failed(), (std::set<std::string>{"dep.fwpkg"}));
}

TEST(CascadeTest, NoRegistryIsAnErrorAndNoCandidatesAnEmptyGraph) {
  DependencyOrchestrator orchestrator;
  payload::PackagesInfo packages;
  payload::Inventory inventory;
  payload::ZoltraOptions options;
  auto missing =
      orchestrator.EvaluateDependencies(nullptr, packages, "", inventory, options, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "[ERROR]: EvaluateDependencies: Registry is empty");
  EXPECT_TRUE(orchestrator.Context);

  registry::Registry onlyUnselected;
  ASSERT_TRUE(onlyUnselected.PopulateRegistry(
      {MakeComponent({.name = "d", .type = "D", .selected = false}),
       MakeComponent({.name = "b", .type = "B+", .selected = false}),
       MakeComponent({.name = "a", .type = "A"})}));
  auto empty =
      orchestrator.EvaluateDependencies(&onlyUnselected, packages, "", inventory, options, false);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value().NodeCount(), 0u);
}

TEST(FailureReportTest, ReportsUnmetRequirementsPerFailingSubGroup) {
  payload::Requirement inBundleOnly =
      MakeRequirement({.target = "TP", .version = "1.0", .message = "Install the pack"});
  inBundleOnly.SWKey = "";
  payload::Requirement tooNew =
      MakeRequirement({.target = "T9", .version = "3.0", .message = "Update the need"});
  tooNew.SWKey = "";
  payload::Installable failing =
      dependent({Group("AND", {Sub("OR", {metByNeed(), unmet("or-part")}),
                               Sub("AND", {metByNeed(), unmet("same text"), unmet("same text"),
                                           inBundleOnly, tooNew})})});
  payload::Installable shown = need();
  shown.Name = "Need Firmware";  // the display name differs from the file name
  Solve solve({failing, shown});
  payload::ManifestBundle bundle;
  bundle.BundleId = "bundle-7";
  payload::ManifestEntry package;
  package.Name = "pack";
  package.DeviceClass = testing::kPlainFirmwareClass;
  payload::ManifestFile file;
  file.Name = "pack.fwpkg";
  file.Version = "1.5";
  file.TargetGUIDs = {"tp"};
  package.Files = {file};
  bundle.Manifest = {package};
  solve.packages.Manifests = {bundle};
  solve.Run();

  const payload::Installable& record = solve.Record("dep.fwpkg");
  ASSERT_TRUE(record.EvaluatedInstallationDependency);
  const auto& report = *record.EvaluatedInstallationDependency;
  EXPECT_EQ(report.Relation, "AND");
  ASSERT_EQ(report.Groups.size(), 1u);  // the OR sub-group has a met requirement
  const auto& details = report.Groups.front().Details;
  ASSERT_EQ(details.size(), 4u);
  EXPECT_EQ(details[2].FileName, "pack.fwpkg");
  EXPECT_EQ(details[2].FoundInBundle, "bundle-7");
  EXPECT_FALSE(details[2].PresentInInstallset);
  // A component made from a bundle package carries the entry's name as its file name only, no
  // display name.
  EXPECT_EQ(details[2].Name, "");
  EXPECT_EQ(details[2].AvailableVersion, "1.5");
  // A selected component too old for the requirement: shown by its display name and version.
  EXPECT_TRUE(details[3].PresentInInstallset);
  EXPECT_EQ(details[3].FileName, "need.fwpkg");
  EXPECT_EQ(details[3].Name, "Need Firmware");
  EXPECT_EQ(details[3].AvailableVersion, "2.0");
  EXPECT_EQ(details[3].FoundInBundle, "");
  EXPECT_EQ(record.DependencyStringList,
            (std::vector<std::string>{"same text", "Install the pack", "Update the need"}));
}

payload::FWInventoryItem inventoryDevice(std::string name, std::string deviceClass,
                                         std::string target, std::string version) {
  payload::FWInventoryItem item;
  item.Name = std::move(name);
  item.Version = std::move(version);
  item.Oem.Qvx.DeviceClass = std::move(deviceClass);
  item.Oem.Qvx.Targets = {payload::Text(target)};
  return item;
}

TEST(InventoryRequirementTest, MetControllerRequirementsLeaveTheListAndLaterOnesAreIgnored) {
  payload::Requirement controller =
      MakeRequirement({.condition = "ALREADYACTIVE", .target = "CTRL-1", .version = "2.0"});
  payload::Requirement otherController =
      MakeRequirement({.condition = "ALREADYACTIVE", .target = "CTRL-2"});
  payload::Installable drive =
      dependent({Group("AND", {Sub("AND", {controller, controller, otherController})})});
  drive.DeviceGuid = "4149ebb7-d64b-4654-b679-4280f349ea50";
  drive.ControllerTargetGUIDS = {"ctrl-1", "CTRL-1"};
  // A device without a class answers for any class at its target.
  payload::Requirement anyClass =
      MakeRequirement({.condition = "ALREADYACTIVE",
                       .target = "NIC-7",
                       .deviceClass = "11111111-2222-3333-4444-555555555555"});
  payload::Installable nicUser = dependent({Group("AND", {Sub("AND", {anyClass})})});
  nicUser.ComponentName = nicUser.Filename = "nic-user.fwpkg";
  payload::Requirement tooOld =
      MakeRequirement({.condition = "ALREADYACTIVE", .target = "CTRL-1", .version = "4.0"});
  payload::Installable picky = dependent({Group("AND", {Sub("AND", {tooOld})})});
  picky.ComponentName = picky.Filename = "picky.fwpkg";

  Solve solve({drive, nicUser, picky});
  solver::testing::SetFirmware(
      solve.inventory.ServerInventory,
      {inventoryDevice("Controller", testing::kPlainFirmwareClass, "CTRL-1", "3.0"),
       inventoryDevice("NIC", "", "NIC-7", "1.0")});
  solve.inventory.ServerInventory.InitializeDeviceMaps("");
  solve.Run();
  EXPECT_EQ(solve.Failed(), (std::set<std::string>{"picky.fwpkg"}));
  EXPECT_TRUE(solve.Record("dep.fwpkg").ControllerTargetGUIDS.empty());
}

TEST(ReEvaluationTest, ASecondEvaluationAddsNoSecondEdge) {
  Solve solve({dependent({Group("AND", {Sub("AND", {metByNeed()})})}), need()});
  solve.Run();
  payload::Installable again = solve.Record("dep.fwpkg");
  EXPECT_TRUE(solve.orchestrator.EvaluateDependenciesForInstallable(again, *solve.graph));
  EXPECT_EQ(again.DependsOn, (std::vector<std::string>{"need.fwpkg"}));
  EXPECT_EQ(solve.graph->Node("dep.fwpkg")->DependsOn.size(), 1u);
}

}  // namespace
}  // namespace solver::dependency
