#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "archive.hpp"
#include "support/fixture.hpp"

namespace sweepkit {
namespace {

TEST(Archive, EntriesAreSortedDepthFirstUnderTheWorkingFolderName) {
  common::testing::TempFolder root;
  const auto work = root.path() / "OSTREL_Sweepkit_H_2025-01-02_03-04-05_linux";
  root.write("OSTREL_Sweepkit_H_2025-01-02_03-04-05_linux/b.txt", "b");
  root.write("OSTREL_Sweepkit_H_2025-01-02_03-04-05_linux/a/z.txt", "z");
  root.write("OSTREL_Sweepkit_H_2025-01-02_03-04-05_linux/a/c/d.txt", "d");
  std::filesystem::create_directories(work / "empty");
  testing::setModified(work / "b.txt", testing::fixedNow());
  std::ostringstream out;
  const auto zip = root.path() / "out.zip";
  ASSERT_TRUE(writeArchive(Log(out, true), work, zip));
  auto entries = testing::readZip(zip);
  ASSERT_EQ(entries.size(), 3u);
  const std::string top = "OSTREL_Sweepkit_H_2025-01-02_03-04-05_linux/";
  EXPECT_EQ(entries[0].name, top + "a/c/d.txt");
  EXPECT_EQ(entries[1].name, top + "a/z.txt");
  EXPECT_EQ(entries[2].name, top + "b.txt");
  EXPECT_EQ(entries[2].content, "b");
  EXPECT_EQ(entries[2].mtime, 1735787045);
  EXPECT_NE(out.str().find("      zipping " + top + "a/c/d.txt\n"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(zip.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Archive, EntriesAreCappedAtFiftyMebibytes) {
  common::testing::TempFolder root;
  const auto work = root.path() / "w";
  std::filesystem::create_directories(work);
  for (const auto& [name, size] :
       {std::pair{"exact.bin", kEntryCap}, {"over.bin", kEntryCap + 1}}) {
    std::ofstream file(work / name, std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size - 1));
    file.put('x');
  }
  std::ostringstream out;
  ASSERT_TRUE(writeArchive(Log(out, false), work, root.path() / "w.zip"));
  auto entries = testing::readZip(root.path() / "w.zip");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].content.size(), kEntryCap);
  EXPECT_EQ(entries[0].content.back(), 'x');
  EXPECT_EQ(entries[1].content.size(), kEntryCap + kTruncatedNote.size());
  EXPECT_EQ(entries[1].content.substr(kEntryCap),
            "\n\n--- [TRUNCATED: file exceeded 50 MB limit] ---\n");
  EXPECT_EQ(entries[1].content[kEntryCap - 1], '\0');
  EXPECT_TRUE(out.str().empty());
}

TEST(Archive, UncreatableZipIsReported) {
  common::testing::TempFolder root;
  std::ostringstream out;
  auto status = writeArchive(Log(out, false), root.path(), root.path() / "missing/x.zip");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text().rfind("create zip " + root.str() + "/missing/x.zip: ", 0), 0u);
}

}  // namespace
}  // namespace sweepkit
