/*
 * Checks how per-server log folders are created, renamed, archived and pruned, and which
 * permissions they get. The functions under test take a server id and find their base folder
 * through the configuration, so Init on a temporary logs folder has to come first. A server folder
 * is packed into a zip under archived and then removed; old zips there are later deleted by age
 * and then by number. The checks read the file system directly, with zipEntries looking inside a
 * zip.
 */
#include "app/server/logger/server_logs.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "support/process.hpp"

namespace fm::logger {
namespace {

namespace fs = std::filesystem;
using fm::testing::TempFolder;
using fm::testing::writeFile;
using ::testing::HasSubstr;

// Lists entry names in stored order. A zip that cannot be opened gives an empty list, the same as
// one without entries. The reader owns entry and frees it with itself, and each name is copied
// because the pointer does not outlast the next header.
std::vector<std::string> zipEntries(const fs::path& zip) {
  std::vector<std::string> names;
  struct archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  if (archive_read_open_filename(reader, zip.c_str(), 4096) == ARCHIVE_OK) {
    struct archive_entry* entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK)
      names.emplace_back(archive_entry_pathname(entry));
  }
  archive_read_free(reader);
  return names;
}

class ServerLogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::LogConfig config;
    config.Dir = (folder.path() / "logs").string();
    config.ArchiveMaxCount = 50;
    config.ArchiveMaxAgeDays = 90;
    ASSERT_TRUE(Init(config).ok());
  }
  void TearDown() override { Shutdown(); }
  fs::path logs() const { return folder.path() / "logs"; }
  fs::path archived() const { return logs() / "archived"; }
  TempFolder folder;
};

TEST_F(ServerLogsTest, ServerIdsThatCouldEscapeAreRejected) {
  // A single dot has no separator and no double dot, but resolves to the base folder itself. It
  // must be refused too, or a rename would act on the logs of all servers at once.
  const std::pair<const char*, const char*> cases[] = {
      {"", "logger: serverID must not be empty"},
      {"a/b", "logger: serverID must not contain path separators"},
      {"a\\b", "logger: serverID must not contain path separators"},
      {"..", "logger: serverID must not contain path traversal sequences"},
      {".", "logger: serverID resolves outside the artifact base directory"},
  };
  for (const auto& [id, message] : cases) {
    auto made = EnsureServerLogDir(id);
    ASSERT_FALSE(made.ok()) << id;
    EXPECT_EQ(made.error().text(), message) << id;
  }
  // The new id is checked as well as the old one, and before the source folder is looked for,
  // since a missing source alone counts as success.
  EXPECT_EQ(RenameServerLogDir("ok", "a/b").error().text(),
            "RenameServerLogDir: logger: serverID must not contain path separators");
  auto made = EnsureServerLogDir("srv42");
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(fs::is_directory(*made));
}

TEST_F(ServerLogsTest, RenameMovesTheFolderAndIgnoresAMissingOne) {
  ASSERT_TRUE(RenameServerLogDir("10_0_0_9", "srv1").ok());
  EXPECT_FALSE(fs::exists(logs() / "srv1"));
  writeFile(logs() / "10_0_0_9" / "server.log", "x");
  ASSERT_TRUE(RenameServerLogDir("10_0_0_9", "srv1").ok());
  EXPECT_TRUE(fs::exists(logs() / "srv1" / "server.log"));
  EXPECT_FALSE(fs::exists(logs() / "10_0_0_9"));
}

