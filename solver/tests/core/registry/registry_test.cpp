/*
 * Pins down how the registry files components by type, target and file name, and how later calls
 * read, replace or remove those filings. The tests build components with MakeComponent, load them
 * with PopulateRegistry or AddInstallable, then check the filings through the lookup calls or by
 * walking groups and targets. Records are handed out as shared references, so several tests check
 * whether two filings hold the same record or an old reference stays unchanged. UpdatePass is
 * compared with plain updates on twin registries, since it keeps its own knowledge of a group
 * between calls. The key order and the case-folding hash are checked against simple reference
 * rules.
 */
#include "lib/core/registry/registry.hpp"
#include "lib/core/registry/text_fold.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "dependency/component_fixtures.hpp"

namespace solver::registry {
namespace {

using testing::ComponentFields;
using testing::MakeComponent;

// Takes its argument by value, so the caller's list is left alone. Tests use it where the set of
// targets matters but the order in which the registry lists them is not part of the check.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RegistryFilingTest, FilesUnderEachTargetKeyAndCountsFilings) {
  Registry registry;
  ASSERT_TRUE(registry.PopulateRegistry({
      MakeComponent({.name = "multi.fwpkg", .type = "C", .targets = {"T1", "T2", "T3"}}),
      MakeComponent({.name = "untargeted.fwpkg", .type = "C", .targets = {}}),
  }));
  // Filings are counted, not packages: multi.fwpkg counts three times, once per target, and
  // untargeted.fwpkg once under the key "default", which makes 3 + 1 = 4.
  EXPECT_EQ(registry.GetTotalComponentCount(), 4u);
  EXPECT_EQ(registry.AllInstallablesFromRegistry().size(), 4u);
  EXPECT_EQ(sorted(registry.GetAllTargetsForComponentType("C")),
            (std::vector<std::string>{"T1", "T2", "T3", "default"}));

