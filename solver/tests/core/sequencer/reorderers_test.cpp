/*
 * Feeds short hand-built component lists and phase maps to the ordering rules and compares the
 * filenames that come out, in order. The local builders (ubm, controller, sps, tarkel) start from
 * comp and set just the fields that make a component look like the kind a rule searches for. Rules
 * that work on one list are called directly or through the per-type entry points, which also take
 * a ReorderContext carrying the host OS. MoveSPSAfterTarkel instead takes a map of phases, since
 * it can move a component from one phase to another. Two tiny SequenceReorderer subclasses drive
 * the chain runner into its error path.
 */
#include "lib/core/sequencer/sequence_reordering/reorderers.hpp"

#include <gtest/gtest.h>

#include "core/sequencer/sequence_fixtures.hpp"
#include "lib/constants/constants.hpp"

namespace solver::sequence_reordering {
namespace {

using testing::comp;
using testing::names;
using V = std::vector<std::string>;

const std::string kSw(constants::kSoftwareDeviceClass);
const std::string kMorva(constants::kMorvaDeviceClass);
const std::string kUbmClass = "58EDF963-9038-4E01-80C5-59B770E09E25";

TEST(Reorderers, ExtensionIsTextAfterLastDot) {
  EXPECT_EQ(getComponentExtension("a.b.FwPkg"), "FwPkg");
  EXPECT_EQ(getComponentExtension("noext"), "");
  EXPECT_EQ(getComponentExtension("ends."), "");
  EXPECT_EQ(getComponentExtension("dir.x/file"), "x/file");
}

TEST(Reorderers, MorvaFirstMovesOnlyTheFirstController) {
  ReorderContext context;
  // One match moves to the front and the rest keep their places: x, m1, m2 becomes m1, x, m2, so
  // m2 stays behind x.
  ComponentList list = {comp("x"), comp("m1", kMorva),
                        comp("m2", "956710ec-e185-42e0-8b67-649eed3b19fe")};
  auto out = GetTypeAComponentsWithReordering(list, context);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(names(*out), (V{"m1", "x", "m2"}));
  ComponentList already = {comp("m1", kMorva), comp("x")};
  EXPECT_EQ(names(MoveMorvaToFirstInTypeA(already)), (V{"m1", "x"}));
}

// The class alone does not make a backplane here: the key name decides as well, which is why
// callers can replace the default.
std::shared_ptr<payload::Installable> ubm(const std::string& file,
                                          const std::string& key = "UBM3PIC") {
  auto c = comp(file, kUbmClass);
  testing::setKeys(*c, {key});
  return c;
}

// The target comes from the rule's own table and is then upper-cased, so recognising it must not
// depend on the case in which the table is written.
std::shared_ptr<payload::Installable> controller(const std::string& file, bool selected = true) {
  auto c = comp(file, "79F0C163-0C13-4662-9DEA-09235FEF90CB", selected);
  std::string target = ControllerTargetTable().front();
  // toupper is undefined for negative values, and plain char may be signed, hence the cast to
  // unsigned char first.
  for (auto& ch : target) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  testing::setTargets(*c, {target});
  return c;
}

TEST(Reorderers, ControllersMoveAheadOfBackplanes) {
  // Both controllers jump ahead as a group and keep their mutual order, while u and x keep theirs:
  // u, x, c1, c2 becomes c1, c2, u, x. The mixed-case FwPkg extension makes no difference.
  EXPECT_EQ(names(MoveControllerBeforeUBM(
                {ubm("u.fwpkg"), comp("x.fwpkg"), controller("c1.fwpkg"), controller("c2.FwPkg")})),
            (V{"c1.fwpkg", "c2.FwPkg", "u.fwpkg", "x.fwpkg"}));
  EXPECT_EQ(names(MoveControllerBeforeUBM({controller("c.fwpkg"), ubm("u.fwpkg")})),
            (V{"c.fwpkg", "u.fwpkg"}));
  // A controller that is not selected gives no reason to reorder, so the backplane stays in front.
  EXPECT_EQ(names(MoveControllerBeforeUBM({ubm("u.fwpkg"), controller("c.fwpkg", false)})),
            (V{"u.fwpkg", "c.fwpkg"}));
  // Key names: blanks and case do not matter, but the PIC suffix does.
  EXPECT_EQ(names(MoveControllerBeforeUBM({ubm("u.fwpkg", " ubm3pic "), controller("c.fwpkg")})),
            (V{"c.fwpkg", "u.fwpkg"}));
  EXPECT_EQ(names(MoveControllerBeforeUBM({ubm("u.fwpkg", "UBM3"), controller("c.fwpkg")})),
            (V{"u.fwpkg", "c.fwpkg"}));
}

TEST(Reorderers, EsxiPutsFirmwareBeforeSoftwareOnlyOnEsxi) {
  // Software and firmware alternate so that the result shows a stable split: each group keeps its
  // inner order, giving fw1, fw2, sw1, sw2.
  ComponentList list = {comp("sw1", kSw), comp("fw1"), comp("sw2", kSw), comp("fw2")};
  ReorderContext esxi;
  esxi.OSType = 25;
  auto out = GetTypeDComponentsWithReordering(list, esxi);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(names(*out), (V{"fw1", "fw2", "sw1", "sw2"}));
  ReorderContext rhel;
  rhel.OSType = 40;
  out = GetTypeDComponentsWithReordering(list, rhel);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(names(*out), (V{"sw1", "fw1", "sw2", "fw2"}));
  // With no firmware to lift, the list comes back in its original order.
  EXPECT_EQ(names(MoveTypeDFWsAboveSWs({comp("sw1", kSw), comp("sw2", kSw)})), (V{"sw1", "sw2"}));
}

std::shared_ptr<payload::Installable> sps() {
  auto c = comp("sps.fwpkg", "b34e5677-21dc-45d3-872b-42f76fee9053");
  // The type is in lower case while the phase key in the maps below is "A", so a check of this
  // field has to ignore case.
  c->ComponentType = "a";
  return c;
}

std::shared_ptr<payload::Installable> tarkel(bool normal) {
  auto c = comp("tarkel.fwpkg");
  // Index 2 requires the table to hold at least three targets.
  testing::setTargets(*c, {TarkelTargetTable()[2]});
  c->IsNormal = normal;
  return c;
}

TEST(Reorderers, SpsMovesBehindFirmwareWhenBootControllerUpdates) {
  // With nothing in B+, sps goes to the end of its own phase, behind x as well and not just behind
  // the controller.
  SequenceMap map{{"A", {sps(), tarkel(false), comp("x.fwpkg")}}, {"B+", {}}, {"B", {}}};
  auto out = MoveSPSAfterTarkel(map);
  EXPECT_EQ(names(out["A"]), (V{"tarkel.fwpkg", "x.fwpkg", "sps.fwpkg"}));

  // Once B+ has a component, sps leaves A and is appended to B+, so it runs after bp. The
  // controller in A counts although IsNormal is false.
  SequenceMap withBPlus{{"A", {sps(), tarkel(false)}}, {"B+", {comp("bp.fwpkg")}}};
  out = MoveSPSAfterTarkel(withBPlus);
  EXPECT_EQ(names(out["A"]), (V{"tarkel.fwpkg"}));
  EXPECT_EQ(names(out["B+"]), (V{"bp.fwpkg", "sps.fwpkg"}));

  // In B+ the controller counts only when it needs no intermediate version.
  SequenceMap onlyBPlus{{"A", {sps()}}, {"B+", {tarkel(false)}}};
  EXPECT_EQ(names(MoveSPSAfterTarkel(onlyBPlus)["A"]), (V{"sps.fwpkg"}));
  // The same map with IsNormal set now triggers the move: A is left empty and sps follows the
  // controller in B+.
  SequenceMap normalBPlus{{"A", {sps()}}, {"B+", {tarkel(true)}}};
  out = MoveSPSAfterTarkel(normalBPlus);
  EXPECT_TRUE(out["A"].empty());
  EXPECT_EQ(names(out["B+"]), (V{"tarkel.fwpkg", "sps.fwpkg"}));
}

// Applies to any context and then fails, so the chain has to deal with an error from a rule that
// it did run.
class Failing final : public SequenceReorderer {
 public:
  common::Result<ComponentList> ExecuteReorder(const ComponentList&,
                                               const ReorderContext&) const override {
    return common::Error("boom");
  }
  std::string_view ReordererName() const override { return "Failing Reorderer"; }
  bool ShouldApply(const ReorderContext&) const override { return true; }
};

// A rule that succeeds, placed ahead of the failing one to show that an earlier success does not
// hide a later error.
class Reverse final : public SequenceReorderer {
 public:
  common::Result<ComponentList> ExecuteReorder(const ComponentList& list,
                                               const ReorderContext&) const override {
    return ComponentList(list.rbegin(), list.rend());
  }
  std::string_view ReordererName() const override { return "Reverse"; }
  bool ShouldApply(const ReorderContext&) const override { return true; }
};

TEST(Reorderers, ChainStopsAtFailingRuleWithItsName) {
  Reverse reverse;
  Failing failing;
  // The chain takes plain pointers, so both rules must outlive the call. The error text joins the
  // rule's name, " failed: " and the rule's own message.
  auto out = RunReorderChain({comp("a"), comp("b")}, ReorderContext{}, {&reverse, &failing});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text(), "Failing Reorderer failed: boom");
}

}  // namespace
}  // namespace solver::sequence_reordering