TEST_F(ServerLogsTest, ArchivePacksNestedFilesWithForwardSlashes) {
  writeFile(logs() / "srv7" / "server.log", "log");
  writeFile(logs() / "srv7" / "sub" / "report.json", "{}");
  fs::create_directories(logs() / "srv7" / "empty");
  ASSERT_TRUE(ArchiveServerLogDir("missing").ok());
  EXPECT_FALSE(fs::exists(archived())) << "nothing to archive creates nothing";

  ASSERT_TRUE(ArchiveServerLogDir("srv7").ok());
  EXPECT_FALSE(fs::exists(logs() / "srv7"));
  std::vector<fs::path> zips;
  for (const auto& entry : fs::directory_iterator(archived())) zips.push_back(entry.path());
  ASSERT_EQ(zips.size(), 1u);
  EXPECT_THAT(
      zips[0].filename().string(),
      ::testing::MatchesRegex(
          R"(srv7_[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]_[0-9][0-9][0-9][0-9][0-9][0-9]\.zip)"));
  // Entry paths are relative to the server folder, and the empty folder leaves no entry.
  EXPECT_THAT(zipEntries(zips[0]), ::testing::ElementsAre("server.log", "sub/report.json"));
}

TEST_F(ServerLogsTest, AFailedZipMovesTheFolderWholeAndLeavesNoZip) {
  writeFile(logs() / "srv8" / "server.log", "keep me");
  // One fixed time serves both the expected name and the archive call, so a second passing in
  // between cannot change the stamp. The stamp is in local time and must keep the format of the
  // archive name.
  const auto when = std::chrono::system_clock::now();
  std::time_t time = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&time, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  // The working name of the zip is taken by a folder, so the zip cannot be written.
  fs::create_directories(archived() / (std::string("srv8_") + stamp + ".zip.partial"));

  // The call reports failure even though the move saved the logs, so the caller learns that no zip
  // was made.
  auto archivedStatus = ArchiveServerLogDir("srv8", when);
  ASSERT_FALSE(archivedStatus.ok());
  EXPECT_THAT(archivedStatus.error().text(),
              HasSubstr(std::string("ArchiveServerLogDir: zip creation failed, moved to srv8_") +
                        stamp + "_archive_failed: "));
  EXPECT_EQ(fm::testing::readFile(archived() / (std::string("srv8_") + stamp + "_archive_failed") /
                                  "server.log"),
            "keep me");
  EXPECT_FALSE(fs::exists(archived() / (std::string("srv8_") + stamp + ".zip")));
  EXPECT_FALSE(fs::exists(logs() / "srv8"));
}

TEST_F(ServerLogsTest, CleanupPrunesByAgeThenCount) {
  fs::create_directories(archived());
  const auto now = std::chrono::system_clock::now();
  // A freshly written file carries the current time, so its age has to be set afterwards.
  auto place = [&](const std::string& name, std::chrono::hours age) {
    writeFile(archived() / name, "z");
    const std::time_t stamp = std::chrono::system_clock::to_time_t(now - age);
    struct utimbuf times {
      stamp, stamp
    };
    ::utime((archived() / name).c_str(), &times);
  };
  // At 91 days old.zip is past the 90-day limit. That leaves a0, 60 hours old, to a59, one hour
  // old; with at most 50 kept, the ten oldest, a0 to a9, go.
  place("old.zip", std::chrono::hours(24 * 91));
  for (int i = 0; i < 60; ++i) place("a" + std::to_string(i) + ".zip", std::chrono::hours(60 - i));
  // The suffix is matched by case, so this file is neither aged out nor counted. The folder below
  // does not count either, or a10 would be deleted as well.
  place("upper.ZIP", std::chrono::hours(24 * 400));
  fs::create_directories(archived() / "x_archive_failed");

  ASSERT_TRUE(CleanupOldArchives(now).ok());
  EXPECT_FALSE(fs::exists(archived() / "old.zip"));
  for (int i = 0; i < 10; ++i)
    EXPECT_FALSE(fs::exists(archived() / ("a" + std::to_string(i) + ".zip"))) << i;
  for (int i = 10; i < 60; ++i)
    EXPECT_TRUE(fs::exists(archived() / ("a" + std::to_string(i) + ".zip"))) << i;
  EXPECT_TRUE(fs::exists(archived() / "upper.ZIP"));
  EXPECT_TRUE(fs::exists(archived() / "x_archive_failed"));
}

