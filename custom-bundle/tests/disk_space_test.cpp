#include "internal/createcustom/disk_space.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_folder.hpp"
#include "exitcode/exitcode.hpp"
#include "support/bundle_fixtures.hpp"

namespace {

using common::testing::TempFolder;
using pendrall::createcustom::checkDiskSpace;
using pendrall::createcustom::DiskSpaceInputs;
using pendrall::createcustom::LocationInputs;
using pendrall::createcustom::Locations;
using pendrall::createcustom::requiredDiskSpace;
using pendrall::createcustom::Selection;
using pendrall::createcustom::SelectionInputs;
using Names = std::vector<std::string>;

class DiskSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pendrall::testing::writeFiles(folder_, {{"base/manifest/metadata.json", "{}"},
                                            {"base/contents.html", "0123456789"},
                                            {"base/old_packages/big.bin", std::string(1000, 'x')},
                                            {"base/qx_manifest/x", "x"},
                                            {"base/efi/boot.efi", "efi-bytes"},
                                            {"base/system/s", "sys"},
                                            {"base/autorun.sh", "#!/bin/sh"},
                                            {"base/packages/a.exe", std::string(500, 'a')},
                                            {"base/packages/a.compsig", "sig"},
                                            {"base/packages/ostrel.bat", "@echo ostrel"},
                                            {"base/packages/readme.md", "read me"},
                                            {"extra/up.fwpkg", std::string(40, 'u')},
                                            {"extra/up.xml", "<x/>"},
                                            {"extra/up_part1.compsig", "p1"},
                                            {"extra/up_part2.compsig", "part2"},
                                            {"extra/upx.xml", "not owned"},
                                            {"extra/other.zip", "zz"}});
    // A link back up the tree is neither followed nor counted.
    EXPECT_EQ(::symlink(folder_.file("base").c_str(), folder_.file("base/loop").c_str()), 0);

    selectionInputs_.TRESKLocation = folder_.file("base");
    LocationInputs where;
    where.TRESKLocation = selectionInputs_.TRESKLocation;
    where.ExtraComponentDirs = {folder_.file("extra")};
    auto found = pendrall::createcustom::detectLocationLayout(where);
    ASSERT_TRUE(found.ok());
    locations_ = std::move(*found);
    selection_.selectedFiles[folder_.file("extra")] = {"up.fwpkg"};
  }

  int64_t sizeOf(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(::lstat(folder_.file(name).c_str(), &info), 0) << name;
    return info.st_size;
  }
  int64_t sum(const Names& names) const {
    int64_t total = 0;
    for (const std::string& name : names) total += sizeOf(name);
    return total;
  }

  TempFolder folder_;
  SelectionInputs selectionInputs_;
  Locations locations_;
  Selection selection_;
};

TEST_F(DiskSpaceTest, EstimateLeavesOutWhatTheTreeDoesNotTake) {
  const Names always = {"base",          "base/contents.html",      "base/autorun.sh",
                        "base/packages", "base/packages/readme.md", "extra/up.fwpkg",
                        "extra/up.xml",  "extra/up_part1.compsig",  "extra/up_part2.compsig"};
  struct Case {
    bool bootable, skipOSTREL;
    Names extra;
  } cases[] = {
      {true,
       false,
       {"base/efi", "base/efi/boot.efi", "base/system", "base/system/s",
        "base/packages/ostrel.bat"}},
      {false, false, {"base/packages/ostrel.bat"}},
      {true, true, {"base/efi", "base/efi/boot.efi", "base/system", "base/system/s"}},
      {false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bootable) + "/" + std::to_string(c.skipOSTREL));
    DiskSpaceInputs in;
    in.Bootable = c.bootable;
    in.SkipOSTREL = c.skipOSTREL;
    EXPECT_EQ(requiredDiskSpace(in, selectionInputs_, locations_, selection_),
              sum(always) + sum(c.extra));
  }
}

TEST_F(DiskSpaceTest, MissingPackagesFolderAddsNothing) {
  DiskSpaceInputs in;
  const int64_t before = requiredDiskSpace(in, selectionInputs_, locations_, selection_);
  locations_.base->PackageDir = folder_.file("base/nowhere");
  EXPECT_EQ(requiredDiskSpace(in, selectionInputs_, locations_, selection_),
            before - sum({"base/packages", "base/packages/readme.md", "base/packages/ostrel.bat"}));
}

TEST_F(DiskSpaceTest, FreeSpaceMustHoldTwiceTheEstimate) {
  DiskSpaceInputs in;
  in.OutputLocation = folder_.file("out");
  const int64_t need = 2 * requiredDiskSpace(in, selectionInputs_, locations_, selection_);
  struct Case {
    std::string name;
    common::Result<uint64_t> free;
    std::string text;  // empty: passes
  } cases[] = {
      {"exactly twice", static_cast<uint64_t>(need), ""},
      {"one byte short", static_cast<uint64_t>(need - 1),
       "[15] insufficient disk space: need " + std::to_string(need) + " bytes, have " +
           std::to_string(need - 1) + " bytes"},
      {"unreadable", common::Error("statvfs failed"),
       "[15] cannot determine free space at " + folder_.file("out") + ": statvfs failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string asked;
    in.freeBytes = [&](const std::string& path) {
      asked = path;
      return c.free;
    };
    common::Status status = checkDiskSpace(in, selectionInputs_, locations_, selection_);
    EXPECT_EQ(asked, folder_.file("out"));
    if (c.text.empty()) {
      EXPECT_TRUE(status.ok());
      continue;
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(pendrall::exitcode::codeOf(status.error()), 15);
    EXPECT_EQ(status.error().text(), c.text);
  }
}

TEST_F(DiskSpaceTest, ReadsTheVolumeWhenNoQueryIsGiven) {
  DiskSpaceInputs in;
  in.OutputLocation = folder_.str();
  EXPECT_TRUE(checkDiskSpace(in, selectionInputs_, locations_, selection_).ok());
  in.OutputLocation = folder_.file("missing");
  common::Status status = checkDiskSpace(in, selectionInputs_, locations_, selection_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(pendrall::exitcode::codeOf(status.error()), 15);
}

}  // namespace
