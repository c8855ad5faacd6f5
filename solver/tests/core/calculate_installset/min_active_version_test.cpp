#include "lib/core/calculate_installset/min_active_version.hpp"

#include <gtest/gtest.h>

#include "dependency/component_fixtures.hpp"
#include "support/inventories.hpp"

namespace solver::calculate_installset {
namespace {

using testing::MakeComponent;

constexpr const char* kPlain = testing::kPlainFirmwareClass;
constexpr const char* kMorva = "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952";

class AcceptAll final : public engine::ProductValidator {
 public:
  engine::ValidationVerdict ValidateProductApplicability(const payload::ManifestEntry& entry,
                                                         const engine::EngineOptionsView*, bool,
                                                         const payload::Inventory&,
                                                         std::vector<std::string>& fileNames,
                                                         constants::ComponentType& type,
                                                         const payload::ZoltraOptions&) override {
    for (const auto& file : entry.Files) fileNames.emplace_back(file.Name);
    type = constants::ComponentType::B;
    return {"", true};
  }
};

struct Skiplark : ::testing::Test {
  void SetUp() override { request->EditPackagesInfo().Manifests.emplace_back(); }

  payload::Installable& parent(const std::string& installed, const std::string& minimum,
                               const std::string& deviceClass = kPlain) {
    auto installable = MakeComponent({.name = "parent.fwpkg",
                                      .type = "B",
                                      .version = "2.0",
                                      .targets = {"T1"},
                                      .deviceClass = deviceClass,
                                      .manifestIndex = 7});
    installable.InstalledVersion = installed;
    installable.MinimumActiveVersion = minimum;
    components.push_back(installable);
    return components.back();
  }
  // A prerequisites-manifest product with one device at T1 of the given version.
  payload::ManifestEntry& prerequisite(const std::string& version,
                                       const std::string& deviceClass = kPlain) {
    payload::ManifestEntry entry;
    entry.Name = "step";
    entry.DeviceClass = deviceClass;
    payload::ManifestFile file;
    file.Name = "step.fwpkg";
    file.Version = version;
    file.TargetGUIDs = {"T1"};
    entry.Files = {file};
    payload::DeviceEntry device;
    device.Target = "T1";
    device.Version = version;
    entry.Devices.Device = {device};
    auto& list = request->EditPackagesInfo().Manifests.front().Prerequisites;
    list.push_back(entry);
    return list.back();
  }
  void run() {
    payload::FWInventoryItem item;
    item.Version = "1.50";
    item.Oem.Qvx.DeviceClass = components.empty() ? kPlain : components.front().DeviceGuid;
    item.Oem.Qvx.Targets = {"T1"};
    solver::testing::SetFirmware(request->Inventory.ServerInventory, {item});
    request->Inventory.ServerInventory.InitializeDeviceMaps("");
    set = std::make_shared<ZOLTRAApplicableSet>(*request,
                                                std::make_shared<engine::ZOLTRAEngineOptions>());
    set->MainValidator = std::make_shared<AcceptAll>();
    set->ComponentList = {{"kept.fwpkg", "1"}};
    ASSERT_TRUE(registry.PopulateRegistry(components));
    EXPECT_EQ(ProcessMinimumActiveVersion(registry, *request, &winnowed, set.get(), &skiplark,
                                          &prereqRegistry),
              constants::ZoltraReturnCode::Success);
    EXPECT_EQ(set->ComponentList.size(), 1u);  // the filter is always restored
  }
  registry::InstallableRef get(const std::string& name) const {
    return registry.FindComponentByName(name);
  }

