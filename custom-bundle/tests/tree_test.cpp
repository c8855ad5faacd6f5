/*
 * Builds small bundles in temporary folders, runs the staging steps on them and compares the
 * result with a full list of expected entries. The fixture holds the source folders and the
 * options; a test adjusts the options, gets its locations from locate() and either runs the whole
 * sequence through build() or calls one step alone. Because treeOf() returns a set of paths, an
 * unexpected entry fails a test just as a missing one does. The tests without the fixture check
 * the helpers on their own: version comparison, prerequisite parsing, skip rules, error codes and
 * hard links.
 */
#include "internal/createcustom/tree.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "common/temp_folder.hpp"
#include "exitcode/exitcode.hpp"
#include "support/bundle_fixtures.hpp"

namespace {

namespace cc = pendrall::createcustom;
using common::testing::TempFolder;
using Names = std::vector<std::string>;
using Paths = std::set<std::string>;

// Every entry below `root` as a relative path, folders with a trailing "/".
Paths treeOf(const std::string& root) {
  Paths out;
  // A missing folder gives an empty set, since the iterator would throw on it. An empty folder
  // therefore looks the same to the caller.
  if (!std::filesystem::exists(root)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string relative = std::filesystem::relative(entry.path(), root).string();
    // The link check has to come first because is_directory() follows links, so etc-link would
    // otherwise be listed as "etc-link/". The iterator does not enter linked folders by default,
    // so a copied link would show up as one entry ending in "@".
    if (entry.is_symlink())
      relative += "@";
    else if (entry.is_directory())
      relative += "/";
    out.insert(relative);
  }
  return out;
}

// A small layout-0 base bundle, one hotfix bundle and one upload folder.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each file's content is its own path below base, which lets a test tell from the bytes where
    // a copy came from. It also means that metadata.json is not JSON here, so detection leaves
    // NonBootable false.
    for (const char* name : {"manifest/metadata.json",
                             "manifest/meta.xml",
                             "manifest/meta-ja.xml",
                             "manifest/bp-001.xml",
                             "manifest/bundle_details.json",
                             "manifest/notes.txt",
                             "manifest/masterdependency.xml",
                             "manifest/vmw/old.txt",
                             "manifest/device.xml",
                             "packages/a.exe",
                             "packages/a.xml",
                             "packages/a_part1.compsig",
                             "packages/b.scexe",
                             "packages/b.compsig",
                             "packages/notes.txt",
                             "packages/masterdependency.xml",
                             "packages/cygwin/bin/xorriso.exe",
                             "packages/db/old.db",
                             "packages/lib.dat",
                             "packages/pre.exe",
                             "packages/pre.compsig",
                             "packages/Tools/t.dat",
                             "packages/manifest.json",
                             "contents.html",
                             "image.ISO",
                             "efi/boot.efi",
                             "system/s",
                             "Packages/keep",
                             "MANIFEST/keep",
                             "autorun.sh",
                             "setup.bat",
                             "docs/inner.iso",
                             "readme.txt"}) {
      folder_.write(std::string("base/") + name, name);
    }
    // Of these names only pre.exe may reach the staging tree, and only once: the list has it
    // padded with blanks and again as a duplicate, then a blank name, a path leading out of the
    // folder, a file that does not exist and an element that is never closed.
    folder_.write("base/manifest/prerequisite_meta.xml",
                  "<r><filename> pre.exe </filename><filename>pre.exe</filename>"
                  "<filename> </filename><filename>../outside.exe</filename>"
                  "<filename>missing.exe</filename><filename>open");
    folder_.write("outside.exe", "must stay outside");
    // One link to a folder and one to a file. Neither may appear in the output, whether as a link
    // or as a copy of its target.
    EXPECT_EQ(::symlink("/etc", folder_.file("base/etc-link").c_str()), 0);
    EXPECT_EQ(::symlink("/etc/hostname", folder_.file("base/packages/linked.dat").c_str()), 0);
    // h.json and up_part2.compsig are expected to follow h.exe and up.fwpkg because they share the
    // name's stem. No test selects other.fwpkg, so it must stay out.
    pendrall::testing::writeFiles(folder_, {{"hfb/manifest/metadata.json", "{}"},
                                            {"hfb/manifest/vmw/new.txt", "new"},
                                            {"hfb/packages/h.exe", "h"},
                                            {"hfb/packages/h.json", "{}"},
                                            {"extra/up.fwpkg", "u"},
                                            {"extra/up_part2.compsig", "s"},
                                            {"extra/other.fwpkg", "o"}});
    ASSERT_EQ(::mkdir(folder_.file("out").c_str(), 0755), 0);

