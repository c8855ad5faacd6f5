/*
 * Runs the SQLite wrapper against real database files and checks values, errors and transaction
 * ends. Each case or cache mode opens store.db in a temporary folder of its own, so nothing
 * carries over between them. Rows are read two ways: query collects them and can hand back rows
 * together with the error that ended them, while queryEach shows them to a visitor one at a time
 * and reports such an error as its own result. Several tests repeat their work with the statement
 * cache off and on, because a reused statement must behave like a newly prepared one.
 */
#include "common/sqlite.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_folder.hpp"

#include <gtest/gtest.h>

namespace {

using common::sqlite::Database;
using common::sqlite::Options;
using common::sqlite::RowValues;
using common::sqlite::Value;

// Returns the owning handle, or null after recording the open error, so callers assert on the
// pointer before using it. Declare the folder before the handle: locals are destroyed in reverse
// order, which closes the database before its folder object goes away.
std::unique_ptr<Database> openIn(const common::testing::TempFolder& folder,
                                 const Options& options = {}) {
  auto opened = Database::open(folder.file("store.db"), options);
  // EXPECT is needed here because a failing ASSERT returns without a value, which does not compile
  // in a function that returns a pointer.
  EXPECT_TRUE(opened) << opened.error().text();
  return opened ? std::move(opened).value() : nullptr;
}

TEST(Sqlite, ValuesReadBackAsBoundWithAndWithoutTheStatementCache) {
  // The list covers null, both ends of int64_t and an empty string, which must not come back as
  // null. The string with a NUL inside is built with its length of 10; without it the constructor
  // would stop at the NUL and the case would test just "nul".
  const std::vector<Value> values = {
      Value{},
      Value{int64_t{0}},
      Value{std::numeric_limits<int64_t>::min()},
      Value{std::numeric_limits<int64_t>::max()},
      Value{-2.5},
      Value{std::string()},
      Value{std::string("nul\0inside", 10)},
      Value{std::string("h\xc3\xa9llo")},
  };
  for (bool cache : {false, true}) {
    common::testing::TempFolder folder("sqlite-values");
    Options options;
    options.cacheStatements = cache;
    auto db = openIn(folder, options);
    ASSERT_TRUE(db);
    // One statement text for every value, so a cached statement must take each new binding.
    for (size_t i = 0; i < values.size(); ++i) {
      auto rows = db->query({}, "SELECT ?", std::vector<Value>{values[i]});
      ASSERT_TRUE(rows) << rows.error().text();
      // The expected result is one row of one column, so an extra row left from an earlier binding
      // would fail as well as a wrong value.
      EXPECT_EQ(rows->rows, std::vector<RowValues>{{values[i]}})
          << "value " << i << " cache " << cache;
    }
  }
}

TEST(Sqlite, StatementOutcomes) {
  struct Case {
    const char* name;
    // When set, anything but blanks after the first statement is an error. When clear, the rest is
    // passed over: "SELECT 1; SELECT 2" gives the single row 1.
    bool singleStatement;
    const char* sql;
    std::vector<Value> args;
    std::string error;            // the query's failure, empty when it succeeds
    std::vector<RowValues> rows;  // the rows read
    std::string rowsError;        // the failure that ended the rows after some were read
  };
  // The two JSON cases show where an error lands. With 'nope' alone the query itself fails. With
  // '[1]' ahead of it the query succeeds, holds one row and carries "malformed JSON" in err, so a
  // caller that looks only at the result would miss the failure.
  const std::vector<Case> cases = {
      {"too few arguments",
       false,
       "SELECT ?, ?",
       {Value{int64_t{1}}},
       "sql: expected 2 arguments, got 1",
       {},
       ""},
      {"too many arguments",
       false,
       "SELECT 1",
       {Value{int64_t{1}}},
       "sql: expected 0 arguments, got 1",
       {},
       ""},
      {"no statement", false, "  ;", {}, "sql: empty statement", {}, ""},
      {"syntax error", false, "SELEC 1", {}, "near \"SELEC\": syntax error", {}, ""},
      {"second statement refused",
       true,
       "SELECT 1; SELECT 2",
       {},
       "sql: more than one statement in one call",
       {},
       ""},
      {"second statement passed over",
       false,
       "SELECT 1; SELECT 2",
       {},
       "",
       {{Value{int64_t{1}}}},
       ""},
      {"trailing space is no statement", true, "SELECT 1; \n\t", {}, "", {{Value{int64_t{1}}}}, ""},
      {"failure before any row fails the query",
       false,
       "SELECT json('nope')",
       {},
       "malformed JSON",
       {},
       ""},
      {"failure after a row stays with the rows",
       false,
       "WITH t(v) AS (VALUES ('[1]'), ('nope')) SELECT json(v) FROM t",
       {},
       "",
       {{Value{std::string("[1]")}}},
       "malformed JSON"},
  };
  for (const Case& c : cases) {
    common::testing::TempFolder folder("sqlite-outcomes");
    Options options;
    options.singleStatement = c.singleStatement;
    auto db = openIn(folder, options);
    ASSERT_TRUE(db);
    auto rows = db->query({}, c.sql, c.args);
    // A case that expects the query to fail ends here; its rows and rowsError are not looked at.
    if (!c.error.empty()) {
      ASSERT_FALSE(rows) << c.name;
      EXPECT_EQ(rows.error().text(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(rows) << c.name << ": " << rows.error().text();
    EXPECT_EQ(rows->rows, c.rows) << c.name;
    // A missing err reads as the empty string, so the cases without a rowsError also check that
    // their rows ended normally.
    EXPECT_EQ(rows->err ? rows->err->text() : "", c.rowsError) << c.name;
  }
}

// The values of a row read in place, as Rows would hold them.
RowValues inPlace(const common::sqlite::RowView& row) {
  using common::sqlite::ColumnType;
  RowValues values;
  // Text is copied into a std::string because SQLite keeps a column's text only until the
  // statement is stepped, reset or finalized, while the returned row outlives that.
  for (int i = 0; i < row.size(); ++i) {
    // There is no default branch: a column of a further type would add nothing, and the shorter
    // row would then differ from the queried one.
    switch (row.type(i)) {
    case ColumnType::kNull: values.emplace_back(); break;
    case ColumnType::kInteger: values.emplace_back(row.integer(i)); break;
    case ColumnType::kReal: values.emplace_back(row.real(i)); break;
    case ColumnType::kText: values.emplace_back(std::string(row.text(i))); break;
    }
  }
  return values;
}

// Rows visited in place read as the rows a query reads, through the handle and a transaction.
TEST(Sqlite, RowsVisitedInPlaceReadAsQueriedRows) {
  struct Case {
    const char* name;
    const char* sql;
    std::vector<Value> args;
  };
  // The blob x'00ff41' and the empty text must read the same both ways, including the zero byte at
  // the blob's start. Dividing by 2.0 keeps the third column a real number even for even i, where
  // the result is whole, as in 2 / 2.0 = 1.0.
  const std::vector<Case> cases = {
      {"one of each type", "SELECT NULL, -7, 2.5, 'text', x'00ff41', ''", {}},
      {"bound values",
       "SELECT ?, ?, ?",
       {Value{std::string("nul\0in", 6)}, Value{int64_t{9}}, Value{}}},
      {"many rows",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
       "SELECT i, 'row ' || i, i / 2.0 FROM n",
       {}},
      {"no rows", "SELECT 1 WHERE 0", {}},
  };
  for (bool cache : {false, true}) {
    common::testing::TempFolder folder("sqlite-each");
    Options options;
    options.cacheStatements = cache;
    auto db = openIn(folder, options);
    ASSERT_TRUE(db);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (cache ? ", cached" : ", prepared anew"));
      auto queried = db->query({}, c.sql, c.args);
      ASSERT_TRUE(queried) << queried.error().text();
      std::vector<RowValues> visited;
      // The visitor appends to `visited` by reference and serves both the handle and the
      // transaction, so the list has to be emptied between the two runs.
      auto keep = [&](const common::sqlite::RowView& row) {
        visited.push_back(inPlace(row));
        return common::okStatus();
      };
      ASSERT_TRUE(db->queryEach({}, c.sql, c.args, keep));
      EXPECT_EQ(visited, queried->rows);
      // Without this the transaction's rows would follow the handle's, and the case of 300 rows
      // would compare 600 with 300.
      visited.clear();
      auto tx = db->begin({});
      ASSERT_TRUE(tx) << tx.error().text();
      ASSERT_TRUE((*tx)->queryEach({}, c.sql, c.args, keep));
      // The commit ends the transaction before the next case uses the handle again.
      ASSERT_TRUE((*tx)->commit());
      EXPECT_EQ(visited, queried->rows) << "inside a transaction";
    }
  }
}

// A failure while stepping is the visit's result even after rows; a visitor's failure ends the
// visit at once and leaves the statement fit for the next use of its text.
TEST(Sqlite, VisitingRowsOutcomes) {
  struct Case {
    const char* name;
    const char* sql;
    int failAtRow;  // the visitor fails at this row (1-based); 0 never
    std::string error;
    // Counts calls of the visitor, the failing one included: a visitor that fails at row 2 has
    // been called twice, and row 3 is never shown to it.
    size_t visited;
  };
  const std::vector<Case> cases = {
      {"every row", "WITH t(v) AS (VALUES (1), (2), (3)) SELECT v FROM t", 0, "", 3},
      {"a stepping failure after a row fails the visit",
       "WITH t(v) AS (VALUES ('[1]'), ('nope')) SELECT json(v) FROM t", 0, "malformed JSON", 1},
      {"a stepping failure before any row", "SELECT json('nope')", 0, "malformed JSON", 0},
      {"the visitor stops the visit", "WITH t(v) AS (VALUES (1), (2), (3)) SELECT v FROM t", 2,
       "visitor failed", 2},
      {"an argument count mismatch", "SELECT ?", 0, "sql: expected 1 arguments, got 0", 0},
  };
  for (bool cache : {false, true}) {
    common::testing::TempFolder folder("sqlite-each-outcomes");
    Options options;
    options.cacheStatements = cache;
    auto db = openIn(folder, options);
    ASSERT_TRUE(db);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (cache ? ", cached" : ", prepared anew"));
      size_t visited = 0;
      auto status = db->queryEach({}, c.sql, {}, [&](const common::sqlite::RowView&) {
        ++visited;
        // The counter is raised before the comparison, so rows count from 1 and a failAtRow of 0
        // matches no row.
        if (static_cast<int>(visited) == c.failAtRow)
          return common::Status(common::Error("visitor failed"));
        return common::okStatus();
      });
      // An argument mismatch is also reported through this status, with the visitor never called:
      // "SELECT ?" without arguments gives the count error and 0 visits.
      EXPECT_EQ(status ? "" : status.error().text(), c.error);
      EXPECT_EQ(visited, c.visited);
      if (c.failAtRow != 0) {
        // With the cache on, this may reuse the statement that was stopped at row 2. Had it kept
        // its position, the query would continue from there instead of reading from the first row.
        auto again = db->query({}, c.sql);
        ASSERT_TRUE(again) << again.error().text();
        // The 3 belongs to the one case that sets failAtRow; a new stopping case with another
        // number of rows needs its own count.
        EXPECT_EQ(again->rows.size(), 3u) << "the stopped statement was not reset";
      }
    }
  }
}

