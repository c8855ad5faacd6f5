/*
 * Checks how one bundle folder is turned into a catalogue entry and package details. Free
 * functions derive the bundle type, the short system name and the plain description text;
 * BundleManifestReader reads metadata.json and pkg_details.json when first asked and keeps what it
 * managed to parse. Because a reader goes on answering from its kept copy, tests that rewrite a
 * file make a new reader, except where the keeping itself is under test. Failed reads are not
 * kept, so the same reader tries the file again.
 */
#include "infrastructure/bundle/repository/manifest_reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/bundle_tree.hpp"
#include "support/log_capture.hpp"

namespace solver::bundle {
namespace {

using testing::BundleDef;
using testing::ReleaseDateForm;
using testing::TempFolder;

// Matching ignores case, and a kind such as hotfix, patch or supplement beats the product line:
// "Dravik Hotfix 2" is a hotfix, not dravik. With no match in either table, as for an empty name,
// the type is palvane.
TEST(BundleTypeFromName, ProductLineAndKindTables) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"DRAVIK Service Pack", "dravik"},
      {"Brenmar support pack 3", "brenmar"},
      {"Kaldera Flex pack", "kalderaflex"},
      {"Varrow Server pack", "kalderaflex"},
      {"Support Pack for servers", "palvane"},
      {"Dravik Hotfix 2", "hotfix"},
      {"Palvane hot fix", "hotfix"},
      {"Revision B", "patch"},
      {"Dravik patch", "patch"},
      {"OS Supplement for Brenmar", "ossupplement"},
      {"Hotfix supplement revision", "hotfix"},  // the kind table's first match wins
      {"", "palvane"},
  };
  for (const Case& c : cases) EXPECT_EQ(BundleTypeFromName(c.name), c.type) << c.name;
}

// Order matters where a name matches twice: "Windows Azure edition" gives azure, so azure has to
// be tried before windows.
TEST(OSShortName, FirstMatchWinsAndUnknownNamesStayLowerCased) {
  struct Case {
    const char* name;
    const char* shortName;
  } cases[] = {
      {"Azure Stack HCI", "azure"},         {"Ubuntu 22.04", "ubuntu"},
      {"SUSE Linux Enterprise", "sles"},    {"SLES 15", "sles"},
      {"Red Hat Enterprise Linux", "rhel"}, {"RHEL 9", "rhel"},
      {"VMware ESXi 8.0", "vmware"},        {"ESXi", "vmware"},
      {"Windows Server 2022", "windows"},   {"Acme OS 3", "acme os 3"},
      {"Windows Azure edition", "azure"},
  };
  for (const Case& c : cases) EXPECT_EQ(OSShortName(c.name), c.shortName) << c.name;
}

TEST(StripMarkupTags, RemovesEverySpanFromAngleToAngle) {
  EXPECT_EQ(StripMarkupTags("<p>Firmware and <b>drivers</b></p>"), "Firmware and drivers");
  EXPECT_EQ(StripMarkupTags("a <> b"), "a <> b");              // an empty tag is not a tag
  EXPECT_EQ(StripMarkupTags("x < y and <z"), "x < y and <z");  // no closing ">"
  // The span needs no tag name: "< 2 >" goes, and the spaces on both sides of it stay, which
  // leaves two between 1 and 0.
  EXPECT_EQ(StripMarkupTags("1 < 2 > 0"), "1  0");
}

class ManifestReaderTest : public ::testing::Test {
 protected:
  // Returns a fresh reader each time, so a test can write a second definition to the same folder
  // and not be answered from the first one's kept metadata.
  BundleManifestReader Write(const BundleDef& def) {
    testing::WriteBundle(folder_.str(), def);
    return BundleManifestReader(folder_.str());
  }
  TempFolder folder_;
};

