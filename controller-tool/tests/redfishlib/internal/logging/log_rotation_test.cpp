#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include <re2/re2.h>

#include "redfishlib/internal/logging/rotation.hpp"
#include "support/core_support.hpp"

namespace morvarest::logging {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder))
    out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ByteRotator, RotatesOnlyPastTheLimit) {
  testing::TempDir dir;
  fs::path file = dir.path() / "MorvaRest.log";
  auto rotator = newByteRotator(file, 100, 5);
  ASSERT_TRUE(rotator->Write(std::string(59, 'a') + "\n").ok());
  ASSERT_TRUE(rotator->Write(std::string(39, 'b') + "\n").ok());  // ends exactly at 100
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"MorvaRest.log"});
  ASSERT_TRUE(rotator->Write("c\n").ok());
  ASSERT_TRUE(rotator->Close().ok());
  std::vector<std::string> after = names(dir.path());
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(
      RE2::FullMatch(after[0], R"(MorvaRest-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log\.gz)"))
      << after[0];
  EXPECT_EQ(after[1], "MorvaRest.log");
  EXPECT_EQ(testing::ReadText(file), "c\n");
  for (const auto& name : after) {
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << name;
  }
}

TEST(ByteRotator, CountsAnExistingFile) {
  testing::TempDir dir;
  fs::path file = dir.path() / "MorvaRest.log";
  testing::WriteText(file, std::string(90, 'x'));
  auto rotator = newByteRotator(file, 100, 5);
  EXPECT_EQ(rotator->counted(), 90);
  ASSERT_TRUE(rotator->Write(std::string(11, 'y')).ok());
  ASSERT_TRUE(rotator->Close().ok());
  EXPECT_EQ(names(dir.path()).size(), 2u);
}

TEST(ByteRotator, CompressesLeftoversAndPrunesOldestBackups) {
  testing::TempDir dir;
  fs::path file = dir.path() / "MorvaRest.log";
  // Five compressed backups and one uncompressed one left by an earlier run.
  for (int day = 1; day <= 5; ++day) {
    testing::WriteText(
        dir.path() / ("MorvaRest-2020-01-0" + std::to_string(day) + "T00-00-00.000.log.gz"), "old");
  }
  testing::WriteText(dir.path() / "MorvaRest-2020-01-06T00-00-00.000.log", "plain");
  testing::WriteText(dir.path() / "Other-2020-01-01T00-00-00.000.log", "not ours");
  auto rotator = newByteRotator(file, 10, 5);
  ASSERT_TRUE(rotator->Write("0123456789").ok());
  ASSERT_TRUE(rotator->Write("x").ok());  // rotates: 7 backups, keep 5
  ASSERT_TRUE(rotator->Close().ok());
  std::vector<std::string> after = names(dir.path());
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](const std::string& n) { return n.ends_with(".log.gz"); }),
            5);
  EXPECT_FALSE(fs::exists(dir.path() / "MorvaRest-2020-01-01T00-00-00.000.log.gz"));
  EXPECT_FALSE(fs::exists(dir.path() / "MorvaRest-2020-01-02T00-00-00.000.log.gz"));
  EXPECT_TRUE(fs::exists(dir.path() / "MorvaRest-2020-01-06T00-00-00.000.log.gz"));
  EXPECT_FALSE(fs::exists(dir.path() / "MorvaRest-2020-01-06T00-00-00.000.log"));
  EXPECT_TRUE(fs::exists(dir.path() / "Other-2020-01-01T00-00-00.000.log"));
}

TEST(ByteRotator, NegativeBackupCountKeepsAll) {
  testing::TempDir dir;
  for (int day = 1; day <= 6; ++day) {
    testing::WriteText(
        dir.path() / ("MorvaRest-2020-01-0" + std::to_string(day) + "T00-00-00.000.log.gz"), "old");
  }
  auto rotator = newByteRotator(dir.path() / "MorvaRest.log", 1, -1);
  ASSERT_TRUE(rotator->Write("ab").ok());
  ASSERT_TRUE(rotator->Write("cd").ok());
  ASSERT_TRUE(rotator->Close().ok());
  EXPECT_EQ(names(dir.path()).size(), 8u);
}

TEST(RestDebugLog, ShiftsNumberedBackups) {
  testing::TempDir dir;
  StructuredLogger quiet;
  fs::path log = dir.path() / "rest.debug.log";
  testing::WriteText(log, std::string(2097151, 'd'));
  RotateRestDebugLog(dir.path(), 2.0, kRestDebugMaxBackups, quiet);
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"rest.debug.log"});

  testing::WriteText(log, std::string(2097152, 'd'));
  for (const char* name : {"rest.debug.log.1.gz", "rest.debug.log.2.gz", "rest.debug.log.3.gz",
                           "rest.debug.log.x.gz", "rest.debug.log.1.gz.bak"}) {
    testing::WriteText(dir.path() / name, name);
  }
  RotateRestDebugLog(dir.path(), 2.0, kRestDebugMaxBackups, quiet);
  EXPECT_EQ(names(dir.path()),
            (std::vector<std::string>{"rest.debug.log.1.gz", "rest.debug.log.1.gz.bak",
                                      "rest.debug.log.2.gz", "rest.debug.log.3.gz",
                                      "rest.debug.log.x.gz"}));
  EXPECT_EQ(testing::ReadText(dir.path() / "rest.debug.log.2.gz"), "rest.debug.log.1.gz");
  EXPECT_EQ(testing::ReadText(dir.path() / "rest.debug.log.3.gz"), "rest.debug.log.2.gz");
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "rest.debug.log.1.gz").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // Nothing to rotate: no file, no folder.
  RotateRestDebugLog(dir.path() / "missing", 2.0, 3, quiet);
  RotateRestDebugLog("", 2.0, 3, quiet);
}

}  // namespace
}  // namespace morvarest::logging
