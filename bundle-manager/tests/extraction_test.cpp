// Depot store, archive extraction guards, name and path guards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "baseline/bundle.hpp"
#include "support/bundle_fixture.hpp"

namespace baseline {
namespace {

using testing::EntryKind;
using testing::TempDir;
using testing::ZipEntry;
namespace fs = std::filesystem;

// The fake peer fills three roles and is kept alive by the manager. Limits left at zero in cfg
// become the usual defaults, so a test sets just the ones it is about.
std::shared_ptr<BaselineManager> newManager(const std::string& depot, Config cfg = {}) {
  auto peer = std::make_shared<testing::FakePeer>();
  return std::make_shared<BaselineManager>(peer, std::make_shared<LocalDepotStore>(depot), peer,
                                           peer, nullptr, cfg);
}

// An upload held in memory that can break off midway. read() hands out bytes from position at,
// returns 0 once the data is used up, and fails as soon as failAfter bytes have gone out. The
// default failAfter is the largest size_t, so an untouched source does not fail.
struct StringSource : ByteSource {
  std::string data;
  size_t at = 0;
  size_t failAfter = std::string::npos;
  common::Result<size_t> read(char* buffer, size_t size) override {
    if (at >= failAfter) return common::Error("connection reset");
    // The smallest of three bounds: the caller's buffer, the data left and the bytes left before
    // the failure. With 100 bytes, failAfter at 50 and a 4096-byte buffer, the first read gives 50
    // and the second fails. The subtractions cannot wrap, because at never passes the data's end
    // and the check above covers failAfter.
    size_t n = std::min({size, data.size() - at, failAfter - at});
    std::memcpy(buffer, data.data() + at, n);
    at += n;
    return n;
  }
};

TEST(DepotStore, LayoutWritesAndRemoval) {
  TempDir dir;
  LocalDepotStore depot(dir.str() + "/depot");
  EXPECT_EQ(depot.BundleDir("2024.09.0"), dir.str() + "/depot/volume/pub/computeUpdate/2024.09.0");
  EXPECT_EQ(depot.PackagesDir("2024.09.0"), depot.BundleDir("2024.09.0") + "/packages");
  EXPECT_EQ(depot.ManifestDir("2024.09.0"), depot.BundleDir("2024.09.0") + "/manifest");
  EXPECT_EQ(depot.TRESKDir(), dir.str() + "/depot/tresk");
  // Free space cannot be read until the folder exists. The same call succeeds below, after
  // WriteTRESK has created it.
  EXPECT_FALSE(depot.AvailableBytes().ok()) << "missing depot folder";

  StringSource src;
  src.data = std::string(3 << 20, 'x');
  auto written = depot.WriteTRESK("4f1c", "bundle.iso", src);
  ASSERT_TRUE(written.ok()) << written.error().text();
  // The stored name is the given id, an underscore and the file name, so two uploads of the same
  // file name under different ids do not collide.
  EXPECT_EQ(written->path, depot.TRESKDir() + "/4f1c_bundle.iso");
  EXPECT_EQ(written->bytes, 3 << 20);
  ASSERT_TRUE(depot.AvailableBytes().ok());

  StringSource broken;
  broken.data = std::string(100, 'y');
  // Breaks off after half of the data, when part of the file may already have been written, so the
  // check below is about cleaning up.
  broken.failAfter = 50;
  auto failed = depot.WriteTRESK("77", "bundle.iso", broken);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "write uploaded file: connection reset");
  EXPECT_FALSE(fs::exists(depot.TRESKDir() + "/77_bundle.iso")) << "a failed write leaves no file";

