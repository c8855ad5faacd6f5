/*
 * Runs Convert on meta.xml catalogues and checks the manifest.json it writes. One test compares a
 * whole file with a stored one, others pass small pieces of XML through convertText and check the
 * text or single JSON fields, and the last checks that failures leave no output. The clock is
 * fixed through the options and, for the stored file, the zone through TZ, so the comparison can
 * be byte for byte.
 */
#include "internal/metatomanifest/metatomanifest.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/files.hpp"
#include "common/json_dom.hpp"
#include "common/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using common::testing::TempFolder;
using pendrall::metatomanifest::Convert;
using pendrall::metatomanifest::ConvertOptions;

// A relative path, so the tests must run from the folder that holds tests/.
const char* kTestData = "tests/testdata/metatomanifest/";

// Local time two hours ahead of UTC while a test runs, so "now" has a visible zone.
class FixedZone {
 public:
  // Keeps the old value before overwriting it. In a POSIX TZ string the sign counts west of UTC,
  // so XYZ-2 is two hours ahead; tzset makes the C library take up the change.
  FixedZone() {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", "XYZ-2", 1);
    ::tzset();
  }
  // A TZ that was unset is removed again, not set to an empty string, which would be a different
  // setting.
  ~FixedZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Stands at 2024-06-10T06:13:20Z.
const common::ManualClock kFixedClock(common::ManualClock::Mode::kBlocking,
                                      common::ManualClock::kDefaultStart,
                                      std::chrono::system_clock::from_time_t(1718000000));

// The options hold only the address of the clock, which is a namespace-scope constant and so
// outlives them.
ConvertOptions fixedClock(unsigned workers = 0) {
  ConvertOptions options;
  options.clock = &kFixedClock;
  options.workers = workers;
  return options;
}

std::string convertText(const TempFolder& folder, const std::string& xml) {
  const std::string path = folder.write("in/meta.xml", xml);
  common::Status status = Convert(path, folder.file("out"), fixedClock());
  EXPECT_TRUE(status.ok()) << status.error().text();
  auto text = common::readWholeFile(folder.file("out/manifest.json"));
  // An unreadable file gives an empty string, which the caller's comparison or parse then turns
  // into a failure.
  return text.ok() ? *text : std::string();
}

std::string product(const std::string& body) {
  return "<manifest><meta><product><product_version>" + body +
         "</product_version></product></meta></manifest>";
}

TEST(MetaToManifest, GoldenCatalogue) {
  FixedZone zone;
  TempFolder folder;
  // The result must not depend on the number of workers, so one and three are held against the
  // same stored file, each in a folder of its own that Convert has to create.
  for (unsigned workers : {1u, 3u}) {
    SCOPED_TRACE(workers);
    const std::string out = folder.file("out" + std::to_string(workers));
    common::Status status =
        Convert(std::string(kTestData) + "meta.xml", out + "/nested", fixedClock(workers));
    ASSERT_TRUE(status.ok()) << status.error().text();
    auto written = common::readWholeFile(out + "/nested/manifest.json");
    auto golden = common::readWholeFile(std::string(kTestData) + "manifest.json");
    ASSERT_TRUE(written.ok() && golden.ok());
    EXPECT_EQ(*written, *golden);
    struct stat info {};
    ASSERT_EQ(::stat((out + "/nested/manifest.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat((out + "/nested").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
  }
}

TEST(MetaToManifest, NoProductsGivesNullUnderTheRootTag) {
  TempFolder folder;
  // The namespace prefix is dropped from the key, and a product without a product_version gives
  // null, not an empty list.
  EXPECT_EQ(convertText(folder, "<?xml version=\"1.0\"?><!-- c --><qx:qx_manifest xmlns:qx=\"u\">"
                                "<meta><product/></meta></qx:qx_manifest>"),
            "{\n    \"qx_manifest\": null\n}");
}

TEST(MetaToManifest, DirectoryScanFlag) {
  // Leaving the element out means true, but an empty one means false. Spaces around the value and
  // letter case make no difference, as " yes " and "True" show.
  struct Case {
    std::string element;
    bool expected;
  } cases[] = {{"", true},
               {"<DirectoryScan> yes </DirectoryScan>", true},
               {"<DirectoryScan>True</DirectoryScan>", true},
               {"<DirectoryScan>1</DirectoryScan>", true},
               {"<DirectoryScan>no</DirectoryScan>", false},
               {"<DirectoryScan>0</DirectoryScan>", false},
               {"<DirectoryScan/>", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    TempFolder folder;
    auto document = common::json::Document::parse(
        convertText(folder, product("<payload>" + c.element + "</payload>")));
    ASSERT_TRUE(document.ok());
    EXPECT_EQ(document->root().at("manifest[0].DirectoryScan").boolean(), c.expected);
  }
}

TEST(MetaToManifest, KindOfProduct) {
  // Two groups of keys give G1 and G2 but not G3: the first key of each group is taken. A first
  // expected path with the word firmware changes the type and clears both the device class and the
  // list. The payloads here, which name no target, turn the list from [] into null.
  struct Case {
    std::string name, body, type, deviceClass, targetGuids;
  } cases[] = {
      {"plain software", "<files><file/></files>", "Software",
       "e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b", "[]"},
      {"kyr10 by guid",
       "<sw_keys><sw_keys_and><sw_key guid=\"G1\"><sw_key_expectedpath>x</sw_key_expectedpath>"
       "</sw_key></sw_keys_and><sw_keys_and><sw_key guid=\"G2\"/><sw_key guid=\"G3\"/>"
       "</sw_keys_and></sw_keys><files><file/></files>",
       "Software", "e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b", "[\"G1\",\"G2\"]"},
      {"firmware path first",
       "<sw_keys><sw_keys_and><sw_key guid=\"G1\"><sw_key_expectedpath>a firmware</sw_key_expectedpath>"
       "</sw_key><sw_key guid=\"G2\"><sw_key_expectedpath>x</sw_key_expectedpath></sw_key>"
       "</sw_keys_and></sw_keys><files><file/></files>",
       "Firmware", "", "[]"},
      {"payload without targets",
       "<payload><Devices><Device><Target></Target></Device></Devices></payload>"
       "<files><file/></files>",
       "Software", "e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b", "null"},
      {"payload device class",
       "<payload><DeviceClass>dc-1</DeviceClass></payload><files><file/></files>", "Software",
       "dc-1", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    auto document = common::json::Document::parse(convertText(folder, product(c.body)));
    ASSERT_TRUE(document.ok());
    common::json::View first = document->root().at("manifest[0]");
    EXPECT_EQ(first.member("Type").string(), c.type);
    EXPECT_EQ(first.member("DeviceClass").string(), c.deviceClass);
    // Comparing encoded JSON keeps null and [] apart.
    EXPECT_EQ(common::json::encode(first.at("package.files[0].target_guids")), c.targetGuids);
    EXPECT_EQ(common::json::encode(first.at("package.files[0].vib_list")), "null");
  }
}

TEST(MetaToManifest, FailuresWriteNothing) {
  TempFolder folder;
  const std::string missing = folder.file("missing.xml");
  const std::string broken = folder.write("broken.xml", "<manifest><meta></manifest>");
  const std::string rootless =
      folder.write("rootless.xml", "<?xml version=\"1.0\"?><!-- no root -->");
  // This file parses, so its row can fail only at the output folder, where a regular file sits in
  // place of the parent.
  const std::string good = folder.write("good.xml", "<manifest/>");
  folder.write("blocked", "a file where the output folder should be");

  struct Case {
    std::string path, out, prefix;
  } cases[] = {
      {missing, folder.file("o1"), "metatomanifest: parse XML " + missing + ": "},
      {broken, folder.file("o2"), "metatomanifest: parse XML " + broken + ": "},
      {rootless, folder.file("o3"), "metatomanifest: meta.xml has no root element: " + rootless},
      {good, folder.file("blocked/out"), "metatomanifest: create output dir: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    common::Status status = Convert(c.path, c.out, fixedClock());
    ASSERT_FALSE(status.ok());
    // Only the start is compared, as the parser's or the system's own reason may follow it.
    EXPECT_EQ(status.error().text().rfind(c.prefix, 0), 0u) << status.error().text();
    EXPECT_FALSE(fs::exists(c.out));
  }
}

}  // namespace
