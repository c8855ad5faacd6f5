#include "lib/core/install_set_core.hpp"

#include <gtest/gtest.h>

#include "dependency/component_fixtures.hpp"
#include "support/log_capture.hpp"

namespace solver::factory {
namespace {

using testing::MakeComponent;

// Records the order of calls and fails at a chosen operation.
class ScriptedCore final : public InstallSetCoreInterface {
 public:
  ScriptedCore(std::string failAt, ZoltraReturnCode code,
               InstallSetCoreRef core = std::make_shared<InstallSetCore>())
      : failAt_(std::move(failAt)), code_(code), core_(std::move(core)) {}
  ZoltraReturnCode ApplyZoltraOptions() override { return call("options"); }
  ZoltraReturnCode CalculateApplicableSet() override { return call("applicable"); }
  ZoltraReturnCode CheckDependencyOnApplicableSet() override { return call("dependency"); }
  ZoltraReturnCode PopulateRegistry() override { return call("populate"); }
  ZoltraReturnCode ProcessMinimumActiveVersion() override { return call("minimum"); }
  ZoltraReturnCode RefineRegistry(const std::vector<std::string>&, bool,
                                  std::string_view) override {
    return call("refine");
  }
  ZoltraReturnCode UpdateDeniedList() override { return call("denied"); }
  ZoltraReturnCode UpdateExcludedList() override { return call("excluded"); }
  InstallSetCoreRef Core() const override { return core_; }

  std::vector<std::string> calls;

 private:
  ZoltraReturnCode call(const std::string& name) {
    calls.push_back(name);
    return name == failAt_ ? code_ : ZoltraReturnCode::Success;
  }
  std::string failAt_;
  ZoltraReturnCode code_;
  InstallSetCoreRef core_;
};

TEST(InstallSetPipelineTest, StepsRunInOrderAndStopAtFirstFailure) {
  ScriptedCore ok("", ZoltraReturnCode::Success);
  EXPECT_EQ(RunInstallSetSteps(ok), ZoltraReturnCode::Success);
  EXPECT_EQ(ok.calls,
            (std::vector<std::string>{"applicable", "populate", "minimum", "options", "refine",
                                      "refine", "dependency", "denied", "excluded"}));

  ScriptedCore failing("options", ZoltraReturnCode::InvalidSolverOptionsData);
  EXPECT_EQ(RunInstallSetSteps(failing), ZoltraReturnCode::InvalidSolverOptionsData);
  EXPECT_EQ(failing.calls.back(), "options");
  EXPECT_EQ(failing.calls.size(), 4u);

  // Steps 5 and 7 need one of the two kinds behind the operation set.
  ScriptedCore foreign("", ZoltraReturnCode::Success, nullptr);
  EXPECT_EQ(RunInstallSetSteps(foreign), ZoltraReturnCode::InvalidSolverOptions);
  EXPECT_EQ(foreign.calls.back(), "options");
}

std::shared_ptr<payload::CalculateISPayload>
requestWith(payload::List<payload::ManifestEntry> manifest,
            payload::List<payload::ManifestEntry> prerequisites) {
  auto request = std::make_shared<payload::CalculateISPayload>();
  payload::ManifestBundle bundle;
  bundle.Manifest = std::move(manifest);
  bundle.Prerequisites = std::move(prerequisites);
  request->EditPackagesInfo().Manifests.push_back(std::move(bundle));
  return request;
}

payload::ManifestEntry product(const std::string& name, const std::string& deviceClass) {
  payload::ManifestEntry entry;
  entry.Name = name;
  entry.DeviceClass = deviceClass;
  return entry;
}

TEST(InstallSetCoreTest, ManifestTypeChoosesKindExactlyAndPrerequisitesDropTheComponentList) {
  auto request = requestWith({}, {});
  request->ComponentList = {{"a.fwpkg", "1.0"}};
  auto options = std::make_shared<engine::ZOLTRAEngineOptions>();
  const std::pair<const char*, bool> cases[] = {
      {"prerequisites", true}, {"Prerequisites", false}, {"", false}, {"normal", false}};
  for (const auto& [type, prerequisite] : cases) {
    auto kind = GetInstallSetCoreInterface(type, request, options);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(dynamic_cast<PreRequisiteInstallSet*>(kind.get()) != nullptr, prerequisite) << type;
    const auto core = kind->Core();
    EXPECT_EQ(core->ApplicableSet->ComponentList.size(), prerequisite ? 0u : 1u) << type;
    EXPECT_EQ(core->ApplicableSet->EngineOptions, options);
    EXPECT_EQ(core->PrereqRegistry, nullptr);
  }
  auto bare = GetInstallSetCoreInterface("normal", nullptr, options);
  EXPECT_EQ(bare->CalculateApplicableSet(), ZoltraReturnCode::InvalidSoftwarePackageData);
  EXPECT_EQ(bare->ApplyZoltraOptions(), ZoltraReturnCode::InvalidSoftwarePackageData);
}

TEST(InstallSetCoreTest, ManifestsWithoutUsableEntriesStopAtStepOne) {
  testing::LogCapture logs;
  auto options = std::make_shared<engine::ZOLTRAEngineOptions>();
  auto request = requestWith({product("", "class"), product("name", "")}, {});
  std::vector<payload::Installable> mine{MakeComponent({.name = "kept.fwpkg"})};
  auto result = CreateInstallSetFromCoreInterface(request, options, "normal", &mine);
  EXPECT_EQ(result.code, ZoltraReturnCode::InvalidSoftwarePackageData);
  EXPECT_EQ(result.core, nullptr);
  EXPECT_EQ(mine.size(), 1u);  // a failed main run leaves the caller's list alone
  EXPECT_EQ(logs.linesWith("Error creating applicable set").size(), 1u);
  EXPECT_EQ(logs.linesWith("Processing normal manifest").size(), 1u);

  auto noBundle = std::make_shared<payload::CalculateISPayload>();
  EXPECT_EQ(CreateInstallSetFromCoreInterface(noBundle, options, "prerequisites", nullptr).code,
            ZoltraReturnCode::InvalidSoftwarePackageData);
}

// A prerequisites run keeps the caller's installables and takes them through steps 2 to 7.
struct PrerequisiteRun {
  std::shared_ptr<payload::CalculateISPayload> request =
      requestWith({}, {product("unused", "class")});
  std::shared_ptr<engine::ZOLTRAEngineOptions> options =
      std::make_shared<engine::ZOLTRAEngineOptions>();
  std::vector<payload::Installable> list;