TEST_F(ServerLogsTest, CleanupWithoutLimitsKeepsEverything) {
  config::LogConfig config;
  config.Dir = logs().string();
  // Zero means no limit for both settings, so even a file dated to the start of the epoch stays.
  config.ArchiveMaxCount = 0;
  config.ArchiveMaxAgeDays = 0;
  ASSERT_TRUE(Init(config).ok());
  writeFile(archived() / "a.zip", "z");
  const std::time_t stamp = 0;
  struct utimbuf times {
    stamp, stamp
  };
  ::utime((archived() / "a.zip").c_str(), &times);
  ASSERT_TRUE(CleanupOldArchives().ok());
  EXPECT_TRUE(fs::exists(archived() / "a.zip"));
}

// Logs name servers, addresses and accounts: nobody but the service and its group reads them, and
// what an older version left wider is narrowed at start.
TEST_F(ServerLogsTest, LogsAndServerFoldersAreClosedToOtherAccounts) {
  // SetUp has already started the logger; stopping it lets the Init below meet wide modes left on
  // disk, as at a service start.
  Shutdown();
  // lstat looks at a link itself instead of following it, and a missing path gives 01, which
  // matches none of the expected modes.
  auto mode = [](const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 01;
  };
  writeFile(logs() / "ostrel.log", "old\n");
  writeFile(logs() / "old-server" / "server.log", "old\n");
  writeFile(folder.path() / "elsewhere.txt", "x");
  fs::create_symlink(folder.path() / "elsewhere.txt", logs() / "old-server" / "link");
  // Modes are set outright so that the outcome does not depend on the umask.
  for (const fs::path& path : {logs(), logs() / "old-server"})
    fs::permissions(path, fs::perms(0755));
  for (const fs::path& path : {logs() / "ostrel.log", logs() / "old-server" / "server.log",
                               folder.path() / "elsewhere.txt"})
    fs::permissions(path, fs::perms(0644));
  fs::create_directories(logs() / "tight");
  fs::permissions(logs() / "tight", fs::perms(0700));
  config::LogConfig config;
  config.Dir = logs().string();
  ASSERT_TRUE(Init(config).ok());
  auto made = EnsureServerLogDir("srv1");
  ASSERT_TRUE(made.ok());
  auto writer = ServerFileWriter("srv2", "server.log", 50, 3);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE((*writer)->write("line\n").ok());
  (void)(*writer)->close();
  writeFile(logs() / "srv1" / "a.txt", "a");
  ASSERT_TRUE(ArchiveServerLogDir("srv1").ok());
  // Modes narrow as if masked with 0750 or 0640: 0755 becomes 0750, 0644 becomes 0640, and 0700
  // stays. srv1 is absent because archiving removed its folder.
  const std::pair<fs::path, unsigned> cases[] = {
      {logs(), 0750},
      {logs() / "ostrel.log", 0640},
      {logs() / "old-server", 0750},
      {logs() / "old-server" / "server.log", 0640},
      {folder.path() / "elsewhere.txt", 0644},  // not reached through the link
      {logs() / "tight", 0700},                 // never widened
      {logs() / "srv2", 0750},
      {logs() / "srv2" / "server.log", 0640},
      {archived(), 0750},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(mode(path), expected) << path;
  // The zip's name holds the time of archiving, so it is found by listing the folder instead of by
  // a fixed path.
  for (const auto& entry : fs::directory_iterator(archived()))
    EXPECT_EQ(mode(entry.path()), 0640u) << entry.path();
}

TEST_F(ServerLogsTest, ServerFileWriterCreatesItsFolderAtOnce) {
  auto writer = ServerFileWriter("srv9", "server.log", 50, 3);
  ASSERT_TRUE(writer.ok());
  EXPECT_TRUE(fs::is_directory(logs() / "srv9"));
  // The folder appears when the writer is made, but the file only at the first write.
  EXPECT_FALSE(fs::exists(logs() / "srv9" / "server.log"));
  ASSERT_TRUE((*writer)->write("line\n").ok());
  EXPECT_EQ(fm::testing::readFile(logs() / "srv9" / "server.log"), "line\n");
  (void)(*writer)->close();
}

}  // namespace
}  // namespace fm::logger
