// The dotted major/minor parse and the comparison that most firmware kinds share.
#include "lib/versionid/major_minor.hpp"

#include <gtest/gtest.h>

namespace solver::versionid {
namespace {

// Expected state after one parse. The number columns are checked after a failure too, since a
// parse keeps what it read before it stopped: 1.2_0 fails on its minor but leaves Major at 1.
struct ParseCase {
  const char* text;
  int64_t major, minor, subMinor, pass1, pass2;
  const char* sMinor;
  const char* alphanumericMajor;
  bool isAlpha;
  int32_t revision;
  bool valid;
  const char* error;  // empty when the parse succeeds
};

// A major with letters leaves Major at 0 and puts the text in AlphanumericMajor; the minor 5a
// leaves Minor at 0 and goes whole into SMinor. Revision holds the character code of a trailing
// letter, 66 for B, and stays at 32, the code of a blank, when there is none.
TEST(MinorMajorParse, ReadsEachForm) {
  const ParseCase cases[] = {
      {"2.10", 2, 10, 0, 0, 0, "", "", false, 32, true, ""},
      {"1.2.3.4.5", 1, 2, 3, 4, 5, "", "", false, 32, true, ""},
      {"4.11.3-2", 4, 11, 3, 2, 0, "", "", false, 32, true, ""},
      {"1.2.3b", 1, 2, 3, 0, 0, "b", "", true, 32, true, ""},
      {"1.2.3(b)", 1, 2, 3, 0, 0, "b", "", true, 32, true, ""},
      {"1.2.3.custom7", 1, 2, 3, 0, 0, "", "", false, 32, true, ""},
      {"v1.50", 0, 50, 0, 0, 0, "", "v1", true, 32, true, ""},
      {"1.5a", 1, 0, 0, 0, 0, "5a", "", true, 32, true, ""},
      {"2.10 B", 2, 10, 0, 0, 0, "", "", false, 66, true, ""},
      {"2.10 05/21/2019", 2, 10, 0, 0, 0, "", "", false, 32, true, ""},
      {"0x1A", 26, 0, 0, 0, 0, "", "", false, 32, true, ""},
      {"0xZZ", 0, 0, 0, 0, 0, "", "", false, 32, false, ""},
      {"1.2.x-y", 1, 2, 0, 0, 0, "", "", false, 32, false, "invalid subminor version: x"},
      {"1.*", 0, 0, 0, 0, 0, "", "", false, 32, false, "wildcard versions not supported"},
      {"", 0, 0, 0, 0, 0, "", "", false, 32, false, "empty version string"},
      {"   ", 0, 0, 0, 0, 0, "", "", false, 32, false, "empty dotted fields"},
      {".5", 0, 0, 0, 0, 0, "", "", false, 32, false, "empty major version"},
      {"1_0.2", 0, 0, 0, 0, 0, "", "", false, 32, false, "invalid major version: 1_0"},
      {"1.2_0", 1, 0, 0, 0, 0, "", "", false, 32, false, "invalid minor version: 2_0"},
      {"1..3", 1, 0, 0, 0, 0, "", "", false, 32, true, ""},
      // A number too large for 64 bits is not a number: the major is held as text.
      {"99999999999999999999.2", 0, 2, 0, 0, 0, "", "99999999999999999999", true, 32, true, ""},
      {"1.2.3.99999999999999999999", 1, 2, 3, 0, 0, "", "", false, 32, true, ""},
  };
  for (const ParseCase& c : cases) {
    MinorMajor parsed;
    const common::Status status = parsed.ParseVersion(c.text);
    // An ok status does not imply a valid version: 0xZZ returns no error yet leaves IsValid false,
    // so the two are checked separately.
    EXPECT_EQ(status.ok() ? std::string() : status.error().text(), c.error) << c.text;
    EXPECT_EQ(parsed.Major, c.major) << c.text;
    EXPECT_EQ(parsed.Minor, c.minor) << c.text;
    EXPECT_EQ(parsed.SubMinor, c.subMinor) << c.text;
    EXPECT_EQ(parsed.Pass1, c.pass1) << c.text;
    EXPECT_EQ(parsed.Pass2, c.pass2) << c.text;
    EXPECT_EQ(parsed.SMinor, c.sMinor) << c.text;
    EXPECT_EQ(parsed.AlphanumericMajor, c.alphanumericMajor) << c.text;
    EXPECT_EQ(parsed.IsAlpha, c.isAlpha) << c.text;
    EXPECT_EQ(parsed.Revision, c.revision) << c.text;
    EXPECT_EQ(parsed.IsValid, c.valid) << c.text;
  }
}

// On empty text this function gives Revision 0, while calling ParseVersion directly leaves 32, as
// the table above expects.
TEST(MinorMajorParse, UnparsedTextHoldsZeros) {
  const MinorMajor empty = parseVersionToMinorMajor("");
  EXPECT_FALSE(empty.IsValid);
  EXPECT_EQ(empty.Revision, 0);
  EXPECT_EQ(parseVersionToMinorMajor("2.10 B").Revision, 66);
  // The encoded text is compared whole, so a renamed, added or reordered field breaks this check.
  EXPECT_EQ(
      common::json::encode(parseVersionToMinorMajor("v2.10 B")),
      R"({"major":0,"minor":10,"sub_minor":0,"pass1":0,"pass2":0,"pass3":0,"alphanumeric_major":"v2",)"
      R"("alphanumeric_minor":"","is_alpha":true,"revision":66,"is_valid":true,"s_minor":""})");
}

struct CompareCase {
  const char* installed;
  const char* available;
  VersionComparisonResult plain;
  VersionComparisonResult withRevision;
};

// One side that does not parse still compares, with the numbers it holds: empty text counts as
// zeros and is older than 1.0. Failure is reported when neither side is valid. 1.5a is older than
// 1.4 because its minor is held as text and counts as 0. In 4.11.3-2 against 4.11.3-10 the first
// pass compares 2 with 10 as numbers.
TEST(MajorMinorCompare, NumbersThenPassesThenOptionalRevision) {
  const CompareCase cases[] = {
      {"2.10", "2.9", 1, 1},
      {"1.2.3", "1.2.3.1", -1, -1},
      {"4.11.3-2", "4.11.3-10", -1, -1},
      {"0x1A", "0x1B", -1, -1},
      {"", "1.0", -1, -1},
      {"", "", VersionComparisonFailed, VersionComparisonFailed},
      {"1.*", "bad!", VersionComparisonFailed, VersionComparisonFailed},
      {"1.5a", "1.4", -1, -1},
      {"2.10 B", "2.10 E", 0, -1},
      {"v1.50", "v2.50", 0, 0},                  // alphabetic majors do not order versions
      {"1.2.3.4.5.6.9", "1.2.3.4.5.6.1", 0, 0},  // passes after the third are ignored
      {"1.2.x-y", "1.2.1", -1, -1},              // the invalid side compares as parsed so far
  };
  for (const CompareCase& c : cases) {
    const MajorMinorVersion versions{c.installed, c.available};
    EXPECT_EQ(versions.CompareMajorMinorVersions(), c.plain)
        << c.installed << " vs " << c.available;
    // The first flag lets Revision break a tie, so 2.10 B is older than 2.10 E. The second flag
    // stays off here.
    EXPECT_EQ(versions.CompareMajorMinorVersionsWithOptions(true, false), c.withRevision)
        << c.installed << " vs " << c.available;
  }
}

// The letters a and b sit in SMinor, which the default comparison ignores; the second flag brings
// them in.
TEST(MajorMinorCompare, SubMinorLettersOnlyWithTheirFlag) {
  const MajorMinorVersion versions{"1.2.3a", "1.2.3b"};
  EXPECT_EQ(versions.CompareMajorMinorVersions(), 0);
  EXPECT_EQ(versions.CompareMajorMinorVersionsWithOptions(false, true), -1);
}

// v3 is held as text, so the major getter returns 0 while the minor 7 is still read.
TEST(MajorMinorCompare, MajorAndMinorGetters) {
  const MajorMinorVersion versions{"v3.7", "4.11.3-2"};
  EXPECT_EQ(versions.GetInstalledMajor(), 0);
  EXPECT_EQ(versions.GetInstalledMinor(), 7);
  EXPECT_EQ(versions.GetAvailableMajor(), 4);
  EXPECT_EQ(versions.GetAvailableMinor(), 11);
  // The extra parentheses stop the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((MajorMinorVersion{"", ""}.GetInstalledMajor()), 0);
}

}  // namespace
}  // namespace solver::versionid
