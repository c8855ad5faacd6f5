// Every kind meets hostile version texts: it must answer one of its results, never crash or throw.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/versionid/class_version_order.hpp"
#include "lib/versionid/major_minor.hpp"
#include "lib/versionid/package_version_ids.hpp"
#include "lib/versionid/rpm_version_id.hpp"
#include "lib/versionid/version_id.hpp"

namespace solver::versionid {
namespace {

// One set of CompareVersions arguments besides the two texts. The name is not passed on; it labels
// failure messages.
struct KindInput {
  const char* name;
  const char* deviceClass;
  const char* extension;
  std::vector<std::string> targets;
  std::vector<std::string> swKeys;
};

// The rpm, vib and exe rows share one device class and are told apart by extension. That class has
// no row with an empty extension here, because CompareVersions then returns an error and the ok()
// assertions below would stop the test.
std::vector<KindInput> allKinds() {
  return {
      {"controller", "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952", "", {}, {}},
      {"system ROM", "AA148D2E-6E09-453E-BC6F-63BAA5F5CCC4", "", {}, {}},
      {"fchba", "fchba", "", {}, {}},
      {"scsi", "F6DE0320-2E0F-489A-B238-6DD8AE7C3811", "", {}, {}},
      {"common mellanox",
       "757378B9-0016-4DEB-97DB-02BF1CD0B86A",
       "",
       {"a6b1a447-382a-5a4f-15b3-101715b30117"},
       {}},
      {"ubm", "58EDF963-9038-4E01-80C5-59B770E09E25", "", {}, {}},
      {"gpu", "C008FC1B-7F48-46D6-9560-345641734697", "", {}, {}},
      {"unknown", "", "", {}, {}},
      {"rpm", "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B", "rpm", {}, {}},
      {"vib", "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B", "zip", {}, {}},
      {"exe storcli",
       "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B",
       "exe",
       {"20a6e8e4-bf33-4c71-a6bf-d9ec2ca7733b"},
       {}},
  };
}

// Appends whole units until the length is reached, then cuts the overshoot, so the last unit may
// be partial: repeat("a1.", 10000) grows to 10002 characters and ends in "a" after the cut. The
// unit must not be empty, or the loop would never end.
std::string repeat(std::string_view unit, size_t length) {
  std::string out;
  while (out.size() < length) out += unit;
  out.resize(length);
  return out;
}

// Order matters: EveryKindAnswersAResult picks entries 0, 16 and 25 by index, which are the empty
// text, the bare huge number and 10000 ones. Add new texts at the end, or adjust those indexes.
// The text with a NUL inside passes its length of 4, since construction from a plain literal would
// stop at "1".
std::vector<std::string> hostileVersions() {
  // Too many digits for a 64-bit integer, so a numeric conversion of it overflows.
  const std::string huge = "99999999999999999999999999999";
  return {
      "",
      " ",
      "\t\n",
      ".",
      "-",
      "_",
      "()",
      ")(",
      "0x",
      "*",
      "....",
      "----",
      "-.-_.(-)",
      "v",
      "é.ü-ß",
      std::string("1\0.2", 4),
      huge,
      "-" + huge,
      huge + "." + huge + "." + huge + "." + huge,
      "1." + huge + "-" + huge,
      "0x" + huge,
      huge + "_12-03-2021",
      "2.54_" + huge + "-" + huge + "-" + huge,
      "1.2.3-4.el" + huge,
      "16.35." + huge + "." + huge,
      repeat("1", 10000),
      repeat("a", 10000),
      repeat(".", 10000),
      repeat("-", 10000),
      repeat("(", 10000),
      repeat(" ", 10000),
      repeat("1.", 10000),
      repeat("1-", 10000),
      repeat("a1.", 10000),
      repeat("vmw-", 10000),
      repeat("OEM.", 10000),
      "Z17 " + repeat("v2.54 ", 3000) + "(12/03/2021)",
      repeat("12/03/2021 ", 10000),
  };
}

TEST(HostileVersions, EveryKindAnswersAResult) {
  const std::vector<std::string> versions = hostileVersions();
  for (const KindInput& kind : allKinds()) {
    for (const std::string& installed : versions) {
      // The counterparts are an empty text, an overflowing number, a very long number and one
      // ordinary version, which keeps the run far smaller than pairing every text with every
      // other.
      for (const std::string& available :
           {versions[0], versions[16], versions[25], std::string("1.0")}) {
        // Both orders are tried, because the installed and available sides may be read
        // differently.
        for (const auto& [left, right] :
             {std::pair(installed, available), std::pair(available, installed)}) {
          auto result = CompareVersions(kind.deviceClass, left, right, "Z17", kind.targets,
                                        kind.extension, kind.swKeys);
          // Stops the test on an error result, since the value is dereferenced next.
          ASSERT_TRUE(result.ok()) << kind.name;
          const int value = *result;
          // A failed comparison is an accepted answer here. The message gives the length instead
          // of the text, which can run to thousands of characters.
          EXPECT_TRUE(value == -1 || value == 0 || value == 1 || value == VersionComparisonFailed)
              << kind.name << " gave " << value << " for input of length " << left.size();
        }
      }
    }
  }
}

// A text compared with itself may be unreadable and so fail, but it must not come out as older or
// newer.
TEST(HostileVersions, AKindComparesEqualTextsAsEqualOrFailed) {
  for (const KindInput& kind : allKinds()) {
    for (const std::string& version : hostileVersions()) {
      auto result = CompareVersions(kind.deviceClass, version, version, "", kind.targets,
                                    kind.extension, kind.swKeys);
      ASSERT_TRUE(result.ok());
      EXPECT_TRUE(*result == 0 || *result == VersionComparisonFailed)
          << kind.name << " length " << version.size() << " gave " << *result;
    }
  }
}

// Reading each version once and comparing the read forms answers what the kind objects do, errors
// included (the software class without an extension).
TEST(HostileVersions, ReadOnceComparisonAgreesWithPlainOne) {
  // The added texts are ordinary ones in several formats, so the two routes are also compared on
  // versions that carry real numbers, dates and letters.
  std::vector<std::string> versions = hostileVersions();
  for (const char* more : {"1.30a", "1.30 b", "UBM3.2", "UBM3.10", "12.8-340.8", "2.54_2021_12_03",
                           "v2.54 (12/03/2021)", "RXD4", "0103", "96.00.5E.00.01", "1.2.3"})
    versions.emplace_back(more);
  std::vector<const char*> classes = {"E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B",
                                      "79F0C163-0C13-4662-9DEA-09235FEF90CB",
                                      "907BF452-0F78-4311-AB8A-4FC6F1C1688E"};
  // ClassVersionOrder is built from the class alone, so rows whose result could also depend on
  // targets or an extension are left out. The stored pointers refer to string literals and stay
  // valid after the temporary vector is gone.
  for (const KindInput& kind : allKinds()) {
    if (kind.targets.empty() && kind.extension[0] == '\0') classes.push_back(kind.deviceClass);
  }
  for (const char* deviceClass : classes) {
    const ClassVersionOrder order(deviceClass);
    std::vector<ParsedVersion> parsed;
    parsed.reserve(versions.size());
    // parsed keeps the order of versions, so index i names the same text in both.
    for (const std::string& version : versions) parsed.push_back(order.Parse(version));
    for (size_t i = 0; i < versions.size(); ++i) {
      for (size_t j = 0; j < versions.size(); ++j) {
        if (versions[j].size() > 100) continue;  // long texts are read on one side only
        auto kind = CreateVersionID(std::make_shared<const PackageInfo>(PackageInfo{
                                        deviceClass, versions[i], versions[j], "", {}, {}}),
                                    "");
        auto readOnce = order.Compare(parsed[i], parsed[j]);
        // An empty read-once result must match a creation error exactly; only when both hold a
        // value are the values compared.
        ASSERT_EQ(readOnce.has_value(), kind.ok()) << deviceClass;
        if (readOnce) {
          EXPECT_EQ(*readOnce, (*kind)->CompareVersionID())
              << deviceClass << ": item " << i << " against " << j;
        }
      }
    }
  }
}

// The return values are dropped on purpose: the test passes by getting through every text without
// a crash or an exception.
TEST(HostileVersions, HelpersTakeAnyText) {
  for (const std::string& text : hostileVersions()) {
    (void)GetVersionDisplayString("AA148D2E-6E09-453E-BC6F-63BAA5F5CCC4", text, "Z17", {}, "");
    (void)ParseMinimumActiveVersion(text);
    (void)getStringSection(text, "-", -3, -1);
    (void)getStringSectionIgnoreCase(text, "vmw-", 1, 1);
    // A fresh object for each text, so nothing left from the previous one can influence the parse.
    MinorMajor parsed;
    (void)parsed.ParseVersion(text);
    Rpm rpm = NewRpm();
    (void)rpm.ParseVersion(text);
    (void)parseVibVersion(text);
  }
  SUCCEED();
}

}  // namespace
}  // namespace solver::versionid
