// Pendrall's statement layer over SQLite: one connection behind a mutex, and the executor interface
// that the handle and an open transaction share, so an insert can join a caller's transaction.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "common/error.hpp"

struct sqlite3;

namespace pendrall::cbl {

// The database layer's "no row" condition; callers test it with error.is(kErrNoRows).
inline const common::Error kErrNoRows = common::Error::sentinel("sql: no rows in result set");
inline const common::Error kErrClosed = common::Error::sentinel("sql: database is closed");
inline const common::Error kErrTxDone =
    common::Error::sentinel("sql: transaction has already been committed or rolled back");
// The handle used by the thread that holds its own transaction would wait for itself forever.
inline const common::Error kErrHandleInsideTransaction = common::Error::sentinel(
    "database handle used inside its own transaction: run the statement through the transaction");

// Attached to errors that SQLite reported: the extended result code.
struct SqliteCode {
  int code = 0;
};

// A value bound to a placeholder or read from a column.
using Value = std::variant<std::monostate, int64_t, double, std::string>;
using Args = std::vector<Value>;
using RowValues = std::vector<Value>;

struct ExecResult {
  int64_t rowsAffected = 0;
};

// The rows of a query, read completely before the connection is released. A failure while stepping
// after some rows ends the rows and stays in `err`.
struct Rows {
  std::vector<RowValues> rows;
  std::optional<common::Error> err;
};

// Runs one statement with `?` placeholders; arguments are bound in order, never formatted in.
class Execer {
 public:
  virtual ~Execer() = default;
  virtual common::Result<ExecResult> Exec(std::string_view sql, const Args& args = {}) = 0;
  virtual common::Result<Rows> Query(std::string_view sql, const Args& args = {}) = 0;
};

class Connection;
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
  friend class Tx;
  explicit DB(std::unique_ptr<Connection> connection);
  common::Status checkNotInsideOwnTransaction() const;

  std::mutex mutex_;  // held for one statement, or by a transaction from begin to end
  std::unique_ptr<Connection> connection_;
  std::atomic<std::thread::id> transactionOwner_{};
};

// An open transaction; destroying one that is still open rolls it back.
class Tx final : public Execer {
 public:
  ~Tx() override;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  common::Result<ExecResult> Exec(std::string_view sql, const Args& args = {}) override;
  common::Result<Rows> Query(std::string_view sql, const Args& args = {}) override;
  common::Status Commit();
  common::Status Rollback();

 private:
  friend class DB;
  Tx(DB& db, std::unique_lock<std::mutex> lock) : db_(db), lock_(std::move(lock)) {}
  common::Status finish(std::string_view statement);

  DB& db_;
  std::unique_lock<std::mutex> lock_;
  bool done_ = false;
};

}  // namespace pendrall::cbl