  payload::Installable probe =
      MakeComponent({.name = "probe", .type = "C", .targets = {"T1", "T2", "T3"}});
  auto similar = registry.FindSimilarComponentsInRegistry(probe);
  // The result holds a name per matching filing, with duplicates kept. The probe shares T1, T2 and
  // T3 with multi.fwpkg, so that name comes back three times.
  EXPECT_EQ(std::count(similar.begin(), similar.end(), "multi.fwpkg"), 3);
  EXPECT_EQ(std::count(similar.begin(), similar.end(), "untargeted.fwpkg"),
            1);  // no targets qualifies
}

TEST(RegistryFilingTest, VisitingGivesTheListedRecordsInOrderAndStopsWhenAsked) {
  Registry registry;
  ASSERT_TRUE(registry.PopulateRegistry({
      MakeComponent({.name = "b.fwpkg", .type = "C", .targets = {"T2", "T1"}}),
      MakeComponent({.name = "a.fwpkg", .type = "A", .targets = {"T3"}}),
  }));
  // The visit is held against the listing instead of a fixed order, so the two ways of reading
  // must stay in step whatever the order is.
  const auto listed = registry.AllInstallablesFromRegistry();
  std::vector<InstallableRef> visited;
  registry.VisitInstallables([&visited](const InstallableRef& record) {
    visited.push_back(record);
    return true;
  });
  EXPECT_EQ(visited, listed);  // the same records, not copies

  // The visitor returns true to go on and false to stop. With three filings present, the first
  // call makes seen 1 and continues, the second makes it 2 and stops, so the third record is not
  // visited.
  size_t seen = 0;
  registry.VisitInstallables([&seen](const InstallableRef&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2u);
}

TEST(RegistryFilingTest, SingleTargetAndManifestNameKeys) {
  payload::Installable single =
      MakeComponent({.name = "a.fwpkg", .type = "A", .targets = {"T1", "T2"}});
  // A single target takes the place of the target list: a.fwpkg is filed under S1 and not under T1
  // or T2. That is why the total below is 2, one filing for each of the two files.
  single.SingleTargetGuid = "S1";
  payload::Installable unnamed = MakeComponent({.name = "b.fwpkg", .type = "A"});
  unnamed.Filename.clear();  // filed under its manifest file's name
  Registry registry;
  ASSERT_TRUE(registry.PopulateRegistry({single, unnamed}));
  EXPECT_EQ(registry.GetFileFromComponentType("A", "S1", "a.fwpkg").ComponentName, "a.fwpkg");
  EXPECT_EQ(registry.GetFileFromComponentType("A", "T1", "b.fwpkg").ComponentName, "b.fwpkg");
  EXPECT_EQ(registry.GetTotalComponentCount(), 2u);
  // A miss is not an error: the single lookup answers with a blank record and the list lookup with
  // an empty list, even when the type has no group at all. Callers have to test for emptiness.
  EXPECT_TRUE(registry.GetFileFromComponentType("A", "T9", "a.fwpkg").ComponentName.empty());
  EXPECT_TRUE(registry.GetFileFromComponentTypeList("B", "S1", "a.fwpkg").empty());
}

// Whether a component is known is decided by comparing its file name with the ComponentName of the
// filed records. Here those differ ("image.bin" and "pkg.fwpkg"), so the call files the component
// again under the upper-cased target, beside the original spelling.
TEST(RegistryFilingTest, AddOrUpdateUpperCasesTargetsSoAGuidCanBeFiledTwice) {
  payload::Installable image =
      MakeComponent({.name = "pkg.fwpkg", .type = "C", .targets = {"abc-guid"}});
  image.Filename = "image.bin";
  Registry registry;
  ASSERT_TRUE(registry.PopulateRegistry({image}));
  registry.AddOrUpdateComponent(image);  // no filing's ComponentName is "image.bin"
  EXPECT_EQ(sorted(registry.GetAllTargetsForComponentType("C")),
            (std::vector<std::string>{"ABC-GUID", "abc-guid"}));

  // An update goes by type and file name and reaches both spellings of the target, so the two
  // filings cannot drift apart.
  image.IsSelected = false;
  registry.UpdateComponent(image);
  EXPECT_FALSE(registry.GetFileFromComponentType("C", "abc-guid", "image.bin").IsSelected);
  EXPECT_FALSE(registry.GetFileFromComponentType("C", "ABC-GUID", "image.bin").IsSelected);
}

// The counterpart of the test above: file name and ComponentName agree, so the existing filing is
// updated in place. The target keeps its spelling "abc" and no "ABC" appears.
TEST(RegistryFilingTest, AddOrUpdateWithKnownNameOnlyUpdates) {
  payload::Installable component =
      MakeComponent({.name = "x.fwpkg", .type = "C", .targets = {"abc"}});
  Registry registry;
  ASSERT_TRUE(registry.PopulateRegistry({component}));
  component.ComponentVersion = "2.0";
  registry.AddOrUpdateComponent(component);
  EXPECT_EQ(registry.GetAllTargetsForComponentType("C"), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(registry.GetFileFromComponentType("C", "abc", "x.fwpkg").ComponentVersion, "2.0");
}

TEST(RegistryFilingTest, TargetKeysOrderByUpperCasedFormThenExactly) {
  // Keys that differ only past a long shared prefix, in case only, or in length.
  const std::string guid = "a6b1a447-382a-5a4f-1000-10e2159002a1";
  // The list is compared pairwise, each key with itself included. Bytes between Z and a show the
  // direction of folding: "AAAAAAAbx" sorts before "aaaaaaa[x" because B is 0x42 and [ is 0x5B,
  // while folding to lower case would compare 0x62 with 0x5B and reverse them.
  const std::vector<std::string> keys = {
      guid, "A6B1A447-382A-5A4F-1000-10E2159002A1", "a6b1a447-382a-5a4f-1000-10e2159002a2",
      "a6b1a447-382a-5a4f-1000-10E2159002b1", guid.substr(0, 8), guid.substr(0, 9), guid + "0",
      "a6b1a447", "A6B1A447", "a6b1a44", "", "default", "DEFAULT", "a6b1a447-382a-5a4f-1000-10e2",
      // Bytes around the letters and beyond ASCII, inside the first word.
      "aaaaaaa[x", "AAAAAAAbx", "aaaaaaa_x", "aaaaaaa`x", "aaaaaaa{x", "aaaaaaa@x", "aaaaaaa\xe1x",
      "AAAAAAA\xc1x", "aaaaaaaZx"};
  const auto upper = [](std::string text) {
    // The cast to unsigned char is required: toupper has undefined behaviour for a negative value,
    // which the bytes \xe1 and \xc1 become where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  const TargetKeyLess less;
  for (const auto& a : keys) {
    for (const auto& b : keys) {
      // Case variants sort side by side but remain distinct keys. "A6B1A447" and "a6b1a447" fold
      // to the same text, so the exact comparison decides and the capital form comes first.
      const bool expected = upper(a) != upper(b) ? upper(a) < upper(b) : a < b;
      EXPECT_EQ(less(a, b), expected) << a << " < " << b;
      // Against a Folded key the exact tie-break is left out, so neither case variant is less than
      // the other. A search with such a key can therefore land on the whole run of spellings of
      // one target.
      EXPECT_EQ(less(a, TargetKeyLess::Folded{b}), upper(a) < upper(b)) << a << " < " << b;
    }
  }
}

// Filing finds a type's group and a target's components by the last ones filed when it can: the
// order the installables come in, types interleaved and keys rising, falling or equal ignoring
// case, must not change what is filed, and a later installable of the same type, target and file
// still replaces an earlier one.
TEST(RegistryFilingTest, FilingOrderChangesNothingFiled) {
  // "T2" and "t2" are separate targets that are equal ignoring case. The three orders bring them
  // in one after the other in both directions, and also with other targets between them.
  const std::vector<std::vector<std::string>> orders = {
      {"T1", "T2", "t2", "T3"}, {"T3", "t2", "T2", "T1"}, {"T2", "T1", "T3", "t2"}};
  for (const auto& order : orders) {
    std::vector<payload::Installable> installables;
    for (const std::string& target : order) {
      for (const std::string type : {"A", "C"})
        installables.push_back(MakeComponent({.name = type + ".fwpkg",
                                              .type = type,
                                              .version = "1." + target,
                                              .targets = {target}}));
    }
    // Filed last, this replaces the C record that the loop gave version "1.T2". The record under
    // "t2" must keep "1.t2", because replacement needs the exact target spelling.
    installables.push_back(
        MakeComponent({.name = "C.fwpkg", .type = "C", .version = "2.0", .targets = {"T2"}}));
    Registry registry;
    ASSERT_TRUE(registry.PopulateRegistry(installables));
    for (const std::string type : {"A", "C"}) {
      const ComponentGroup* group = registry.GetComponentGroup(type);
      ASSERT_NE(group, nullptr);
      std::vector<std::string> filed;
      for (const auto& [target, components] : group->Targets()) {
        filed.push_back(target);
        // A size of 1 proves that the late "2.0" record took the place of the earlier one instead
        // of being added next to it.
        ASSERT_EQ(components.Size(), 1u);
        const std::string version = type == "C" && target == "T2" ? "2.0" : "1." + target;
        EXPECT_EQ(components.Find(type + ".fwpkg")->ComponentVersion, version) << target;
      }
      EXPECT_EQ(filed, (std::vector<std::string>{"T1", "T2", "t2", "T3"})) << order[0] << type;
    }
  }
}

TEST(RegistryReadTest, ReadsNeverChangeTheRegistryAndNamesIgnoreCase) {
  Registry registry;
  ASSERT_TRUE(registry.PopulateRegistry(
      {MakeComponent({.name = "Rom.Fwpkg", .type = "B", .selected = false})}));
  InstallableRef found = registry.FindComponentByName("ROM.FWPKG");
  ASSERT_TRUE(found);
  // Dereferencing and assigning makes a separate component. Setting a flag on it has no effect on
  // the registry until UpdateComponent is called with it, as the two checks around that call show.
  payload::Installable changed = *found;
  changed.IsSelected = true;
  EXPECT_FALSE(registry.FindComponentByName("rom.fwpkg")->IsSelected);
  registry.UpdateComponent(changed);
  EXPECT_TRUE(registry.FindComponentByName("rom.fwpkg")->IsSelected);
  EXPECT_FALSE(found->IsSelected);  // a record handed out earlier stays as it was
  EXPECT_FALSE(registry.FindComponentByName("other"));
}

// An update never creates a filing. The two calls cover both ways to miss: a file that is absent
// from an existing group, and a type that has no group, which must not be created on the way.
TEST(RegistryWriteTest, UpdateOfUnfiledFileAddsNothing) {
  Registry registry;
  ASSERT_TRUE(registry.PopulateRegistry({MakeComponent({.name = "a.fwpkg", .type = "C"})}));
  registry.UpdateComponent(MakeComponent({.name = "b.fwpkg", .type = "C"}));
  registry.UpdateComponent(MakeComponent({.name = "b.fwpkg", .type = "Z"}));
  EXPECT_EQ(registry.GetTotalComponentCount(), 1u);
  EXPECT_FALSE(registry.HasComponentType("Z"));
}

TEST(RegistryWriteTest, RemoveLeavesEmptyTargetsThatTheSummaryOmits) {
  Registry registry;
  ASSERT_TRUE(registry.PopulateRegistry({
      MakeComponent({.name = "c.fwpkg", .type = "C", .targets = {"T1", "T2"}}),
      MakeComponent({.name = "d.rpm", .type = "D", .targets = {"T3"}}),
  }));
  // The type comes from the first argument and the file from the component. The component does not
  // name T3, yet the filing there goes, so removal searches the type's targets by file name.
  registry.RemoveComponent("D", MakeComponent({.name = "d.rpm"}));
  EXPECT_EQ(registry.GetAllTargetsForComponentType("D"), (std::vector<std::string>{"T3"}));
  // Group D still counts in Groups=2 because it keeps the key T3, but with no file left it is
  // missing from the listing after the bar. TotalComponents=2 are the two filings of c.fwpkg.
  EXPECT_EQ(registry.GetRegistryStructureSummary(),
            "Groups=2, TotalComponents=2 | C{T1[c.fwpkg]; T2[c.fwpkg]}");
  EXPECT_EQ(registry.String(), "Registry{ComponentGroups: 2}");
}

// Conversion moves the filings rather than copying them: the CD group disappears, the targets t1
// and t2 become T1 and T2, and the stored record's own ComponentType is rewritten to match its new
// group.
TEST(RegistryWriteTest, ConvertTypeCDToTypeCFilesOneComponentUnderUpperCasedTargets) {
  Registry registry;
  ASSERT_TRUE(registry.PopulateRegistry(
      {MakeComponent({.name = "cd.exe", .type = "CD", .targets = {"t1", "t2"}})}));
  registry.ConvertTypeCDToTypeC();
  EXPECT_FALSE(registry.HasComponentType("CD"));
  EXPECT_EQ(sorted(registry.GetAllTargetsForComponentType("C")),
            (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(registry.GetFileFromComponentType("C", "T1", "cd.exe").ComponentType, "C");
  // Repeating the conversion has to be harmless: with no CD group left, the two C filings stay as
  // they are.
  registry.ConvertTypeCDToTypeC();  // nothing left to convert
  EXPECT_EQ(registry.GetTotalComponentCount(), 2u);
}

TEST(RegistryQueryTest, PldmSelectionNeedsBmcAndNoFailedDependency) {
  payload::Installable pldm = MakeComponent({.name = "p.fwpkg", .type = "C"});
  pldm.IsPLDM = true;
  pldm.ManifestEntry.mutate().UpdatableBy = {"RuntimeAgent", "BMC"};
  Registry registry;
  ASSERT_TRUE(registry.PopulateRegistry({pldm}));
  EXPECT_TRUE(registry.HasPLDMComponentsSelectedForUpdate());
  EXPECT_TRUE(registry.HasComponentTypeAndSelected("C"));
  // Changing the local component is not enough, it must go back through UpdateComponent. The
  // component is still selected and still PLDM, so the failed dependency alone turns both answers
  // to false.
  pldm.HasFailedDependency = true;
  registry.UpdateComponent(pldm);
  EXPECT_FALSE(registry.HasPLDMComponentsSelectedForUpdate());
  EXPECT_FALSE(registry.HasComponentTypeAndSelected("C"));
}

TEST(RegistryQueryTest, InstalledVersionByNameAndOptionalDeviceClass) {
  payload::Installable rom = MakeComponent({.name = "rom.fwpkg", .type = "B"});
  rom.InstalledVersion = "1.5";
  Registry registry;
  ASSERT_TRUE(registry.PopulateRegistry({rom}));
  // An empty device class means no filter. A class that does not match, or a type without a group,
  // gives an empty version instead of an error, so a caller cannot tell these cases apart.
  EXPECT_EQ(FetchComponentInstalledVersionFromRegistry(registry, "B", "ROM.fwpkg", ""), "1.5");
  EXPECT_EQ(FetchComponentInstalledVersionFromRegistry(registry, "B", "rom.fwpkg", "other-class"),
            "");
  EXPECT_EQ(FetchComponentInstalledVersionFromRegistry(registry, "C", "rom.fwpkg", ""), "");
}

TEST(RegistryGroupTest, PopulatingAgainReplacesOnlyTheTypesItNames) {
  Registry registry;
  ASSERT_TRUE(registry.PopulateRegistry(
      {MakeComponent({.name = "a", .type = "A"}), MakeComponent({.name = "c", .type = "C"})}));
  // The second load names C, so the whole C group is replaced and "c" is gone, while A is
  // untouched. The component with an empty type is skipped without making the load fail.
  ASSERT_TRUE(registry.PopulateRegistry(
      {MakeComponent({.name = "c2", .type = "C"}), MakeComponent({.name = "x", .type = ""})}));
  EXPECT_EQ(registry.ListComponentTypes(), (std::vector<std::string>{"A", "C"}));
  EXPECT_TRUE(registry.FindComponentByName("a"));
  EXPECT_FALSE(registry.FindComponentByName("c"));
  EXPECT_TRUE(registry.FindComponentByName("c2"));
}

// Filing as normal files what a plain filing files and marks normal only the records without a
// minimum active version.
TEST(RegistryGroupTest, FilingAsNormalMarksOnlyComponentsWithoutMinimumVersion) {
  // Same type, file and default target T1 as the first entry of the list below, so this one
  // replaces that entry's T1 filing. The version and bundle index tell which of the two was kept.
  payload::Installable later = MakeComponent({.name = "a.fwpkg", .type = "C", .version = "2.0"});
  later.ManifestEntry.mutate().BundleIndex = 1;
  payload::Installable minimum = MakeComponent({.name = "m.fwpkg", .type = "C"});
  minimum.MinimumActiveVersion = " 1.5 ";
  payload::Installable blank = MakeComponent({.name = "blank.fwpkg", .type = "A"});
  // A minimum version made of blanks counts as none, so this component is marked normal, while "
  // 1.5 " with its padding still counts as a version.
  blank.MinimumActiveVersion = "  ";
  const std::vector<payload::Installable> list = {
      MakeComponent({.name = "a.fwpkg", .type = "C", .targets = {"T1", "t1", "T2"}}),
      MakeComponent({.name = "untyped.fwpkg", .type = ""}), later, minimum, blank};
  // Writes each filing as one line with its record's name, version and bundle index. Comparing
  // these lists catches a wrong winner among duplicates as well as a missing or extra filing.
  // IsNormal is left out because it is meant to differ.
  auto filed = [](const Registry& registry) {
    std::vector<std::string> out;
    for (const auto& type : registry.ListComponentTypes()) {
      for (const auto& target : registry.GetAllTargetsForComponentType(type)) {
        const auto* group = registry.GetComponentGroup(type)->GetComponentsForTarget(target);
        for (const auto& [file, record] : group->Entries()) {
          out.push_back(fmt::format("{}/{}/{}:{}@{}#{}", type, target, file, record->ComponentName,
                                    record->ComponentVersion, record->GetBundleIndex()));
        }
      }
    }
    return out;
  };
  Registry plain;
  ASSERT_TRUE(plain.PopulateRegistry(list));
  Registry marked;
  ASSERT_TRUE(marked.PopulateRegistryMarkingNormal(list));
  EXPECT_EQ(filed(marked), filed(plain));
  // Three filings of a.fwpkg under T1, t1 and T2, one of m.fwpkg and one of blank.fwpkg make 5.
  // The later a.fwpkg replaces a filing and the untyped component adds none.
  EXPECT_EQ(filed(marked).size(), 5u);
  for (const auto& record : marked.AllInstallablesFromRegistry())
    EXPECT_EQ(record->IsNormal, record->ComponentName != "m.fwpkg") << record->ComponentName;
  for (const auto& record : plain.AllInstallablesFromRegistry()) EXPECT_FALSE(record->IsNormal);
}

TEST(RegistryGroupTest, RegistrationRefusesEmptyTypeAndMissingGroup) {
  Registry registry;
  // Both refusals come back as an error result and leave the registry without a group, which the
  // count of 0 confirms.
  auto noType = registry.RegisterComponentGroup("", std::make_shared<ComponentGroup>());
  ASSERT_FALSE(noType);
  EXPECT_EQ(noType.error().text(), "component type cannot be empty");
  auto noGroup = registry.RegisterComponentGroup("C", nullptr);
  ASSERT_FALSE(noGroup);
  EXPECT_EQ(noGroup.error().text(), "component group cannot be nil");
  EXPECT_EQ(registry.GetComponentGroupCount(), 0u);

  // AddInstallable has no result to check: a component with an empty type is dropped silently.
  registry.AddInstallable(MakeComponent({.name = "nameless-type", .type = ""}));
  EXPECT_EQ(registry.GetTotalComponentCount(), 0u);

  // Groups handed out are the registry's own.
  registry.AddInstallable(MakeComponent({.name = "c", .type = "C"}));
  // Clearing through the returned pointer empties the registry's group but does not unregister it.
  // That is why the first unregistration still succeeds and the second finds nothing.
  registry.GetComponentGroup("C")->Clear();
  EXPECT_EQ(registry.GetTotalComponentCount(), 0u);
  EXPECT_TRUE(registry.UnregisterComponentGroup("C"));
  EXPECT_FALSE(registry.UnregisterComponentGroup("C"));
}

// Every filing as "type/target/file=version", in registry order.
std::vector<std::string> filings(const Registry& registry) {
  std::vector<std::string> out;
  for (const auto& type : registry.ListComponentTypes()) {
    for (const auto& [target, components] : registry.GetComponentGroup(type)->Targets()) {
      for (const auto& [file, record] : components.Entries())
        out.push_back(fmt::format("{}/{}/{}={}", type, target, file, record->ComponentVersion));
    }
  }
  return out;
}

// One file under several targets with different records, and the same file in another type.
Registry twinFiledRegistry() {
  // The filings are C/T1/x=1, C/T2/x=2, C/T3/x=2, C/T2/y=4 and D/T1/x=3. The distinct versions let
  // a test see which record an update has reached.
  payload::Installable first = MakeComponent({.name = "x.fwpkg", .type = "C", .targets = {"T1"}});
  first.ComponentVersion = "1";
  payload::Installable second =
      MakeComponent({.name = "x.fwpkg", .type = "C", .targets = {"T2", "T3"}});
  second.ComponentVersion = "2";
  payload::Installable other = MakeComponent({.name = "x.fwpkg", .type = "D", .targets = {"T1"}});
  other.ComponentVersion = "3";
  payload::Installable alone = MakeComponent({.name = "y.fwpkg", .type = "C", .targets = {"T2"}});
  alone.ComponentVersion = "4";
  Registry registry;
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns a registry.
  EXPECT_TRUE(registry.PopulateRegistry({first, second, other, alone}));
  return registry;
}

TEST(RegistryUpdatePassTest, WritesWhatUpdateComponentWrites) {
  struct Case {
    std::string name;
    std::string type;
    std::string file;
  };
  // Each run uses one pass for all its steps, so the last two runs also check that what the pass
  // learned in its first step still holds in the second.
  const std::vector<std::vector<Case>> runs = {
      {{"one file under three targets", "C", "x.fwpkg"}},
      {{"the same file in another type", "D", "x.fwpkg"}},
      {{"a file no target holds", "C", "z.fwpkg"}, {"a type with no group", "Q", "x.fwpkg"}},
      {{"two files in turn", "C", "y.fwpkg"}, {"then the shared one", "C", "x.fwpkg"}},
  };
  for (const auto& run : runs) {
    Registry plain = twinFiledRegistry();
    Registry passed = twinFiledRegistry();
    UpdatePass pass(passed);
    // Starting at 10 keeps the written versions apart from the 1 to 4 already filed, so a write
    // that reaches nothing cannot look like a successful one.
    int version = 10;
    for (const auto& step : run) {
      // No filing has the target T9. An update goes by type and file, so T9 must not show up in
      // either registry.
      payload::Installable changed =
          MakeComponent({.name = step.file, .type = step.type, .targets = {"T9"}});
      changed.ComponentVersion = std::to_string(version++);
      // The plain update has to run first, because the next call moves the component away.
      plain.UpdateComponent(changed);
      pass.UpdateComponent(std::move(changed));
    }
    EXPECT_EQ(filings(passed), filings(plain)) << run.front().name;
  }
}

TEST(RegistryUpdatePassTest, AStoredRecordIsSharedByEveryFilingOfItsFile) {
  Registry registry = twinFiledRegistry();
  // The T2 record of x.fwpkg has version 2 while T1 holds version 1, so storing it through the
  // pass visibly changes T1. The same file name in group D keeps version 3.
  const InstallableRef stored =
      registry.GetComponentGroup("C")->GetComponentsForTarget("T2")->Find("x.fwpkg");
  UpdatePass pass(registry);
  pass.UpdateComponent(stored);
  EXPECT_EQ(filings(registry),
            (std::vector<std::string>{"C/T1/x.fwpkg=2", "C/T2/x.fwpkg=2", "C/T2/y.fwpkg=4",
                                      "C/T3/x.fwpkg=2", "D/T1/x.fwpkg=3"}));
  // Equal versions would also hold for copies. Comparing the references shows that T1 now points
  // to the very record taken from T2.
  EXPECT_EQ(registry.GetComponentGroup("C")->GetComponentsForTarget("T1")->Find("x.fwpkg"), stored);
}

TEST(RegistryUpdatePassTest, AForgottenPassFindsFilesFiledSince) {
  Registry registry = twinFiledRegistry();
  UpdatePass pass(registry);
  // This update makes the pass read group C before w.fwpkg is filed there.
  pass.UpdateComponent(MakeComponent({.name = "y.fwpkg", .type = "C"}));
  payload::Installable late = MakeComponent({.name = "w.fwpkg", .type = "C", .targets = {"T1"}});
  registry.AddInstallable(late);
  // The filing above went to the registry directly, not through the pass. Forget must come after
  // it and before the next update, so that the pass reads the group afresh and finds w.fwpkg.
  pass.Forget();
  late.ComponentVersion = "7";
  pass.UpdateComponent(std::move(late));
  EXPECT_EQ(registry.GetFileFromComponentType("C", "T1", "w.fwpkg").ComponentVersion, "7");
}

// A pass that knows a group's filings answers which record a file is filed under as a walk of the
// group's targets does: the first of the asked targets holding the file wins, targets match
// ignoring case, and a group the pass has not read is left to the walk.
TEST(RegistryUpdatePassTest, FiledFindsTheRecordOfTheFirstTargetHoldingTheFile) {
  Registry registry = twinFiledRegistry();
  UpdatePass pass(registry);
  const ComponentGroup& c = *registry.GetComponentGroup("C");
  const ComponentGroup& d = *registry.GetComponentGroup("D");
  // No value means the pass has not read the group and cannot say. This differs from a value
  // holding an empty reference, which means that no asked target has the file.
  EXPECT_EQ(pass.Filed(c, "x.fwpkg", {"T1"}), std::nullopt);
  // Writes back the record that is already filed, so no version changes. The purpose is to make
  // the pass read group C.
  pass.UpdateComponent(c.GetComponentsForTarget("T2")->Find("y.fwpkg"));
  const auto versionOf = [](const std::optional<InstallableRef>& filed) {
    if (!filed) return std::string("unknown");
    return *filed ? (*filed)->ComponentVersion : std::string("none");
  };
  // The order asked for decides, not the group's order: {T2, T1} gives 2 although T1 sorts first.
  // {T9, T1} passes over the absent T9 and gives 1, and an empty list finds nothing.
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
      {{"T1"}, "1"},       {{"t3"}, "2"},    {{"T9", "T1"}, "1"},
      {{"T2", "T1"}, "2"}, {{"T9"}, "none"}, {{}, "none"},
  };
  for (const auto& [targets, version] : cases) {
    EXPECT_EQ(versionOf(pass.Filed(c, "x.fwpkg", targets)), version)
        << (targets.empty() ? "no target" : targets.front());
  }
  EXPECT_EQ(versionOf(pass.Filed(c, "z.fwpkg", {"T1"})), "none");
  // D does hold x.fwpkg under T1, but the pass has only been used on C, so the answer is "unknown"
  // and not "3".
  EXPECT_EQ(versionOf(pass.Filed(d, "x.fwpkg", {"T1"})), "unknown");
}

// Names are looked up ignoring case through this hash, which folds eight bytes at a time: texts
// equal ignoring case must hash alike at every length around a word, and a text differing in any
// one byte must not.
TEST(RegistryTextFoldTest, FoldHashAgreesWithFoldEqual) {
  const text::FoldHash hash;
  const text::FoldEqual equal;
  // The lengths 0, 7, 8, 9, 16 and 21 lie below, on and above the eight-byte word. The byte \xe9
  // is the same in both spellings, because only ASCII letters differ between them.
  const std::vector<std::pair<std::string, std::string>> alike = {
      {"", ""},
      {"abcdefg", "ABCDEFG"},
      {"abcdefgh", "AbCdEfGh"},
      {"abcdefghi", "ABCDEFGHI"},
      {"x-1.2_fw.FWPKG\xe9z", "X-1.2_FW.fwpkg\xe9Z"},
      {"0123456789abcdef-guid", "0123456789ABCDEF-GUID"},
  };
  for (const auto& [a, b] : alike) {
    EXPECT_TRUE(equal(a, b)) << a;
    EXPECT_EQ(hash(a), hash(b)) << a;
    for (size_t at = 0; at < a.size(); ++at) {
      std::string other = a;
      // Neither # nor % is a letter, so the replaced byte can never be a mere case variant. The
      // second choice covers a byte that is already #, where putting # again would leave the text
      // unchanged.
      other[at] = other[at] == '#' ? '%' : '#';
      EXPECT_FALSE(equal(a, other)) << a << " at " << at;
      EXPECT_NE(hash(a), hash(other)) << a << " at " << at;
    }
  }
}

}  // namespace
}  // namespace solver::registry
