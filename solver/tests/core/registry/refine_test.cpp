#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "dependency/component_fixtures.hpp"
#include "lib/core/registry/registry.hpp"
#include "support/log_capture.hpp"

namespace solver::registry {
namespace {

using testing::ComponentFields;
using testing::MakeComponent;

std::set<std::string> remainingNames(const Registry& registry) {
  std::set<std::string> out;
  for (const auto& installable : registry.AllInstallablesFromRegistry())
    out.insert(installable->ComponentName);
  return out;
}

payload::Installable withPrereqs(payload::Installable installable, std::vector<std::string> prereqs,
                                 bool isPrereq = false) {
  installable.PreReqComponents = std::move(prereqs);
  installable.IsPreReqComponent = isPrereq;
  return installable;
}

struct RefineCase {
  std::string description;
  std::vector<payload::Installable> components;
  std::vector<std::string> names;
  bool pldm = false;
  std::string minVersion;
  std::set<std::string> remaining;
};

// Names the case in test output and in the discovered test names.
void PrintTo(const RefineCase& test, std::ostream* out) { *out << test.description; }

class RefineRegistryTest : public ::testing::TestWithParam<RefineCase> {};

TEST_P(RefineRegistryTest, KeepsOneOfEachSimilarSet) {
  const RefineCase& test = GetParam();
  Registry registry;
  ASSERT_TRUE(registry.PopulateRegistry(test.components));
  const std::vector<std::string> names = test.names;
  EXPECT_EQ(registry.RefineRegistry(names, test.pldm, test.minVersion),
            constants::ZoltraReturnCode::Success);
  EXPECT_EQ(remainingNames(registry), test.remaining) << test.description;
  EXPECT_EQ(names, test.names);
}

payload::Installable multi(payload::Installable installable, std::vector<std::string> others) {
  installable.MultiComponents = std::move(others);
  return installable;
}

payload::Installable selfDependent(payload::Installable installable) {
  installable.HasSelfDependency = true;
  return installable;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefineRegistryTest,
    ::testing::Values(
        RefineCase{"same version: .fwpkg beats .exe",
                   {MakeComponent({.name = "nic.fwpkg", .type = "C"}),
                    MakeComponent({.name = "nic.exe", .type = "C"})},
                   {"nic.exe"},
                   false,
                   "",
                   {"nic.fwpkg"}},
        RefineCase{"a name is found whatever its case",
                   {MakeComponent({.name = "nic.fwpkg", .type = "C"}),
                    MakeComponent({.name = "nic.exe", .type = "C"})},
                   {"unfiled.fwpkg", "NIC.EXE"},
                   false,
                   "",
                   {"nic.fwpkg"}},
        RefineCase{"names none of which is filed change nothing",
                   {MakeComponent({.name = "nic.fwpkg", .type = "C"}),
                    MakeComponent({.name = "nic.exe", .type = "C"})},
                   {"unfiled.fwpkg", "nic"},
                   false,
                   "",
                   {"nic.fwpkg", "nic.exe"}},
        RefineCase{"same version and rank: the name sorting last stays",
                   {MakeComponent({.name = "a-nic.exe", .type = "C"}),
                    MakeComponent({.name = "b-nic.exe", .type = "C"})},
                   {"a-nic.exe"},
                   false,
                   "",
                   {"b-nic.exe"}},
        RefineCase{"unknown extension beats every ranked one",
                   {MakeComponent({.name = "nic.bin", .type = "C"}),
                    MakeComponent({.name = "nic.fwpkg", .type = "C"})},
                   {"nic.fwpkg"},
                   false,
                   "",
                   {"nic.bin"}},
        RefineCase{
            "highest of three versions stays, losers leave every target",
            {MakeComponent(
                 {.name = "v10.fwpkg", .type = "C", .version = "1.0", .targets = {"T1", "T2"}}),
             MakeComponent(
                 {.name = "v12.fwpkg", .type = "C", .version = "1.2", .targets = {"T1", "T2"}}),
             MakeComponent(
                 {.name = "v11.fwpkg", .type = "C", .version = "1.1", .targets = {"T1", "T2"}})},
            {"v10.fwpkg", "v12.fwpkg", "v11.fwpkg"},
            false,
            "",
            {"v12.fwpkg"}},
        RefineCase{"other files of the same product are neither compared nor removed",
                   {multi(MakeComponent({.name = "main.fwpkg", .type = "C", .version = "1.0"}),
                          {"PART2.FWPKG"}),
                    MakeComponent({.name = "part2.fwpkg", .type = "C", .version = "9.0"})},
                   {"main.fwpkg"},
                   false,
                   "",
                   {"main.fwpkg", "part2.fwpkg"}},
        RefineCase{"a prerequisite of the winner stays",
                   {withPrereqs(MakeComponent({.name = "new.fwpkg", .type = "C", .version = "2.0"}),
                                {"old.fwpkg"}),
                    MakeComponent({.name = "old.fwpkg", .type = "C", .version = "1.0"})},
                   {"new.fwpkg"},
                   false,
                   "",
                   {"new.fwpkg", "old.fwpkg"}},
        RefineCase{"a similar component of another install type loses and leaves its own group",
                   {MakeComponent({.name = "fw.fwpkg", .type = "C", .version = "2.0"}),
                    MakeComponent({.name = "fw-old.fwpkg", .type = "B", .version = "1.0"})},
                   {"fw.fwpkg"},
                   false,
                   "",
                   {"fw.fwpkg"}},
        RefineCase{
            "similarity is one-sided: the wider entry removes the narrower",
            {MakeComponent(
                 {.name = "wide.fwpkg", .type = "C", .version = "2.0", .targets = {"T1", "T2"}}),
             MakeComponent(
                 {.name = "narrow.fwpkg", .type = "C", .version = "1.0", .targets = {"T1"}})},
            {"wide.fwpkg"},
            false,
            "",
            {"wide.fwpkg"}},
        RefineCase{
            "similarity is one-sided: the narrower entry does not see the wider",
            {MakeComponent(
                 {.name = "wide.fwpkg", .type = "C", .version = "1.0", .targets = {"T1", "T2"}}),
             MakeComponent(
                 {.name = "narrow.fwpkg", .type = "C", .version = "2.0", .targets = {"T1"}})},
            {"narrow.fwpkg"},
            false,
            "",
            {"wide.fwpkg", "narrow.fwpkg"}},
        RefineCase{"a CD entry is not refined but loses as another entry's similar",
                   {MakeComponent({.name = "cd.exe", .type = "CD", .version = "1.0"}),
                    MakeComponent({.name = "c.fwpkg", .type = "C", .version = "2.0"})},
                   {"cd.exe"},
                   false,
                   "",
                   {"cd.exe", "c.fwpkg"}},
        RefineCase{"a CD component is removed when another entry wins",
                   {MakeComponent({.name = "cd.exe", .type = "CD", .version = "1.0"}),
                    MakeComponent({.name = "c.fwpkg", .type = "C", .version = "2.0"})},
                   {"c.fwpkg"},
                   false,
                   "",
                   {"c.fwpkg"}},
        RefineCase{
            "a component marked for removal may win later and is removed all the same",
            {MakeComponent(
                 {.name = "a.fwpkg", .type = "C", .version = "2.0", .targets = {"T1", "T2"}}),
             MakeComponent({.name = "b.fwpkg", .type = "C", .version = "1.0", .targets = {"T1"}}),
             MakeComponent({.name = "c.fwpkg", .type = "C", .version = "0.5", .targets = {"T1"}})},
            {"a.fwpkg", "b.fwpkg"},
            false,
            "",
            {"a.fwpkg"}},
        RefineCase{"a name listed twice changes nothing more; unknown names are skipped",
                   {MakeComponent({.name = "x1.fwpkg", .type = "D", .version = "1.0"}),
                    MakeComponent({.name = "x2.fwpkg", .type = "D", .version = "3.0"})},
                   {"x1.fwpkg", "missing", "x1.fwpkg"},
                   false,
                   "",
                   {"x2.fwpkg"}},
        RefineCase{"a name is matched ignoring case, also when it is the only one listed",
                   {MakeComponent({.name = "x1.fwpkg", .type = "D", .version = "1.0"}),
                    MakeComponent({.name = "x2.fwpkg", .type = "D", .version = "3.0"})},
                   {"X1.FWPKG"},
                   false,
                   "",
                   {"x2.fwpkg"}},
        RefineCase{"minimum 2.0 keeps the lowest version reaching it (entry 1.0)",
                   {MakeComponent({.name = "m10.fwpkg", .type = "C", .version = "1.0"}),
                    MakeComponent({.name = "m21.fwpkg", .type = "C", .version = "2.1"}),
                    MakeComponent({.name = "m30.fwpkg", .type = "C", .version = "3.0"})},
                   {"m10.fwpkg"},
                   true,
                   "2.0",
                   {"m21.fwpkg"}},
        RefineCase{"minimum 2.0 keeps the lowest version reaching it (entry 3.0)",
                   {MakeComponent({.name = "m10.fwpkg", .type = "C", .version = "1.0"}),
                    MakeComponent({.name = "m21.fwpkg", .type = "C", .version = "2.1"}),
                    MakeComponent({.name = "m30.fwpkg", .type = "C", .version = "3.0"})},
                   {"m30.fwpkg"},
                   true,
                   "2.0",
                   {"m21.fwpkg"}},
        RefineCase{
            "PLDM flag alone: plain selection, PLDM keep rules, prerequisites of losers go",
            {MakeComponent({.name = "win.fwpkg", .type = "C", .version = "3.0"}),
             withPrereqs(MakeComponent({.name = "lose.fwpkg", .type = "C", .version = "1.0"}),
                         {"pre.fwpkg"}),
             selfDependent(MakeComponent({.name = "self.fwpkg", .type = "C", .version = "1.5"})),
             withPrereqs(MakeComponent({.name = "owner.fwpkg", .type = "C", .version = "0.5"}),
                         {"WIN.fwpkg"}),
             MakeComponent({.name = "pre.fwpkg", .type = "A", .targets = {"OTHER"}})},
            {"win.fwpkg"},
            true,
            "",
            {"win.fwpkg", "self.fwpkg", "owner.fwpkg"}}));

TEST(RefineRegistryLogTest, MinimumNotReachedKeepsHighestAndWarns) {
  testing::LogCapture capture;
  Registry registry;
  ASSERT_TRUE(registry.PopulateRegistry(
      {MakeComponent({.name = "m10.fwpkg", .type = "C", .version = "1.0"}),
       MakeComponent({.name = "m15.fwpkg", .type = "C", .version = "1.5"})}));
  registry.RefineRegistry({"m10.fwpkg"}, true, "2.0");
  EXPECT_EQ(remainingNames(registry), (std::set<std::string>{"m15.fwpkg"}));
  EXPECT_EQ(
      capture.linesWith("No component meets minimum version, selected highest available").size(),
      1u);
}

TEST(RefineRegistryLogTest, PrerequisiteTheEntryNeedsStaysWhenItLoses) {
  payload::Installable entry =
      withPrereqs(MakeComponent({.name = "e.fwpkg", .type = "C", .version = "2.0"}), {"P.FWPKG"});
  payload::Installable prereq =
      withPrereqs(MakeComponent({.name = "p.fwpkg", .type = "C", .version = "1.0"}), {}, true);
  payload::Installable plain = MakeComponent({.name = "q.fwpkg", .type = "C", .version = "1.0"});
  Registry registry;
  ASSERT_TRUE(registry.PopulateRegistry({entry, prereq, plain}));
  registry.RefineRegistry({"e.fwpkg"}, false, "");
  EXPECT_EQ(remainingNames(registry), (std::set<std::string>{"e.fwpkg", "p.fwpkg"}));
}

// One group registered under two types holds each file once: a removal through one type takes the
// other type's filing with it, and a second name of the loser (another case) finds nothing left.
TEST(RefineRegistryLogTest, GroupUnderTwoTypesLosesEachFileOnce) {
  testing::LogCapture capture;
  auto group = std::make_shared<ComponentGroup>();
  group->AddFileToTarget(
      "T1", "old.fwpkg",
      withPrereqs(MakeComponent({.name = "old.fwpkg", .type = "C", .version = "1.0"}),
                  {"Old.fwpkg"}));
  group->AddFileToTarget("T1", "new.fwpkg",
                         MakeComponent({.name = "new.fwpkg", .type = "C", .version = "2.0"}));
  Registry registry;
  ASSERT_TRUE(registry.RegisterComponentGroup("C", group));
  ASSERT_TRUE(registry.RegisterComponentGroup("D", group));
  registry.RefineRegistry({"new.fwpkg"}, true, "");
  EXPECT_EQ(remainingNames(registry), (std::set<std::string>{"new.fwpkg"}));
  EXPECT_EQ(group->GetTotalComponentCount(), 1u);
  EXPECT_EQ(capture.linesWith("Removed component from registry (deferred)").size(), 1u);
}

// An entry is also among its own similar components. Comparing it with itself changes nothing, but
// a software package whose extension picks no version kind cannot be compared, and says so at
// every log level; one that can be compared says nothing.
TEST(RefineRegistryLogTest, EntryComparedWithItselfWarnsOnlyWhenItCannotCompare) {
  constexpr std::string_view kSoftwareClass = "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B";
  struct Case {
    std::string name;
    std::string deviceClass;
    constants::LogLevel level;
    size_t warnings;
  };
  const Case cases[] = {
      {"tool.fwpkg", std::string(kSoftwareClass), constants::LogLevel::kInfo, 1},
      {"tool.fwpkg", std::string(kSoftwareClass), constants::LogLevel::kDebug, 1},
      {"tool.rpm", std::string(kSoftwareClass), constants::LogLevel::kInfo, 0},
      {"tool.fwpkg", std::string(testing::kPlainFirmwareClass), constants::LogLevel::kInfo, 0},
  };
  for (const Case& test : cases) {
    testing::LogCapture capture(test.level);
    Registry registry;
    ASSERT_TRUE(registry.PopulateRegistry(
        {MakeComponent({.name = test.name, .type = "C", .deviceClass = test.deviceClass})}));
    registry.RefineRegistry({test.name}, false, "");
    EXPECT_EQ(remainingNames(registry), (std::set<std::string>{test.name}));
    EXPECT_EQ(capture.linesWith("Version comparison error").size(), test.warnings)
        << test.name << " " << test.deviceClass << " " << static_cast<int>(test.level);
  }
}

}  // namespace
}  // namespace solver::registry