    in_.TRESKLocation = folder_.file("base");
    in_.OutputLocation = folder_.file("out");
    // Gives an empty version for every folder, which counts as a valid answer and not as an error.
    // Tests that depend on versions replace this function.
    in_.ostrelVersion = [](const std::string&) { return std::string(); };
  }

  // Reads in_ at the time of the call, so TRESKLocation and NoManifest must be set before it. It
  // uses EXPECT because the fatal ASSERT macros only compile in functions that return void.
  cc::Locations locate() const {
    cc::LocationInputs where;
    where.TRESKLocation = in_.TRESKLocation;
    where.NoManifest = in_.NoManifest;
    where.ExtraComponentDirs = {folder_.file("extra")};
    where.HotfixLocations = {folder_.file("hfb")};
    auto found = cc::detectLocationLayout(where);
    EXPECT_TRUE(found.ok());
    return std::move(*found);
  }

  // Steps 7 to 12, 15 and, with NoManifest, 20.
  void build(const cc::Locations& locations, const cc::Selection& selection) {
    // The loop stops at the first failing step. A fatal assertion leaves only build(), not the
    // test that called it, so the caller's tree comparison still runs and may report a second
    // failure.
    for (auto step : {cc::copyBaseTRESKStructure, cc::copyManifestFolder, cc::copyPackagesSkeleton,
                      cc::copyOSTRELPrerequisites, cc::copyOSTRELAndVMW}) {
      common::Status status = step(in_, locations);
      ASSERT_TRUE(status.ok()) << status.error().text();
    }
    common::Status copied = cc::copyComponents(in_, locations, selection);
    ASSERT_TRUE(copied.ok()) << copied.error().text();
    // Has to follow the tooling step, because the catalogue's masterdependency.xml is needed in
    // the package folder only if the tooling brought none. The old catalogue files are removed
    // last, after the other steps have used the folder.
    cc::relocateMasterDependencyToPackages(in_, locations);
    if (in_.NoManifest) cc::removeOldManifestFiles(in_, locations);
  }

  TempFolder folder_;
  // GoogleTest creates a new fixture object for each test, so options changed here do not carry
  // over to the next one.
  cc::TreeInputs in_;
};