  payload::Installable& add(const std::string& name, const std::string& status, bool selected) {
    auto installable =
        MakeComponent({.name = name, .targets = {"T-" + name}, .selected = selected});
    installable.UpdateRequired = status;
    list.push_back(installable);
    return list.back();
  }
  CoreResult run() {
    return CreateInstallSetFromCoreInterface(request, options, "prerequisites", &list);
  }
};

TEST(InstallSetCoreTest, PrerequisiteRunAppliesOptionsDenialAndExclusion) {
  PrerequisiteRun run;
  run.request->ZoltraOptions.InstallationOptions.Rewrite = true;
  run.add("fresh.fwpkg", "UpdateRequired", true);
  run.add("current.fwpkg", "AlreadyUptoDate", false);
  run.add("held.fwpkg", "AlreadyUptoDate", false).IsPreReqComponent = true;
  run.add("Denied.fwpkg", "UpdateRequired", true);
  run.add("drive.fwpkg", "UpdateRequired", true).ComponentCategory = "StorageDrives";
  auto& bundle = run.request->EditPackagesInfo().Manifests.front();
  payload::DeniedListEntry denied;
  denied.Filename = "denied.FWPKG";
  denied.Reason = "COMPONENT_BLOCK_LISTED";
  payload::DeniedListEntry advisoryOnly;
  advisoryOnly.Filename = "fresh.fwpkg";
  advisoryOnly.Reason = "Advisory";
  bundle.DeniedList = {denied};
  bundle.AffectedList = {advisoryOnly};
  payload::ComponentFilter filter;
  filter.CategoryFiltersToTargetsMapping = {{"StorageDrives", {"All"}}};
  run.request->ZoltraOptions.ExcludeComponents.ComponentFilters = {filter};

  auto result = run.run();
  ASSERT_EQ(result.code, ZoltraReturnCode::Success);
  const auto& core = *result.core;
  EXPECT_EQ(run.list.size(), 5u);
  EXPECT_EQ(core.Registry->GetTotalComponentCount(), 5u);
  // Prerequisites stay out of the forced selections.
  EXPECT_EQ(core.NotSelectedComponentList, std::vector<std::string>{"held.fwpkg"});
  EXPECT_TRUE(core.Registry->FindComponentByName("current.fwpkg")->IsSelected);
  EXPECT_EQ(core.DeniedList, (std::vector<std::string>{"Denied.fwpkg", "drive.fwpkg"}));
  EXPECT_EQ(core.CAManifestLookup.size(), 2u);
  EXPECT_EQ(core.ExcludedComponentDetailsMap.size(), 2u);
  EXPECT_TRUE(core.Registry->FindComponentByName("denied.fwpkg")->IsBlocked);
  EXPECT_TRUE(core.Registry->FindComponentByName("drive.fwpkg")->IsBlocked);
  EXPECT_FALSE(core.Registry->FindComponentByName("fresh.fwpkg")->IsBlocked);
  EXPECT_EQ(core.GetComponentExclusionMap(),
            (std::unordered_set<std::string>{"denied.fwpkg", "drive.fwpkg"}));
  ASSERT_NE(core.PrereqRegistry, nullptr);
}

TEST(InstallSetCoreTest, DeniedAndExcludedFileStandsTwiceAndExclusionDetailsWin) {
  PrerequisiteRun run;
  run.add("both.fwpkg", "UpdateRequired", true).ComponentCategory = "LightsOut";
  payload::DeniedListEntry denied;
  denied.Filename = "both.fwpkg";
  denied.Reason = "COMPONENT_BLOCK_LISTED";
  run.request->EditPackagesInfo().Manifests.front().DeniedList = {denied};
  payload::ComponentFilter filter;
  filter.CategoryFiltersToTargetsMapping = {{"LightsOut", {"all"}}};
  run.request->ZoltraOptions.ExcludeComponents.ComponentFilters = {filter};

  auto result = run.run();
  ASSERT_EQ(result.code, ZoltraReturnCode::Success);
  EXPECT_EQ(result.core->DeniedList, (std::vector<std::string>{"both.fwpkg", "both.fwpkg"}));
  EXPECT_EQ(result.core->ExcludedComponentDetailsMap.at("both.fwpkg").Reason,
            "EXCLUDED_DUE_TO_CBL_FILTERS");
}

// One file filed under two targets by two records: the minimum-version pass leaves both filings
// with the first record, and the options select that record under both, at every log level.
TEST(InstallSetCoreTest, SplitFileEndsWithOneRecordAtEveryLogLevel) {
  for (const auto level : {constants::LogLevel::kDebug, constants::LogLevel::kInfo}) {
    SCOPED_TRACE(static_cast<int>(level));
    testing::LogCapture logs(level);
    PrerequisiteRun run;
    run.request->ZoltraOptions.InstallationOptions.Rewrite = true;
    run.add("plain.fwpkg", "UpdateRequired", true);
    for (const char* target : {"A", "B"}) {
      auto& split = run.add("split.fwpkg", "AlreadyUptoDate", false);
      split.SingleTargetGuid = target;
      split.InstalledVersion = std::string("1.") + target;
    }
    auto result = run.run();
    ASSERT_EQ(result.code, ZoltraReturnCode::Success);
    const auto* group = result.core->Registry->GetComponentGroup("D");
    ASSERT_NE(group, nullptr);
    const auto* underA = group->GetComponentsForTarget("A");
    const auto* underB = group->GetComponentsForTarget("B");
    ASSERT_TRUE(underA != nullptr && underB != nullptr);
    const auto first = underA->Find("split.fwpkg");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, underB->Find("split.fwpkg"));
    EXPECT_EQ(first->InstalledVersion, "1.A");
    EXPECT_TRUE(first->IsSelected);
    EXPECT_TRUE(first->IsNormal);
  }
}

TEST(InstallSetCoreTest, SequencesLoseTakenOutFilesIgnoringCase) {
  InstallSetCore core;
  auto make = [](const std::string& name) {
    return std::make_shared<payload::Installable>(MakeComponent({.name = name}));
  };
  core.TypeDInstallablesSequence = {make("a.exe"), make("B.exe"), make("c.exe")};
  core.TypeDNotSelectedComponents = {make("b.EXE")};
  core.BPlusInstallablesSequence = {make("d.exe")};
  core.filterDeniedAndExcludedFromSequence();
  EXPECT_EQ(core.TypeDInstallablesSequence.size(), 3u);  // nothing taken out: all stay

  core.ExcludedComponentDetailsMap["b.exe"] = {};
  core.filterDeniedAndExcludedFromSequence();
  ASSERT_EQ(core.TypeDInstallablesSequence.size(), 2u);
  EXPECT_EQ(core.TypeDInstallablesSequence[1]->Filename, "c.exe");
  EXPECT_TRUE(core.TypeDNotSelectedComponents.empty());
  EXPECT_EQ(core.BPlusInstallablesSequence.size(), 1u);
}

TEST(InstallSetCoreTest, DryRunAccessorsChangeWhatLaterReadersSee) {
  InstallSetCore core;
  auto first = std::make_shared<payload::Installable>(MakeComponent({.name = "drv.exe"}));
  auto second = std::make_shared<payload::Installable>(MakeComponent({.name = "drv2.exe"}));
  core.AppendFailedDependencyComponent(first);
  EXPECT_EQ(core.GetFailedDependencyComponents().size(), 1u);
  core.SetDriverDependencyDetail("DRV", first);
  core.SetDriverDependencyDetail("drv", second);
  ASSERT_TRUE(core.DriverDependencyDetails.has_value());
  EXPECT_EQ(core.DriverDependencyDetails->size(), 1u);
  EXPECT_EQ(core.DriverDependencyDetails->at("drv"), second);
}

TEST(InstallSetTableTest, EmptyTableIsOneDebugLineAndRowsShowFileNames) {
  testing::LogCapture logs;
  logInstallSetTable("Components not selected", std::vector<InstallableRef>{});
  EXPECT_EQ(logs.linesWith("Components not selected 0").size(), 1u);

  auto row =
      std::make_shared<payload::Installable>(MakeComponent({.name = "x.fwpkg", .type = "B+"}));
  row->InstalledVersion = "1.0";
  logInstallSetTable("Components part of installset", std::vector<InstallableRef>{row});
  EXPECT_EQ(logs.linesWith("Components part of installset 1").size(), 1u);
  EXPECT_EQ(logs.linesWith(std::string(155, '-')).size(), 3u);
  EXPECT_EQ(logs.linesWith("#    | Component Name").size(), 1u);
  const std::string expected = "1      x.fwpkg" + std::string(37, ' ') + "   1.0";
  EXPECT_EQ(logs.linesWith(expected).size(), 1u);
}

}  // namespace
}  // namespace solver::factory