TEST_F(ManifestReaderTest, BuildsTheCatalogueEntryFromMetadata) {
  BundleManifestReader reader = Write({});
  auto info = reader.BundleInfo();
  ASSERT_TRUE(info.ok()) << info.error().text();
  EXPECT_EQ(info->TRESKId, "2024.09.0");
  EXPECT_EQ(info->BundleId, "2024.09.0.01");
  EXPECT_EQ(info->Name, "Palvane Service Pack for Kyr11");
  EXPECT_EQ(info->Description, "Firmware and drivers");
  EXPECT_EQ(info->BundleType, "palvane");
  EXPECT_EQ(info->BundleGeneration, std::vector<std::string>{"kyr11"});
  EXPECT_EQ(info->ReleaseDate, "2024-09-05T00:00:00+00:00");
  // With the default definition the announcement date is the release date; a definition that sets
  // its own gets that one back, as ReleaseDateForms shows.
  EXPECT_EQ(info->AnnouncementDate, info->ReleaseDate);
  EXPECT_EQ(info->SupportedPlatforms, (std::vector<std::string>{"Palvane DL", "Palvane ML"}));
  // These names are in alphabetical order, while SupportedOSInfo below starts with rhel and ends
  // with Acme, so an index in one list does not fit the other.
  EXPECT_EQ(info->SupportedOS,
            (std::vector<std::string>{"Acme OS", "Red Hat Enterprise Linux", "VMware ESXi"}));
  ASSERT_EQ(info->SupportedOSInfo.size(), 3U);
  EXPECT_EQ(info->SupportedOSInfo[0].Id, 12);
  EXPECT_EQ(info->SupportedOSInfo[0].OsShortName, "rhel");
  EXPECT_EQ(info->SupportedOSInfo[1].MaximumBuild, "1");
  EXPECT_EQ(info->SupportedOSInfo[2].Id, 0);  // "n/a" is not a number
  EXPECT_EQ(info->SupportedOSInfo[2].OsShortName, "acme os");
  // Palvane ML is a supported platform but has no entry here, so a look-up by platform must allow
  // for a missing key.
  EXPECT_EQ(info->PlatformToOSMapping,
            (std::map<std::string, std::vector<int64_t>>{{"Palvane DL", {12, 7}}}));
  EXPECT_TRUE(info->Supplements.empty());
}

// A date given as text is passed on unchanged, not brought to the +00:00 form that the object form
// yields. An absent date is an empty string and no error, but a year written as a number fails the
// whole entry.
TEST_F(ManifestReaderTest, ReleaseDateForms) {
  BundleDef text;
  text.releaseDate = ReleaseDateForm::kText;
  text.announcementDate = "2024-10-01";
  auto info = Write(text).BundleInfo();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->ReleaseDate, "2024-09-05T10:00:00Z");
  EXPECT_EQ(info->AnnouncementDate, "2024-10-01");

  BundleDef absent;
  absent.releaseDate = ReleaseDateForm::kAbsent;
  info = Write(absent).BundleInfo();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->ReleaseDate, "");

  BundleDef number;
  number.releaseDate = ReleaseDateForm::kNumberYear;
  info = Write(number).BundleInfo();
  ASSERT_FALSE(info.ok());
  EXPECT_TRUE(info.error().text().starts_with("parse metadata.json: ")) << info.error().text();
}

// Month, day and time parts are padded to two digits and an empty time part counts as zero: hours
// "7" and minutes "" give 07:00. The year is used as written, so "24" stays 24. If the year, month
// or day is missing or empty, the date is empty and the read still succeeds.
TEST_F(ManifestReaderTest, ReleaseDateObjectPadsPartsAndNeedsYearMonthDay) {
  struct Case {
    const char* json;
    const char* date;
  } cases[] = {
      {R"({"Year":"2024","Month":"12","Day":"25","Hours":"7","Minutes":"","Seconds":"30"})",
       "2024-12-25T07:00:30+00:00"},
      {R"({"Year":"24","Month":"1","Day":"2","Hours":"10","Minutes":"5","Seconds":"9"})",
       "24-01-02T10:05:09+00:00"},
      {R"({"Year":"2024","Month":"","Day":"2"})", ""},
      {R"({"Month":"1","Day":"2"})", ""},
  };
  for (const Case& c : cases) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the reader opens the file. Opening it again for the next case truncates the old text.
    std::ofstream(std::filesystem::path(folder_.str()) / "metadata.json")
        << R"({"Bundles":[{"Id":{"Version":"1"},"ReleaseDate":)" << c.json << "}]}";
    BundleManifestReader reader(folder_.str());
    auto info = reader.BundleInfo();
    ASSERT_TRUE(info.ok()) << c.json;
    EXPECT_EQ(info->ReleaseDate, c.date) << c.json;
  }
}

