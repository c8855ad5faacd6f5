/*
 * Builds small packages in memory, writes them to a temporary folder and checks which name,
 * version, category and file list are read back. Most package tests look at the same file twice:
 * through the listing functions, which return either the XML and the file names or an exact error,
 * and through ExtractComponentMetadata, which turns the same failures into empty metadata. The
 * shared XML and payload contain decoys placed before and after the right answer, so the order of
 * their entries is part of the tests. Loops often write to one file name again and again, so a
 * package has to be read before the next round replaces it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/temp_folder.hpp"
#include "componentpackages/metadata/package_fixtures.hpp"
#include "internal/componentpackages/metadata/readers.hpp"

namespace pendrall::componentpackages {

// GoogleTest finds this through the argument's namespace, so it stays outside the unnamed
// namespace below. It makes a failed comparison show the three fields instead of raw bytes.
void PrintTo(const ComponentMetadata& m, std::ostream* out) {
  *out << "{" << m.name << " | " << m.version << " | " << m.category << "}";
}

namespace {

using fixtures::ArchiveEntry;
using fixtures::Filter;
using fixtures::Format;

// Expected result: "English name", "1.2.3" and "Firmware - Storage". On the way a reader has to
// pass over an empty version and a name_xlate outside name, prefer English to the Japanese entry
// ahead of it, accept a prefixed lang attribute in capitals, and trim the blanks around the text.
const char* const kXML = R"(<?xml version="1.0"?>
<cpq_package xmlns:x="urn:x">
  <version value=""/>
  <version value="1.2.3"/>
  <name_xlate lang="en">outside</name_xlate>
  <name>
    <name_xlate lang="ja">Nihongo</name_xlate>
    <name_xlate x:lang="EN"> English name </name_xlate>
    <name_xlate lang="cn">Zhongwen</name_xlate>
  </name>
  <category><category_xlate lang="ja">  Firmware - Storage  </category_xlate></category>
</cpq_package>)";

// Sets just the type and the primary file. Metadata stays unset, so a package made here has no
// sidecar unless the test adds one.
Component component(const std::string& type, const std::string& path) {
  Component out;
  out.PackageType = type;
  out.Primary.Name = "pkg." + type;
  out.Primary.Path = path;
  return out;
}

std::string cpioPayload(Filter filter, const std::vector<ArchiveEntry>& entries) {
  return fixtures::archiveBytes(Format::kCpioNewc, filter, entries);
}

// The fourth entry is the one to be found. Before it come a file name with the wrong case and a
// component.xml in the wrong folder; after it comes a second valid path whose version 2 must not
// win. The fourth path also lacks the leading "./" that the listing is expected to add.
const std::vector<ArchiveEntry> kPayload = {
    {"./usr", "", true},
    {"./usr/share/ostrel/x/Component.xml", "<name><name_xlate>wrong case</name_xlate></name>"},
    {"./opt/component.xml", "<version value=\"9\"/>"},
    {"usr/share/ostrel/x/component.xml", kXML},
    {"./usr/share/ostrel/y/component.xml", "<version value=\"2\"/>"},
};

// Checks the XML rules, the path rule and the language choice directly, without a package around
// them.
TEST(PackageReaders, ComponentXMLNamesAndLanguagesFollowTheRules) {
  ComponentMetadata found = extractComponentMetadataFromXML(kXML);
  EXPECT_EQ(found, (ComponentMetadata{"English name", "1.2.3", "Firmware - Storage"}));
  // Without an English entry the first text that is not empty wins: the empty Japanese one is
  // skipped and "a" comes before "b". The unfinished tag at the end does not discard the values
  // read before it.
  EXPECT_EQ(extractComponentMetadataFromXML(
                "<r><name><name_xlate lang='ja'></name_xlate><name_xlate lang='ja'>a</name_xlate>"
                "<name_xlate lang='cn'>b</name_xlate></name><version value='1'/><broken"),
            (ComponentMetadata{"a", "1", ""}));
  // A category_xlate counts only inside a category element, so nothing is found here.
  EXPECT_EQ(extractComponentMetadataFromXML("<r><category_xlate>x</category_xlate></r>"),
            ComponentMetadata{});

  // The path may start with "./" or not, and the file may lie directly in the ostrel folder or
  // below it. The file name has to match in case.
  EXPECT_TRUE(isOstrelComponentXML("usr/share/ostrel/x/component.xml"));
  EXPECT_TRUE(isOstrelComponentXML("./usr/share/ostrel/component.xml"));
  EXPECT_FALSE(isOstrelComponentXML("./usr/share/ostrel/x/Component.xml"));
  EXPECT_FALSE(isOstrelComponentXML("./opt/component.xml"));
  EXPECT_FALSE(isOstrelComponentXML("././usr/share/ostre/component.xml"));

  // Languages compare without regard to case, and an empty English value does not end the search:
  // "EN" is passed over and "En" supplies "e".
  EXPECT_EQ(pickLangValue({{"ja", "j"}, {"EN", ""}, {"En", "e"}}), "e");
  // With no English entry, the empty Japanese value gives way to the next one that has text.
  EXPECT_EQ(pickLangValue({{"ja", ""}, {"cn", "c"}}), "c");
  EXPECT_EQ(pickLangValue({}), "");
}

// Ten packages, two signature sizes times five compressions, must give the same metadata, XML and
// file list.
TEST(PackageReaders, RPMPayloadsReadAlikeWhateverTheirCompression) {
  common::testing::TempFolder folder;
  // Signature headers of 16+16+5 (padded by 3) and 16+16+8 (no padding) bytes.
  for (uint32_t sigData : {5u, 8u}) {
    // Bzip2 is left out because the reader does not unpack it; the failure test below expects an
    // error for it.
    for (Filter filter :
         {Filter::kNone, Filter::kGzip, Filter::kXz, Filter::kZstd, Filter::kLzma}) {
      std::string path =
          folder.write("p.rpm", fixtures::rpmBytes(cpioPayload(filter, kPayload), 1, sigData));
      SCOPED_TRACE(static_cast<int>(filter));
      EXPECT_EQ(ExtractComponentMetadata(component("rpm", path)),
                (ComponentMetadata{"English name", "1.2.3", "Firmware - Storage"}));
      auto listed = RPMComponentXMLAndFiles(path);
      ASSERT_TRUE(listed.ok()) << listed.error().text();
      // The XML comes back byte for byte, so trimming and language choice happen after the listing
      // step.
      EXPECT_EQ(listed->xml, kXML);
      // Names keep their archive order and gain "./" where it was missing. The folder "./usr" is
      // listed too, unlike in the Debian listing, which leaves folders out.
      EXPECT_EQ(listed->files,
                (std::vector<std::string>{
                    "./usr", "./usr/share/ostrel/x/Component.xml", "./opt/component.xml",
                    "./usr/share/ostrel/x/component.xml", "./usr/share/ostrel/y/component.xml"}));
    }
  }
}

// Runs each damaged file through both entry points: the listing has to give the exact message, and
// the metadata call has to come back empty.
TEST(PackageReaders, RPMFailuresAreReportedOrEmpty) {
  common::testing::TempFolder folder;
  struct Case {
    std::string bytes;
    std::string message;
  };
  std::string good = fixtures::rpmBytes(cpioPayload(Filter::kNone, kPayload));
  std::string badMagic = good;
  // The lead takes bytes 0 to 95, so byte 96 is the first magic byte of the signature header.
  badMagic[96] = 'X';
  // A different cpio variant, recognised by its first six characters. The zeros after it provide
  // enough bytes for a whole header, so the magic is what fails and not the length.
  std::string odc = fixtures::rpmBytes("070707" + std::string(200, '0'));
  // The size field follows the 6-character magic and six fields of 8 characters. The 48 zeros fill
  // those six, so "zz" and the next six zeros land in the size.
  std::string badSize =
      fixtures::rpmBytes("070701" + std::string(48, '0') + "zz" + std::string(100, '0'));
  // The bzip2 payload reaches the cpio reader still packed, so its own first six bytes show up as
  // the bad magic. Cutting the good file at 120 leaves 24 bytes after the lead, fewer than the 37
  // of the signature header. The empty file already ends in the lead.
  for (const Case& c : {
           Case{badMagic, "componentpackages: not an RPM header (bad magic)"},
           Case{fixtures::rpmBytes(cpioPayload(Filter::kBzip2, kPayload)),
                "componentpackages: unrecognised cpio magic \"BZh91A\""},
           Case{odc, "componentpackages: unrecognised cpio magic \"070707\""},
           Case{badSize, "componentpackages: cpio filesize: invalid hexadecimal \"zz000000\""},
           Case{good.substr(0, 120), "unexpected EOF"},
           Case{"", "unexpected EOF"},
       }) {
    std::string path = folder.write("p.rpm", c.bytes);
    auto listed = RPMComponentXMLAndFiles(path);
    ASSERT_FALSE(listed.ok()) << c.message;
    EXPECT_EQ(listed.error().text(), c.message);
    EXPECT_EQ(ExtractComponentMetadata(component("rpm", path)), ComponentMetadata{});
  }
  // No file was written under this name; the message depends on the system, so just the failure is
  // checked.
  auto missing = RPMComponentXMLAndFiles(folder.file("none.rpm"));
  EXPECT_FALSE(missing.ok());
}

// An archive may stop right after an entry's data, even where padding would be due. Stopping
// earlier, within the data, is an error.
TEST(PackageReaders, CpioWithoutTrailerEndsCleanlyAfterAnEntry) {
  // The first text has 20 bytes, a multiple of 4 that needs no padding. The second has 21, so the
  // three padding bytes that would normally follow are absent.
  for (std::string data : {"<version value='7'/>", "<version value='7'/> "}) {
    // One entry written by hand, no TRAILER!!! and no padding after the data.
    std::string name = "usr/share/ostrel/component.xml";
    // The header is 6 characters of magic and 13 fields of 8 hexadecimal digits, 110 in all, plus
    // the NUL that snprintf adds.
    char header[111];
    // The seventh field is the data size and the twelfth the name size, which counts the NUL after
    // the name.
    std::snprintf(header, sizeof header,
                  "070701%08x%08x%08x%08x%08x%08x%08X%08x%08x%08x%08x%08x%08x", 1, 0100644, 0, 0, 1,
                  0, static_cast<unsigned>(data.size()), 0, 0, 0, 0,
                  static_cast<unsigned>(name.size() + 1), 0);
    std::string archive(header, 110);
    archive += name + '\0';
    // Header and name are padded together: 110 + 31 = 141 bytes get 3 more, so the data starts at
    // 144.
    archive.append((4 - archive.size() % 4) % 4, '\0');
    archive += data;
    common::testing::TempFolder folder;
    std::string path = folder.write("p.rpm", fixtures::rpmBytes(archive));
    auto listed = RPMComponentXMLAndFiles(path);
    ASSERT_TRUE(listed.ok()) << listed.error().text();
    EXPECT_EQ(listed->files, std::vector<std::string>{"./" + name});
    EXPECT_EQ(listed->xml, data);
    EXPECT_EQ(ExtractComponentMetadata(component("rpm", path)).version, "7");
    // Cut inside the entry's data: that is a fault, not an end.
    path = folder.write("p.rpm", fixtures::rpmBytes(archive.substr(0, archive.size() - 3)));
    // With three bytes gone, the data is shorter than the size its header states.
    auto cut = RPMComponentXMLAndFiles(path);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().text(), "unexpected EOF");
  }
}

// The payload member comes third, after the version file and the control archive, and is accepted
// under four names, compressed or plain.
TEST(PackageReaders, DebianPayloadsAreFoundPastOtherMembers) {
  common::testing::TempFolder folder;
  // Two folders come first and the last file has no "./", so the expected list shows both the
  // dropped folders and the added prefix.
  std::vector<ArchiveEntry> tarEntries = {{"./", "", true},
                                          {"./usr/share/ostrel/x/", "", true},
                                          {"./usr/share/ostrel/x/component.xml", kXML},
                                          {"usr/bin/tool", "x"}};
  struct Case {
    const char* member;
    Filter filter;
  };
  // The member's suffix and the filter agree in each case, so this does not show which of the two
  // the reader goes by.
  for (const Case& c : {Case{"data.tar.zst", Filter::kZstd}, Case{"data.tar.xz", Filter::kXz},
                        Case{"data.tar.gz", Filter::kGzip}, Case{"data.tar", Filter::kNone}}) {
    SCOPED_TRACE(c.member);
    std::string deb =
        fixtures::arBytes({{"debian-binary", "2.0\n"},
                           {"control.tar.gz", fixtures::archiveBytes(Format::kTar, Filter::kGzip,
                                                                     {{"./control", "P: x\n"}})},
                           {c.member, fixtures::archiveBytes(Format::kTar, c.filter, tarEntries)}});
    std::string path = folder.write("p.deb", deb);
    EXPECT_EQ(ExtractComponentMetadata(component("deb", path)),
              (ComponentMetadata{"English name", "1.2.3", "Firmware - Storage"}));
    auto listed = DebComponentXMLAndFiles(path);
    ASSERT_TRUE(listed.ok()) << listed.error().text();
    EXPECT_EQ(listed->xml, kXML);
    // Only files are listed here; "./" and "./usr/share/ostrel/x/" are left out.
    EXPECT_EQ(listed->files,
              (std::vector<std::string>{"./usr/share/ostrel/x/component.xml", "./usr/bin/tool"}));
  }

  struct Failure {
    std::string bytes;
    std::string message;
  };
  // The second archive is well formed but ends before a data member turns up, which gives "EOF".
  // The third has a header of the right length whose size field "1x" is not a number.
  for (const Failure& f : {
           Failure{"not an archive", "componentpackages: not an ar archive"},
           Failure{fixtures::arBytes({{"debian-binary", "2.0\n"}}), "EOF"},
           Failure{"!<arch>\ndebian-binary/  0           0     0     100644  1x        `\n",
                   "componentpackages: ar entry \"debian-binary\" has invalid size: "
                   "strconv.ParseInt: parsing \"1x\": invalid syntax"},
       }) {
    std::string path = folder.write("bad.deb", f.bytes);
    auto listed = DebComponentXMLAndFiles(path);
    ASSERT_FALSE(listed.ok()) << f.message;
    EXPECT_EQ(listed.error().text(), f.message);
    EXPECT_EQ(ExtractComponentMetadata(component("deb", path)), ComponentMetadata{});
  }
}

// Entries are tried in archive order. The text file is passed over despite its version element,
// empty.XML is read but yields nothing, and pkg/cp001.Xml wins before later.xml is considered. The
// suffix therefore matches in whatever case it is written.
TEST(PackageReaders, ZipAndExecutablesReadTheFirstXMLThatYieldsAValue) {
  common::testing::TempFolder folder;
  std::string zip = fixtures::archiveBytes(Format::kZip, Filter::kNone,
                                           {{"readme.txt", "<version value='0'/>"},
                                            {"empty.XML", "<r/>"},
                                            {"pkg/cp001.Xml", kXML},
                                            {"later.xml", "<version value='9'/>"}});
  std::string zipPath = folder.write("a.zip", zip);
  ComponentMetadata expected{"English name", "1.2.3", "Firmware - Storage"};
  EXPECT_EQ(ExtractComponentMetadata(component("zip", zipPath)), expected);
  // A self-extracting executable: a program stub ahead of the archive.
  std::string exePath = folder.write("a.exe", std::string("MZ") + std::string(5000, '\x90') + zip);
  EXPECT_EQ(ExtractComponentMetadata(component("exe", exePath)), expected);

  std::string notZip = folder.write("b.zip", "plain text");
  EXPECT_EQ(ExtractComponentMetadata(component("zip", notZip)), ComponentMetadata{});
  EXPECT_EQ(ExtractComponentMetadata(component("exe", notZip)), ComponentMetadata{});
  // The file is a readable ZIP, so the empty result comes from the package type alone.
  EXPECT_EQ(ExtractComponentMetadata(component("msi", zipPath)), ComponentMetadata{});

  // Links are not followed.
  std::string link = folder.file("link.zip");
  // The link leads to the ZIP that was read successfully above, so being a link is the sole reason
  // for the empty result.
  ASSERT_EQ(::symlink(zipPath.c_str(), link.c_str()), 0);
  EXPECT_EQ(ExtractComponentMetadata(component("zip", link)), ComponentMetadata{});
}

// The JSON sidecar has priority field by field, and the XML in the archive supplies what the
// sidecar leaves empty.
TEST(PackageReaders, FwpkgSidecarFirstThenArchiveFillsTheGaps) {
  common::testing::TempFolder folder;
  std::string fwpkg = folder.write(
      "x.fwpkg",
      fixtures::archiveBytes(Format::kZip, Filter::kNone,
                             {{"x.xml", "<r><name><name_xlate>From XML</name_xlate></name>"
                                        "<version value='0.9'/></r>"}}));
  struct Case {
    std::string sidecar;
    ComponentMetadata expected;
  };
  // In the first case the empty name list falls back to the XML, the first of two file versions
  // counts and the category is trimmed. In the second, English beats the Japanese entry before it,
  // and the category stays empty because neither source has one. Text that is not JSON is treated
  // like a missing sidecar, not as an error.
  for (
      const Case& c : {
          Case{R"({"Package": {"Name": [], "Category": [{"Lang": "ja", "Value": " Cat "}],
                  "Files": [{"Version": "2.0"}, {"Version": "3.0"}]}})",
               {"From XML", "2.0", "Cat"}},
          Case{
              R"({"Package": {"Name": [{"Lang": "ja", "Value": "J"}, {"Lang": "en", "Value": "E"}]}})",
              {"E", "0.9", ""}},
          Case{"not json", {"From XML", "0.9", ""}},
      }) {
    Component fw = component("fwpkg", fwpkg);
    // Setting Metadata is what brings the sidecar into play; component() leaves it out.
    fw.Metadata = StagedFile{"x.json", folder.write("x.json", c.sidecar), 1};
    EXPECT_EQ(ExtractComponentMetadata(fw), c.expected) << c.sidecar;
  }
  EXPECT_EQ(ExtractComponentMetadata(component("fwpkg", fwpkg)),
            (ComponentMetadata{"From XML", "0.9", ""}));
}

// The limits count unpacked bytes, both for a single entry and for the sum over a package, and
// hold for RPM and Debian alike.
TEST(PackageReaders, DecompressedBytesAreCappedPerEntryAndPerPackage) {
  common::testing::TempFolder folder;
  // Zeros compress to almost nothing: each file holds far more than it takes on disk.
  const std::string zeros(size_t{3} << 20, '\0');
  // The XML comes last, so a reader has to get through both 3 MiB files before it can find it.
  const std::vector<ArchiveEntry> entries = {
      {"usr/lib/a.bin", zeros}, {"usr/lib/b.bin", zeros}, {"usr/share/ostrel/component.xml", kXML}};
  const std::string rpm =
      folder.write("p.rpm", fixtures::rpmBytes(cpioPayload(Filter::kGzip, entries)));
  const std::string deb = folder.write(
      "p.deb", fixtures::arBytes({{"debian-binary", "2.0\n"},
                                  {"data.tar.gz",
                                   fixtures::archiveBytes(Format::kTar, Filter::kGzip, entries)}}));
  // Confirms that the file on disk is smaller than every limit used below, so a refusal cannot
  // come from the packed size.
  ASSERT_LT(std::filesystem::file_size(rpm), size_t{1} << 20);
  struct Case {
    const char* what;
    ReaderLimits limits;
    bool read;
  };
  // The limits are given per entry first, then per package. A 3 MiB file breaks the 2 MiB entry
  // limit; under a 4 MiB entry limit each file fits, but together they pass the 5 MiB package
  // limit. With 4 and 8 MiB everything fits.
  const Case cases[] = {
      {"defaults", {}, true},
      {"entry over its cap", {uint64_t{2} << 20, uint64_t{64} << 20}, false},
      {"package over its cap", {uint64_t{4} << 20, uint64_t{5} << 20}, false},
      {"both fit", {uint64_t{4} << 20, uint64_t{8} << 20}, true},
  };
  const ComponentMetadata expected{"English name", "1.2.3", "Firmware - Storage"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto listedRPM = RPMComponentXMLAndFiles(rpm, c.limits);
    auto listedDeb = DebComponentXMLAndFiles(deb, c.limits);
    EXPECT_EQ(listedRPM.ok(), c.read);
    EXPECT_EQ(listedDeb.ok(), c.read);
    if (!c.read) {
      EXPECT_TRUE(listedRPM.error().is(errTooLarge())) << listedRPM.error().text();
      EXPECT_TRUE(listedDeb.error().is(errTooLarge())) << listedDeb.error().text();
    }
    // Going over a limit gives empty metadata, not the values of a partly read package.
    EXPECT_EQ(ExtractComponentMetadata(component("rpm", rpm), c.limits),
              c.read ? expected : ComponentMetadata{});
    EXPECT_EQ(ExtractComponentMetadata(component("deb", deb), c.limits),
              c.read ? expected : ComponentMetadata{});
  }
}

// The XML starts with a usable version and goes on with 17 MiB of blanks. With the default limits
// it is refused as a whole; version 1 is not taken from its beginning.
TEST(PackageReaders, OversizedComponentXMLIsRefused) {
  common::testing::TempFolder folder;
  std::string big(size_t{17} << 20, ' ');
  std::string path = folder.write(
      "p.rpm", fixtures::rpmBytes(cpioPayload(Filter::kGzip, {{"usr/share/ostrel/component.xml",
                                                               "<version value='1'/>" + big}})));
  auto listed = RPMComponentXMLAndFiles(path);
  ASSERT_FALSE(listed.ok());
  EXPECT_TRUE(listed.error().is(errTooLarge()));
  EXPECT_EQ(ExtractComponentMetadata(component("rpm", path)), ComponentMetadata{});
}

}  // namespace
}  // namespace pendrall::componentpackages
