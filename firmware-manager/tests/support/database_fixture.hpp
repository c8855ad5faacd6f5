// A store on a temporary file with the schema created, for the repository tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/server/database/db.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/database/record.hpp"
#include "app/server/database/schema.hpp"
#include "support/temp_dir.hpp"

namespace fm::testing {

// Each test gets its own database file. Members are destroyed in reverse order, so db_ goes before
// dir_. A failed assertion in SetUp keeps the test body from running.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = database::DB::Open(dir_.file("ostrel.db"));
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    db_ = std::move(opened).value();
    ASSERT_TRUE(db_->ExecContext({}, "PRAGMA journal_mode=WAL;").ok());
    // SQLite applies this setting per connection and normally starts with it off; without it,
    // foreign key constraints would not be enforced.
    ASSERT_TRUE(db_->ExecContext({}, "PRAGMA foreign_keys = ON;").ok());
    auto created = database::CreateAllTables(*db_);
    ASSERT_TRUE(created.ok()) << created.error().text();
  }

  // Runs a statement that must succeed.
  void exec(const std::string& sql, const database::Args& args = {}) {
    auto result = db_->ExecContext({}, sql, args);
    ASSERT_TRUE(result.ok()) << sql << ": " << result.error().text();
  }

  // A failed query records a failure and returns -1, which no real count can equal.
  int64_t count(const std::string& sql, const database::Args& args = {}) {
    auto result = database::queryCount(*db_, {}, sql, args);
    EXPECT_TRUE(result.ok()) << sql;
    return result.ok() ? *result : -1;
  }

  TempDir dir_;
  std::unique_ptr<database::DB> db_;
};

}  // namespace fm::testing