TEST_F(TreeTest, BuildsTheStagingTreeFromBaseHotfixAndUploads) {
  cc::Locations locations = locate();
  cc::Selection selection;
  // The keys are the same folder strings that locate() passes on. gone.exe does not exist and
  // ../outside.exe leads out of the package folder; both must be passed over without failing the
  // build. b.scexe is not selected, so it stays out together with b.compsig.
  selection.selectedFiles[folder_.file("base")] = {"a.exe", "gone.exe", "../outside.exe"};
  selection.selectedFiles[folder_.file("hfb")] = {"h.exe"};
  selection.selectedFiles[folder_.file("extra")] = {"up.fwpkg"};
  build(locations, selection);
  const Paths expected = {
      // root: catalogue, packages, contents.html, images and links stay out; case counts
      "Packages/", "Packages/keep", "MANIFEST/", "MANIFEST/keep", "efi/", "efi/boot.efi", "system/",
      "system/s", "autorun.sh", "setup.bat", "docs/", "docs/inner.iso", "readme.txt",
      // catalogue without the regenerated files; vmw replaced by the hotfix bundle's
      "manifest/", "manifest/metadata.json", "manifest/bundle_details.json", "manifest/notes.txt",
      "manifest/prerequisite_meta.xml", "manifest/device.xml", "manifest/vmw/",
      "manifest/vmw/new.txt",
      // skeleton, components with their own files, prerequisites, tooling
      "packages/", "packages/db/", "packages/lib.dat", "packages/Tools/", "packages/Tools/t.dat",
      "packages/a.exe", "packages/a.xml", "packages/a_part1.compsig", "packages/h.exe",
      "packages/h.json", "packages/up.fwpkg", "packages/up_part2.compsig", "packages/pre.exe",
      "packages/pre.compsig", "packages/notes.txt", "packages/masterdependency.xml",
      "packages/cygwin/", "packages/cygwin/bin/", "packages/cygwin/bin/xorriso.exe"};
  // pre.exe and pre.compsig arrive without being selected, through the prerequisite list.
  // packages/db/ is expected without old.db, so the folder is created but its content is not taken
  // over.
  EXPECT_EQ(treeOf(in_.OutputLocation), expected);
  auto copied = common::readWholeFile(folder_.file("out/packages/a.exe"));
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(*copied, "packages/a.exe");
  struct stat info {};
  ASSERT_EQ(::stat(folder_.file("out/packages/db").c_str(), &info), 0);
  // The umask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the folder must have mode 0755, with 077 it must have 0700.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0755u & ~mask);
}

TEST_F(TreeTest, OptionsLeaveOutBootFoldersToolingAndOldCatalogues) {
  in_.Bootable = false;
  in_.SkipOSTREL = true;
  in_.NoManifest = true;
  cc::Locations locations = locate();
  // With nothing selected, a.exe and its compsig file stay out, while a.xml, lib.dat and Tools
  // still come with the package skeleton. SkipOSTREL does not affect vmw, which is still replaced
  // by the hotfix bundle's folder.
  build(locations, cc::Selection{});
  const Paths expected = {
      "Packages/", "Packages/keep", "MANIFEST/", "MANIFEST/keep", "docs/", "docs/inner.iso",
      "readme.txt", "manifest/", "manifest/bundle_details.json", "manifest/notes.txt",
      "manifest/vmw/", "manifest/vmw/new.txt", "packages/", "packages/lib.dat", "packages/a.xml",
      "packages/Tools/", "packages/Tools/t.dat", "packages/pre.exe", "packages/pre.compsig",
      // nothing brought one by tooling, so the catalogue's copy moved over
      "packages/masterdependency.xml"};
  EXPECT_EQ(treeOf(in_.OutputLocation), expected);
}

TEST_F(TreeTest, NonBootableBaseKeepsItsBootFolders) {
  in_.Bootable = false;
  cc::Locations locations = locate();
  // Set by hand because the fixture's metadata cannot trigger it. With the same Bootable = false
  // the previous test loses efi and system; a base that is already non-bootable must keep them.
  locations.base->NonBootable = true;
  ASSERT_TRUE(cc::copyBaseTRESKStructure(in_, locations).ok());
  const Paths tree = treeOf(in_.OutputLocation);
  EXPECT_EQ(tree.count("efi/boot.efi"), 1u);
  EXPECT_EQ(tree.count("system/s"), 1u);
}

