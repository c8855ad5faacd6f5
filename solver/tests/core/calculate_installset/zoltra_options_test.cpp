#include "lib/core/calculate_installset/zoltra_options.hpp"

#include <gtest/gtest.h>

#include <set>

#include "dependency/component_fixtures.hpp"
#include "lib/rules/common_rules.hpp"

namespace solver::calculate_installset {
namespace {

using testing::ComponentFields;
using testing::MakeComponent;

payload::ManifestEntry entryWithFiles(std::vector<std::string> names) {
  payload::ManifestEntry entry;
  entry.Name = "product";
  for (auto& name : names) {
    payload::ManifestFile file;
    file.Name = std::move(name);
    entry.Files.push_back(std::move(file));
  }
  return entry;
}

TEST(ComponentListFilterTest, MatchesOnExactFileNames) {
  struct Case {
    std::vector<std::string> requested;
    std::vector<std::string> files;
    bool match;
  };
  const Case cases[] = {
      {{}, {"a.fwpkg"}, true},
      {{"b.fwpkg"}, {"a.fwpkg", "b.fwpkg"}, true},
      {{"A.FWPKG"}, {"a.fwpkg"}, false},  // case counts
      {{"c.fwpkg"}, {"a.fwpkg", ""}, false},
  };
  for (const auto& c : cases) {
    payload::ComponentList list;
    for (const auto& name : c.requested) list.push_back({name, "9.9"});
    EXPECT_EQ(ComponentListFilter(&list).IsProductMatch(entryWithFiles(c.files)), c.match)
        << (c.requested.empty() ? "" : c.requested.front());
  }
  EXPECT_TRUE(ComponentListFilter(nullptr).IsProductMatch(entryWithFiles({"x"})));
}

struct OptionCase {
  const char* label;
  bool rewrite = false;
  bool downgrade = false;
  bool forceUpdate = false;
  std::string status = "AlreadyUptoDate";
  bool prerequisite = false;
  std::string deviceClass = testing::kPlainFirmwareClass;
  std::string installed = "1.0";
  std::string swKey = {};
  bool selected = false;
};

TEST(ApplyZoltraOptionsTest, ForcedSelections) {
  const std::string controller = "2f317b9d-c9e3-4d76-bff6-b9d0d085a952";
  const OptionCase cases[] = {
      {.label = "rewrite selects up to date", .rewrite = true, .selected = true},
      {.label = "rewrite leaves held prerequisite",
       .rewrite = true,
       .prerequisite = true,
       .selected = false},
      {.label = "rewrite ignores newer package",
       .rewrite = true,
       .status = "UpdateRequired",
       .selected = false},
      {.label = "force update of listed controller version even when held",
       .forceUpdate = true,
       .prerequisite = true,
       .deviceClass = controller,
       .installed = "Morva 7 v2.10 build 3",
       .selected = true},
      {.label = "force update needs a listed version",
       .forceUpdate = true,
       .deviceClass = controller,
       .installed = "2.11",
       .selected = false},
      {.label = "force update off",
       .deviceClass = controller,
       .installed = "2.10",
       .selected = false},
      {.label = "downgrade selects above baseline",
       .downgrade = true,
       .status = "AboveBaseline",
       .selected = true},
      {.label = "downgrade skips agent packages",
       .downgrade = true,
       .status = "aboveBASELINE",
       .swKey = "MyKeldAgent",
       .selected = false},
  };
  for (const auto& c : cases) {
    payload::CalculateISPayload request;
    request.ZoltraOptions.InstallationOptions.Rewrite = c.rewrite;
    request.ZoltraOptions.InstallationOptions.Downgrade = c.downgrade;
    request.ExtraOptions.MorvaForceUpdate = c.forceUpdate;
    request.ExtraOptions.MorvaVersionsToForceUpdate = {"2.10"};
    auto installable =
        MakeComponent({.name = "c.fwpkg", .deviceClass = c.deviceClass, .selected = false});
    installable.UpdateRequired = c.status;
    installable.IsPreReqComponent = c.prerequisite;
    installable.InstalledVersion = c.installed;
    if (!c.swKey.empty())
      installable.ManifestEntry.mutate().SWKeys.push_back({payload::Text(c.swKey), ""});
    ApplyZoltraOptionsClass options(&request);
    EXPECT_EQ(options.ApplyZoltraOptions(&installable), constants::ZoltraReturnCode::Success)
        << c.label;
    EXPECT_EQ(installable.IsSelected, c.selected) << c.label;
    EXPECT_EQ(options.GetSelectedComponentCount(), c.selected ? 1 : 0) << c.label;
    EXPECT_EQ(options.GetNotSelectedComponentList().size(), c.selected ? 0u : 1u) << c.label;
  }
}

TEST(ApplyZoltraOptionsTest, MinimumActiveVersionHoldsUnlessNormalAndAgentTargetsAreNotListed) {
  payload::CalculateISPayload request;
  request.ZoltraOptions.InstallationOptions.Rewrite = true;
  ApplyZoltraOptionsClass options(&request);

  auto held = MakeComponent({.name = "held.fwpkg", .selected = false});
  held.UpdateRequired = "AlreadyUptoDate";
  held.MinimumActiveVersion = " 1.2 ";
  auto normal = held;
  normal.IsNormal = true;
  auto agent = MakeComponent({.name = "agent.exe", .targets = {"KELD-target"}, .selected = false});
  agent.UpdateRequired = "UpdateRequired";

  ASSERT_EQ(options.ApplyZoltraOptions(&held), constants::ZoltraReturnCode::Success);
  ASSERT_EQ(options.ApplyZoltraOptions(&normal), constants::ZoltraReturnCode::Success);
  ASSERT_EQ(options.ApplyZoltraOptions(&agent), constants::ZoltraReturnCode::Success);
  EXPECT_FALSE(held.IsSelected);
  EXPECT_TRUE(normal.IsSelected);
  EXPECT_EQ(options.GetNotSelectedComponentList(), std::vector<std::string>{"held.fwpkg"});
  EXPECT_EQ(options.ApplyZoltraOptions(nullptr),
            constants::ZoltraReturnCode::InvalidSoftwarePackageData);
  EXPECT_EQ(ApplyZoltraOptionsClass(nullptr).ApplyZoltraOptions(&held),
            constants::ZoltraReturnCode::InvalidSoftwarePackageData);
}

InstallableRef categorised(const std::string& name, const std::string& category,
                           const std::string& target) {
  auto installable = std::make_shared<payload::Installable>(MakeComponent({.name = name}));
  installable->ComponentCategory = category;
  installable->SingleTargetGuid = target;
  return installable;
}

payload::ComponentFilter categoryFilter(std::map<std::string, std::vector<std::string>> mapping) {
  payload::ComponentFilter filter;
  filter.CategoryFiltersToTargetsMapping = std::move(mapping);
  return filter;
}

TEST(ExcludeComponentsTest, CategoryAllAndTargetListsExcludeSelectedComponents) {
  payload::ZoltraOptions options;
  options.ExcludeComponents.ComponentFilters = {
      categoryFilter({{"StorageDrives", {"ALL"}}, {"NetworkingAdapters", {"t-net"}}})};
  auto drive = categorised("drive.fwpkg", "StorageDrives", "");
  auto nic = categorised("nic.fwpkg", "NetworkingAdapters", "T-NET");
  auto otherNic = categorised("nic2.fwpkg", "NetworkingAdapters", "t-other");
  auto noCategory = categorised("bare.fwpkg", "", "t-net");
  auto unselected = categorised("drive2.fwpkg", "StorageDrives", "");
  unselected->IsSelected = false;

  ExcludeComponentsProcessor processor;
  processor.ProcessExcludeFilters(options, {});
  DetailsMap details;
  std::vector<std::string> written;
  processor.UpdateExcludedComponents({drive, nic, otherNic, noCategory, unselected}, details,
                                     [&written](const payload::Installable& changed) {
                                       EXPECT_TRUE(changed.IsBlocked);
                                       written.push_back(changed.Filename);
                                     });
  EXPECT_EQ(processor.GetExcludedComponents(),
            (std::vector<std::string>{"drive.fwpkg", "nic.fwpkg"}));
  EXPECT_EQ(written, processor.GetExcludedComponents());
  ASSERT_EQ(details.count("drive.fwpkg"), 1u);
  EXPECT_EQ(details["drive.fwpkg"].Reason, kReasonExcludedByFilters);
}

TEST(ExcludeComponentsTest, DependantsFollowOnlyEarlierExclusions) {
  payload::ZoltraOptions options;
  options.ExcludeComponents.ComponentFilters = {categoryFilter({{"LightsOut", {"all"}}})};
  auto early = categorised("early.fwpkg", "StorageControllers", "");
  early->DependsOn = {"BASE.FWPKG"};
  auto base = categorised("base.fwpkg", "LightsOut", "");
  auto late = categorised("late.fwpkg", "StorageControllers", "");
  late->DependsOn = {"base.fwpkg"};

  ExcludeComponentsProcessor processor;
  processor.ProcessExcludeFilters(options, {});
  DetailsMap details;
  processor.UpdateExcludedComponents({early, base, late}, details, nullptr);
  EXPECT_EQ(processor.GetExcludedComponents(),
            (std::vector<std::string>{"base.fwpkg", "late.fwpkg"}));
  EXPECT_EQ(details["late.fwpkg"].Reason, kReasonDependentExcludedByFilters);
  EXPECT_FALSE(late->IsBlocked);  // no action given: nothing is marked
}

TEST(ExcludeComponentsTest, MatchRuleFilterNeverReadsItsCategoryMapping) {
  payload::ZoltraOptions options;
  auto filter = categoryFilter({{"StorageDrives", {"all"}}});
  filter.MatchRule = "InstalledVersionGreaterThanBaseline";
  filter.ComponentCategories.LightsOut = {"nothing-known"};
  options.ExcludeComponents.ComponentFilters = {filter};
  payload::ExtraOptions extra;
  extra.EnableMorvaExclusionFilters = true;

  ExcludeComponentsProcessor processor;
  processor.ProcessExcludeFilters(options, extra);
  DetailsMap details;
  processor.UpdateExcludedComponents({categorised("drive.fwpkg", "StorageDrives", "")}, details,
                                     nullptr);
  EXPECT_TRUE(processor.GetExcludedComponents().empty());
}

TEST(ExcludeComponentsTest, MatchRuleTakesOutControllerAboveBaseline) {
  payload::ZoltraOptions options;
  payload::ComponentFilter filter;
  filter.MatchRule = "InstalledVersionGreaterThanBaseline";
  filter.ComponentCategories.LightsOut = {"Morva"};
  options.ExcludeComponents.ComponentFilters = {filter};
  payload::ExtraOptions extra;
  extra.EnableMorvaExclusionFilters = true;
  auto controller = std::make_shared<payload::Installable>(
      MakeComponent({.name = "morva.fwpkg",
                     .deviceClass = "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952",
                     .selected = false}));
  controller->UpdateRequired = "AboveBaseline";

  ExcludeComponentsProcessor processor;
  processor.ProcessExcludeFilters(options, extra);
  DetailsMap details;
  processor.UpdateExcludedComponents({controller}, details, nullptr);
  EXPECT_EQ(processor.GetExcludedComponents(), std::vector<std::string>{"morva.fwpkg"});
  EXPECT_EQ(details["morva.fwpkg"].Reason, kReasonAboveBaseline);
  EXPECT_EQ(resolveComponentCategoriesToDeviceGUIDs({"MORVA5"}).size(), 2u);
}

TEST(ExcludeComponentsTest, PartlyExcludedComponentIsReportedWithBothTargetLists) {
  payload::ZoltraOptions options;
  options.ExcludeComponents.ComponentFilters = {categoryFilter({{"NetworkingAdapters", {"t1"}}})};
  auto nic = categorised("nic.fwpkg", "NetworkingAdapters", "T1");
  for (const auto& [name, target] :
       std::vector<std::pair<std::string, std::string>>{{"port1", "T1"}, {"port2", "T2"}}) {
    payload::FWInventoryItem device;
    device.Name = name;
    device.Oem.Qvx.Targets = {payload::Text(target)};
    nic->Devices.push_back(device);
  }
  ExcludeComponentsProcessor processor;
  processor.ProcessExcludeFilters(options, {});
  DetailsMap details;
  processor.UpdateExcludedComponents({nic}, details, nullptr);
  ASSERT_EQ(processor.GetUnMatchedCategoryFilters().size(), 1u);
  const auto& report = processor.GetUnMatchedCategoryFilters().front();
  ASSERT_EQ(report.ExcludedTargets.size(), 1u);
  EXPECT_EQ(report.ExcludedTargets[0].DeviceName, "port1");
  ASSERT_EQ(report.IncludedTargets.size(), 1u);
  EXPECT_EQ(report.IncludedTargets[0].Target, "T2");
}

TEST(DeniedComponentsTest, DeniedFilesAndDeniedPrerequisitesAreBlocked) {
  auto denied = std::make_shared<payload::Installable>(MakeComponent({.name = "Bad.fwpkg"}));
  auto parent = std::make_shared<payload::Installable>(MakeComponent({.name = "parent.fwpkg"}));
  parent->PreReqComponents = {"other.fwpkg", " bad.FWPKG "};
  parent->DependsOn = {"own.fwpkg"};
  auto unselected = std::make_shared<payload::Installable>(
      MakeComponent({.name = "bad.fwpkg", .selected = false}));
  payload::DeniedListEntry entry;
  entry.Filename = "bad.fwpkg";
  entry.Reason = "COMPONENT_BLOCK_LISTED_BY_ADVISORY";

  DeniedComponentsProcessor processor;
  DetailsMap details;
  int written = 0;
  processor.UpdateDeniedComponents({denied, parent, unselected}, {" BAD.fwpkg"},
                                   {{"bad.fwpkg", entry}}, details,
                                   [&written](const payload::Installable&) { ++written; });
  EXPECT_EQ(processor.GetDeniedList(), (std::vector<std::string>{"Bad.fwpkg", "parent.fwpkg"}));
  EXPECT_EQ(written, 2);
  EXPECT_TRUE(parent->IsBlocked);
  EXPECT_EQ(details["bad.fwpkg"].Reason,
            "COMPONENT_BLOCK_LISTED_BY_ADVISORY");  // the entry's own reason wins
  EXPECT_EQ(details["parent.fwpkg"].Reason, kReasonDependentBlockListed);
  EXPECT_EQ(details["parent.fwpkg"].DependsOn,
            (std::vector<std::string>{" bad.FWPKG ", "own.fwpkg"}));
  EXPECT_EQ(parent->DependsOn,
            std::vector<std::string>{"own.fwpkg"});  // the installable keeps its own list
}

// The solve copies for the denied pass only what MayBlock names, so it must name exactly what the
// pass blocks.
TEST(DeniedComponentsTest, MayBlockNamesExactlyWhatThePassBlocks) {
  auto make = [](std::string name, bool selected, std::vector<std::string> prerequisites) {
    auto installable = std::make_shared<payload::Installable>(
        MakeComponent({.name = std::move(name), .selected = selected}));
    installable->PreReqComponents = std::move(prerequisites);
    return installable;
  };
  const std::vector<InstallableRef> installables = {
      make("Bad.fwpkg", true, {}), make("bad.fwpkg", false, {}),
      make("parent.fwpkg", true, {"BAD.FWPKG"}), make("good.fwpkg", true, {"other.fwpkg"}),
      make("lonely.fwpkg", true, {})};
  const std::vector<std::string> deniedNames = {" bad.fwpkg"};
  const DeniedNameIndex denied(deniedNames);
  std::set<std::string> blocked;
  DeniedComponentsProcessor processor;
  DetailsMap details;
  processor.UpdateDeniedComponents(
      installables, deniedNames, {}, details,
      [&blocked](const payload::Installable& changed) { blocked.insert(changed.Filename); });
  std::set<std::string> named;
  for (const auto& installable : installables)
    if (DeniedComponentsProcessor::MayBlock(*installable, denied))
      named.insert(installable->Filename);
  EXPECT_EQ(named, (std::set<std::string>{"Bad.fwpkg", "parent.fwpkg"}));
  EXPECT_EQ(named, blocked);
}

TEST(BlocklistedFailuresTest, RemovesFilesBlockedForTheUpdateMode) {
  auto blocked = std::make_shared<payload::Installable>(MakeComponent({.name = "Blocked.fwpkg"}));
  blocked->HasFailedDependency = true;
  blocked->IsInstallable = false;
  auto other = std::make_shared<payload::Installable>(MakeComponent({.name = "other.fwpkg"}));
  std::vector<InstallableRef> failed{blocked, other};

  payload::DeniedListEntry entry;
  entry.Filename = "blocked.FWPKG";
  entry.InstallationOptions.emplace();
  entry.InstallationOptions->UpdateType = {"Offline"};
  payload::DeniedListEntry onlineOnly = entry;
  onlineOnly.Filename = "other.fwpkg";
  onlineOnly.InstallationOptions->UpdateType = {"Online"};
  payload::DeniedListEntry noOptions;
  noOptions.Filename = "other.fwpkg";

  RemoveBlocklistedFromFailedDependencies(&failed, {entry, onlineOnly, noOptions}, "offline", {});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0], other);
  EXPECT_FALSE(blocked->HasFailedDependency);
  EXPECT_TRUE(blocked->IsInstallable);
  RemoveBlocklistedFromFailedDependencies(nullptr, {entry}, "offline", {});
}

TEST(CategoryKeyTest, FirstContainedRuleWins) {
  const std::pair<const char*, const char*> cases[] = {
      {"Firmware - Network", "NetworkingAdapters"},
      {"Firmware - Storage Controller", "StorageControllers"},
      {"Firmware - Storage Fibre Channel", "StorageFibreChannel"},
      {"Firmware - Storage Disk", "StorageDrives"},
      {"Firmware - Lights-Out Management", "LightsOut"},
      {"Firmware - System", ""},
      {"", ""},
  };
  for (const auto& [category, key] : cases) EXPECT_EQ(getCategoryFilter(category), key) << category;
}

}  // namespace
}  // namespace solver::calculate_installset
