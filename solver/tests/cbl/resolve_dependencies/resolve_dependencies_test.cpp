/*
 * Resolves picked components against bundles that are read from disk and compares the selected
 * names and failure texts. The fixtures build catalogue entries, `file` wraps them in a document,
 * and `PkgFolder` writes it as JSON under the id that the request member then names, so parsing is
 * covered along with resolving. Most cases are rows of a `Scenario` table passed to `run`, which
 * resolves each row twice and expects the same result. The order of the records and the refusal of
 * bad requests are tested by calling `Resolve` directly.
 */
#include "lib/cbl/resolve_dependencies/resolver.hpp"

#include <gtest/gtest.h>

#include "cbl/pkg_folder.hpp"
#include "cbl/resolve_dependencies/resolve_fixtures.hpp"
#include "common/json.hpp"
#include "lib/cbl/utils/utils.hpp"
#include "lib/payload/payload_json.hpp"
#include "support/log_capture.hpp"

namespace solver::cbl::resolve_dependencies {
namespace {

using testing::bundle;
using testing::Comp;
using testing::group;
using testing::req;
using testing::sub;
using Names = std::vector<std::string>;
using Entries = payload::List<payload::ManifestEntry>;

// An empty list is allowed and gives a valid document without bundles.
payload::PackagesInfo file(payload::List<payload::ManifestBundle> bundles) {
  payload::PackagesInfo info;
  info.Manifests = std::move(bundles);
  info.SchemaVersion = "2.0";
  return info;
}

// The system and server named here have to agree with the fixtures: `bundle` ties "Server One" to
// platform 0x1A, and that is what makes a component for product 0x99 unsuitable.
ResolveDependenciesMember tresk(std::string generation, std::string id,
                                const std::string& location) {
  return {std::move(generation), std::move(id), location, {"Red Hat 9"}, {"Server One"}};
}

// The member for component packages is the one with an empty generation. It names no systems or
// servers either, and its records take the generation of the Tresk member they are resolved with.
ResolveDependenciesMember packages(const std::string& location) {
  return {"", "uploads", location, {}, {}};
}

// Keeps order and repeats, so a pick that fails twice shows up twice. No failures give an empty
// text.
std::string failuresText(const std::vector<DependencyFailure>& failures) {
  std::string out;
  for (const DependencyFailure& failure : failures)
    out += "[" + failure.Name + ": " + failure.Message + "]";
  return out;
}

// Rows are filled by position, so the order of the fields matters. There is no field for failures
// in the Tresk record, because `runOnce` expects that list to be empty in every scenario, even
// where a Tresk component has an unmet requirement.
struct Scenario {
  const char* name;
  // Picks are file names, the `Name` that a `Comp` gives its file.
  Names picked;
  Entries treskManifest;
  Entries treskPrerequisites;
  Entries packageManifest;
  // Both selected lists are compared in order: picks first, then what they pulled in. B-any,
  // B-class and B-os-ok are expected in name order although the manifest has B-os-ok before the
  // other two.
  Names treskSelected;
  Names packageSelected;
  std::string packageFailures;
};

// One Tresk bundle "Kyr11" (version Kyr11-2024.09) for Server One on Red Hat 9, and a
// component-package folder, resolved from files on disk.
void runOnce(const Scenario& s) {
  // Created anew for each run, so the second run of a scenario reads files of its own.
  cbl::testing::PkgFolder folder;
  folder.write("tresk", common::json::encode(file(
                            {bundle("Kyr11-2024.09", s.treskManifest, s.treskPrerequisites)})));
  // The package bundle has an empty id, unlike the Tresk bundle, whose id "Kyr11-2024.09" appears
  // in the texts about missing prerequisites.
  folder.write("uploads", common::json::encode(file({bundle("", s.packageManifest)})));
  auto answer =
      Resolve(s.picked, {tresk("Kyr11", "tresk", folder.location()), packages(folder.location())});
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  // One Tresk member and the packages give two records, the Tresk one first. This has to be an
  // assertion, since the lines below index into the answer.
  ASSERT_EQ(answer->size(), 2U);
  const ResolveDependenciesResponseMember& treskRecord = (*answer)[0];
  const ResolveDependenciesResponseMember& packageRecord = (*answer)[1];
  EXPECT_EQ(treskRecord.BaseBundleTRESKId, "tresk");
  EXPECT_EQ(packageRecord.BaseBundleTRESKId, "uploads");
  // The request left this generation empty; the record must carry that of the Tresk member.
  EXPECT_EQ(packageRecord.ServerGeneration, "Kyr11");
  EXPECT_EQ(treskRecord.ComponentsSelected, s.treskSelected);
  EXPECT_TRUE(treskRecord.DependencyFailures.empty());
  EXPECT_EQ(packageRecord.ComponentsSelected, s.packageSelected);
  EXPECT_EQ(failuresText(packageRecord.DependencyFailures), s.packageFailures);
}

// With debug lines the resolve joins its graph as it goes, where the lines belong; without them it
// builds the graph once the queue is done. Both must give the same answer.
void run(const Scenario& s) {
  SCOPED_TRACE(s.name);
  runOnce(s);
  SCOPED_TRACE("with debug lines");
  // Stays in force until the function returns, so it must come after the plain run and before the
  // second one. If it stood first, both runs would take the path with debug lines.
  solver::testing::LogCapture debugLines(constants::LogLevel::kDebug);
  runOnce(s);
}

// In the chain, A needs TB at 1.0 or higher, which B meets with 1.5; B needs "tc" at exactly 3.0,
// which C meets under "TC", so targets match regardless of case. D is asked for by nobody and
// stays out. Among the candidates for one requirement, B3 drops out because 0.5 is below 1.0,
// while B1 and B2 are both taken.
TEST(ResolveDependenciesTest, RequirementsPullInCandidates) {
  const Scenario scenarios[] = {
      {"a chain is pulled in link by link",
       {"A"},
       {Comp("A", "TA").needsAll({req("TB")}),
        Comp("B", "TB", "1.5").needsAll({req("tc", "EQ", "3.0")}), Comp("C", "TC", "3.0"),
        Comp("D", "TD")},
       {},
       {},
       {"A", "B", "C"},
       {},
       ""},
      {"every satisfying candidate is pulled in, also beside a picked one",
       {"A", "B1"},
       {Comp("A", "TA").needsAll({req("TB")}), Comp("B1", "TB"), Comp("B2", "TB", "2.0"),
        Comp("B3", "TB", "0.5")},
       {},
       {},
       {"A", "B1", "B2"},
       {},
       ""},
      {"OR stops at the first requirement met",
       {"A"},
       {Comp("A", "TA").needs({group(
            "OR", {sub("AND", {req("TX")}), sub("AND", {req("TB")}), sub("AND", {req("TC")})})}),
        Comp("B", "TB"), Comp("C", "TC")},
       {},
       {},
       {"A", "B"},
       {},
       ""},
      {"only candidates that suit the generation's systems, platforms and device class count",
       {"A"},
       {Comp("A", "TA").needsAll({req("TB")}), Comp("B-os", "TB").os({"Windows Server"}),
        Comp("B-product", "TB").products({"0x99"}),
        Comp("B-os-ok", "TB").os({" red hat 9 "}).products({"0x1a"}), Comp("B-any", "TB"),
        Comp("B-class", "TB").deviceClass("FFFFFFFF-0000-4000-8000-000000000000")},
       {},
       {},
       {"A", "B-any", "B-class", "B-os-ok"},
       {},
       ""},
      {"a requirement naming another device class is not met",
       {"A"},
       {Comp("A", "TA").needsAll({[] {
          // Built in a lambda because `req` has no parameter for the device class. B has the
          // fixtures' default class, so it is not pulled in despite its fitting target and
          // version. In the row before, the requirement names no class and B-class is accepted.
          payload::Requirement r = req("TB");
          r.DeviceGUID = "FFFFFFFF-0000-4000-8000-000000000000";
          return r;
        }()}),
        Comp("B", "TB")},
       {},
       {},
       {"A"},
       {},
       ""},
      {"a requirement compares the version of the first device on its target, else of the first "
       "file holding it",
       {"A"},
       {Comp("A", "TA").needsAll({req("TB", "EQ", "2.0"), req("TC", "EQ", "3.0")}),
        Comp("B", "TB", "1.0").device("tb", "2.0"), Comp("C", "TC", "3.0").file("C2", "tc", "1.0"),
        Comp("D", "TB", "2.0").device("TB", "1.0")},
       {},
       {},
       {"A", "B", "C", "C2"},
       {},
       ""},
      {"an empty or unknown comparison accepts any version; a wildcard too",
       {"A"},
       {Comp("A", "TA").needsAll(
            {req("TB", "", "9.0"), req("TC", "gte", "*"), req("TD", "ABOUT", "9.0"), req("")}),
        Comp("B", "TB"), Comp("C", "TC"), Comp("D", "TD")},
       {},
       {},
       {"A", "B", "C", "D"},
       {},
       ""},
      {"a Tresk consumer never draws on component packages",
       {"A"},
       {Comp("A", "TA").needsAll({req("TQ")})},
       {},
       {Comp("Q", "TQ").products({"0x1A"})},
       {"A"},
       {},
       ""},
      {"a package consumer prefers package candidates",
       {"P"},
       {Comp("B", "TB")},
       {},
       {Comp("P", "TP").products({"0x1A"}).needsAll({req("TB")}),
        Comp("B2", "TB").products({"0x1A"})},
       {},
       {"P", "B2"},
       ""},
      {"a package consumer falls back to Tresk candidates, listed in both records",
       {"P"},
       {Comp("B", "TB")},
       {},
       {Comp("P", "TP").products({"0x1A"}).needsAll({req("TB")})},
       {"B"},
       {"P", "B"},
       ""},
      {"a package file replaces the Tresk file of the same name, for picks and candidates",
       {"A", "F"},
       {Comp("A", "TA").needsAll({req("TF", "EQ", "2.0")}), Comp("F", "TF", "1.0")},
       {},
       {Comp("F", "TF", "2.0").products({"0x1A"})},
       {"A"},
       {"F"},
       ""},
  };
  // In the row on versions, B's file has 1.0 but its device "tb" has 2.0, so "EQ 2.0" holds; D is
  // the reverse and stays out. C has no device, so its first file on the target decides with 3.0,
  // and C2 comes along although its own version is 1.0.
  for (const Scenario& s : scenarios) run(s);
}

// A failed pick stays in its list, while a failed component that was only pulled in is removed: P
// needs C, C fails, and the record lists just P. Something pulled in that did not fail itself
// stays even if its consumer fails, as B does in the first row.
TEST(ResolveDependenciesTest, FailuresCascadeAndExplainThemselves) {
  // The wording follows the group: AND gives "all of the following", OR gives "one of the
  // following". A requirement is described by its message, or by its description when the message
  // is empty, as with "X exactly 1.0". If both are empty it adds nothing, so P's group on TW
  // leaves no text.
  const Scenario scenarios[] = {
      {"an unmet AND fails the consumer but keeps what it pulled in",
       {"P"},
       {Comp("B", "TB")},
       {},
       {Comp("P", "TP").products({"0x1A"}).needsAll({req("TB", "GTE", "1.0", "B at least 1.0"),
                                                     req("TX", "EQ", "1.0", "", "X exactly 1.0")})},
       {"B"},
       {"P", "B"},
       "[P: P requires all of the following: X exactly 1.0]"},
      {"every top-level group must hold, and each still pulls in",
       {"P", "A"},
       {Comp("A", "TA").needs({group("AND", {sub("AND", {req("TX", "GTE", "1.0", "need X")})}),
                               group("AND", {sub("AND", {req("TB")})})}),
        Comp("B", "TB")},
       {},
       {Comp("P", "TP").products({"0x1A"}).needs(
           {group("OR", {sub("AND", {req("TY", "GTE", "1", "need Y")})}),
            group("AND", {sub("AND", {req("TB")})})})},
       {"A", "B"},
       {"P"},
       "[P: P requires one of the following: need Y]"},
      {"a component needing a failed one fails with it and leaves the lists; a pick named twice fails twice",
       {"A", "P", "P"},
       {Comp("A", "TA").needsAll({req("TB")}), Comp("B", "TB").needsAll({req("TX")})},
       {},
       {Comp("P", "TP").products({"0x1A"}).needsAll({req("TC", "GTE", "1.0", "need C")}),
        Comp("C", "TC").products({"0x1A"}).needsAll({req("TX2", "GTE", "1.0", "need X2")})},
       {"A"},
       {"P"},
       "[P: P requires all of the following: need C][P: P requires all of the following: need C]"},
      {"texts are listed once per group, and an OR holding after the cleanup gives none",
       {"P", "Q"},
       {},
       {},
       {Comp("P", "TP").products({"0x1A"}).needs(
            {group("AND",
                   {sub("AND", {req("TX", "GTE", "1", "same"), req("TY", "GTE", "1", "same")}),
                    sub("AND", {req("TZ", "GTE", "1", "other")})}),
             group("AND", {sub("AND", {req("TW", "GTE", "1", "")})})}),
        Comp("Q", "TQ").products({"0x1A"}).needs(
            {group("AND", {sub("OR", {req("TX", "GTE", "1", "gone"), req("TR")})}),
             group("AND", {sub("AND", {req("TX", "GTE", "1", "gone")})})}),
        Comp("R", "TR").products({"0x1A"})},
       {},
       {"P", "Q", "R"},
       "[P: P requires all of the following: same, other][Q: Q requires all of the following: gone]"},
  };
  for (const Scenario& s : scenarios) run(s);
}

TEST(ResolveDependenciesTest, MinimumActiveVersionNeedsAPrerequisiteOfThatVersion) {
  // Both share the target TP and differ in version only. Asking for 2.10 pulls in PR10 but not
  // PR12, and asking for 2.11 fails although 2.12 is there, so the version must match exactly.
  const Entries prerequisites = {Comp("PR10", "TP", "2.10"), Comp("PR12", "TP", "2.12")};
  // Same target and version as PR10, but placed in the Manifest list. It must not appear in the
  // result when 2.10 is asked for.
  const Entries normal = {Comp("N10", "TP", "2.10")};
  // The missing-prerequisite text ends with the generation followed by the bundle's id, hence
  // "Kyr11 Kyr11-2024.09". In the cycle, PR1 asks for 2.0 and PR2 for 1.0, so neither can hold
  // without the other; both fail and P, which asks for 1.0, fails with them. A has no part in it
  // and stays selected.
  const Scenario scenarios[] = {
      {"the prerequisite carrying the version is pulled in",
       {"P"},
       normal,
       prerequisites,
       {Comp("P", "TP", "3.0").products({"0x1A"}).minimumActive("2.10")},
       {"PR10"},
       {"P", "PR10"},
       ""},
      {"a normal component of the version does not count",
       {"P"},
       normal,
       prerequisites,
       {Comp("P", "TP", "3.0").products({"0x1A"}).minimumActive("2.11")},
       {},
       {"P"},
       "[P: Missing prerequisite component having version 2.11 in the selected bundle Kyr11 Kyr11-2024.09.]"},
      {"both texts are joined with one blank",
       {"P"},
       normal,
       prerequisites,
       {Comp("P", "TP", "3.0")
            .products({"0x1A"})
            .minimumActive("9.9")
            .needsAll({req("TX", "GTE", "1", "need X")})},
       {},
       {"P"},
       "[P: Missing prerequisite component having version 9.9 in the selected bundle Kyr11 Kyr11-2024.09. "
       "P requires all of the following: need X]"},
      {"prerequisites whose versions need each other form a cycle and fail, with their consumer",
       {"P", "A"},
       {Comp("A", "TA")},
       {Comp("PR1", "TP", "1.0").minimumActive("2.0"),
        Comp("PR2", "TP", "2.0").minimumActive("1.0")},
       {Comp("P", "TP", "3.0").products({"0x1A"}).minimumActive("1.0")},
       {"A"},
       {"P"},
       "[P: Missing prerequisite component having version 1.0 in the selected bundle Kyr11 Kyr11-2024.09.]"},
  };
  for (const Scenario& s : scenarios) run(s);
}

// Each Tresk member gives two records, its own and then one for the packages, in the order of the
// request. The packages stand between the two generations in the request, and their position there
// has no effect.
TEST(ResolveDependenciesTest, RecordsPerGenerationInRequestOrder) {
  cbl::testing::PkgFolder folder;
  folder.write("g11", common::json::encode(
                          file({bundle("B11", {Comp("A11", "TA"), Comp("Shared", "TS")})})));
  folder.write("g12",
               common::json::encode(file({bundle(
                   "B12", {Comp("A12", "TA").needsAll({req("TS")}), Comp("Shared", "TS")})})));
  folder.write("uploads", common::json::encode(file({bundle(
                              "", {Comp("Pkg", "TK").products({"0x1A"}), Comp("Loose", "TL")})})));
  // A pick needs to exist in one of the bundles only: A11 is found in g11 and A12 in g12. Pkg is
  // named twice but listed once per record. Loose names no products and is left out of the package
  // records without a failure, whereas Tresk components without products are accepted.
  auto answer = Resolve({"A11", "A12", "Pkg", "Loose", "Pkg"},
                        {tresk("Kyr12", "g12", folder.location()), packages(folder.location()),
                         tresk("Kyr11", "g11", folder.location())});
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  // Comparing the encoded text also pins the key names and that an empty failure list is written
  // as [] and not as null. Shared appears for Kyr12 only, because only A12 requires it.
  EXPECT_EQ(
      common::json::encode(ResolveDependenciesResponse{*answer}),
      R"({"members":[)"
      R"({"serverGeneration":"Kyr12","baseBundleTRESKId":"g12","componentsSelected":["A12","Shared"],"dependencyFailures":[]},)"
      R"({"serverGeneration":"Kyr12","baseBundleTRESKId":"uploads","componentsSelected":["Pkg"],"dependencyFailures":[]},)"
      R"({"serverGeneration":"Kyr11","baseBundleTRESKId":"g11","componentsSelected":["A11"],"dependencyFailures":[]},)"
      R"({"serverGeneration":"Kyr11","baseBundleTRESKId":"uploads","componentsSelected":["Pkg"],"dependencyFailures":[]}]})");
}

TEST(ResolveDependenciesTest, BadRequestsAreRefused) {
  cbl::testing::PkgFolder folder;
  folder.write("g11",
               common::json::encode(file({bundle("B11", {Comp("A", "TA")}, {Comp("Pre", "TP")})})));
  // JSON that stops after a key, so reading it must fail with 500, unlike the 404 for a folder
  // that does not exist.
  folder.write("broken", "{\"Manifests\":");
  folder.write("uploads", common::json::encode(file({})));
  const std::string at = folder.location();
  // `status` is 200 for a resolve that succeeds, otherwise the number the error maps to.
  struct Case {
    const char* name;
    Names picked;
    std::vector<ResolveDependenciesMember> members;
    int status;
  };
  // Faults in the request itself give 400. The id "../g11" is among them, so it is refused as an
  // id and not reported as a bundle that was not found. Names are compared with case: "Kyr11" and
  // "kyr11" count as two generations and may even share a bundle, while the pick "a" does not find
  // "A".
  for (const Case& c : {
           Case{"one generation twice",
                {"A"},
                {tresk("Kyr11", "g11", at), tresk("Kyr11", "g11", at)},
                400},
           Case{"generations differing in case are two",
                {"A"},
                {tresk("Kyr11", "g11", at), tresk("kyr11", "g11", at)},
                200},
           Case{"two package members",
                {"A"},
                {tresk("Kyr11", "g11", at), packages(at), packages(at)},
                400},
           Case{"a pick in no bundle", {"A", "Nowhere"}, {tresk("Kyr11", "g11", at)}, 400},
           Case{"a pick differing only in case", {"a"}, {tresk("Kyr11", "g11", at)}, 400},
           Case{"a prerequisite can be picked", {"Pre"}, {tresk("Kyr11", "g11", at)}, 200},
           Case{"a bundle id that is not one folder", {"A"}, {tresk("Kyr11", "../g11", at)}, 400},
           Case{"a missing bundle",
                {"A"},
                {tresk("Kyr11", "g11", at), tresk("Kyr12", "gone", at)},
                404},
           Case{"a broken file", {"A"}, {tresk("Kyr11", "broken", at)}, 500},
       }) {
    SCOPED_TRACE(c.name);
    auto answer = Resolve(c.picked, c.members);
    // The error may only be read when the answer is not ok, so success is turned into 200 first.
    EXPECT_EQ(answer.ok() ? 200 : utils::MapProcessError(answer.error()).first, c.status);
  }
}

}  // namespace
}  // namespace solver::cbl::resolve_dependencies
