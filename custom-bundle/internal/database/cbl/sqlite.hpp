// Pendrall's statement layer over the shared SQLite connection: the executor interface that the
// handle and an open transaction share, so an insert can join a caller's transaction.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"

namespace pendrall::cbl {

// The database layer's "no row" condition; callers test it with error.is(kErrNoRows).
using common::sqlite::kErrClosed;
using common::sqlite::kErrHandleInsideTransaction;
using common::sqlite::kErrNoRows;
using common::sqlite::kErrTxDone;

// Attached to errors that SQLite reported: the extended result code.
using SqliteCode = common::sqlite::SqliteCode;

// A value bound to a placeholder or read from a column.
using Value = common::sqlite::Value;
using Args = std::vector<Value>;
using RowValues = common::sqlite::RowValues;
using ExecResult = common::sqlite::ExecResult;
// The rows of a query, read completely before the connection is released. A failure while stepping
// after some rows ends the rows and stays in `err`.
using Rows = common::sqlite::Rows;

// Runs one statement with `?` placeholders; arguments are bound in order, never formatted in.
class Execer {
 public:
  virtual ~Execer() = default;
  virtual common::Result<ExecResult> Exec(std::string_view sql, const Args& args = {}) = 0;
  virtual common::Result<Rows> Query(std::string_view sql, const Args& args = {}) = 0;
};

class Tx;

// The handle: one connection, used by one statement or one transaction at a time.
class DB final : public Execer {
 public:
  // Opens (creating when absent) the file read-write with SQLite's own locking left to the file.
  static common::Result<std::unique_ptr<DB>> OpenFile(const std::string& path);
  ~DB() override;
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  common::Result<ExecResult> Exec(std::string_view sql, const Args& args = {}) override;
  common::Result<Rows> Query(std::string_view sql, const Args& args = {}) override;
  // Runs text that may hold several statements, without arguments (pragmas, schema).
  common::Status ExecScript(std::string_view sql);
  // Holds the connection until the transaction ends; other statements wait for it.
  common::Result<std::unique_ptr<Tx>> Begin();
  // Closes the connection; later statements fail with kErrClosed.
  common::Status Close();

 private:
  explicit DB(std::unique_ptr<common::sqlite::Database> database);

  std::unique_ptr<common::sqlite::Database> database_;
};

// An open transaction; destroying one that is still open rolls it back.
class Tx final : public Execer {
 public:
  ~Tx() override = default;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  common::Result<ExecResult> Exec(std::string_view sql, const Args& args = {}) override;
  common::Result<Rows> Query(std::string_view sql, const Args& args = {}) override;
  common::Status Commit();
  common::Status Rollback();

 private:
  friend class DB;
  explicit Tx(std::unique_ptr<common::sqlite::Transaction> transaction)
      : transaction_(std::move(transaction)) {}

  std::unique_ptr<common::sqlite::Transaction> transaction_;
};

}  // namespace pendrall::cbl