// tresk-metagen writes a list in place of the object when the bundle names no operating system.
TEST_F(ManifestReaderTest, BundlePrerequisitesReadAsObjectOrList) {
  // A list counts as naming no system, even when it has elements, and so does null. Other types
  // are refused, and a wrong type deeper down is reported with its path, such as
  // SupportedOperatingSystems[0].Name.
  struct Case {
    const char* json;
    size_t systems;
    const char* error;  // empty: read
  } cases[] = {
      {R"({"SupportedOperatingSystems":[{"Id":"12","Name":"rhel"}]})", 1, ""},
      {R"({})", 0, ""},
      {R"([])", 0, ""},
      {R"([{"Id":"12"}])", 0, ""},
      {R"(null)", 0, ""},
      {R"("none")", 0, "expected object or array, got string"},
      {R"({"SupportedOperatingSystems":[{"Name":5}]})", 0, "SupportedOperatingSystems[0].Name"},
  };
  for (const Case& c : cases) {
    std::ofstream(std::filesystem::path(folder_.str()) / "metadata.json")
        << R"({"Bundles":[{"Id":{"Version":"1"},"Prerequisites":)" << c.json << "}]}";
    BundleManifestReader reader(folder_.str());
    auto info = reader.BundleInfo();
    if (*c.error != '\0') {
      ASSERT_FALSE(info.ok()) << c.json;
      EXPECT_NE(info.error().text().find(c.error), std::string::npos) << info.error().text();
      continue;
    }
    ASSERT_TRUE(info.ok()) << c.json << ": " << info.error().text();
    EXPECT_EQ(info->SupportedOSInfo.size(), c.systems) << c.json;
    // The id must stay readable when no system is named, because the repository cannot list a
    // bundle without it.
    auto id = reader.GetTRESKID();
    ASSERT_TRUE(id.ok()) << c.json;
    EXPECT_EQ(*id, "1") << c.json;
  }
}

TEST_F(ManifestReaderTest, MetadataErrorsAreNotRemembered) {
  // One reader sees the file change under it. The missing file and the empty bundle list are both
  // tried again on the next call, which is why each step reports a new error.
  BundleManifestReader reader(folder_.str());
  auto missing = reader.GetTRESKID();
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().text().starts_with("read metadata.json: ")) << missing.error().text();

  const auto file = std::filesystem::path(folder_.str()) / "metadata.json";
  std::ofstream(file) << R"({"Bundles": []})";
  EXPECT_EQ(reader.GetTRESKID().error().text(), "metadata.json: no bundles found");

  std::ofstream(file) << R"({"Bundles": [{"Id": {"Product": "x"}}]})";
  EXPECT_EQ(reader.GetTRESKID().error().text(), "metadata.json: missing Id.Version");

  // A document that parsed is kept, even one without an id.
  std::ofstream(file) << R"({"Bundles": [{"Id": {"Version": "7.1"}}]})";
  EXPECT_EQ(reader.GetTRESKID().error().text(), "metadata.json: missing Id.Version");
  // The old reader still answers from the document without an id; a new one reads the corrected
  // file and gets 7.1.
  auto id = BundleManifestReader(folder_.str()).GetTRESKID();
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "7.1");
}

TEST_F(ManifestReaderTest, PackageDetailsAreReadOnceAndKept) {
  BundleManifestReader reader = Write({});
  ASSERT_TRUE(reader.EnsurePackageDetails().ok());
  auto first = reader.PackageDetails();
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_EQ((*first)->Manifests.size(), 1U);
  EXPECT_EQ((*first)->Manifests[0].Manifest.size(), 3U);
  EXPECT_EQ((*first)->Manifests[0].AuthenticationDetails.Password, "s3cret");

  std::filesystem::remove(std::filesystem::path(folder_.str()) / "pkg_details.json");
  auto second = reader.PackageDetails();
  ASSERT_TRUE(second.ok());
  // The same pointer, so the second call neither read nor decoded again and callers share one
  // document.
  EXPECT_EQ(second->get(), first->get());

  // EnsurePackageDetails looks at the disk on every call and ignores the kept document, so it
  // fails here while PackageDetails still answers.
  auto ensured = reader.EnsurePackageDetails();
  ASSERT_FALSE(ensured.ok());
  EXPECT_EQ(ensured.error().text(), "pkg_details.json not found for bundle at " + folder_.str() +
                                        ": stat " + folder_.str() +
                                        "/pkg_details.json: No such file or directory");
}

TEST_F(ManifestReaderTest, PackageDetailsErrors) {
  BundleManifestReader reader(folder_.str());
  // The same reader goes from a read error to a parse error, so a failure to read the details is
  // not kept either.
  EXPECT_TRUE(reader.PackageDetails().error().text().starts_with("read pkg_details.json: "));
  std::ofstream(std::filesystem::path(folder_.str()) / "pkg_details.json") << R"({"Manifests": {)";
  EXPECT_TRUE(reader.PackageDetails().error().text().starts_with("parse pkg_details.json: "));
}

}  // namespace
}  // namespace solver::bundle
