/*
 * Pins down rules for timeouts, version limits, device texts, names and similar components, mostly
 * by pairing an input with its expected answer. Device counts and version comparisons are passed
 * in as callables, so the tests fix those answers themselves. The last test chains its steps:
 * similar components are found through accessors, indexes are built by name, and marking then adds
 * positions to two sets the caller owns. The tests share only constants and small helpers, so none
 * relies on another having run.
 */
#include "lib/rules/common_rules.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

#include "lib/constants/constants.hpp"
#include "support/log_capture.hpp"

namespace solver::commonrules {
namespace {

using Texts = std::vector<std::string>;

// Held as std::string because a test joins text onto one of them with +.
const std::string kSoftware(constants::kSoftwareDeviceClass);
const std::string kRom(constants::kSystemRomDeviceClass);
const std::string kDrive(constants::kDriveDeviceClass);

// Both arguments are ignored, so each target adds the same number whatever its text. perTarget is
// captured by value, which lets the counter outlive this call.
DeviceCounter fixedCount(int64_t perTarget) {
  return [perTarget](std::string_view, std::string_view) { return perTarget; };
}

// Seconds go in and minutes come out: whole minutes times the devices summed over the targets,
// held to at most 299. 90 seconds with 3 devices give 1 * 3 = 3, not the 4 that 270 seconds would
// give. Software skips the devices, so 120 seconds stay 2 despite 9 per target. A device total of
// zero counts as one: 300 seconds over two targets without devices give 5, not 10.
TEST(TimeoutTest, ExecutionTimeout) {
  struct Case {
    const char* name;
    int64_t seconds;
    bool software;
    int64_t perTarget;
    size_t targets;
    int64_t expected;
  };
  const Case cases[] = {
      {"no time", 0, false, 5, 1, 0},
      {"negative time counts as none", -600, false, 5, 1, 0},
      {"software under a minute", 59, true, 0, 0, 0},
      {"software", 120, true, 9, 3, 2},
      {"truncated before multiplying", 90, false, 3, 1, 3},
      {"capped at 299", 900, false, 30, 1, 299},
      {"exactly 300 becomes 299", 600, false, 150, 1, 299},
      {"299 stays", 299 * 60, false, 1, 1, 299},
      {"no device counts one", 300, false, 0, 2, 5},
      {"devices summed over targets", 120, false, 2, 3, 12},
      {"huge time saturates, then caps", std::numeric_limits<int64_t>::max(), false,
       std::numeric_limits<int64_t>::max(), 3, 299},
      {"huge software time caps", std::numeric_limits<int64_t>::max(), true, 0, 0, 299},
  };
  for (const auto& c : cases) {
    // The targets share one text, yet 3 of them with 2 devices each at 2 minutes give 12, so
    // repeated targets are added up rather than merged.
    const std::vector<std::string> targets(c.targets, "T");
    EXPECT_EQ(GetExecutionTimeout(c.seconds, c.software, "comp", kDrive, targets,
                                  fixedCount(c.perTarget)),
              c.expected)
        << c.name;
  }
}

TEST(TimeoutTest, EstimatedTimeout) {
  EXPECT_EQ(GetEstimatedTimeOut(kSoftware, false, "c", Texts{"T"}, fixedCount(4)), 1);
  EXPECT_EQ(
      GetEstimatedTimeOut("e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b", false, "c", {}, fixedCount(4)),
      1);
  EXPECT_EQ(GetEstimatedTimeOut(kRom, false, "c", Texts{"T"}, fixedCount(2)), 10);
  // An unknown class gets 60 minutes, matching the 3600 seconds of the padded class below, and
  // counting two devices does not double it.
  EXPECT_EQ(GetEstimatedTimeOut("NOT-A-CLASS", false, "c", Texts{"T"}, fixedCount(2)), 60);
  // A zero count gives 0 here, whereas GetExecutionTimeout treats it as one device.
  EXPECT_EQ(GetEstimatedTimeOut(kDrive, false, "c", Texts{"T"}, fixedCount(0)), 0);
  EXPECT_EQ(GetEstimatedTimeOut(kDrive, false, "c", Texts{"T"}, fixedCount(100)), 299);
  // No cap applies at this level: 10 minutes * (2 targets * 50 devices) = 1000, where the estimate
  // above stops at 299.
  EXPECT_EQ(
      CalculateTimeoutByComponentType(false, "c", kDrive, Texts{"A", "B"}, 600, fixedCount(50)),
      1000);
  EXPECT_EQ(CalculateTimeoutByComponentType(true, "c", kDrive, Texts{"A"}, 90, fixedCount(50)), 1);
  // Compared ignoring case, not trimmed.
  EXPECT_EQ(GetTimeoutForDeviceClass(" " + kRom), 3600);
  EXPECT_TRUE(IsKnownDeviceClass("9e48a28a-586c-4519-8405-a04f84e27f0f"));
}

TEST(VersionRestrictionTest, OperatorsAndExtraction) {
  EXPECT_EQ(ExtractVersionFromRestriction(">= 1.2.3"), "1.2.3");
  // The first run of digits and dots is taken, so the v is skipped and 2.0 is left out.
  EXPECT_EQ(ExtractVersionFromRestriction("v10 or 2.0"), "10");
  EXPECT_EQ(ExtractVersionFromRestriction("none"), "");
  EXPECT_EQ(ExtractVersionFromRestriction(""), "");
  // The number is the outcome of comparing the current version with the restriction's: negative
  // for older, 0 for equal, positive for newer. A lone = is not an operator and refuses even an
  // equal version. "<>=" accepts a newer one, so the greater-than sign wins over the less-than
  // sign before it.
  const std::tuple<const char*, int, bool> operators[] = {
      {">= 1", 0, true}, {">= 1", -1, false}, {"<= 1", 0, true}, {"<= 1", 1, false},
      {"< 1", -1, true}, {"< 1", 0, false},   {">1", 1, true},   {">1", 0, false},
      {"= 1", 0, false}, {"<>=", 1, true},
  };
  for (const auto& [restriction, result, expected] : operators) {
    EXPECT_EQ(CheckVersionRestrictionOperator(restriction, result), expected)
        << restriction << " " << result;
  }
}

TEST(VersionRestrictionTest, CurrentVersion) {
  solver::testing::LogCapture capture;
  EXPECT_TRUE(CheckCurrentVersionRestriction("<= 2.0", kDrive, "2.0", "fw.fwpkg", {}));
  EXPECT_FALSE(CheckCurrentVersionRestriction("< 2.0", kDrive, "2.0", "fw.fwpkg", {}));
  EXPECT_TRUE(CheckCurrentVersionRestriction(">2.0", kDrive, "2.1", "fw.fwpkg", {}));
  // A restriction without an operator, or an empty one, refuses the version instead of letting it
  // through.
  EXPECT_FALSE(CheckCurrentVersionRestriction("greater", kDrive, "2.1", "fw.fwpkg", {}));
  EXPECT_FALSE(CheckCurrentVersionRestriction("", kDrive, "2.1", "fw.fwpkg", {}));
}

TEST(VersionConditionTest, Conditions) {
  // Declared before the first call, because the checks below count the lines those calls log.
  solver::testing::LogCapture capture;
  EXPECT_TRUE(EvaluateVersionCondition(kDrive, "EQ", "", "*", "", {}, ""));
  EXPECT_TRUE(capture.linesWith("EvaluateVersionCondition: Required version is wildcard").size() ==
              1);
  // The version at hand comes before the required one: 2.0 meets "at least 1.0", and swapping the
  // two fails. The condition's case does not matter.
  EXPECT_TRUE(EvaluateVersionCondition(kDrive, "gte", "2.0", "1.0", "", {}, ""));
  EXPECT_FALSE(EvaluateVersionCondition(kDrive, "GTE", "1.0", "2.0", "", {}, ""));
  EXPECT_TRUE(EvaluateVersionCondition(kDrive, "LTE", "1.0", "2.0", "", {}, ""));
  EXPECT_TRUE(EvaluateVersionCondition(kDrive, "EQ", "2.0", "2.0", "", {}, ""));
  EXPECT_TRUE(EvaluateVersionCondition(kDrive, "NE", "1.0", "2.0", "", {}, ""));
  // Exactly one call above may take the logged fallback to true; more lines would mean that a
  // condition expected to be known had stopped being recognised.
  EXPECT_EQ(
      capture.linesWith("EvaluateVersionCondition: Unknown condition type, defaulting to true")
          .size(),
      1u);
}

TEST(DeviceRulesTest, DescriptionsClassesTargetsAndSlots) {
  // Length alone does not decide: ABCDEFGH has eight characters but goes beyond hex digits, so it
  // counts as readable. Surrounding blanks are ignored. Hex digits pass in either case, while
  // ABCXYZ12 passes only in upper case.
  const std::pair<const char*, bool> descriptions[] = {
      {"12AB34CD", true},     {"ABCDEFAB", true}, {"ABCDEFGH", false},  {"1234567", false},
      {"SMART ARRAY", false}, {"ABCXYZ12", true}, {" 12ab34cd ", true}, {"abcxyz12", false},
  };
  for (const auto& [text, expected] : descriptions)
    EXPECT_EQ(IsNonReadableDeviceDesc(text), expected) << text;

  // An empty filter matches any class; otherwise part of the class is enough, ignoring case.
  EXPECT_TRUE(DeviceClassMatches("ANY-CLASS", ""));
  EXPECT_TRUE(DeviceClassMatches("abc-def", "ABC"));
  EXPECT_FALSE(DeviceClassMatches("abc", "xyz"));
  EXPECT_TRUE(HasMatchingTarget(Texts{"a", "B"}, Texts{"b"}));
  EXPECT_FALSE(HasMatchingTarget(Texts{}, Texts{"b"}));

  std::vector<std::string> list = {"abc"};
  // "abc" keeps its place and its case although "ABC" arrives, and "def" with "DEF" leaves a
  // single upper-case entry.
  AddUniqueTargetGUIDs(list, Texts{"ABC", "def", "DEF"});
  EXPECT_EQ(list, (std::vector<std::string>{"abc", "DEF"}));

  EXPECT_EQ(ExtractSlotFromContext("Slot=3:Port=1"), "Slot 3");
  EXPECT_EQ(ExtractSlotFromContext("Embedded"), "Embedded");
  EXPECT_EQ(MapSlot("OCP slot a", "Slot 20", "Slot 21"), "Slot 20");
  EXPECT_EQ(MapSlot("OCP SLOT B", "Slot 20", "Slot 21"), "Slot 21");
  EXPECT_EQ(MapSlot("Slot 7", "Slot 20", "Slot 21"), "Slot 7");

  // The file extension and the target must both fit, ignoring case; the next two calls each break
  // one of them.
  EXPECT_TRUE(IsDriveFWPkgComponent("D.FWPKG", Texts{"FIRMWARE:SD:sas"}));
  EXPECT_FALSE(IsDriveFWPkgComponent("d.zip", Texts{"firmware:sd:SAS"}));
  EXPECT_FALSE(IsDriveFWPkgComponent("d.fwpkg", Texts{"firmware:nic"}));
}

TEST(TextRulesTest, WordAtATimeFoldingMatchesFoldingEachByte) {
  // The byte-by-byte reference changes only a to z, so bytes of 0x80 and above pass through as
  // they are.
  const auto upper = [](unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
  };
  // Every byte value in every place of a word, beside neighbours that could carry into it.
  for (unsigned value = 0; value < 256; ++value) {
    for (unsigned place = 0; place < 8; ++place) {
      // 0x7a is 'z' and must itself become 0x5a, while 0x00, 0x7f and 0xff must stay unchanged
      // beside the byte under test.
      for (const unsigned char neighbour : {0x00, 0x7a, 0x7f, 0xff}) {
        uint64_t word = 0;
        uint64_t expected = 0;
        for (unsigned at = 0; at < 8; ++at) {
          const auto c = static_cast<unsigned char>(at == place ? value : neighbour);
          // Byte 0 is the lowest of the word. Widening to uint64_t comes first, since shifting a
          // promoted int by 32 bits or more is undefined.
          word |= uint64_t{c} << (8 * at);
          expected |= uint64_t{upper(c)} << (8 * at);
        }
        EXPECT_EQ(UpperAsciiWord(word), expected) << value << " at " << place;
      }
    }
  }
  // Differences before, inside and after the first words; bytes one case bit apart that are not
  // letters, and letters beyond ASCII, do not fold.
  const std::tuple<std::string, std::string, bool> pairs[] = {
      {"a6b1a447-382a-5a4f", "A6B1A447-382A-5A4F", true},
      {"a6b1a447-382a-5a4f", "a6b1a447-382a-5a4e", false},
      {"abcdefgh", "ABCDEFGX", false},
      {"@bcdefgh", "`BCDEFGH", false},
      {"[bcdefghijk", "{BCDEFGHIJK", false},
      {"\xc1"
       "bcdefgh",
       "\xe1"
       "BCDEFGH",
       false},
      {"abcdefgh\xe1", "ABCDEFGH\xe1", true},
      {"abcdefghi", "ABCDEFGH", false},
      {"", "", true},
      {"x", "X", true},
      {"bcd", "Acd", false},
  };
  // "abcdefghi" and "ABCDEFGH" agree over the whole first word, so only the length tells them
  // apart. The literals with \xc1 and \xe1 are split because a hex escape would otherwise take in
  // the b or B that follows.
  for (const auto& [a, b, equal] : pairs) EXPECT_EQ(EqualFold(a, b), equal) << a << " / " << b;
  // Whole texts, past the last whole word too.
  const std::string mixed = "a6B1a447-382A-5a4f@[`{\xc1\xe1zZ";
  // The existing "x$" must survive, lower-case x included: only the added text is folded. mixed
  // has 26 bytes, three words of 8 and a rest of 2, the final "zZ".
  std::string appended = "x$";
  AppendUpper(appended, mixed);
  EXPECT_EQ(ToUpper(mixed), "A6B1A447-382A-5A4F@[`{\xc1\xe1ZZ");
  EXPECT_EQ(appended, "x$A6B1A447-382A-5A4F@[`{\xc1\xe1ZZ");
  EXPECT_EQ(ToLower(mixed), "a6b1a447-382a-5a4f@[`{\xc1\xe1zz");
}

TEST(NameRulesTest, SetsAndLists) {
  // Items are trimmed first and then dropped when empty, so the blank between two commas leaves
  // nothing.
  EXPECT_EQ(SplitCommaSeparated(" a , ,b,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(SplitCommaSeparated("").empty());
  const std::tuple<const char*, const char*, bool> contains[] = {
      {"Hello", "", true},        {"Hello", "ELL", true},
      {"Hello", "lO", true},      {"Hello", "hello", true},
      {"Hello", "Hello!", false}, {"Hello", "LX", false},
      {"", "a", false},           {"", "", true},
      {"x", "X", true},           {"bcd", "Acd", false},
  };
  for (const auto& [text, part, expected] : contains) {
    EXPECT_EQ(ContainsIgnoreCase(text, part), expected) << text << " / " << part;
  }
  EXPECT_FALSE(ContainsCaseInsensitive({}, "a"));
  EXPECT_TRUE(ContainsCaseInsensitive(Texts{"A"}, "a"));
  // This variant trims the list's entries as well, and an empty text is not found in the list.
  EXPECT_TRUE(StringArrayContainsCaseInsensitive(Texts{" a "}, "A"));
  EXPECT_FALSE(StringArrayContainsCaseInsensitive(Texts{"a"}, ""));

  const std::vector<std::string> denied = {"A.exe", ""};
  const std::vector<std::string> affected = {" B.rpm "};
  // Names are only lower-cased here: the blanks around " b.rpm " and the empty name stay in the
  // set.
  const NameSet exclusion = BuildComponentExclusionMap({&denied, &affected});
  EXPECT_EQ(exclusion, (NameSet{"a.exe", "", " b.rpm "}));
  const std::vector<std::string> blanks = {"   "};
  // This builder trims too, so the name of three blanks turns into the empty one.
  const NameSet trimmed = GetComponentMapFromLists({&denied, &affected, &blanks});
  EXPECT_EQ(trimmed, (NameSet{"a.exe", "b.rpm", ""}));
  // An empty name is refused although the set holds one; other names are trimmed and lower-cased
  // before the lookup.
  EXPECT_FALSE(IsComponentInMap("", trimmed));
  EXPECT_TRUE(IsComponentInMap(" B.RPM", trimmed));
  // Keys are upper-cased, so "a" and "A" share one key that lists their positions in ascending
  // order.
  EXPECT_EQ(BuildStringIndexMap(Texts{"a", "B", "A"}).at("A"), (std::vector<size_t>{0, 2}));
}

struct Candidate {
  std::string name;
  std::string version;
  std::string deviceClass;
  std::vector<std::string> targets;
  int64_t bundleIndex = 0;
};

// The written return types matter: without them the lambdas would return copies, and a reference
// kept to such a copy could dangle. What they return lives only as long as the candidate itself.
ComponentAccessors<Candidate> accessors() {
  ComponentAccessors<Candidate> access;
  access.name = [](const Candidate& c) -> const std::string& { return c.name; };
  access.version = [](const Candidate& c) -> const std::string& { return c.version; };
  access.deviceClass = [](const Candidate& c) -> const std::string& { return c.deviceClass; };
  access.targets = [](const Candidate& c) -> const std::vector<std::string>& { return c.targets; };
  access.bundleIndex = [](const Candidate& c) { return c.bundleIndex; };
  return access;
}

TEST(SimilarComponentsTest, FindAndMark) {
  solver::testing::LogCapture capture;
  const std::vector<Candidate> list = {
      {"new.fwpkg", "2.0", "CLASS", {"T1", "T2"}, 0}, {"old.fwpkg", "1.0", "class", {"t1"}, 0},
      {"other.fwpkg", "1.0", "CLASS", {"T3"}, 0},     {"bundled.fwpkg", "0.5", "CLASS", {}, 1},
      {"OLD.FWPKG", "0.9", "CLASS", {"T2"}, 0},
  };
  const auto access = accessors();
  // Class and at least one target must agree ignoring case: "old" shares T1 as "t1" and "OLD"
  // shares T2, while "other" has only T3. "bundled" has no targets and still counts.
  const auto similar = FindSimilarComponents(access, list[0], list);
  EXPECT_EQ(similar.size(), 4u);  // itself, old (twice by name case), bundled; not other
  EXPECT_EQ(similar.count("other.fwpkg"), 0u);

  // Same order as list, so a position means the same component in both indexes and both result
  // sets must come out equal.
  const std::vector<std::string> names = {"new.fwpkg", "old.fwpkg", "other.fwpkg", "bundled.fwpkg",
                                          "OLD.FWPKG"};
  const auto nameIndex = BuildComponentNameIndexMap<Candidate>(access.name, list);
  const auto listIndex = BuildStringIndexMap(names);
  std::set<size_t> removal;
  std::set<size_t> listRemoval;
  // Plain text comparison is enough for these one-digit versions. "2.0" is not greater than
  // itself, so position 0 does not count as newer than itself.
  const NewerThanTest newer = [](std::string_view, std::string_view mine, std::string_view theirs,
                                 std::string_view, payload::TextsView) { return mine > theirs; };
  MarkSimilarComponentsForRemoval(access, list[0], list, nameIndex, listIndex, removal, listRemoval,
                                  newer);
  EXPECT_EQ(removal, (std::set<size_t>{1, 4}));  // bundled.fwpkg has a bundle index: never marked
  EXPECT_EQ(listRemoval, (std::set<size_t>{1, 4}));

  // Fresh sets are needed because the first ones already hold 1 and 4. Similarity alone must not
  // mark anything: with a test that finds nothing newer, they stay empty.
  std::set<size_t> none;
  std::set<size_t> noneListed;
  const NewerThanTest never = [](auto, auto, auto, auto, const auto&) { return false; };
  MarkSimilarComponentsForRemoval(access, list[0], list, nameIndex, listIndex, none, noneListed,
                                  never);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace solver::commonrules
