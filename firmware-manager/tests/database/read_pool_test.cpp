// The handle's read-only connections beside its one writer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/server/database/db.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/database/record.hpp"
#include "support/temp_dir.hpp"

namespace fm::database {
namespace {

using fm::testing::TempDir;

class ReadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = DB::Open(dir_.file("ostrel.db"));
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    db_ = std::move(opened).value();
    ASSERT_TRUE(db_->ExecContext({}, "PRAGMA journal_mode=WAL;").ok());
    ASSERT_TRUE(
        db_->ExecContext({}, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)").ok());
    auto readers = db_->OpenReaders(4);
    ASSERT_TRUE(readers.ok()) << readers.error().text();
    ASSERT_EQ(db_->readerCount(), 4u);
  }

  int64_t items() {
    auto counted = queryCount(*db_, {}, "SELECT COUNT(*) FROM items", {});
    EXPECT_TRUE(counted.ok()) << counted.error().text();
    return counted.ok() ? *counted : -1;
  }

  TempDir dir_;
  std::unique_ptr<DB> db_;
};

// Without readers a SELECT from another thread waits for the writer's whole transaction; with
// them it answers at once from the last commit, and sees the transaction once it is committed.
TEST_F(ReadPoolTest, SelectsRunBesideAnOpenWriteTransactionAndSeeOnlyCommits) {
  ASSERT_TRUE(db_->ExecContext({}, "INSERT INTO items (name) VALUES ('committed')").ok());
  auto begun = db_->BeginTx({});
  ASSERT_TRUE(begun.ok()) << begun.error().text();
  std::unique_ptr<Tx> tx = std::move(begun).value();
  ASSERT_TRUE(tx->ExecContext({}, "INSERT INTO items (name) VALUES ('pending')").ok());

  int64_t seen = -1;
  std::thread reader([&] { seen = items(); });  // joined before the commit: it must not block
  reader.join();
  EXPECT_EQ(seen, 1);

  ASSERT_TRUE(tx->Commit().ok());
  EXPECT_EQ(items(), 2) << "a read after the commit returned sees it";
}

TEST_F(ReadPoolTest, StatementsThatWriteStayOnTheWriter) {
  struct Case {
    const char* name;
    const char* sql;
  };
  const Case cases[] = {
      {"insert returning", "INSERT INTO items (name) VALUES ('a') RETURNING id"},
      {"lower-case with leading space", "  insert into items (name) values ('b') returning id"},
      {"a CTE feeding a write",
       "WITH n(v) AS (SELECT 'c') INSERT INTO items (name) SELECT v FROM n "
       "RETURNING id"},
      {"update returning", "UPDATE items SET name = 'selected' WHERE id = 1 RETURNING id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = db_->QueryContext({}, c.sql);
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    EXPECT_EQ(rows->rows().size(), 1u);
  }
  EXPECT_EQ(items(), 3);
}

TEST_F(ReadPoolTest, ManyReadersBesideOneWriterNeverSeeABusyStore) {
  constexpr int kReaders = 8;
  constexpr int kReads = 150;
  constexpr int kWrites = 150;
  std::atomic<int> failures{0};
  std::atomic<bool> shrank{false};
  std::vector<std::thread> threads;
  threads.reserve(kReaders);
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      int64_t last = 0;
      for (int i = 0; i < kReads; ++i) {
        auto counted = queryCount(*db_, {}, "SELECT COUNT(*) FROM items", {});
        if (!counted.ok()) {
          ++failures;
          continue;
        }
        if (*counted < last) shrank = true;  // commits only add rows
        last = *counted;
      }
    });
  }
  for (int i = 0; i < kWrites; ++i) {
    auto status = WithTransaction(*db_, {}, [i](Tx& tx) -> common::Status {
      auto result =
          tx.ExecContext({}, "INSERT INTO items (name) VALUES (?)", {"row " + std::to_string(i)});
      return result.ok() ? common::okStatus() : common::Status(std::move(result).error());
    });
    if (!status.ok()) ++failures;
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(shrank.load()) << "a later read saw fewer committed rows than an earlier one";
  EXPECT_EQ(items(), kWrites);
}

// A commit landing between two reads of one snapshot shows in neither; a read after it sees it.
TEST_F(ReadPoolTest, ASnapshotsReadsAllSeeTheStateItBeganWith) {
  ASSERT_TRUE(db_->ExecContext({}, "INSERT INTO items (name) VALUES ('before')").ok());
  int64_t first = -1;
  int64_t second = -1;
  auto status = db_->ReadSnapshot({}, [&](DBTX& snapshot) -> common::Status {
    auto counted = queryCount(snapshot, {}, "SELECT COUNT(*) FROM items", {});
    if (!counted) return std::move(counted).error();
    first = *counted;
    // The writer does not wait for the reader: WAL keeps the reader's snapshot apart.
    std::thread writer([&] {
      EXPECT_TRUE(db_->ExecContext({}, "INSERT INTO items (name) VALUES ('during')").ok());
    });
    writer.join();
    counted = queryCount(snapshot, {}, "SELECT COUNT(*) FROM items", {});
    if (!counted) return std::move(counted).error();
    second = *counted;
    return common::okStatus();
  });
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1) << "the second read saw a commit made after the snapshot began";
  EXPECT_EQ(items(), 2);
}

// A failing read ends the snapshot with its error and leaves the reader free for the next one.
TEST_F(ReadPoolTest, ASnapshotPassesOnItsReadsFailureAndFreesItsReader) {
  const common::Error failed("read failed");
  for (int i = 0; i < 8; ++i) {  // more rounds than readers: a reader kept busy would hang here
    auto status = db_->ReadSnapshot({}, [&](DBTX& snapshot) -> common::Status {
      if (!snapshot.QueryContext({}, "SELECT COUNT(*) FROM items").ok())
        return common::Error("select failed");
      return failed;
    });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), "read failed");
  }
  EXPECT_EQ(items(), 0);
}

TEST_F(ReadPoolTest, ClosedHandleRefusesReadsToo) {
  ASSERT_TRUE(db_->Close().ok());
  auto rows = db_->QueryContext({}, "SELECT COUNT(*) FROM items");
  ASSERT_FALSE(rows.ok());
  EXPECT_TRUE(rows.error().is(kErrClosed)) << rows.error().text();
  auto status = db_->ReadSnapshot({}, [](DBTX&) { return common::okStatus(); });
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().is(kErrClosed)) << status.error().text();
}

TEST(ReadPoolOpenTest, AFileWithoutWalKeepsReadingThroughTheWriter) {
  TempDir dir;
  auto opened = DB::Open(dir.file("rollback.db"));
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  auto db = std::move(opened).value();
  ASSERT_TRUE(db->ExecContext({}, "CREATE TABLE items (id INTEGER PRIMARY KEY)").ok());
  ASSERT_TRUE(db->OpenReaders(4).ok());
  EXPECT_EQ(db->readerCount(), 0u);
  EXPECT_TRUE(db->QueryContext({}, "SELECT COUNT(*) FROM items").ok());
  // A snapshot is then a transaction on the writer, which is free again once it ends.
  int64_t counted = -1;
  auto status = db->ReadSnapshot({}, [&](DBTX& snapshot) -> common::Status {
    auto count = queryCount(snapshot, {}, "SELECT COUNT(*) FROM items", {});
    if (!count) return std::move(count).error();
    counted = *count;
    return common::okStatus();
  });
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ(counted, 0);
  EXPECT_TRUE(db->ExecContext({}, "INSERT INTO items (id) VALUES (1)").ok());
}

}  // namespace
}  // namespace fm::database