TEST(Sqlite, OpenAppliesTheBusyTimeOutAndFailsOnAFailingSetupStatement) {
  struct Case {
    const char* name;
    // Left unset, the connection reports 0, meaning that a locked database fails at once instead
    // of being waited for.
    std::optional<int> busyTimeoutMs;
    std::vector<std::string> setup;
    std::string error;          // empty when the open succeeds
    // Not checked for a case that expects an error, since there is no connection to ask.
    int64_t reportedTimeoutMs;  // what the connection then reports
  };
  const std::vector<Case> cases = {
      {"no busy time-out", std::nullopt, {}, "", 0},
      {"busy time-out", 250, {}, "", 250},
      {"setup statements run", std::nullopt, {"PRAGMA busy_timeout = 75;"}, "", 75},
      {"failing setup statement", 250, {"SELECT * FROM missing;"}, "no such table: missing", 0},
  };
  for (const Case& c : cases) {
    common::testing::TempFolder folder("sqlite-open");
    Options options;
    options.busyTimeoutMs = c.busyTimeoutMs;
    options.setup = c.setup;
    auto opened = Database::open(folder.file("store.db"), options);
    if (!c.error.empty()) {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_EQ(opened.error().text(), c.error) << c.name;
      // The error must carry a SqliteCode besides its text, so that callers can decide by code and
      // need not compare messages.
      ASSERT_NE(opened.error().as<common::sqlite::SqliteCode>(), nullptr) << c.name;
      continue;
    }
    ASSERT_TRUE(opened) << c.name << ": " << opened.error().text();
    auto rows = (*opened)->query({}, "PRAGMA busy_timeout");
    ASSERT_TRUE(rows) << c.name;
    EXPECT_EQ(rows->rows, std::vector<RowValues>{{Value{c.reportedTimeoutMs}}}) << c.name;
  }
  // SQLite itself takes an empty name as a request for a private temporary database, so without
  // this refusal a missing path would look like a successful open and the data would vanish on
  // close.
  auto empty = Database::open("");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is(common::sqlite::kErrEmptyPath));
}

