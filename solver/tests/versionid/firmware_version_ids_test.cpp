// Each firmware kind's own rules, through the entry point that the rest of the solver calls.
#include "lib/versionid/firmware_version_ids.hpp"

#include <gtest/gtest.h>

#include "lib/versionid/class_version_order.hpp"
#include "lib/versionid/version_id.hpp"

namespace solver::versionid {
namespace {

constexpr const char* kController = "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952";
constexpr const char* kSystemRom = "AA148D2E-6E09-453E-BC6F-63BAA5F5CCC4";
constexpr const char* kScsi = "F6DE0320-2E0F-489A-B238-6DD8AE7C3811";
constexpr const char* kUbm = "58EDF963-9038-4E01-80C5-59B770E09E25";
constexpr const char* kMellanoxClass = "757378B9-0016-4DEB-97DB-02BF1CD0B86A";
constexpr const char* kNetwork = "79F0C163-0C13-4662-9DEA-09235FEF90CB";
constexpr const char* kMellanoxTarget = "a6b1a447-382a-5a4f-15b3-101715b30117";

struct Case {
  const char* installed;
  const char* available;
  VersionComparisonResult expected;
  const char* why = "";
};

// Each row goes through CompareVersions and, when no targets are given, a second time through
// ClassVersionOrder, which parses both texts first and compares the parsed forms. A row added to
// such a table has to hold on both paths.
void expectTable(const char* deviceClass, const std::vector<Case>& cases,
                 const std::vector<std::string>& targets = {}) {
  for (const Case& c : cases) {
    auto result = CompareVersions(deviceClass, c.installed, c.available, "", targets, "", {});
    // A comparison that cannot decide still returns an ok result, with VersionComparisonFailed as
    // its value. The assertion guards the dereference below; when it fails it leaves this helper,
    // not the calling test.
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(*result, c.expected)
        << deviceClass << ": " << c.installed << " vs " << c.available << " " << c.why;
    // ClassVersionOrder is built from the class alone, so a result that depends on target
    // identifiers cannot be checked through it.
    if (targets.empty()) {
      const ClassVersionOrder order(deviceClass);
      EXPECT_EQ(order.Compare(order.Parse(c.installed), order.Parse(c.available)), c.expected)
          << "read once, " << deviceClass << ": " << c.installed << " vs " << c.available;
    }
  }
}

// The rule joins the third and fourth installed numbers and compares them with the available
// build: 20 and 04 give 2004, so the first row is 0. It needs equal major and minor numbers and
// four numbers on the installed side. Otherwise the plain comparison decides, as when sub-minor
// 2004 meets 20 and gives 1.
TEST(CommonVersionId, MellanoxRuleForAdaptersWritingTheBuildTwoWays) {
  const std::vector<Case> cases = {
      {"16.35.20.04", "16.35.2004", 0, "Mellanox rule"},
      {"16.35.10.10", "16.35.2004", -1, "1010 against 2004"},
      {"16.34.20.04", "16.35.2004", -1, "rule does not decide; minor 34 against 35"},
      {"16.35.20.05", "fw 16.35.2004 (beta)", 1, "first match inside the available text"},
      {"16.35.2004", "16.35.20.04", 1, "installed not four numbers; sub-minor 2004 against 20"},
      // Joined numbers too large to read leave the decision to major/minor.
      {"16.35.9999999999.9999999999", "16.35.2004", 1, "joined number overflows"},
      {"16.35.20.04", "16.35.99999999999999999999", 1, "available build overflows"},
  };
  expectTable(kMellanoxClass, cases, {kMellanoxTarget});
  expectTable(kNetwork, cases,
              {"A6B1A447-382A-5A4F-15B3-101715B30117"});  // targets are lower-cased
}

// Each call breaks one condition of the rule for a pair that otherwise gives 0. The plain
// comparison then sees sub-minor 20 against 2004 and returns -1.
TEST(CommonVersionId, MellanoxRuleNeedsExactClassAndKnownTarget) {
  // The class is not trimmed here, so the rule is skipped and 2004 is compared with 20.
  auto padded = CompareVersions(" 757378B9-0016-4DEB-97DB-02BF1CD0B86A ", "16.35.20.04",
                                "16.35.2004", "", {kMellanoxTarget}, "", {});
  ASSERT_TRUE(padded.ok());
  EXPECT_EQ(*padded, -1);
  expectTable(kMellanoxClass, {{"16.35.20.04", "16.35.2004", -1, "no Mellanox target"}},
              {"other-target"});
  // This target is one character short of the known one, so the row fails if matching ever accepts
  // a prefix.
  expectTable(kMellanoxClass, {{"16.35.20.04", "16.35.2004", -1, "a known target cut short"}},
              {"a6b1a447-382a-5a4f-15b3-101715b3011", "other-target"});
  expectTable("3653AA90-7089-453A-899C-792827A50D67",
              {{"16.35.20.04", "16.35.2004", -1, "not a Mellanox class"}}, {kMellanoxTarget});
}

// The method returns an order and a flag saying whether the rule decided. Callers must look at the
// flag first, because an order of 0 is also a real verdict of equality.
TEST(CommonVersionId, MellanoxRuleReportsWhetherItDecided) {
  auto info = std::make_shared<const PackageInfo>(
      PackageInfo{kMellanoxClass, "16.35.20.04", "16.35.2004", "", {kMellanoxTarget}, {}});
  const CommonVersionId kind(info);
  EXPECT_EQ(kind.CompareMellanoxFirmwareVersions({kMellanoxTarget}), std::make_pair(0, true));
  // The package info still lists the target, yet an empty argument gives no decision: the method
  // goes by the list it is passed.
  EXPECT_FALSE(kind.CompareMellanoxFirmwareVersions({}).second);
  EXPECT_FALSE(CommonVersionId(nullptr).CompareMellanoxFirmwareVersions({kMellanoxTarget}).second);
}

TEST(FchbaVersionId, DashesReadAsDots) {
  expectTable("fchba", {
                           {"12.8-340.8", "12.8.340.9", -1},
                           {"12.8-340.9", "12.8.340.9", 0},
                           {"", "", -1000},
                       });
}

// B sorts before C, so B1.20 is older than C1.10 although 20 is above 10. Letters count when both
// sides have them, which is why C1.20 equals 1.20.
TEST(UbmVersionId, LeadingLettersThenNumbers) {
  expectTable(kUbm, {
                        {"B1.20", "C1.10", -1, "letters decide"},
                        {"1.20", "C1.10", 1, "one side without letters: rests decide"},
                        {"C1.20", "C1.30", -1},
                        {"C1.20", "1.20", 0},
                    });
}

// An empty class selects the Unknown kind. One empty side still compares, as older than 1.0; two
// empty sides fail.
TEST(UnknownVersionId, PlainMajorMinor) {
  expectTable("", {
                      {"2.10", "2.9", 1},
                      {"", "", VersionComparisonFailed},
                      {"1.0", "", 1},
                  });
}

// The base decides first, and a trailing date plays no part. On equal bases a missing letter ranks
// above a letter. Without a base on either side the letters alone decide, so two empty texts give
// 0 here, where the plain major/minor comparison reports failure.
TEST(MORVAVersionId, BaseThenSuffixLetter) {
  expectTable(kController, {
                               {"2.72 Sep 04 2022", "2.78", -1},
                               {"2.78 Jan 10 2023", "2.72", 1},
                               {"1.30a", "1.30b", -1},
                               {"1.30a", "1.30", -1, "a lettered build is older"},
                               {"1.30", "1.30a", 1},
                               {"1.30", "1.30 b", 1},
                               {"(2.44)", "2.44", 0},
                               {"", "", 0, "no base, no letters"},
                               {"x", "", -1, "neither base parses: the letter decides"},
                               {"2.44_build7", "2.44", 0},
                               {"1.30 B", "1.30a", 1, "letters compare in lower case"},
                           });
}

// Parentheses, a trailing date and the text from an underscore on are dropped. The letter is
// stored in lower case, and it can be present without a base.
TEST(MORVAVersionId, ParseSplitsBaseAndLetter) {
  struct ParseCase {
    const char* text;
    const char* base;
    const char* letter;
  };
  const ParseCase cases[] = {
      {"2.72 Sep 04 2022", "2.72", ""},
      {"1.30a", "1.30", "a"},
      {"1.30 B", "1.30", "b"},
      {"(2.44)", "2.44", ""},
      {"2.44_x", "2.44", ""},
      {"2.44a_x", "2.44", "a"},
      {"", "", ""},
      {"b", "", "b"},
  };
  for (const ParseCase& c : cases) {
    const MorvaVersion parsed = parseMorvaVersion(c.text);
    EXPECT_EQ(parsed.Base, c.base) << c.text;
    EXPECT_EQ(parsed.Letter, c.letter) << c.text;
  }
}

// The date breaks ties between equal versions: minor 56 beats 54 although its date is the earlier
// one. Both sides still need a valid date before anything is compared, so 2.54 without a date
// fails against 2.56 instead of giving -1.
TEST(UefiVersionId, VersionDecidesBeforeDate) {
  expectTable(
      kSystemRom,
      {
          {"v2.54 (12/03/2021)", "2.54_01-05-2022", -1, "same version, earlier year"},
          {"Z17 v2.56 (01/05/2020)", "2.54_2021_12_03", 1, "minor 56 against 54"},
          {"2.54_12-03-2021", "Z17 v2.54 (12/03/2021)", 0},
          {"2.54", "2.56_01-05-2022", VersionComparisonFailed, "no date"},
          {"2.54_12-03-1989", "2.56_01-05-2022", VersionComparisonFailed, "year below 1990"},
          {"2.54_12-32-2021", "2.54_12-03-2021", VersionComparisonFailed, "day 32"},
          {"2.54_00-03-2021", "2.54_12-03-2021", VersionComparisonFailed, "month 0"},
          {"2.54_12-03-2201", "2.54_12-03-2021", VersionComparisonFailed, "year above 2200"},
          {"2.*_12-03-2021", "2.54_12-03-2021", VersionComparisonFailed, "wildcard"},
          {"2_12-03-2021", "2.54_12-03-2021", -1, "no dot: major and minor 0"},
      });
}

// 2021_12_03 has to fill the same fields as 12-03-2021, whichever end the year stands at.
TEST(UefiVersionId, ParseReordersYearFirst) {
  auto parsed = parseUefiVersion("2.54_2021_12_03");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->Major, 2);
  EXPECT_EQ(parsed->Minor, 54);
  EXPECT_EQ(parsed->Year, 2021);
  EXPECT_EQ(parsed->Month, 12);
  EXPECT_EQ(parsed->Day, 3);
  auto invalid = parseUefiVersion("2.54_99999999999999999999-03-2021");
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().text(),
            "invalid UEFI version format: 2.54_99999999999999999999-03-2021");
}

