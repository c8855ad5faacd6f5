/*
 * Tests the layer below the repositories: opening a database file, the process-wide handle,
 * transactions, locking and the schema. Most tests use a fixture with a fresh file, while those
 * about older or newer files prepare one through a separate SQLite connection first. Work inside a
 * transaction goes through the object passed to the callback; the same thread may not use the
 * handle there, and other threads wait. The last tests fork a second process that holds the write
 * lock, with pipes fixing the order of events so that the outcome does not hang on timing.
 */
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/server/database/handle.hpp"
#include "app/server/database/record.hpp"
#include "app/server/database/schema.hpp"
#include "common/scoped_env.hpp"
#include "support/database_fixture.hpp"

namespace fm::database {
namespace {

using fm::testing::DatabaseTest;
using fm::testing::TempDir;

// Tests run in the deliverable's folder.
std::string readFixture(const std::string& name) {
  std::ifstream in(std::filesystem::path("tests/data/database") / name);
  std::stringstream text;
  text << in.rdbuf();
  // A file that cannot be opened reads as empty text. An empty script would run without error and
  // leave a new database instead of an old one, so this is caught here.
  EXPECT_FALSE(text.str().empty())
      << "fixture " << name << " not found from " << std::filesystem::current_path();
  return text.str();
}

// Runs a script of several statements on a connection of its own, as another program would.
void runScript(const std::string& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  char* message = nullptr;
  int code = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message);
  // The text is copied and the connection closed before the result is checked, because a failed
  // assertion returns at once and would leak both.
  std::string text = message != nullptr ? message : "";
  sqlite3_free(message);
  sqlite3_close(raw);
  ASSERT_EQ(code, SQLITE_OK) << text;
}

// Leaves out names beginning with "sqlite_", which SQLite gives to its own objects, such as the
// indexes it makes for primary keys.
std::set<std::string> namesOf(DB& db, const std::string& type) {
  auto rows = db.QueryContext(
      {}, "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'", {type});
  std::set<std::string> names;
  for (const auto& row : rows->rows()) names.insert(std::get<std::string>(row[0]));
  return names;
}

std::vector<std::string> columnsOf(DB& db, const std::string& table) {
  auto rows = db.QueryContext({}, "SELECT name FROM pragma_table_info(?) ORDER BY cid", {table});
  std::vector<std::string> names;
  for (const auto& row : rows->rows()) names.push_back(std::get<std::string>(row[0]));
  return names;
}

// The process-wide slot lives once per process, so its whole life is one test.
TEST(DatabaseHandle, SlotLifecycleAndTransactions) {
  TempDir dir;
  // Before Initialize there is no handle, and both ways in must report that as an error.
  auto missing = GetDB();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "database not initialized: call Initialize first");
  auto early = WithTransaction({}, [](Tx&) { return common::okStatus(); });
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().text(), "database not initialized");

  std::vector<std::string> lines;
  auto log = [&](LogLevel, std::string_view line) { lines.emplace_back(line); };
  // SQLite creates a missing file but not missing folders, so this open fails. The slot must stay
  // empty afterwards, so that the next call can still succeed.
  auto bad = Initialize(dir.file("no/such/folder/ostrel.db"), log);
  ASSERT_FALSE(bad.ok());
  ASSERT_FALSE(GetDB().ok());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Failed to ping database: ")) << lines[0];

  // A store an older version left readable to all is narrowed; the files SQLite adds take its mode.
  for (const char* name : {"ostrel.db", "ostrel.db-wal"}) {
    const int fd = ::open(dir.file(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0644);
    ::close(fd);
  }
  ASSERT_TRUE(Initialize(dir.file("ostrel.db"), log).ok());
  EXPECT_EQ(lines.back(), "Database connection established: " + dir.file("ostrel.db"));
  // The slot is already filled, so this call succeeds without opening anything: the first path
  // stays in use and other.db is not created.
  ASSERT_TRUE(Initialize(dir.file("other.db"), log).ok());
  auto db = GetDB();
  ASSERT_TRUE(db.ok());
  EXPECT_EQ((*db)->path(), dir.file("ostrel.db"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("other.db")));

  auto journal = (*db)->QueryRowContext({}, "PRAGMA journal_mode");
  EXPECT_EQ(std::get<std::string>(journal.values()[0]), "wal");
  // SQLite enforces foreign keys only on connections that switch them on. The cascades and the
  // refusal of orphans rest on this setting.
  auto foreignKeys = (*db)->QueryRowContext({}, "PRAGMA foreign_keys");
  EXPECT_EQ(std::get<int64_t>(foreignKeys.values()[0]), 1);
  ASSERT_TRUE(CreateAllTables(**db).ok());
  for (const char* name : {"ostrel.db", "ostrel.db-wal", "ostrel.db-shm"}) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.file(name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }

  auto insertUser = [](Tx& tx, const std::string& id) {
    auto result = tx.ExecContext(
        {}, "INSERT INTO users (user_id, username, created_at) VALUES (?, ?, 'now')", {id, id});
    return result.ok() ? common::okStatus() : common::Status(std::move(result).error());
  };
  const common::Error callbackError("callback failed");
  auto failed = WithTransaction({}, [&](Tx& tx) {
    // The callback returns a status, so the fatal ASSERT macros, which return nothing, cannot be
    // used in it.
    EXPECT_TRUE(insertUser(tx, "U1").ok());
    return common::Status(callbackError);
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "callback failed");
  EXPECT_THROW((void)WithTransaction({},
                                     [&](Tx& tx) -> common::Status {
                                       EXPECT_TRUE(insertUser(tx, "U2").ok());
                                       // An exception must roll the transaction back and still
                                       // reach the caller unchanged.
                                       throw std::runtime_error("boom");
                                     }),
               std::runtime_error);
  ASSERT_TRUE(WithTransaction({}, [&](Tx& tx) { return insertUser(tx, "U3"); }).ok());
  auto users = (*db)->QueryContext({}, "SELECT user_id FROM users");
  ASSERT_TRUE(users.ok());
  // Of three inserts only the last was committed: U1 went with the returned error and U2 with the
  // exception.
  ASSERT_EQ(users->rows().size(), 1u);
  EXPECT_EQ(users->rows()[0][0], Value("U3"));

  ASSERT_TRUE(Close().ok());
  // Close does not empty the slot. GetDB still gives the handle, and it is the statement that
  // reports the closed database.
  auto afterClose = (*GetDB())->ExecContext({}, "SELECT 1");
  ASSERT_FALSE(afterClose.ok());
  EXPECT_TRUE(afterClose.error().is(kErrClosed));
}

TEST_F(DatabaseTest, HandleUsedInsideItsOwnTransactionIsRefusedNotDeadlocked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto useHandle = [&] {
    // The transaction holds the handle until the callback returns. Were this thread to wait for
    // the handle inside that callback, it would wait for itself, so the misuse has to be detected.
    return WithTransaction(*db_, {}, [&](Tx&) {
      auto result = db_->ExecContext({}, "SELECT 1");
      return result.ok() ? common::okStatus() : common::Status(std::move(result).error());
    });
  };
  // The threadsafe style runs the whole test again in a child that dies before its clean-up: its
  // folder goes inside this one, which is removed.
  const ::common::testing::ScopedEnv temp("TMPDIR", dir_.str().c_str());
  // Debug builds stop at the assertion; release builds run the block here and get the error.
  EXPECT_DEBUG_DEATH(
      {
        auto status = useHandle();
        ASSERT_FALSE(status.ok());
        EXPECT_TRUE(status.error().is(kErrHandleInsideTransaction)) << status.error().message();
      },
      "inside its own transaction");
}

TEST_F(DatabaseTest, OtherThreadsWaitForTheTransaction) {
  // Atomic because one thread sets it and another reads it.
  std::atomic<bool> committed{false};
  // Declared outside the callback so that it can be joined after the transaction has ended. A join
  // inside would never finish, since the reader waits for that end.
  std::thread writer;
  ASSERT_TRUE(WithTransaction(*db_, {}, [&](Tx& tx) {
                writer = std::thread([&] {
                  // Blocks until the transaction below has committed.
                  auto rows = db_->QueryContext({}, "SELECT COUNT(*) FROM users");
                  EXPECT_TRUE(committed.load());
                  // The count of 1 shows that the reader sees the committed row and not the state
                  // before it.
                  EXPECT_EQ(rows->rows()[0][0], Value(int64_t{1}));
                });
                auto result = tx.ExecContext({}, "INSERT INTO users VALUES ('U1', 'a', 'now')");
                committed.store(true);  // the commit follows; the reader cannot run before it
                return result.ok() ? common::okStatus() : common::Status(std::move(result).error());
              }).ok());
  writer.join();
}

TEST_F(DatabaseTest, SchemaHasElevenTablesAndNineIndexesAndIsIdempotent) {
  const std::set<std::string> tables{"users",
                                     "app",
                                     "servers",
                                     "jobs",
                                     "firmware_bundles",
                                     "firmware_components",
                                     "firmware_inventory",
                                     "software_inventory",
                                     "discovered_morvas",
                                     "activities",
                                     "activity_server_counts",
                                     "compliance"};
  // The sets are compared for equality, so an unexpected table fails the test just as a missing
  // one does.
  EXPECT_EQ(namesOf(*db_, "table"), tables);
  const std::set<std::string> indexes{"idx_firmware_bundles_bundle_generation",
                                      "idx_firmware_bundles_location_type",
                                      "idx_firmware_bundles_sha256_checksum",
                                      "idx_firmware_components_bundle",
                                      "idx_firmware_inventory_server",
                                      "idx_software_inventory_server",
                                      "idx_activities_category",
                                      "idx_activities_job_uri_hidden",
                                      "idx_activities_associated_server_uri_hidden",
                                      "idx_activities_server_hidden_created",
                                      "idx_servers_updated_at",
                                      "idx_servers_hw_model_updated_at"};
  EXPECT_EQ(namesOf(*db_, "index"), indexes);
  EXPECT_EQ(columnsOf(*db_, "servers").size(), 44u);
  EXPECT_EQ(columnsOf(*db_, "jobs").size(), 22u);
  EXPECT_EQ(columnsOf(*db_, "firmware_bundles").size(), 39u);
  EXPECT_EQ(columnsOf(*db_, "discovered_morvas").size(), 18u);
  EXPECT_EQ(columnsOf(*db_, "activities").size(), 15u);

  // Compares the stored SQL text too, so a second run that rebuilt an object in another form would
  // be noticed, not only one that added something.
  auto before = db_->QueryContext({}, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  ASSERT_TRUE(CreateAllTables(*db_).ok());
  auto after = db_->QueryContext({}, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  EXPECT_EQ(before->rows(), after->rows());
}

// The server list's total and page for a model filter in the default order: both read the
// index, and neither sorts the table.
TEST_F(DatabaseTest, ModelFilteredServerListReadsAnIndexWithoutSorting) {
  for (const std::string sql :
       {"SELECT COUNT(*) FROM servers WHERE hw_model = ?",
        "SELECT id, name FROM servers WHERE hw_model = ? ORDER BY updated_at DESC LIMIT 100",
        "SELECT id, name FROM servers WHERE hw_model = ? ORDER BY updated_at ASC LIMIT 100"}) {
    auto rows = db_->QueryContext({}, "EXPLAIN QUERY PLAN " + sql, {std::string("R440")});
    ASSERT_TRUE(rows.ok()) << sql;
    std::string plan;
    // The fourth column of the plan holds its readable text. The steps are joined, as a query may
    // have more than one.
    for (const auto& row : rows->rows()) plan += std::get<std::string>(row[3]) + "; ";
    EXPECT_NE(plan.find("idx_servers_hw_model_updated_at"), std::string::npos)
        << sql << ": " << plan;
    // SQLite reports a separate sorting step as a temporary B-tree. With the model fixed by the
    // condition, the index already holds the rows by update time and can be read forwards or
    // backwards, so none is needed.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << ": " << plan;
  }
}

TEST(DatabaseSchema, OldFileGainsTheMissingColumnsAndKeepsItsRows) {
  TempDir dir;
  runScript(dir.file("old.db"), readFixture("old_schema.sql"));
  auto db = DB::Open(dir.file("old.db"));
  ASSERT_TRUE(db.ok());
  auto created = CreateAllTables(**db);
  ASSERT_TRUE(created.ok()) << created.error().text();

  // These are the column counts a newly made file has, so an upgraded file ends up with tables
  // just as wide.
  for (const auto& [table, count] :
       std::vector<std::pair<std::string, size_t>>{{"servers", 44},
                                                   {"jobs", 22},
                                                   {"firmware_bundles", 39},
                                                   {"firmware_components", 11},
                                                   {"activities", 15}}) {
    EXPECT_EQ(columnsOf(**db, table).size(), count) << table;
  }
  auto server = (*db)->QueryRowContext(
      {}, "SELECT name, last_firmware_update, morva_type FROM servers WHERE id = 's1'");
  ASSERT_FALSE(server.err());
  // Columns added to an existing row read as NULL. The old name proves that the row was kept and
  // not written anew.
  EXPECT_EQ(server.values(), (RowValues{Value("old"), Value(), Value()}));
  auto activity = (*db)->QueryRowContext(
      {}, "SELECT message, hidden, activity_key FROM activities WHERE id = 'a1'");
  // The flag "hidden" has to become 0 and not NULL: lists select on hidden = 0, and a NULL would
  // make old activities vanish from them.
  EXPECT_EQ(activity.values(), (RowValues{Value("old activity"), Value(int64_t{0}), Value()}));
  auto job = (*db)->QueryRowContext({}, "SELECT state, data FROM jobs WHERE id = 'j1'");
  EXPECT_EQ(job.values(), (RowValues{Value("COMPLETE"), Value()}));
  auto bundle = (*db)->QueryRowContext(
      {}, "SELECT name, sha256_checksum FROM firmware_bundles WHERE id = 'b1'");
  EXPECT_EQ(bundle.values(), (RowValues{Value("old bundle"), Value()}));
  // As many indexes as a new file gets.
  EXPECT_EQ(namesOf(**db, "index").size(), 12u);
}

TEST(DatabaseSchema, FileOfANewerVersionIsRefusedUntouched) {
  TempDir dir;
  runScript(dir.file("new.db"),
            "CREATE TABLE servers (id TEXT PRIMARY KEY); PRAGMA user_version = 99;");
  auto db = DB::Open(dir.file("new.db"));
  ASSERT_TRUE(db.ok());
  auto created = CreateAllTables(**db);
  ASSERT_FALSE(created.ok());
  EXPECT_TRUE(created.error().is(kErrNewerSchema));
  EXPECT_NE(created.error().text().find("newer version"), std::string::npos);
  // Neither a column nor a table was added.
  EXPECT_EQ(columnsOf(**db, "servers"), std::vector<std::string>{"id"});
  EXPECT_EQ(namesOf(**db, "table"), std::set<std::string>{"servers"});
}

TEST_F(DatabaseTest, DeletesCascadeToInventoryComplianceAndComponentsOnly) {
  exec(
      "INSERT INTO servers (id, name, type, resource_uri, created_at, updated_at) VALUES ('s1','n','t','u','c','u')");
  exec("INSERT INTO firmware_inventory (server_id, name) VALUES ('s1', 'bios')");
  exec("INSERT INTO software_inventory (server_id, name) VALUES ('s1', 'driver')");
  exec(
      "INSERT INTO compliance (server_id, baseline_id, created_at, updated_at) VALUES ('s1', 'b1', 'c', 'u')");
  // Jobs and activities name the server in a plain column without a foreign key. They are records
  // of what happened and outlast it.
  exec("INSERT INTO jobs (id, type, resource_uri, name, created_at, updated_at, resource_id) "
       "VALUES ('j1', 't', 'u', 'n', 'c', 'u', 's1')");
  exec(
      "INSERT INTO activities (id, created_at, updated_at, associated_server_uri) VALUES ('a1', 'c', 'u', 's1')");
  exec("INSERT INTO firmware_bundles (id, type, name, resource_uri, created_at, updated_at) "
       "VALUES ('b1', 't', 'n', 'u', 'c', 'u')");
  exec("INSERT INTO firmware_components (firmware_bundle_id, name) VALUES ('b1', 'c1')");

  // Inventory, compliance and components go with the row they belong to, by cascade in the
  // database and without further statements.
  exec("DELETE FROM servers WHERE id = 's1'");
  exec("DELETE FROM firmware_bundles WHERE id = 'b1'");
  EXPECT_EQ(count("SELECT COUNT(*) FROM firmware_inventory"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM software_inventory"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM compliance"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM firmware_components"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities"), 1);
}

TEST_F(DatabaseTest, StatementsAreBoundNeverSpliced) {
  // Put into the SQL text, this value would close the string and start a statement of its own.
  // Bound as a parameter, it is stored and found again as ordinary text.
  const std::string hostile = "x'); DROP TABLE users; --";
  exec("INSERT INTO users (user_id, username, created_at) VALUES (?, ?, 'now')", {"U1", hostile});
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE username = ?", {hostile}), 1);
  // One placeholder and no value: a count that does not fit is an error, where SQLite itself would
  // treat the missing value as NULL.
  auto wrongArity = db_->ExecContext({}, "SELECT ?", {});
  EXPECT_FALSE(wrongArity.ok());
  // Text after the first statement is refused. The count below still finds the users table with
  // its row, so the second statement did not run.
  auto twoStatements = db_->ExecContext({}, "SELECT 1; DROP TABLE users");
  EXPECT_FALSE(twoStatements.ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
}

TEST_F(DatabaseTest, CancelledContextStopsTheStatement) {
  std::stop_source source;
  // The stop is requested before the call, so the insert must not take effect at all.
  source.request_stop();
  auto result = db_->ExecContext(source.get_token(), "INSERT INTO users VALUES ('U1', 'a', 'now')");
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is(kErrCanceled));
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 0);
}

TEST_F(DatabaseTest, StatementCacheOffGivesTheSameResults) {
  auto uncached =
      DB::Open(dir_.file("ostrel.db"), Options{.busyTimeoutMs = 5000, .cacheStatements = false});
  ASSERT_TRUE(uncached.ok());
  // The two connections share one file: the fixture's inserts and the uncached one must see each
  // new row at once, so the count is i + 1 in each pass.
  for (int i = 0; i < 3; ++i) {
    exec("INSERT INTO users VALUES (?, ?, 'now')",
         {"U" + std::to_string(i), "name" + std::to_string(i)});
    auto rows = (*uncached)->QueryContext({}, "SELECT COUNT(*) FROM users");
    EXPECT_EQ(rows->rows()[0][0], Value(int64_t{i + 1}));
  }
}

// A second process on the same file: readers are not blocked by its write lock, writers wait for
// it up to the busy time-out and then fail with SQLite's busy error.
class TwoProcesses : public DatabaseTest {
 protected:
  // Starts a child that takes the write lock, inserts `rows` rows and waits for a byte on its pipe
  // before it commits. Returns when the child holds the lock.
  void startLockHolder(int rows) {
    // The child reports on "ready" that it holds the lock, and the parent allows the commit on
    // "go". The order is thus fixed without sleeping.
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const std::string path = dir_.file("ostrel.db");
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      // The child opens a connection of its own, because an SQLite connection must not be used
      // across a fork. It leaves through _exit, which skips the test framework's clean-up and the
      // destructors of objects copied from the parent. The different exit codes tell which step
      // failed.
      sqlite3* raw = nullptr;
      if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) _exit(2);
      // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write.
      if (sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(3);
      for (int i = 0; i < rows; ++i) {
        std::string sql =
            "INSERT INTO firmware_bundles (id, type, name, resource_uri, created_at, updated_at) "
            "VALUES ('child" +
            std::to_string(i) + "', 't', 'n', 'u', 'c', 'u')";
        if (sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) _exit(4);
      }
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(5);
      if (read(go[0], &byte, 1) != 1) _exit(6);
      if (sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(7);
      sqlite3_close(raw);
      _exit(0);
    }
    // The parent closes the ends it does not use. If the child dies early, the read below then
    // meets the end of the pipe and fails the check, where an open copy of the write end would
    // block it for ever.
    close(ready[1]);
    close(go[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    goPipe_ = go[1];
  }

  // Lets the child commit and collects its exit code, so the caller knows that the commit is done
  // and succeeded.
  void releaseAndWait(int expectedStatus) {
    char byte = 1;
    ASSERT_EQ(write(goPipe_, &byte, 1), 1);
    close(goPipe_);
    int status = 0;
    ASSERT_EQ(waitpid(child_, &status, 0), child_);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), expectedStatus);
  }

  pid_t child_ = -1;
  int goPipe_ = -1;
};

TEST_F(TwoProcesses, ReadersGoOnAndWritersWaitForTheOtherProcess) {
  // A short time-out on a second connection makes the busy error come after about 50 ms, while the
  // fixture's own connection keeps its longer wait.
  auto impatient =
      DB::Open(dir_.file("ostrel.db"), Options{.busyTimeoutMs = 50, .cacheStatements = true});
  ASSERT_TRUE(impatient.ok());
  startLockHolder(3);

  EXPECT_EQ(count("SELECT COUNT(*) FROM firmware_bundles"),
            0);  // WAL: the reader sees the last commit
  auto busy = (*impatient)->ExecContext({}, "INSERT INTO users VALUES ('U1', 'a', 'now')");
  ASSERT_FALSE(busy.ok());
  ASSERT_NE(busy.error().as<SqliteCode>(), nullptr);
  // SQLite's extended codes keep the primary code in the low byte, so the mask also accepts the
  // more detailed forms of busy.
  EXPECT_EQ(busy.error().as<SqliteCode>()->code & 0xff, SQLITE_BUSY);

  // With the standard time-out the writer waits until the other process commits.
  std::thread writer([&] {
    auto result = db_->ExecContext({}, "INSERT INTO users VALUES ('U2', 'b', 'now')");
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().text());
  });
  // Must come before the join: the writer cannot finish until the child has committed.
  releaseAndWait(0);
  writer.join();
  EXPECT_EQ(count("SELECT COUNT(*) FROM firmware_bundles"), 3);
  // Only U2 is there, since the impatient insert of U1 failed and left nothing behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
}

TEST_F(TwoProcesses, KilledWriterLeavesTheFileConsistent) {
  exec("INSERT INTO users VALUES ('U1', 'kept', 'now')");
  startLockHolder(500);
  // SIGKILL gives the child no chance to commit, roll back or close, much like a crash in the
  // middle of a write.
  ASSERT_EQ(kill(child_, SIGKILL), 0);
  int status = 0;
  // Waiting until the child is gone ensures that its file locks have been released before the file
  // is opened again.
  ASSERT_EQ(waitpid(child_, &status, 0), child_);
  ASSERT_TRUE(WIFSIGNALED(status));
  close(goPipe_);

  auto reopened = DB::Open(dir_.file("ostrel.db"));
  ASSERT_TRUE(reopened.ok());
  auto check = (*reopened)->QueryRowContext({}, "PRAGMA integrity_check");
  // A sound file answers with the single row "ok"; otherwise the rows describe the problems.
  EXPECT_EQ(check.values(), RowValues{Value("ok")});
  // None of the 500 uncommitted rows may be visible, while the user committed before the child
  // started is still there.
  EXPECT_EQ(count("SELECT COUNT(*) FROM firmware_bundles"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
  exec("INSERT INTO users VALUES ('U2', 'after', 'now')");  // the lock died with the process
}

}  // namespace
}  // namespace fm::database