  testing::writeFile(depot.PackagesDir("b1") + "/x.zip", "x");
  // Removal takes the bundle's folder and the named uploads together. A name that is already gone,
  // such as gone.iso, is no error, so a removal that was cut short can be run again.
  EXPECT_TRUE(depot.RemoveBundle("b1", {"gone.iso", "4f1c_bundle.iso"}).ok());
  EXPECT_FALSE(fs::exists(depot.BundleDir("b1")));
  EXPECT_FALSE(fs::exists(written->path));
  EXPECT_TRUE(depot.RemoveBundle("none", {}).ok());
  // With an empty root even ".." is accepted, because nothing is looked up or deleted. The same
  // name is refused below, where the depot has a root.
  EXPECT_TRUE(LocalDepotStore("").RemoveBundle("..", {}).ok()) << "empty root touches nothing";
  // A bundle name must be one plain folder name. An empty name or a dot would mean the parent
  // folder itself, and the others would lead elsewhere or hold a separator or a drive prefix.
  for (const char* bad : {"..", "", "a\\b", "a/b", ".", "c:d"}) {
    EXPECT_FALSE(depot.RemoveBundle(bad, {}).ok()) << bad;
  }
  // Upload names are held to the same rule as the bundle name, since they too are joined to a
  // folder before deletion.
  EXPECT_FALSE(depot.RemoveBundle("b2", {"../escape"}).ok());
}

TEST(DepotStore, SizesAndUploadedFileRemoval) {
  TempDir dir;
  // A missing folder counts as size 0 and not as a failure.
  EXPECT_EQ(computeDirSize(dir.str() + "/missing"), 0);
  testing::writeFile(dir.path() / "t" / "ten.bin", "0123456789");
  fs::create_directories(dir.path() / "t" / "empty");
  // Only file contents are summed: the empty subfolder adds nothing to the ten bytes.
  EXPECT_EQ(computeDirSize((dir.path() / "t").string()), 10);
  // Deleting an upload that is already gone succeeds, while a folder in its place is refused and
  // its contents stay.
  EXPECT_TRUE(deleteUploadedISO(dir.str() + "/missing.iso").ok());
  auto folder = deleteUploadedISO((dir.path() / "t").string());
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.error().text().find("uploaded ISO path is a directory"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.path() / "t" / "ten.bin"));
}

TEST(ZipExtraction, HostileArchivesAreRefusedAndLeaveNothing) {
  struct Case {
    std::string label;
    std::vector<ZipEntry> entries;
    std::string error;
  };
  const std::string invalid = "zip archive contains invalid path entries";
  const Case cases[] = {
      {"parent element", {{"../evil.txt", "x"}}, invalid},
      {"backslash climb", {{"a\\..\\..\\evil.txt", "x"}}, invalid},
      {"drive letter", {{"C:\\evil.txt", "x"}}, invalid},
      {"unc path", {{"\\\\server\\share\\x", "x"}}, invalid},
      {"symlink",
       {{"ok.txt", "x"}, {"link", "/etc/passwd", EntryKind::kSymlink}},
       "zip archive contains unsupported symbolic links"},
      {"too many entries",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}},
       "zip archive entry count exceeds the maximum allowed limit"},
      {"bomb",
       {{"a", std::string(60, 'a')}, {"b", std::string(41, 'b')}},
       "zip archive uncompressed size exceeds the maximum allowed limit"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The archive gets a folder of its own. Extraction happens beside the archive, so an entry
    // that climbs one level lands in up, where the loop below finds it, and one that climbs two
    // levels is caught by the evil.txt check.
    const fs::path zip = dir.path() / "up" / "bundle.zip";
    fs::create_directories(zip.parent_path());
    testing::writeZip(zip, c.entries);
    Config cfg;
    // The limits are low enough for small archives to pass them: four entries against 3, and 60 +
    // 41 = 101 bytes against 100. The other cases stay below both, so each is refused for its own
    // reason.
    cfg.MaxZipEntries = 3;
    cfg.MaxUploadBytes = 100;
    auto opened = newManager(dir.str(), cfg)->extractZipBundle(zip.string());
    ASSERT_FALSE(opened.ok()) << c.label;
    EXPECT_EQ(opened.error().text(), c.error) << c.label;
    EXPECT_FALSE(fs::exists(dir.path() / "evil.txt")) << c.label;
    for (auto& e : fs::directory_iterator(zip.parent_path())) {
      EXPECT_EQ(e.path().filename(), "bundle.zip") << c.label << ": extraction folder left behind";
    }
  }
}