TEST(Sqlite, AFailedCommitRollsBackAndLeavesTheHandleUsable) {
  for (bool cache : {false, true}) {
    common::testing::TempFolder folder("sqlite-commit");
    Options options;
    options.cacheStatements = cache;
    auto db = openIn(folder, options);
    ASSERT_TRUE(db);
    SCOPED_TRACE(cache ? "cached statements" : "statements prepared anew");
    ASSERT_TRUE(db->execScript("PRAGMA foreign_keys = ON;"
                               "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                               "CREATE TABLE child (parent INTEGER REFERENCES parent (id)"
                               " DEFERRABLE INITIALLY DEFERRED);"));
    {
      auto tx = db->begin({});
      ASSERT_TRUE(tx) << tx.error().text();
      // No parent row 7 exists, yet the insert succeeds because the check is deferred.
      ASSERT_TRUE((*tx)->exec({}, "INSERT INTO child VALUES (?)", std::vector<Value>{int64_t{7}}));
      auto committed = (*tx)->commit();  // the deferred foreign key fails only here
      ASSERT_FALSE(committed);
      EXPECT_EQ(committed.error().text(), "FOREIGN KEY constraint failed");
      // SQLite leaves a transaction open when a deferred constraint fails its COMMIT, so the
      // wrapper has to roll back itself. From then on the object is finished, and both a second
      // commit and a statement get kErrTxDone.
      EXPECT_TRUE((*tx)->commit().error().is(common::sqlite::kErrTxDone));
      EXPECT_TRUE((*tx)->exec({}, "SELECT 1").error().is(common::sqlite::kErrTxDone));
    }
    // A count of 0 shows that the insert was undone and that the handle still runs statements.
    auto rows = db->query({}, "SELECT COUNT(*) FROM child");
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ(rows->rows, std::vector<RowValues>{{Value{int64_t{0}}}});
    // SQLite refuses a BEGIN inside an open transaction, so a successful begin and commit confirm
    // that nothing was left open on the connection.
    auto again = db->begin({});
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_TRUE((*again)->commit());
  }
}

// Far more statement texts than the cache keeps, each run twice, inside and outside transactions:
// every one answers for its own text after the cache has been emptied and refilled.
TEST(Sqlite, CachedStatementsAnswerForTheirOwnTextPastTheCacheLimit) {
  common::testing::TempFolder folder("sqlite-cache");
  Options options;
  options.cacheStatements = true;
  auto db = openIn(folder, options);
  ASSERT_TRUE(db);
  for (int round = 0; round < 2; ++round) {
    // The count has to stay above the cache's limit; if that limit grows past 600, the cache is
    // never emptied and the test loses its point.
    for (int64_t i = 0; i < 600; ++i) {
      const std::string sql = "SELECT ? + " + std::to_string(i);
      const std::vector<Value> args{Value{int64_t{round}}};
      // The route depends on i alone, so each text runs the same way in both rounds: 200 of the
      // 600 inside a transaction, the other 400 on the handle.
      if (i % 3 == 0) {
        auto tx = db->begin({});
        ASSERT_TRUE(tx) << tx.error().text();
        auto rows = (*tx)->query({}, sql, args);
        ASSERT_TRUE(rows) << rows.error().text();
        EXPECT_EQ(rows->rows, std::vector<RowValues>{{Value{round + i}}}) << sql;
        ASSERT_TRUE((*tx)->commit());
      } else {
        auto rows = db->query({}, sql, args);
        ASSERT_TRUE(rows) << rows.error().text();
        // The sum identifies both the text and the binding. In round 1 the text "SELECT ? + 5"
        // must give 6; a statement cached for another text, or one that kept round 0's argument,
        // would give a different number.
        EXPECT_EQ(rows->rows, std::vector<RowValues>{{Value{round + i}}}) << sql;
      }
    }
  }
}

}  // namespace
