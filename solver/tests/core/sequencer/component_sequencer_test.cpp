/*
 * Checks how components become ordered lists per type, and what the reorder rules get to know
 * about a solve. getComponentsFromRegistry filters, merges and sorts the entries of one type.
 * BuildComponentSequences does this for the requested types and draws on the core's own lists for
 * B+ and D. buildReorderContext gathers facts from the payload and the engine options into one
 * context.
 */
#include "lib/core/sequencer/component_sequencer.hpp"

#include <gtest/gtest.h>

#include "core/sequencer/sequence_fixtures.hpp"

namespace solver::sequencer {
namespace {

using testing::names;
using V = std::vector<std::string>;

// The selected flag and updateRequired decide together whether an entry is listed, and index is
// the first sort key. Its default of 0 leaves entries tied, so their file names decide the order.
payload::Installable entry(const std::string& type, const std::string& target,
                           const std::string& file, bool selected,
                           const std::string& updateRequired = "UpdateRequired",
                           int64_t index = 0) {
  payload::Installable c;
  c.ComponentType = type;
  c.SingleTargetGuid = target;
  c.Filename = file;
  c.ComponentName = file;
  c.IsSelected = selected;
  c.UpdateRequired = updateRequired;
  c.ManifestIndex = index;
  c.ComponentVersion = target;  // tells which filing was taken
  return c;
}

// Sorting goes by manifest index and then by file name: -1 puts b-first.fwpkg in front, the three
// files with index 0 follow alphabetically, and a-late.fwpkg with 5 comes last.
TEST(ComponentSequencer, RegistryListsEachFileOnceInManifestOrder) {
  registry::Registry reg;
  reg.AddInstallable(entry("A", "t2", "dup.fwpkg", true));
  reg.AddInstallable(entry("A", "t1", "dup.fwpkg", true));
  // Not selected, yet it counts, because components that are up to date or above the baseline are
  // listed too. It even supplies the record for this file over the selected entry of t2.
  reg.AddInstallable(entry("A", "t1", "current.fwpkg", false, "AlreadyUptoDate"));
  reg.AddInstallable(entry("A", "t2", "current.fwpkg", true));
  reg.AddInstallable(entry("A", "t1", "above.fwpkg", false, "abovebaseline"));
  // Neither selected nor up to date, so this entry is the one file missing from the expected list.
  reg.AddInstallable(entry("A", "t1", "missing.fwpkg", false, "NotInstalled"));
  reg.AddInstallable(entry("A", "t3", "b-first.fwpkg", true, "UpdateRequired", -1));
  reg.AddInstallable(entry("A", "t3", "a-late.fwpkg", true, "UpdateRequired", 5));
  ComponentList list = getComponentsFromRegistry(&reg, "A");
  EXPECT_EQ(names(list),
            (V{"b-first.fwpkg", "above.fwpkg", "current.fwpkg", "dup.fwpkg", "a-late.fwpkg"}));
  // For both files filed under two targets the record of t1 is taken. dup.fwpkg was added for t2
  // first, so the order of adding does not decide.
  for (const auto& c : list) {
    if (c->Filename == "dup.fwpkg" || c->Filename == "current.fwpkg") {
      EXPECT_EQ(c->ComponentVersion, "t1") << c->Filename;
    }
  }
  EXPECT_TRUE(getComponentsFromRegistry(&reg, "B").empty());
  EXPECT_TRUE(getComponentsFromRegistry(nullptr, "A").empty());
}

// By index alone parent.bin would lead. Its prerequisites, with 3 and 4, are pulled in front of
// it, which leaves other.bin last despite its index of 2. Names match without regard to case, as
// "PRE-B.BIN" finds pre-b.bin.
TEST(ComponentSequencer, TypeCPrerequisitesComeFirst) {
  registry::Registry reg;
  auto parent = entry("C", "t", "parent.bin", true, "UpdateRequired", 1);
  parent.PreReqComponents = {"PRE-B.BIN", "pre-a.bin"};
  reg.AddInstallable(parent);
  reg.AddInstallable(entry("C", "t", "other.bin", true, "UpdateRequired", 2));
  reg.AddInstallable(entry("C", "t", "pre-b.bin", true, "UpdateRequired", 3));
  reg.AddInstallable(entry("C", "t", "pre-a.bin", true, "UpdateRequired", 4));
  EXPECT_EQ(names(getComponentsFromRegistry(&reg, "C")),
            (V{"pre-b.bin", "pre-a.bin", "parent.bin", "other.bin"}));
}

// "CD", "a" and "Any" get no key, while B gets a key with an empty list. Callers can thus tell an
// unknown type from a known one without components, and must not assume that each requested type
// has a key.
TEST(ComponentSequencer, OnlyRecognisedTypesGetKeys) {
  auto reg = std::make_shared<registry::Registry>();
  reg->AddInstallable(entry("A", "t", "a.fwpkg", true));
  factory::InstallSetCore core;
  auto p = std::make_shared<payload::Payload>();
  auto out = BuildComponentSequences(reg, core, p, nullptr, {"A", "CD", "B", "a", "Any"});
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ(names(out->at("A")), (V{"a.fwpkg"}));
  EXPECT_TRUE(out->at("B").empty());
  auto none = BuildComponentSequences(reg, core, p, nullptr, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(ComponentSequencer, CoreListsFeedBPlusAndD) {
  factory::InstallSetCore core;
  // Nothing is added to the registry, so these two lists are the only source for the B+ and D
  // results.
  core.BPlusInstallablesSequence = {testing::comp("bp.fwpkg")};
  core.TypeDInstallablesSequence = {testing::comp("d.rpm")};
  auto p = std::make_shared<payload::Payload>();
  auto out = BuildComponentSequences(core.Registry, core, p, nullptr, {"B+", "D", "B-", "C"});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(names(out->at("B+")), (V{"bp.fwpkg"}));
  EXPECT_EQ(names(out->at("D")), (V{"d.rpm"}));
  EXPECT_EQ(out->at("B+").front(),
            core.BPlusInstallablesSequence.front());  // the core's own record
}

// Each input is set away from its usual partner, so a value read from the wrong place shows up in
// the checks.
TEST(ComponentSequencer, ContextReadsRequestAndEngineMode) {
  auto p = std::make_shared<payload::Payload>();
  p->RequestorType = "Wendro";
  p->Inventory.HostOS.OsType = 40;
  p->Inventory.RuntimeOS = std::make_shared<payload::HostOS>();
  // Differs from the host's 40 on purpose: when a runtime OS is present, its type is the one the
  // context takes.
  p->Inventory.RuntimeOS->OsType = 25;
  p->ZoltraOptions.InstallationOptions.Software = false;
  p->ZoltraOptions.InstallationOptions.PendingResetRequired = true;
  p->ExtraOptions.IncludeKeldForTypeDUpdates = true;
  p->Inventory.Keld.ServiceVersion = "3.0";
  factory::InstallSetCore core;
  auto options = std::make_shared<engine::ZOLTRAEngineOptions>();
  options->UpdateMode = "OFFLINE";
  // The offline flag comes from the engine options, reached through the core's applicable set, and
  // not from the payload.
  core.ApplicableSet = std::make_shared<calculate_installset::ZOLTRAApplicableSet>(options);
  ReorderContext context = buildReorderContext(nullptr, &core, p, nullptr);
  EXPECT_EQ(context.OSType, 25);
  EXPECT_TRUE(context.IsFirmwareOnly);
  EXPECT_TRUE(context.IsTamberl);
  EXPECT_TRUE(context.IsPendingReset);
  EXPECT_TRUE(context.IsOfflineMode);
  EXPECT_TRUE(context.IncludeKELDForTypeDUpdates);
  ASSERT_TRUE(context.KeldInfo.has_value());
  EXPECT_EQ(context.KeldInfo->ServiceVersion, "3.0");
}

}  // namespace
}  // namespace solver::sequencer