TEST(ZipExtraction, LimitsAreInclusiveAndEntriesLandInside) {
  TempDir dir;
  const fs::path zip = dir.path() / "bundle.zip";
  // A leading backslash is dropped, so the entry lands inside the extraction folder. The name
  // dir/same.txt appears twice on purpose: the later entry replaces the earlier one.
  testing::writeZip(zip, {{"\\rooted.txt", "r"},
                          {"dir/", "", EntryKind::kDir},
                          {"dir/same.txt", "first"},
                          {"dir/same.txt", std::string(93, 'z')}});
  Config cfg;
  cfg.MaxZipEntries = 4;
  // Exactly the sum of all entries, 99 bytes, including the first same.txt that gets overwritten.
  // Together with the four entries this shows that reaching a limit is allowed and that only going
  // past it is refused.
  cfg.MaxUploadBytes = 1 + 5 + 93;
  auto opened = newManager(dir.str(), cfg)->extractZipBundle(zip.string());
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  EXPECT_EQ(fs::path(opened->root).parent_path(), dir.path());
  EXPECT_EQ(fs::path(opened->root).filename().string().rfind(".halvo-bundle-zip-", 0), 0u);
  EXPECT_EQ(testing::readFile(fs::path(opened->root) / "rooted.txt"), "r");
  EXPECT_EQ(testing::readFile(fs::path(opened->root) / "dir" / "same.txt"), std::string(93, 'z'));
  struct stat st {};
  ASSERT_EQ(::stat((fs::path(opened->root) / "rooted.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0600, 0600u) << "owner read and write are forced on";
  // The extracted folder belongs to the caller until release() deletes it. The root string stays
  // readable afterwards, which the next check relies on.
  opened->release();
  EXPECT_FALSE(fs::exists(opened->root));

  // Starting with the letters PK is not enough to pass as an archive. The check below compares
  // just the start of the error, as the rest is the archive reader's own detail.
  testing::writeFile(dir.path() / "fake.zip", "PK not really");
  auto notZip = newManager(dir.str())->extractZipBundle((dir.path() / "fake.zip").string());
  ASSERT_FALSE(notZip.ok());
  EXPECT_EQ(notZip.error().text().rfind("uploaded file is not a valid zip archive: ", 0), 0u)
      << notZip.error().text();
}

TEST(IsoExtraction, ImageIsReadIntoAPrivateFolderAndReleased) {
  TempDir dir;
  testing::writeBundle(dir.path() / "tree", {});
  const fs::path iso = dir.path() / "bundle.iso";
  testing::makeISO(dir.path() / "tree", iso);
  // The depot folder does not exist yet; mounting has to create what it needs.
  auto manager = newManager(dir.str() + "/depot");
  auto opened = manager->mountBundle(iso.string());
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  EXPECT_EQ(testing::readFile(fs::path(opened->root) / "packages" / "cp001.zip"),
            "first component");
  EXPECT_TRUE(fs::exists(fs::path(opened->root) / "manifest" / "metadata.json"));
  struct stat st {};
  ASSERT_EQ(::stat(opened->root.c_str(), &st), 0);
  // The mask drops the file type bits. What is left must be exactly 0700, so group and others have
  // no access to the unpacked image.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  opened->release();
  EXPECT_FALSE(fs::exists(opened->root));

  // A failed mount must not stop at the manager: it is the same one that has just read a good
  // image.
  testing::writeFile(dir.path() / "junk.iso", std::string(4096, 'j'));
  EXPECT_FALSE(manager->mountBundle((dir.path() / "junk.iso").string()).ok());

  // Special files and links inside an image are refused like in ZIP files.
  struct Hostile {
    std::string label, error;
    std::function<void(const fs::path&)> add;
  } hostile[] = {
      {"fifo", "disk image contains unsupported special entries",
       [](const fs::path& tree) {
         ASSERT_EQ(::mkfifo((tree / "packages" / "pipe").c_str(), 0644), 0);
       }},
      {"symlink", "disk image contains unsupported symbolic links",
       [](const fs::path& tree) { fs::create_symlink("/etc/passwd", tree / "packages" / "link"); }},
  };
  // Every round builds a valid bundle and adds a single bad entry, so the refusal can come from
  // nothing else.
  for (const Hostile& h : hostile) {
    TempDir sub;
    testing::writeBundle(sub.path() / "tree", {});
    h.add(sub.path() / "tree");
    testing::makeISO(sub.path() / "tree", sub.path() / "bad.iso");
    auto bad = newManager(sub.str() + "/depot")->mountBundle((sub.path() / "bad.iso").string());
    ASSERT_FALSE(bad.ok()) << h.label;
    EXPECT_EQ(bad.error().text(), h.error) << h.label;
    // is_empty throws on a missing path, so this check also requires the tresk folder to exist.
    // The extraction folder must be gone although the caller got nothing to release.
    EXPECT_TRUE(fs::is_empty(sub.path() / "depot" / "tresk")) << h.label;
  }
}

// A depot whose free space the test decides.
class SizedDepot : public LocalDepotStore {
 public:
  // Takes a Result rather than a number, so a test can also play the case where free space cannot
  // be read.
  SizedDepot(std::string root, common::Result<uint64_t> free)
      : LocalDepotStore(std::move(root)), free_(std::move(free)) {}
  common::Result<uint64_t> AvailableBytes() override { return free_; }

 private:
  common::Result<uint64_t> free_;
};

// An image is bounded by the depot's free space beside its reserve, not by the upload cap.
TEST(IsoExtraction, ContentsAreCappedByFreeSpaceNotByTheUploadCap) {
  TempDir dir;
  testing::FixtureBundle bundle;
  // Large enough to be far above the 10-byte upload cap set below, which would stop the extraction
  // if it applied to images.
  bundle.files.push_back({"big.zip", std::string(200000, 'b')});
  testing::writeBundle(dir.path() / "tree", bundle);
  const fs::path iso = dir.path() / "bundle.iso";
  testing::makeISO(dir.path() / "tree", iso);
  // The source tree is measured in place of the image, so the limit cases can be set to the exact
  // byte.
  const int64_t contents = computeDirSize((dir.path() / "tree").string());
  constexpr uint64_t kReserve = 1048576;  // 1 MB
  // The rule is contents <= free - reserve. At reserve + contents the image just fits, and one
  // byte less refuses it. Inside the reserve, 524288 bytes are free against 1048576 kept back; a
  // plain unsigned subtraction would wrap to a huge number there, so that case must be handled on
  // its own. When the free space is unknown, extraction goes ahead.
  struct Case {
    std::string label;
    common::Result<uint64_t> free;
    std::string error;  // empty: extracted
  } cases[] = {
      {"room to spare", kReserve + uint64_t{10} * 1048576, ""},
      {"exactly the contents", kReserve + static_cast<uint64_t>(contents), ""},
      {"one byte short", kReserve + static_cast<uint64_t>(contents) - 1,
       "disk image contents exceed the free space of the depot volume"},
      {"inside the reserve", uint64_t{kReserve / 2},
       "disk image contents exceed the free space of the depot volume"},
      {"free space unknown", common::Error("statvfs failed"), ""},
  };
  for (const Case& c : cases) {
    // A fresh depot per case, so that the final check on tresk cannot see the leftovers of an
    // earlier one.
    TempDir depotDir;
    Config cfg;
    cfg.MaxUploadBytes = 10;  // far below the image's contents
    // Has to match kReserve, which is the same 1 MB in bytes.
    cfg.BundleUploadMinReserveMB = 1;
    auto peer = std::make_shared<testing::FakePeer>();
    auto manager = std::make_shared<BaselineManager>(
        peer, std::make_shared<SizedDepot>(depotDir.str(), c.free), peer, peer, nullptr, cfg);
    auto opened = manager->mountBundle(iso.string());
    if (c.error.empty()) {
      ASSERT_TRUE(opened.ok()) << c.label << ": " << opened.error().text();
      EXPECT_EQ(testing::readFile(fs::path(opened->root) / "packages" / "big.zip"),
                std::string(200000, 'b'))
          << c.label;
      opened->release();
    } else {
      ASSERT_FALSE(opened.ok()) << c.label;
      EXPECT_EQ(opened.error().text(), c.error) << c.label;
    }
    // Holds on both paths: after a success because release() ran, and after a refusal because the
    // partial output was removed.
    EXPECT_TRUE(fs::is_empty(depotDir.path() / "tresk")) << c.label;
  }
}

TEST(Names, ComponentFileNamesAndContainment) {
  // The order of the checks decides the message: /etc/passwd is reported as absolute although it
  // also contains separators. Two dots are refused anywhere in the name, even in fw..bin where
  // they climb nowhere. Spaces around a name are trimmed first.
  struct Case {
    std::string in, out, error;
  } cases[] = {
      {"  cp1.zip ", "cp1.zip", ""},
      {"", "", "empty filename"},
      {"fw..bin", "", "parent path segments are not allowed"},
      {"sub/cp.zip", "", "path separators are not allowed"},
      {"sub\\cp.zip", "", "path separators are not allowed"},
      {"D:cp.zip", "", "absolute paths are not allowed"},
      {"/etc/passwd", "", "absolute paths are not allowed"},
      {".", "", "non-local filename"},
  };
  for (const Case& c : cases) {
    auto got = normalizeComponentFileName(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.in;
      EXPECT_EQ(*got, c.out);
    } else {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().text(), c.error) << c.in;
    }
  }
  EXPECT_FALSE(joinWithinDir("/d/b", {"../x"}).ok());
  // A dot resolves to the folder itself, which still counts as inside.
  EXPECT_EQ(*joinWithinDir("/d/b", {"."}), "/d/b");
  // The root folder already ends in a slash, so a check that simply appends another one would
  // refuse /x.
  EXPECT_EQ(*joinWithinDir("/", {"x"}), "/x");
  EXPECT_EQ(displayFileName("0f8fad5b-d9cb-469f-a165-70867728950e_SPP.iso"), "SPP.iso");
  // Both prefixes are removed in turn, first the job id and then the UUID, so the user sees the
  // name that was uploaded.
  EXPECT_EQ(storedFilename("job1", "job1_0f8fad5b-d9cb-469f-a165-70867728950e_x.zip"), "x.zip");
}

TEST(Names, FixedBundleNamesIgnoreLetterCase) {
  TempDir dir;
  const std::string root = dir.str();
  testing::writeFile(dir.path() / "Manifest" / "Metadata.json", "{}");
  testing::writeFile(dir.path() / "packages" / "a.zip", "x");
  // Both packages and PACKAGES are created as separate folders, so this test needs a file system
  // that tells letter case apart.
  testing::writeFile(dir.path() / "PACKAGES" / "b.zip", "x");
  testing::writeFile(dir.path() / "Manifest" / "meta.XML", "<x/>");
  // Each element is matched on its own below the folder found so far. An element without a match
  // is kept as asked, so the caller gets a usable path for its error. For "Packages" neither
  // folder is exact, and PACKAGES wins because capitals sort before small letters.
  struct Case {
    std::vector<std::string_view> elements;
    std::string expected;  // below root
  } cases[] = {
      {{"manifest", "metadata.json"}, "/Manifest/Metadata.json"},
      {{"MANIFEST", "META.xml"}, "/Manifest/meta.XML"},
      {{"packages"}, "/packages"},  // the exact spelling wins
      {{"Packages"}, "/PACKAGES"},  // no exact one: first match in name order
      {{"manifest", "absent.json"}, "/Manifest/absent.json"},
      {{"missing", "metadata.json"}, "/missing/metadata.json"},  // spelled as asked
  };
  for (const Case& c : cases) {
    std::string got;
    // The elements are passed as a braced list whose length is fixed where it is written, hence
    // one call for each length.
    if (c.elements.size() == 1) {
      got = bundlePath(root, {c.elements[0]});
    } else {
      got = bundlePath(root, {c.elements[0], c.elements[1]});
    }
    EXPECT_EQ(got, root + c.expected) << c.expected;
  }
  EXPECT_TRUE(validateBundleStructure(root).ok());
}

TEST(Inspection, LayoutCatalogueAndCustomIdentity) {
  TempDir dir;
  auto manager = newManager(dir.str() + "/depot");
  const fs::path root = dir.path() / "b";
  // A plain file called manifest must count as a missing directory. It is removed below before the
  // folder can take its name.
  testing::writeFile(root / "manifest", "a file");
  EXPECT_EQ(validateBundleStructure(root.string()).error().text(),
            "uploaded bundle is not a valid TRESK: missing manifest directory");
  fs::remove(root / "manifest");
  fs::create_directories(root / "manifest");
  EXPECT_EQ(
      validateBundleStructure(root.string()).error().text(),
      "uploaded bundle is not a valid TRESK: manifest directory must contain metadata.json or meta.xml");

  struct Case {
    std::string catalogue, bpFile, id, error;
    // A bp- file in packages marks the bundle as custom, and the id in its name wins over the
    // catalogue's version: 1.0 becomes Abc123. It also rescues an empty version. In capitals,
    // BP-Abc123.XML still marks the bundle as custom but yields no id, so one is generated and
    // prerequisites without a hash are allowed.
    bool custom, hashless;
  } cases[] = {
      {R"({"Bundles":[]})", "", "", "metadata.json contains no Bundles", false, false},
      {R"({"Bundles":[{"Id":"2024.09.0"}]})", "", "2024.09.0", "", false, false},
      {R"({"Bundles":[{"Id":{"Product":"x","Version":""}}]})", "", "",
       "metadata.json Bundles[0].Id.Version is empty", false, false},
      {R"({"Bundles":[{"Id":{"Version":"1.0","Custom":true}}]})", "", "1.0", "", true, false},
      {R"({"Bundles":[{"Id":{"Version":"1.0"}}]})", "bp-Abc123.xml", "Abc123", "", true, false},
      {R"({"Bundles":[{"Id":{"Version":""}}]})", "bp-0123456789abcdef01234567.xml",
       "0123456789abcdef01234567", "", true, false},
      {R"({"Bundles":[{"Id":{"Version":""}}]})", "BP-Abc123.XML", "", "", true, true},
      {R"({"Bundles":[{"Id":12}]})", "", "", "parse metadata.json", false, false},
  };
  for (const Case& c : cases) {
    // Clears the previous case first; a bp- file left in packages would change the identity found
    // for the next catalogue.
    fs::remove_all(root);
    testing::writeFile(root / "manifest" / "metadata.json", c.catalogue);
    if (!c.bpFile.empty()) testing::writeFile(root / "packages" / c.bpFile, "<bundle/>");
    auto got = manager->inspectBundleDir({}, root.string());
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok()) << c.catalogue;
      EXPECT_EQ(got.error().text().rfind(c.error, 0), 0u) << got.error().text();
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.catalogue << ": " << got.error().text();
    EXPECT_EQ(got->isCustom, c.custom) << c.catalogue;
    EXPECT_EQ(got->allowHashlessPrerequisites, c.hashless) << c.catalogue;
    if (c.hashless) {
      // A generated id cannot be known in advance, so just its shape is checked: the word custom
      // and 16 more characters.
      EXPECT_EQ(got->treskID.size(), 22u);
      EXPECT_EQ(got->treskID.rfind("custom", 0), 0u);
    } else {
      EXPECT_EQ(got->treskID, c.id);
    }
  }

  fs::remove_all(root);
  fs::create_directories(root / "a" / "b");
  // The link sits two levels down to show that the whole tree is searched, and the error names it
  // relative to the root, not by its full path.
  fs::create_symlink("/etc", root / "a" / "b" / "link");
  EXPECT_EQ(rejectSymlinks(root.string()).error().text(),
            "symlink detected at \"a/b/link\" - TRESK may have been tampered with");
}

}  // namespace
}  // namespace baseline
