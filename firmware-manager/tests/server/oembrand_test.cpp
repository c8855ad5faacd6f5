/*
 * Builds a fake firmware tree and a UI folder in a temporary directory, then checks what
 * FetchFromServer leaves under ui/oem for different BIOS vendors and OEMX tables. The helpers make
 * the SMBIOS bytes and zip archives in memory, and the fixture writes them below firmwareRoot(),
 * which it points at the temporary tree for the length of a test. A test that needs a foreign
 * vendor sets it before fetching, because the vendor decides whether the OEMX payload matters.
 * FetchFromServer returns whether branding was applied and a status, and the tests compare these
 * with the files on disk.
 */
#include "app/server/oembrand/oembrand.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process.hpp"

namespace fm::oembrand {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// SMBIOS structures: a type 1 record first, then BIOS information (type 0) naming its vendor.
std::string structureTable(const std::string& vendor) {
  std::string table;
  // The length is passed explicitly because the bytes contain zeros; built from a plain C string,
  // the header would stop after three bytes. The strings follow the fixed part, and a double zero
  // ends the set.
  table += std::string("\x01\x08\x01\x00\x01\x02\x03\x04", 8) + "Maker" + std::string(2, '\0');
  // 0x12 is 18, the length of the fixed part: 8 bytes here plus 10 zeros. The string set has to
  // start exactly there.
  table += std::string("\x00\x12\x00\x00\x01\x02\x00\xf0", 8) + std::string(10, '\0');
  // String 1 is the vendor and string 2 is "1.00". An empty vendor leaves a zero where string 1
  // should start, which the parser test uses as its "no vendor" case.
  table += vendor + '\0' + "1.00" + std::string(2, '\0');
  table += std::string("\x7f\x04\xff\xfe", 4) + std::string(2, '\0');
  return table;
}

std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  struct archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  // The address of out travels through libarchive as the callback's sink. Returning the full size
  // tells the library that the whole block was taken.
  archive_write_open(
      writer, &out, nullptr,
      [](struct archive*, void* sink, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(sink)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& [name, bytes] : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    archive_write_header(writer, entry);
    archive_write_data(writer, bytes.data(), bytes.size());
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory through the callback, so out is a complete archive
  // only after this call.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

class Branding : public ::testing::Test {
 protected:
  // The firmware folder is only named here, not created, so a test that never calls vendor() runs
  // without SMBIOS tables. old.svg lets a test tell a cleared oem folder from one that was merely
  // added to.
  void SetUp() override {
    saved_ = firmwareRoot();
    firmwareRoot() = folder_.path() / "firmware";
    ui_ = folder_.path() / "ui";
    fs::create_directories(ui_ / "oem");
    testing::writeFile(ui_ / "oem" / "old.svg", "old");
  }
  // firmwareRoot() outlives the fixture; left unrestored, later tests in the same process would
  // still look in this test's folder.
  void TearDown() override { firmwareRoot() = saved_; }

  void vendor(const std::string& name) {
    fs::create_directories(firmwareRoot() / "dmi/tables");
    testing::writeFile(firmwareRoot() / "dmi/tables/DMI", structureTable(name));
    testing::writeFile(firmwareRoot() / "dmi/tables/smbios_entry_point",
                       std::string("_SM3_\x18\x05\x03\x06\x00", 10));
  }
  // The 36 filler bytes take the place of the standard ACPI table header, so the payload starts at
  // offset 36.
  void oemx(const std::string& payload) {
    fs::create_directories(firmwareRoot() / "acpi/tables");
    testing::writeFile(firmwareRoot() / "acpi/tables/OEMX", std::string(36, 'H') + payload);
  }

  testing::TempFolder folder_;
  fs::path saved_;
  fs::path ui_;
};

TEST(OEMBrandingVendor, MakerNamesAndSMBIOSStrings) {
  const std::pair<const char*, bool> names[] = {
      {"  qvx  ", true}, {"QX Enterprise", true}, {"QVX Ltd", true},
      {"QX", true},      {"QXE", false},          {"Other", false},
  };
  // Case and outer blanks don't count, but the short name must end at a word boundary: "QX
  // Enterprise" matches and "QXE" does not.
  for (const auto& [name, maker] : names) EXPECT_EQ(isQVXManufacturer(name), maker) << name;

  EXPECT_EQ(parseSMBIOSBIOSVendor(structureTable(" Acme ")).value(), "Acme");
  EXPECT_TRUE(parseSMBIOSBIOSVendor(structureTable("")).error().is(kErrSMBIOSUnavailable));
  EXPECT_TRUE(parseSMBIOSBIOSVendor(std::string("\x01\x08\x01\x00\x01\x02\x03\x04Maker", 13))
                  .error()
                  .is(kErrSMBIOSUnavailable));  // string set never ends
  // String numbers start at 1: this set holds one string, so 2 is out of range, and 0 below refers
  // to no string.
  EXPECT_TRUE(smbiosString(std::string("a\0\0", 3), 2).error().is(kErrSMBIOSUnavailable));
  EXPECT_TRUE(smbiosString(std::string("a\0", 2), 0).error().is(kErrSMBIOSUnavailable));
}

TEST_F(Branding, MakerOrMissingTablesLeaveDefaultBranding) {
  // No SMBIOS at all: taken as the maker's server.
  auto [applied, status] = FetchFromServer({}, ui_);
  EXPECT_FALSE(applied);
  EXPECT_TRUE(status.ok());
  EXPECT_FALSE(fs::exists(ui_ / "oem"));

  vendor(" qvx ");
  fs::create_directories(ui_ / "oem");
  EXPECT_FALSE(FetchFromServer({}, ui_).first);
  EXPECT_FALSE(fs::exists(ui_ / "oem"));

  vendor("Acme");  // another vendor without an OEMX table
  EXPECT_EQ(readPlatformBIOSManufacturer().value(), "Acme");
  fs::create_directories(ui_ / "oem");
  auto other = FetchFromServer({}, ui_);
  EXPECT_FALSE(other.first);
  EXPECT_TRUE(other.second.ok());
  EXPECT_FALSE(fs::exists(ui_ / "oem"));
}

TEST_F(Branding, PayloadsFromTheOEMXTable) {
  vendor("Acme");
  fs::create_directories(firmwareRoot() / "acpi/tables");
  // 20 bytes cannot even hold the 36-byte header, so reading fails before any payload is looked
  // at.
  testing::writeFile(firmwareRoot() / "acpi/tables/OEMX", std::string(20, 'H'));
  EXPECT_EQ(readOEMXPayload().error().text(), "OEMX payload too short: 20 bytes");

  // The marker wins even inside a zip archive.
  oemx(zipOf({{"ostrel/company/_DEBRAND", "_DEBRAND"}}));
  auto debrand = FetchFromServer({}, ui_);
  EXPECT_TRUE(debrand.first);
  EXPECT_EQ(testing::readFile(ui_ / "oem/theme.json"), "{}");

  // Unlike a missing table, an unusable payload is reported as an error, yet the oem folder is
  // removed all the same.
  oemx("neither marker nor archive");
  auto junk = FetchFromServer({}, ui_);
  EXPECT_FALSE(junk.first);
  EXPECT_THAT(junk.second.error().text(), HasSubstr("OEMX table not found"));
  EXPECT_FALSE(fs::exists(ui_ / "oem"));
}

TEST_F(Branding, ArchiveEntriesLandUnderOemAndBadNamesClearIt) {
  vendor("Acme");
  // The prefix matches in any case, with backslashes and with a leading ".\"; an entry outside
  // ostrel/company is skipped without failing the fetch.
  oemx(zipOf({{"OSTREL/Company/logo.svg", "logo"},
              {".\\ostrel\\company\\css\\brand.css", "css"},
              {"ostrel/other/x", "skip"}}));
  auto first = FetchFromServer({}, ui_);
  EXPECT_TRUE(first.first) << (first.second ? "" : first.second.error().text());
  EXPECT_EQ(testing::readFile(ui_ / "oem/logo.svg"), "logo");
  EXPECT_EQ(testing::readFile(ui_ / "oem/css/brand.css"), "css");
  EXPECT_FALSE(fs::exists(ui_ / "oem/x"));
  EXPECT_TRUE(fs::exists(ui_ / "oem/old.svg"));  // extraction never clears first

  oemx(zipOf({{"ostrel/company/logo.svg", "logo2"}}));
  EXPECT_TRUE(FetchFromServer({}, ui_).first);
  EXPECT_EQ(testing::readFile(ui_ / "oem/logo.svg"), "logo2");
  // The second archive has no css entry, so this file shows that a new extraction merges into the
  // folder.
  EXPECT_EQ(testing::readFile(ui_ / "oem/css/brand.css"), "css");

  // ok.txt comes first in the archive, so one bad name also takes away what was valid. "../x"
  // would resolve to ui/x, hence the last check.
  for (const char* bad : {"ostrel/company/../x", "ostrel/company/a//b"}) {
    oemx(zipOf({{"ostrel/company/ok.txt", "ok"}, {bad, "bad"}}));
    auto failed = FetchFromServer({}, ui_);
    EXPECT_FALSE(failed.first);
    EXPECT_THAT(failed.second.error().text(), HasSubstr("invalid OEM asset path")) << bad;
    EXPECT_FALSE(fs::exists(ui_ / "oem")) << bad;
    EXPECT_FALSE(fs::exists(ui_ / "x"));
  }
}

}  // namespace
}  // namespace fm::oembrand
