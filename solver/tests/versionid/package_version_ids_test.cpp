// Package kinds (.rpm/.deb, VIB bundles, executables) and the GPU firmware kind.
#include "lib/versionid/package_version_ids.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "lib/versionid/gpu_version_id.hpp"
#include "lib/versionid/rpm_version_id.hpp"
#include "lib/versionid/version_id.hpp"
#include "lib/versionid/version_text.hpp"

namespace solver::versionid {
namespace {

// firmwareKindOf gives Unknown for this class, so in the tables below the file extension picks the
// rules.
constexpr const char* kSoftware = "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B";
constexpr const char* kGpu = "C008FC1B-7F48-46D6-9560-345641734697";
constexpr const char* kStorCLI = "20a6e8e4-bf33-4c71-a6bf-d9ec2ca7733b";

struct Case {
  const char* installed;
  const char* available;
  VersionComparisonResult expected;
  const char* why = "";
};

void expectTable(const char* deviceClass, const char* extension, const std::vector<Case>& cases,
                 const std::vector<std::string>& targets = {}) {
  for (const Case& c : cases) {
    auto result =
        CompareVersions(deviceClass, c.installed, c.available, "", targets, extension, {});
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(*result, c.expected)
        << extension << ": " << c.installed << " vs " << c.available << " " << c.why;
  }
}

// Joins a field's number with the text kept after it, so 3a and the bump 4.5 read as they were
// written. An unset field gets its own word, because an absent part must not pass for 0.
std::string describe(const Field& field) {
  if (!field.isSet()) return "unset";
  return std::to_string(field.IntValue) + field.StringValue;
}

// When the version has no third number, the release fills the gap: 2.10-3.4 gives sub-minor 3 and
// bump 4, while Release still reads 3.4. In a tag, the letters before the digits are the name and
// the first number is the major, so rhel8u6 gives rhel and 8.
TEST(RpmParse, SplitsVersionReleaseAndTag) {
  struct ParseCase {
    const char* text;
    const char* major;
    const char* minor;
    const char* subMinor;
    const char* bump;
    const char* release;
    const char* osName;
    const char* osMajor;
  };
  const ParseCase cases[] = {
      {"4.2.0-1", "4", "2", "0", "unset", "1", "", "unset"},
      {"1.2.3-4.el8", "1", "2", "3", "unset", "4", "el", "8"},
      {"1.0.0.17-1.rhel8u6", "1", "0", "0", "17", "1", "rhel", "8"},
      {"2.10-3.4", "2", "10", "3", "4", "3.4", "", "unset"},
      {"v1.2.3", "1", "2", "3", "unset", "unset", "", "unset"},
      {"1.2", "1", "2", "unset", "unset", "unset", "", "unset"},
      {" 1.2.3a ", "1", "2", "3a", "unset", "unset", "", "unset"},
      {"1.2.3.4.5-6", "1", "2", "3", "4.5", "6", "", "unset"},
      // A tag number too large to read is no tag.
      {"1.2.3-4.el99999999999999999999", "1", "2", "3", "unset", "4", "", "unset"},
  };
  for (const ParseCase& c : cases) {
    Rpm rpm = NewRpm();
    const common::Status status = rpm.ParseVersion(c.text);
    ASSERT_TRUE(status.ok()) << c.text << ": " << status.error().text();
    EXPECT_TRUE(rpm.IsValid) << c.text;
    EXPECT_EQ(describe(rpm.Major), c.major) << c.text;
    EXPECT_EQ(describe(rpm.Minor), c.minor) << c.text;
    EXPECT_EQ(describe(rpm.SubMinor), c.subMinor) << c.text;
    EXPECT_EQ(describe(rpm.SubMinorBump), c.bump) << c.text;
    EXPECT_EQ(describe(rpm.Release), c.release) << c.text;
    EXPECT_EQ(rpm.OSName, c.osName) << c.text;
    EXPECT_EQ(describe(rpm.OSMajor), c.osMajor) << c.text;
  }
}

// A version needs a major and a minor, so 5 alone is rejected, and it may hold one dash at most.
// Unlike an unreadable tag number, which is dropped, an unreadable minor fails the whole parse.
TEST(RpmParse, RejectsMalformedVersionsNamingTheTextAsPassed) {
  struct FailCase {
    const char* text;
    const char* error;
  };
  const FailCase cases[] = {
      {"", "empty version string"},
      {"5", "invalid RPM version format: 5"},
      {"el8", "invalid RPM version format: el8"},
      {"a.b", "invalid version after OS removal: a.b"},
      {".1.2", "invalid version format: .1.2"},
      {"1.2.3-", "invalid version format: 1.2.3-"},
      {"1.2-3-4", "multiple dashes not allowed: 1.2-3-4"},
      {"1.2.__-3", "failed to parse RPM version: 1.2.__-3"},
      {"1.99999999999999999999", "failed to parse RPM version: 1.99999999999999999999"},
  };
  for (const FailCase& c : cases) {
    Rpm rpm = NewRpm();
    const common::Status status = rpm.ParseVersion(c.text);
    ASSERT_FALSE(status.ok()) << c.text;
    EXPECT_EQ(status.error().text(), c.error);
    EXPECT_FALSE(rpm.IsValid) << c.text;
  }
}

// The same Field is parsed again and again, so a successful parse has to replace what the last one
// left: empty text succeeds and unsets the field that held 3a. Letters before the digits are
// skipped, and letters after them are kept in StringValue.
TEST(RpmField, DigitsAndTheirTail) {
  Field field;
  ASSERT_TRUE(field.ParseField("el8").ok());
  EXPECT_EQ(field.IntValue, 8);
  ASSERT_TRUE(field.ParseField("3a").ok());
  EXPECT_EQ(field.StringValue, "a");
  ASSERT_TRUE(field.ParseField("").ok());
  EXPECT_FALSE(field.isSet());
  EXPECT_EQ(field.ParseField("abc").error().text(), "field doesn't match expected pattern: abc");
  EXPECT_EQ(field.ParseField("x99999999999999999999").error().text(),
            "failed to parse integer from field: x99999999999999999999");
}

// Both indexes are inclusive, and -1 means the last section. An end past the last section is
// pulled back to it, so 1 to 7 gives b-c, but a start outside the text or after the end gives an
// empty result.
TEST(GetStringSection, IndexesFromEitherEnd) {
  EXPECT_EQ(getStringSection("a-b-c", "-", 0, 0), "a");
  EXPECT_EQ(getStringSection("a-b-c", "-", 1, -1), "b-c");
  EXPECT_EQ(getStringSection("a-b-c", "-", -1, -1), "c");
  EXPECT_EQ(getStringSection("a-b-c", "-", 0, 1), "a-b");
  EXPECT_EQ(getStringSection("a-b-c", "-", 1, 7), "b-c");
  EXPECT_EQ(getStringSection("a-b-c", "-", 2, 1), "");
  EXPECT_EQ(getStringSection("a-b-c", "-", 3, 3), "");
  EXPECT_EQ(getStringSection("a-b-c", "-", -4, 0), "");
  EXPECT_EQ(getStringSection("", "-", 0, 0), "");
}

TEST(RpmVersionId, FieldsSetOnBothSidesThenSameTag) {
  const std::vector<Case> cases = {
      {"4.2.0-1", "4.2.0-2", -1, "release"},
      {"1.10-1", "1.9-1", 1, "numbers, not text"},
      {"1.2.3-4.el8", "1.2.3-4.el9", -1, "OS major"},
      {"1.2.3-4.el8", "1.2.3-4.EL9", -1, "tag letters ignore case"},
      {"1.2.3-4.el8", "1.2.3-4.sles15", 0, "different tags are not compared"},
      {"1.2", "1.2.1", 0, "sub-minor unset on one side"},
      {"1.2a-1", "1.2b-1", -1, "same length, byte order"},
      {"1.2ab-1", "1.2c-1", 1, "longer text after the number"},
      {"abc", "1.0", 1, "installed does not parse; plain text order"},
      {"", "", 0},
      {"1.2.3-4.el99999999999999999999", "1.2.3-4.el8", 0, "unreadable tag number never decides"},
  };
  // The two runs also show that the extension is accepted with or without its leading dot.
  expectTable(kSoftware, "rpm", cases);
  expectTable(kSoftware, ".deb", cases);
}

// The text is cut where the vendor part starts, so 7.0.3-1OEM.703.0.0.18644231 keeps 7, 0 and 3.
// In 1.2.3.vmw-4OEM.700 the vmw- tag itself goes and the 4 behind it stays as a fourth part.
TEST(VibParse, KeepsTheComponentVersionBeforeVendorTags) {
  struct ParseCase {
    const char* text;
    std::vector<std::string> parts;
  };
  const ParseCase cases[] = {
      {"7.0.3-1OEM.703.0.0.18644231", {"7", "0", "3"}},
      {"1.2.3-1vmw.703.0.0.18644231", {"1", "2", "3"}},
      {"4.1.2-1", {"4", "1", "2"}},
      {"2.7.5-1.20230126", {"2", "7", "5"}},
      {"1.2.3.vmw-4OEM.700", {"1", "2", "3", "4"}},
      {"1.2.3.4", {"1", "2", "3", "4"}},
      {"1.2.3-1oem.1", {"1", "2", "3"}},
  };
  for (const ParseCase& c : cases) {
    const VibVersion parsed = parseVibVersion(c.text);
    EXPECT_TRUE(parsed.IsValid) << c.text;
    EXPECT_EQ(parsed.Parts, c.parts) << c.text;
  }
  EXPECT_FALSE(parseVibVersion("").IsValid);
  EXPECT_EQ(getStringSectionIgnoreCase("1.2OeM.3", "oem", 0, 0), "1.2");
  EXPECT_EQ(getStringSectionIgnoreCase("1.2OeM.3", "oem", 1, 1), ".3");
  // When the separator does not occur, the whole text comes back even for section 1.
  EXPECT_EQ(getStringSectionIgnoreCase("1.2.3", "oem", 1, 1), "1.2.3");
}

TEST(VMwareVibVersionId, PartByPartWithFirstRunSkippedInMixedParts) {
  expectTable(kSoftware, "zip",
              {
                  {"7.0.3-1OEM.703.0.0.1", "7.0.4-1OEM.703.0.0.1", -1},
                  {"7.0.3", "7.0.3.1", -1, "fewer parts"},
                  {"7.0.3.1", "7.0.3", 0, "more parts"},
                  {"1.2b3", "1.2a3", 1, "second runs b and a"},
                  {"1.2b3", "1.3b3", 0, "first runs 2 and 3 are not compared"},
                  {"1.07", "1.7", -1, "equal values, then byte order"},
                  {"1.0.2a", "1.0.3a", 0},
                  {"1.2b", "1.2", 1, "more runs"},
                  {"", "1.0", -1, "installed not valid: text order"},
                  {"1.99999999999999999999", "1.99999999999999999998", 1,
                   "unreadable runs compare as text"},
              });
  // Empty text yields one empty run, not an empty list.
  EXPECT_EQ(fieldsInVersion("2b3"), (std::vector<std::string>{"2", "b", "3"}));
  EXPECT_EQ(fieldsInVersion(""), (std::vector<std::string>{""}));
}

// The comparison reads texts in place; it must agree with reading them into parts and runs, on
// texts built from the pieces the rules look for.
TEST(VMwareVibVersionId, InPlaceComparisonAgreesWithPartsAndRuns) {
  // Rebuilds the rule from the separate parsing helpers. A change to the VIB ordering has to be
  // made here as well as in compareVibVersions, or the two drift apart.
  const auto reference = [](std::string_view installedText, std::string_view availableText) {
    const VibVersion installed = parseVibVersion(installedText);
    const VibVersion available = parseVibVersion(availableText);
    if (!installed.IsValid || !available.IsValid) return compareBytes(installedText, availableText);
    const size_t common = std::min(installed.Parts.size(), available.Parts.size());
    for (size_t i = 0; i < common; ++i) {
      const int order = compareThreeFields(fieldsInVersion(installed.Parts[i]),
                                           fieldsInVersion(available.Parts[i]));
      // The sign is reduced to -1 or 1, because the results are compared for equality below.
      if (order != 0) return order < 0 ? -1 : 1;
    }
    return installed.Parts.size() < available.Parts.size() ? -1 : 0;
  };
  // The dot is listed twice to be drawn more often, which gives texts with more parts.
  const std::vector<std::string> pieces = {
      "0",   "1",   "7",    "07",   "12", "99999999999999999999", "a", "b", "-", ".", ".", "OEM",
      "oem", "vmw", "vmw-", "VMW-", "x"};
  // A fixed seed repeats the same texts from run to run, so a failing pair can be reproduced.
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after short cycles, so they are shifted out
    // before the modulo picks a piece.
    return seed >> 8;
  };
  const auto text = [&] {
    std::string out;
    // The length is drawn once, from 0 to 23 pieces; 0 gives an empty text and so reaches the
    // branch for invalid versions.
    for (uint32_t n = next() % 24; n > 0; --n) out += pieces[next() % pieces.size()];
    return out;
  };
  for (int i = 0; i < 5000; ++i) {
    const std::string installed = text();
    // Half the pairs share a front, so the comparison goes past the first parts.
    const std::string available = i % 2 == 0 ? text() : installed.substr(0, next() % 8) + text();
    const int expected = reference(installed, available);
    EXPECT_EQ(compareVibVersions(installed, available), expected)
        << installed << " vs " << available;
    // The same pair also goes through the public entry point, so the zip route has to give the
    // same answer as the direct call.
    auto compared = CompareVersions(kSoftware, installed, available, "", {}, ".zip", {});
    ASSERT_TRUE(compared.ok());
    EXPECT_EQ(*compared, expected) << installed << " vs " << available;
  }
}

TEST(ExeVersionId, StorCLIRuleThenMajorMinor) {
  const std::vector<Case> storcli = {
      {"007.2707.0000.0000", "7.27.07.00", 0, "StorCLI rule"},
      {"7.27.07.00", "007.2707.0000.0000", 0, "sides swapped"},
      {"007.2707.0000.0000", "7.28.07.00", 1, "no verdict; major/minor"},
      {"99999999999999999999.2707.0.0", "99999999999999999999.27.07.00", 1,
       "unreadable first numbers: no verdict"},
      {"1.2.3", "1.2.4", -1},
  };
  expectTable(kSoftware, "exe", storcli, {kStorCLI});
  expectTable(kSoftware, "exe", {{"007.2707.0000.0000", "7.27.07.00", 0}},
              {"20A6E8E4-BF33-4C71-A6BF-D9EC2CA7733B"});
  // The same pair without the StorCLI target falls to major/minor, and the extension is matched in
  // upper case too.
  expectTable(kSoftware, ".EXE",
              {
                  {"007.2707.0000.0000", "7.27.07.00", 1, "no target: 2707 against 27"},
                  {"1.2.3", "1.2.4", -1},
                  {"", "", VersionComparisonFailed, "neither parses"},
              });
}

// A segment of digits is read as decimal and one with hexadecimal letters as hexadecimal, so 5E is
// 94 and beats 89. Anything else compares as text: in 1.2 (b7) the cut leaves a last segment with
// a trailing blank, which is no number and sorts after 2.
TEST(GPUVersionId, SegmentsDecimalHexOrText) {
  const std::vector<Case> cases = {
      {"535.154.05", "535.183.01", -1},
      {"96.00.5E.00.01", "96.00.89.00.01", 1, "5E reads as 94"},
      {"1.0", "1.0.0", 0},
      {"2.1-rc1", "2.1-rc2", -1, "text order of rc1 and rc2"},
      {"1.2(b7)", "1.2", 0, "the part in parentheses is cut"},
      {"", "1.0", VersionComparisonFailed},
      {"  ", "1.0", VersionComparisonFailed},
      {"A", "9", 1, "A reads as hexadecimal 10"},
      {"10", "0a", 0},
      {"1.2 (b7)", "1.2", 1, "the blank stays in the last segment"},
      {"1__2", "1.2", 0, "empty segments dropped"},
      {"RC", "rc", 0, "text compares lower-cased"},
      {"99999999999999999999", "1", 1, "too large: compared as text"},
  };
  expectTable(kGpu, "", cases);
  // The network class reaches the GPU rules through its key, so it must give the same result as
  // the row in the table.
  auto viaKey = CompareVersions("79F0C163-0C13-4662-9DEA-09235FEF90CB", "96.00.5E.00.01",
                                "96.00.89.00.01", "", {}, "", {"gpu-firmware"});
  ASSERT_TRUE(viaKey.ok());
  EXPECT_EQ(*viaKey, 1);
  // Splitting alone does not remove a part in parentheses; the text (x stays as a segment.
  EXPECT_EQ(splitGPUVersion("1_2-3.(x"), (std::vector<std::string>{"1", "2", "3", "(x"}));
  EXPECT_FALSE(parseGPUSegment("10 ").has_value());
  EXPECT_EQ(parseGPUSegment("ff"), 255);
  // A missing segment counts as 0, which is what makes 1.0 equal to 1.0.0.
  EXPECT_EQ(compareGPUSegment("", "0"), 0);
}

}  // namespace
}  // namespace solver::versionid