TEST_F(TreeTest, OlderLayoutKeepsItsFolders) {
  TempFolder legacy;
  for (const char* name : {"qx_manifest/meta.xml", "qx_manifest/keep.txt", "qx/swpackages/a.exe",
                           "qx/swpackages/lib.dat", "qx/tools/t", "root.txt"}) {
    legacy.write(name, name);
  }
  // This puts a manifest folder beside qx_manifest, but one without a catalogue file that Detect
  // recognizes, so the older layout is still chosen.
  legacy.write("manifest/prerequisite_meta.xml", "<filename>a.exe</filename>");
  ASSERT_EQ(::mkdir(legacy.file("out").c_str(), 0755), 0);
  in_.TRESKLocation = legacy.str();
  // The output folder lies inside the bundle being copied. The expected tree has no "out/" entry,
  // so the copy must not take in its own output.
  in_.OutputLocation = legacy.file("out");
  cc::Locations locations;
  auto base = pendrall::tresk::Detect(legacy.str());
  ASSERT_TRUE(base.ok());
  locations.base = std::move(*base);
  locations.baseLocations = {legacy.str()};
  cc::Selection selection;
  selection.selectedFiles[legacy.str()] = {"a.exe"};
  build(locations, selection);
  // qx_manifest/meta.xml is left out like its counterpart in the standard layout. The db folder is
  // created below qx/swpackages although the source has none.
  const Paths expected = {"manifest/",
                          "manifest/prerequisite_meta.xml",
                          "root.txt",
                          "qx/",
                          "qx/tools/",
                          "qx/tools/t",
                          "qx_manifest/",
                          "qx_manifest/keep.txt",
                          "qx/swpackages/",
                          "qx/swpackages/db/",
                          "qx/swpackages/lib.dat",
                          "qx/swpackages/a.exe"};
  EXPECT_EQ(treeOf(in_.OutputLocation), expected);
}

