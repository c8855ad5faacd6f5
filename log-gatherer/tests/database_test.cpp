#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sstream>
#include <sys/stat.h>

#include "common/files.hpp"
#include "database.hpp"
#include "support/fixture.hpp"

namespace sweepkit {
namespace {

using testing::FakeHost;

// A WAL-mode database with one row, left open so its sidecars stay, like a running server's.
struct LiveDatabase {
  sqlite3* db = nullptr;
  explicit LiveDatabase(const std::string& path) {
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; CREATE TABLE t(v TEXT); INSERT INTO t VALUES('kept');",
                 nullptr, nullptr, nullptr);
  }
  ~LiveDatabase() { sqlite3_close(db); }
};

std::string readValue(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT v FROM t", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

TEST(Database, PathFromTheConfiguration) {
  FakeHost fake;
  const auto& paths = fake.host.paths;
  EXPECT_EQ(parseDbPath(paths, ""), fake.install() + "/data/ostrel.db");
  fake.write(fake.install() + "/config/user.yaml", "database:\n  path: data/other.db\n");
  EXPECT_EQ(parseDbPath(paths, ""), fake.install() + "/data/other.db");
  fake.write(fake.install() + "/config/user.yaml", "database:\n  path: /db/x.db\n");
  EXPECT_EQ(parseDbPath(paths, ""), "/db/x.db");
  fake.write(fake.install() + "/config/user.yaml", "database:\n  path:\n");
  EXPECT_EQ(parseDbPath(paths, ""), fake.install() + "/data/ostrel.db");
}

TEST(Database, SnapshotOfALiveDatabaseWithBackups) {
  FakeHost fake;
  const std::string dbPath = fake.root.str() + "/data/ostrel.db";
  std::filesystem::create_directories(fake.root.path() / "data");
  LiveDatabase live(dbPath);
  ASSERT_TRUE(std::filesystem::exists(dbPath + "-wal"));
  fake.write(fake.root.str() + "/data/backups/b1.db", "backup");
  std::filesystem::create_directories(fake.root.path() / "data/backups/nested");
  std::ostringstream out;
  const auto work = fake.root.path() / "work";
  Result result = collectDb(Log(out, false), dbPath, work);
  EXPECT_TRUE(result.errors.empty()) << result.errors.front();
  EXPECT_EQ(result.files, (std::vector<std::string>{"ostrel/database/ostrel.db",
                                                    "ostrel/database/backups/b1.db"}));
  EXPECT_EQ(readValue(work / "ostrel/database/ostrel.db"), "kept");
  struct stat info {};
  ASSERT_EQ(::stat((work / "ostrel/database/ostrel.db").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Database, PathsWithUriCharactersAreSnapshotted) {
  FakeHost fake;
  const auto folder = fake.root.path() / "a?mode=rw#b%41";
  std::filesystem::create_directories(folder);
  LiveDatabase live((folder / "ostrel.db").string());
  const auto target = fake.root.path() / "snapshot.db";
  auto status = snapshotDb((folder / "ostrel.db").string(), target);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(readValue(target), "kept");
}

TEST(Database, RawCopyWithSidecarsWhenTheSnapshotFails) {
  FakeHost fake;
  const std::string dbPath = fake.write(fake.root.str() + "/data/broken.db", "not a database");
  fake.write(dbPath + "-wal", "wal");
  fake.write(dbPath + "-shm", "shm");
  std::ostringstream out;
  const auto work = fake.root.path() / "work";
  Result result = collectDb(Log(out, true), dbPath, work);
  EXPECT_EQ(result.files, (std::vector<std::string>{"ostrel/database/broken.db-wal",
                                                    "ostrel/database/broken.db-shm",
                                                    "ostrel/database/broken.db"}));
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].rfind("SQLite backup snapshot failed (sqlite backup into ", 0), 0u);
  EXPECT_NE(result.errors[0].find("); collected a best-effort raw copy of broken.db instead"),
            std::string::npos);
  EXPECT_EQ(*common::readWholeFile(work / "ostrel/database/broken.db"), "not a database");
  EXPECT_EQ(*common::readWholeFile(work / "ostrel/database/broken.db-wal"), "wal");
  EXPECT_NE(out.str().find("no database backups found in "), std::string::npos);
}

TEST(Database, MissingOrEmptyPath) {
  FakeHost fake;
  std::ostringstream out;
  const auto work = fake.root.path() / "work";
  Result missing = collectDb(Log(out, false), fake.root.str() + "/none.db", work);
  EXPECT_EQ(missing.errors,
            std::vector<std::string>{"database file not found: " + fake.root.str() + "/none.db"});
  EXPECT_FALSE(std::filesystem::exists(work / "ostrel/database"));
  EXPECT_EQ(collectDb(Log(out, false), "", work).errors.size(), 1u);
}

TEST(Database, RunTakesTheSnapshotOnlyWithIncludeDb) {
  FakeHost fake;
  std::filesystem::create_directories(fake.install() + "/data");
  LiveDatabase live(fake.install() + "/data/ostrel.db");
  EXPECT_EQ(fake.run({"-no-os-commands"}), 2);
  EXPECT_NE(fake.out.str().find("      • database path: " + fake.install() + "/data/ostrel.db\n"),
            std::string::npos);
  bool found = false;
  for (const auto& entry : testing::readZip(fake.zip())) {
    found = found || entry.name.ends_with("/ostrel/database/ostrel.db");
  }
  EXPECT_TRUE(found);
  FakeHost without;
  EXPECT_EQ(without.run({"-no-os-commands", "-include-db=false"}), 2);
  EXPECT_EQ(without.out.str().find("database path"), std::string::npos);
}

}  // namespace
}  // namespace sweepkit