  std::shared_ptr<payload::CalculateISPayload> request =
      std::make_shared<payload::CalculateISPayload>();
  std::vector<payload::Installable> components;
  std::shared_ptr<ZOLTRAApplicableSet> set;
  registry::Registry registry;
  registry::Registry prereqRegistry;
  std::vector<std::string> winnowed;
  std::vector<std::string> skiplark{"stale"};
};

TEST_F(Skiplark, ComponentsThatNeedNoIntermediateStepAreNormal) {
  parent("1.70", "1.62");
  components.push_back(MakeComponent({.name = "blank.fwpkg", .targets = {"T2"}}));
  components.back().MinimumActiveVersion = "   ";
  components.push_back(MakeComponent({.name = "pre.fwpkg", .targets = {"T3"}}));
  components.back().MinimumActiveVersion = "9.0";
  components.back().IsPreReqComponent = true;
  run();
  for (const char* name : {"parent.fwpkg", "blank.fwpkg", "pre.fwpkg"})
    EXPECT_TRUE(get(name)->IsNormal) << name;
  EXPECT_TRUE(skiplark.empty());
}

TEST_F(Skiplark, PrerequisiteAtExactlyTheMinimumBecomesTheIntermediateStep) {
  parent("1.50", "1.62");
  prerequisite("1.62");
  run();
  const auto step = get("step.fwpkg");
  ASSERT_NE(step, nullptr);
  EXPECT_TRUE(step->IsPreReqComponent);
  EXPECT_TRUE(step->IsSelected);
  EXPECT_TRUE(step->IsNormal);
  EXPECT_EQ(step->ManifestIndex, 7);
  const auto main = get("parent.fwpkg");
  EXPECT_EQ(main->PreReqComponents, std::vector<std::string>{"step.fwpkg"});
  EXPECT_FALSE(main->IsNormal);
  EXPECT_FALSE(main->HasFailedDependency);
  EXPECT_EQ(skiplark, std::vector<std::string>{"step.fwpkg"});
  EXPECT_EQ(prereqRegistry.GetTotalComponentCount(), 0u);  // not a controller
}

TEST_F(Skiplark, NoCandidateFailsTheParentWithTheBaselineMessage) {
  parent("1.50", "1.62");
  prerequisite("1.63");
  run();
  const auto main = get("parent.fwpkg");
  EXPECT_TRUE(main->HasFailedDependency);
  ASSERT_EQ(main->DependencyStringList.size(), 1u);
  EXPECT_EQ(
      main->DependencyStringList[0],
      "Component parent.fwpkg needs prerequisite component with version 1.62, but prerequisite component is not "
      "available in baseline");
  EXPECT_EQ(get("step.fwpkg"), nullptr);
}

// The registry lists the step after its parent: the later pass over it must not undo its marks.
TEST_F(Skiplark, RegistryComponentAtTheMinimumServesWhenThePrerequisitesHaveNone) {
  parent("1.50", "1.62");
  components.push_back(MakeComponent(
      {.name = "older.fwpkg", .version = "1.62", .targets = {"T1"}, .manifestIndex = 3}));
  run();
  const auto step = get("older.fwpkg");
  ASSERT_NE(step, nullptr);
  EXPECT_TRUE(step->IsPreReqComponent);
  EXPECT_EQ(step->ManifestIndex, 3);
  EXPECT_EQ(get("parent.fwpkg")->PreReqComponents, std::vector<std::string>{"older.fwpkg"});
}

TEST_F(Skiplark, NestedMinimumAboveTheInstalledVersionFailsAndRemovesThePrerequisite) {
  parent("1.50", "1.62");
  prerequisite("1.62").MinimumActiveVersion = "1.60";
  run();
  const auto main = get("parent.fwpkg");
  EXPECT_TRUE(main->HasFailedDependency);
  ASSERT_EQ(main->DependencyStringList.size(), 1u);
  EXPECT_EQ(
      main->DependencyStringList[0],
      "Component parent.fwpkg needs installed version to be at 1.62 and prerequisite component step.fwpkg needs "
      "installed version to be at 1.60");
  EXPECT_EQ(get("step.fwpkg"), nullptr);
}

TEST_F(Skiplark, ControllerPrerequisitesAlsoGoToThePrerequisiteRegistry) {
  parent("1.50", "1.62", kMorva);
  prerequisite("1.62", kMorva);
  run();
  EXPECT_NE(prereqRegistry.FindComponentByName("step.fwpkg"), nullptr);
}

TEST_F(Skiplark, ControllerPackagesSkipTheCheckOffVMwareOnly) {
  for (const auto& [osType, normal] :
       std::vector<std::pair<int64_t, bool>>{{40, true}, {25, false}}) {
    components.clear();
    registry.Clear();
    request->Inventory.HostOS.OsType = osType;
    parent("1.50", "1.62").IsMRControllerFWPkgComponent = true;
    run();
    EXPECT_EQ(get("parent.fwpkg")->IsNormal, normal) << osType;
    EXPECT_EQ(get("parent.fwpkg")->HasFailedDependency, !normal) << osType;
  }
}

TEST_F(Skiplark, ComparisonErrorWinnowsWithoutTouchingTheRegistry) {
  auto& tool = parent("1.50", "1.62", testing::kSoftwareClass);
  tool.ComponentName = "parent.txt";
  run();
  EXPECT_EQ(winnowed, std::vector<std::string>{"parent.txt"});
  const auto stored = get("parent.txt");
  ASSERT_NE(stored, nullptr);
  EXPECT_FALSE(stored->IsNormal);
  EXPECT_FALSE(stored->HasFailedDependency);
}

TEST_F(Skiplark, UnparsableMinimumFailsWithoutMessage) {
  auto& odd = parent("1.50", "1.62");
  odd.MinimumActiveVersion = "1.0-";  // nothing after the last "-"
  run();
  EXPECT_TRUE(get("parent.fwpkg")->HasFailedDependency);
  EXPECT_TRUE(get("parent.fwpkg")->DependencyStringList.empty());
}

}  // namespace
}  // namespace solver::calculate_installset