TEST_F(TreeTest, ToolingComesFromTheNewerSource) {
  folder_.write("explicit/ostrel.bat", "explicit");
  folder_.write("explicit/lang.qm", "qm");
  folder_.write("explicit/other.dat", "not tooling");
  // The explicit folder wins only when its version is strictly higher. 8.5 equals 8.5.0 and two
  // empty versions are equal, so the base is kept in both cases; 10.1.0 beats 9.9.9 because the
  // parts are compared as numbers, not as text.
  struct Case {
    std::string baseVersion, explicitVersion, from;
  } cases[] = {
      {"8.5.0", "8.5.1", "explicit"},
      {"8.5.0", "8.5", "base"},
      {"", "", "base"},
      {"10.1.0", "9.9.9", "base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baseVersion + " vs " + c.explicitVersion);
    // Without this, files from the round before would remain: lang.qm from the first case would
    // break the exact comparison in the second. It also shows that copyOSTREL creates the folders
    // it needs.
    std::filesystem::remove_all(in_.OutputLocation);
    in_.OSTRELLocation = folder_.file("explicit");
    // Captures the loop's case by reference, so it must be set again in each round and not be
    // called after the round ends.
    in_.ostrelVersion = [&](const std::string& folder) {
      return folder == in_.OSTRELLocation ? c.explicitVersion : c.baseVersion;
    };
    cc::Locations locations = locate();
    ASSERT_TRUE(cc::copyOSTREL(in_, locations).ok());
    const Paths tree = treeOf(folder_.file("out/packages"));
    if (c.from == "explicit") {
      EXPECT_EQ(tree, (Paths{"lang.qm", "ostrel.bat"}));
    } else {
      EXPECT_EQ(tree, (Paths{"cygwin/", "cygwin/bin/", "cygwin/bin/xorriso.exe",
                             "masterdependency.xml", "notes.txt"}));
    }
  }
}

TEST_F(TreeTest, AToolingScriptThatHadToBeEndedFailsTheStep) {
  // The return type is spelled out because the body returns only an error, and deduction would
  // pick the error's type. The error must come through with its code 18 and not be taken for an
  // empty version, which would let the copy go on.
  in_.ostrelVersion = [](const std::string& folder) -> common::Result<std::string> {
    return pendrall::exitcode::New(18,
                                   "run " + folder + "/ostrel.bat /v: stopped with the service");
  };
  cc::Locations locations = locate();
  common::Status copied = cc::copyOSTREL(in_, locations);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(pendrall::exitcode::codeOf(copied.error()), 18);
  EXPECT_FALSE(std::filesystem::exists(folder_.file("out/packages/ostrel.bat")));
}

TEST(OSTRELVersions, CompareByIntegerParts) {
  // Trailing zeros do not count, so 8.5.0 equals 8.5 and an empty version equals 0.0. A part that
  // is not an integer is dropped, not read as zero: 8.5.x.1 becomes 8, 5, 1 and equals 8.5.1. Two
  // versions without numbers, such as a and b, are therefore equal.
  struct Case {
    std::string a, b;
    int result;
  } cases[] = {
      {"8.5.0", "8.5", 0}, {"10.1.0-beta", "10.1", 0}, {"", "0.0", 0}, {"", "0.1", -1},
      {"8.10", "8.9", 1},  {"8.5.x.1", "8.5.1", 0},    {"a", "b", 0},  {"9", "10", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(cc::compareOSTRELVersions(c.a, c.b), c.result);
  }
  EXPECT_EQ(cc::normalizeOSTRELVersion("10.1.0-beta-0"), (std::vector<int64_t>{10, 1}));
}

TEST(OSTRELVersions, ReadFromTheBatchFileText) {
  TempFolder folder;
  // The name is matched in either case and must be followed by a version of three parts, so
  // "ostrel 8.5" yields nothing. Finding no version gives an empty string, not an error, and so
  // does a missing folder.
  struct Case {
    std::string text, version;
  } cases[] = {
      {"@echo off\r\necho Update manager OSTREL 8.5.1 (build 7)\r\n", "8.5.1"},
      {"rem ostrel 8.5.1\nrem ostrel 9.0.0\n", "8.5.1"},  // the first one named
      {"echo ostrel 8.5\n", ""},
      {"echo no version here\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    folder.write("ostrel.bat", c.text);
    EXPECT_EQ(*cc::ostrelVersionFromDir(folder.str()), c.version);
  }
  EXPECT_EQ(*cc::ostrelVersionFromDir(folder.file("none")), "");
  // Neither a link nor a FIFO is read: the one could name any file, the other would wait for ever.
  std::filesystem::remove(folder.file("ostrel.bat"));
  // The target holds a valid version, so the empty result shows that the link was not followed and
  // not merely that nothing was found.
  const std::string elsewhere = folder.write("elsewhere/ostrel.bat", "ostrel 1.2.3");
  ASSERT_EQ(::symlink(elsewhere.c_str(), folder.file("ostrel.bat").c_str()), 0);
  EXPECT_EQ(*cc::ostrelVersionFromDir(folder.str()), "");
  std::filesystem::remove(folder.file("ostrel.bat"));
  ASSERT_EQ(::mkfifo(folder.file("ostrel.bat").c_str(), 0600), 0);
  EXPECT_EQ(*cc::ostrelVersionFromDir(folder.str()), "");
}

// A base bundle's ostrel.bat is a script that would write a file when run. The build reads its
// version from the text, takes the newer tooling by it, copies the script as plain data, and the
// file is never written.
TEST_F(TreeTest, TheToolingScriptIsReadNeverRun) {
  const std::string marker = folder_.file("ran");
  const std::string script = folder_.write(
      "base/packages/ostrel.bat", "#!/bin/sh\n: > " + marker + "\necho ostrel 9.1.2\n");
  // Both scripts are made executable, so the missing marker file proves they were not run, and the
  // mode check at the end has execute bits to find missing.
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  folder_.write("explicit/ostrel.bat", "#!/bin/sh\n: > " + marker + "\necho ostrel 9.1.1\n");
  ASSERT_EQ(::chmod(folder_.file("explicit/ostrel.bat").c_str(), 0755), 0);
  in_.OSTRELLocation = folder_.file("explicit");
  // Clears the fixture's stub. Calling an empty std::function throws, so copyOSTREL has to notice
  // that none is set.
  in_.ostrelVersion = nullptr;
  EXPECT_EQ(*cc::ostrelVersionFromDir(folder_.file("base/packages")), "9.1.2");
  ASSERT_TRUE(cc::copyOSTREL(in_, locate()).ok());
  EXPECT_FALSE(std::filesystem::exists(marker));
  const std::string copied = folder_.file("out/packages/ostrel.bat");
  EXPECT_EQ(*common::readWholeFile(copied), *common::readWholeFile(script));  // the newer base
  struct stat info {};
  ASSERT_EQ(::stat(copied.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0111, 0u);
}

// Names are trimmed, keep the order of their first appearance and are listed once. The empty
// element is ignored, and so is c.exe, whose element is never closed.
TEST(PrerequisiteList, NamesOnceInOrder) {
  EXPECT_EQ(cc::parsePrerequisiteMetaXML("<filename> b.exe </filename><filename>a.exe</filename>"
                                         "<filename></filename><filename>b.exe</filename>"
                                         "<filename>c.exe"),
            (Names{"b.exe", "a.exe"}));
  EXPECT_TRUE(cc::parsePrerequisiteMetaXML("no names").empty());
}

TEST(SkipRules, NamesExactPatternsIgnoreCase) {
  auto patterns = cc::compileRegexes({R"(\.iso$)", R"(^bp.*\.xml$)"});
  ASSERT_TRUE(patterns.ok());
  const Names names = {"packages"};
  struct Case {
    std::string name;
    bool matches;
  } cases[] = {{"packages", true},   {"Packages", false}, {"IMAGE.ISO", true},
               {"a.iso.bak", false}, {"BP-1.XML", true},  {"xbp.xml", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cc::matchesSkipList(c.name, *patterns, names), c.matches);
  }
  auto bad = cc::compileRegexes({"("});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid skip regex \"(\"");
}

TEST(CopyFailures, CarryReadAndWriteCodes) {
  TempFolder folder;
  folder.write("src/a.txt", "a");
  folder.write("blocker", "a file where a folder should be");
  // The calls run while the table is being built, before the loop starts. Code 18 marks a failure
  // on the reading side, 19 one on the writing side.
  struct Case {
    std::string name;
    common::Status status;
    int code;
    std::string text;
  } cases[] = {
      {"missing source folder",
       cc::copyFilesAndFolders(folder.file("nope"), folder.file("dst"), {}, {}), 18,
       "[18] cannot access " + folder.file("nope") + ": No such file or directory"},
      {"destination below a file",
       cc::copyFilesAndFolders(folder.file("src"), folder.file("blocker/dst"), {}, {}), 19,
       "[19] cannot create directory " + folder.file("blocker/dst")},
      {"destination folder missing", cc::copyFile(folder.file("src/a.txt"), folder.file("no")), 19,
       "[19] create " + folder.file("no/a.txt") + ": No such file or directory"},
      {"component folder missing", cc::copyComponent(folder.file("nope"), folder.str(), "a.exe"),
       18, "[18] cannot read dir " + folder.file("nope")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.status.ok());
    EXPECT_EQ(pendrall::exitcode::codeOf(c.status.error()), c.code);
    // Only the start of the text is compared, because some expected texts leave out the system's
    // reason that may follow.
    EXPECT_EQ(c.status.error().text().substr(0, c.text.size()), c.text);
  }
  // A missing source file, a link and a FIFO are passed over; a FIFO never blocks the copy.
  EXPECT_TRUE(cc::copyFile(folder.file("src/gone.txt"), folder.str()).ok());
  ASSERT_EQ(::mkfifo(folder.file("src/pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink(folder.file("src/a.txt").c_str(), folder.file("src/link").c_str()), 0);
  EXPECT_TRUE(cc::copyFile(folder.file("src/link"), folder.str()).ok());
  ASSERT_TRUE(cc::copyDir(folder.file("src"), folder.file("copy")).ok());
  EXPECT_EQ(treeOf(folder.file("copy")), Paths{"a.txt"});
}

// Component files in the staging tree share the base bundle's bytes through a hard link; nothing
// after that may write through the link.
TEST(StagedLinks, ShareTheBaseFileAndAreReplacedNeverWrittenThrough) {
  TempFolder folder;
  folder.write("base/a.exe", "base component");
  folder.write("hotfix/a.exe", "hotfix component");
  folder.write("dst/keep.txt", "");
  struct stat base {
  }, staged{};
  ASSERT_TRUE(cc::linkOrCopyFile(folder.file("base/a.exe"), folder.file("dst")).ok());
  ASSERT_EQ(::stat(folder.file("base/a.exe").c_str(), &base), 0);
  ASSERT_EQ(::stat(folder.file("dst/a.exe").c_str(), &staged), 0);
  // Equal inode numbers mean that both names refer to one file. The numbers can be compared
  // because both folders are on the same file system.
  EXPECT_EQ(base.st_ino, staged.st_ino);
  // Linked again (a prerequisite that is also a selected component): one entry, no leftovers.
  ASSERT_TRUE(cc::linkOrCopyFile(folder.file("base/a.exe"), folder.file("dst")).ok());
  EXPECT_EQ(treeOf(folder.file("dst")), (Paths{"a.exe", "keep.txt"}));
  // A later copy onto the staged name replaces it and leaves the base file as it was.
  ASSERT_TRUE(cc::copyFile(folder.file("hotfix/a.exe"), folder.file("dst")).ok());
  // Opening the staged name for writing would have changed the base file too, as both names share
  // their bytes. Different contents show that the entry itself was replaced.
  EXPECT_EQ(*common::readWholeFile(folder.file("dst/a.exe")), "hotfix component");
  EXPECT_EQ(*common::readWholeFile(folder.file("base/a.exe")), "base component");
  ASSERT_EQ(::stat(folder.file("base/a.exe").c_str(), &base), 0);
  // The count was 2 while the staged name shared the file. Back at 1, no other name, not even a
  // temporary one, still refers to the base file.
  EXPECT_EQ(base.st_nlink, 1u);
  EXPECT_EQ(treeOf(folder.file("dst")), (Paths{"a.exe", "keep.txt"}));

  // Entries a copy passes over are passed over here too; a missing folder fails the same way.
  ASSERT_EQ(::mkfifo(folder.file("base/pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink(folder.file("base/a.exe").c_str(), folder.file("base/link").c_str()), 0);
  for (const char* name : {"gone.exe", "pipe", "link"}) {
    EXPECT_TRUE(
        cc::linkOrCopyFile(folder.file(std::string("base/") + name), folder.file("dst")).ok())
        << name;
  }
  EXPECT_EQ(treeOf(folder.file("dst")), (Paths{"a.exe", "keep.txt"}));
  common::Status missing = cc::linkOrCopyFile(folder.file("base/a.exe"), folder.file("no"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(pendrall::exitcode::codeOf(missing.error()), 19);
  EXPECT_EQ(missing.error().text(),
            "[19] create " + folder.file("no/a.exe") + ": No such file or directory");

  // Across file systems the bytes are copied.
  TempFolder other("/dev/shm/ostrel-test");
  struct stat here {
  }, there{};
  ASSERT_EQ(::stat(folder.str().c_str(), &here), 0);
  ASSERT_EQ(::stat(other.str().c_str(), &there), 0);
  // A hard link cannot cross file systems. On a single device the link would succeed and the
  // fallback to copying would go untested.
  ASSERT_NE(here.st_dev, there.st_dev) << "the test needs /dev/shm on a file system of its own";
  ASSERT_TRUE(cc::linkOrCopyFile(folder.file("base/a.exe"), other.str()).ok());
  EXPECT_EQ(*common::readWholeFile(other.file("a.exe")), "base component");
  ASSERT_EQ(::stat(folder.file("base/a.exe").c_str(), &base), 0);
  EXPECT_EQ(base.st_nlink, 1u);
  EXPECT_EQ(treeOf(other.str()), Paths{"a.exe"});
}

}  // namespace