// Texts of different length are cut to their last four characters before the byte comparison, so
// XYZRXD4 becomes RXD4 and ABC sorts before it. Texts of equal length stay whole: abcdRXD4 against
// RXD4abcd compares a with R and gives 1, where cutting would compare RXD4 with abcd and give -1.
TEST(ScsiVersionId, LastFourCharactersInByteOrder) {
  expectTable(kScsi, {
                         {"RXD4", "RXD5", -1},
                         {"RXDA", "RXD9", 1},
                         {"0A04", "RXD4", -1, "available becomes 0RXD4"},
                         {"1.0.5", "1.10", -1, "installed .0.5 -> 0.0.5 -> 005, available 110"},
                         {"RXD4", "", 1},
                         {"ABC", "XYZRXD4", -1, "three against the last four of six"},
                         {"HPD4RXD4", "RXD4", 0},
                         {"abcdRXD4", "RXD4abcd", 1, "equal lengths are never cut"},
                     });
}

// The same GPU key turns the network class into the Gpu kind but leaves the Mellanox class at
// Common, so the class is weighed before the keys.
TEST(FirmwareKind, ChosenByClassIgnoringCaseAndBlanks) {
  const std::vector<std::string> gpuKey = {"firmware:gpu:card"};
  // The class is a std::string because one row joins its text from pieces; a const char* would be
  // left pointing into a destroyed temporary.
  struct KindCase {
    std::string deviceClass;
    std::vector<std::string> keys;
    FirmwareKind expected;
  };
  const std::vector<KindCase> cases = {
      {kController, {}, FirmwareKind::Morva},
      {"2f317b9d-c9e3-4d76-bff6-b9d0d085a952", {}, FirmwareKind::Morva},
      {std::string(" ") + kSystemRom + "\t", {}, FirmwareKind::Uefi},
      {"fchba", {}, FirmwareKind::Fchba},
      {" FCHBA ", {}, FirmwareKind::Fchba},
      {"fchbx", {}, FirmwareKind::Unknown},
      {kScsi, {}, FirmwareKind::Scsi},
      {kNetwork, {}, FirmwareKind::Common},
      {kNetwork, gpuKey, FirmwareKind::Gpu},
      {kMellanoxClass, gpuKey, FirmwareKind::Common},
      {"8e59d79d-ae28-4e35-8d63-3c0d75bee62e", {}, FirmwareKind::Common},
      {kUbm, {}, FirmwareKind::Ubm},
      {"C008FC1B-7F48-46D6-9560-345641734697", gpuKey, FirmwareKind::Gpu},
      // Same length and first letter as a known class, another text.
      {"2F317B9D-C9E3-4D76-BFF6-B9D0D085A953", {}, FirmwareKind::Unknown},
      {"2F317B9D-C9E3-4D76-BFF6-B9D0D085A95", {}, FirmwareKind::Unknown},
      {"E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B", {}, FirmwareKind::Unknown},
      {"", {}, FirmwareKind::Unknown},
      {"   ", {}, FirmwareKind::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firmwareKindOf(c.deviceClass, c.keys), c.expected) << "[" << c.deviceClass << "]";
  }
}

}  // namespace
}  // namespace solver::versionid
