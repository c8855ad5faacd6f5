#include "internal/database/cbl/sqlite.hpp"

#include <sqlite3.h>

namespace pendrall::cbl {

namespace {

common::Error sqliteError(sqlite3* db, int code) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return common::Error(message != nullptr ? message : "sqlite error", SqliteCode{code});
}

RowValues readRow(sqlite3_stmt* stmt) {
  const int columns = sqlite3_column_count(stmt);
  RowValues row;
  row.reserve(static_cast<size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: row.emplace_back(int64_t{sqlite3_column_int64(stmt, i)}); break;
    case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(stmt, i)); break;
    case SQLITE_NULL: row.emplace_back(); break;
    default: {
      const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      const int size = sqlite3_column_bytes(stmt, i);
      row.emplace_back(std::string(data != nullptr ? data : "", static_cast<size_t>(size)));
      break;
    }
    }
  }
  return row;
}

}  // namespace

// The connection. Not thread-safe: DB's mutex serialises every use.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection() { (void)close(); }

  common::Status close() {
    if (db_ == nullptr) return common::okStatus();
    int code = sqlite3_close(db_);
    if (code != SQLITE_OK) return sqliteError(db_, code);
    db_ = nullptr;
    return common::okStatus();
  }

  // Runs one statement; with `rows` set every result row is read into it, and a stepping failure
  // after some rows goes to rows->err.
  common::Status run(std::string_view sql, const Args& args, Rows* rows, ExecResult* result) {
    if (db_ == nullptr) return kErrClosed;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (code != SQLITE_OK) return sqliteError(db_, code);
    if (stmt == nullptr) return common::Error("sql: empty statement");
    struct Finalize {
      sqlite3_stmt* stmt;
      ~Finalize() { sqlite3_finalize(stmt); }
    } finalize{stmt};

    const int parameters = sqlite3_bind_parameter_count(stmt);
    if (static_cast<size_t>(parameters) != args.size()) {
      return common::Error("sql: expected " + std::to_string(parameters) + " arguments, got " +
                           std::to_string(args.size()));
    }
    for (size_t i = 0; i < args.size(); ++i) {
      if (auto status = bind(stmt, static_cast<int>(i + 1), args[i]); !status) return status;
    }
    for (;;) {
      code = sqlite3_step(stmt);
      if (code == SQLITE_DONE) break;
      if (code == SQLITE_ROW) {
        if (rows != nullptr) rows->rows.push_back(readRow(stmt));
        continue;
      }
      common::Error error = sqliteError(db_, code);
      if (rows != nullptr && !rows->rows.empty()) {
        rows->err = std::move(error);
        return common::okStatus();
      }
      return error;
    }
    if (result != nullptr) result->rowsAffected = sqlite3_changes64(db_);
    return common::okStatus();
  }

  common::Status script(std::string_view sql) {
    if (db_ == nullptr) return kErrClosed;
    std::string text(sql);
    int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return sqliteError(db_, code);
    return common::okStatus();
  }

 private:
  common::Status bind(sqlite3_stmt* stmt, int index, const Value& value) {
    int code = std::visit(
        [&](const auto& item) -> int {
          using T = std::decay_t<decltype(item)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            return sqlite3_bind_null(stmt, index);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            return sqlite3_bind_int64(stmt, index, item);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt, index, item);
          } else {
            return sqlite3_bind_text64(stmt, index, item.data(), item.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
          }
        },
        value);
    if (code != SQLITE_OK) return sqliteError(db_, code);
    return common::okStatus();
  }

  sqlite3* db_;
};

common::Result<std::unique_ptr<DB>> DB::OpenFile(const std::string& path) {
  if (path.empty()) return common::Error("database path is empty");
  sqlite3* raw = nullptr;
  int code =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    common::Error error = sqliteError(raw, code);
    sqlite3_close(raw);
    return error;
  }
  sqlite3_extended_result_codes(raw, 1);
  return std::unique_ptr<DB>(new DB(std::make_unique<Connection>(raw)));
}

DB::DB(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

DB::~DB() = default;

common::Status DB::checkNotInsideOwnTransaction() const {
  if (transactionOwner_.load() == std::this_thread::get_id()) return kErrHandleInsideTransaction;
  return common::okStatus();
}

common::Result<ExecResult> DB::Exec(std::string_view sql, const Args& args) {
  if (auto status = checkNotInsideOwnTransaction(); !status) return status.error();
  std::lock_guard lock(mutex_);
  ExecResult result;
  if (auto status = connection_->run(sql, args, nullptr, &result); !status) return status.error();
  return result;
}

common::Result<Rows> DB::Query(std::string_view sql, const Args& args) {
  if (auto status = checkNotInsideOwnTransaction(); !status) return status.error();
  std::lock_guard lock(mutex_);
  Rows rows;
  if (auto status = connection_->run(sql, args, &rows, nullptr); !status) return status.error();
  return rows;
}

common::Status DB::ExecScript(std::string_view sql) {
  if (auto status = checkNotInsideOwnTransaction(); !status) return status;
  std::lock_guard lock(mutex_);
  return connection_->script(sql);
}

common::Result<std::unique_ptr<Tx>> DB::Begin() {
  if (auto status = checkNotInsideOwnTransaction(); !status) return status.error();
  std::unique_lock lock(mutex_);
  if (auto status = connection_->script("BEGIN"); !status) return status.error();
  transactionOwner_.store(std::this_thread::get_id());
  return std::unique_ptr<Tx>(new Tx(*this, std::move(lock)));
}

common::Status DB::Close() {
  std::lock_guard lock(mutex_);
  return connection_->close();
}

Tx::~Tx() {
  if (!done_) (void)Rollback();
}

common::Result<ExecResult> Tx::Exec(std::string_view sql, const Args& args) {
  if (done_) return kErrTxDone;
  ExecResult result;
  if (auto status = db_.connection_->run(sql, args, nullptr, &result); !status)
    return status.error();
  return result;
}

common::Result<Rows> Tx::Query(std::string_view sql, const Args& args) {
  if (done_) return kErrTxDone;
  Rows rows;
  if (auto status = db_.connection_->run(sql, args, &rows, nullptr); !status) return status.error();
  return rows;
}

common::Status Tx::finish(std::string_view statement) {
  if (done_) return kErrTxDone;
  done_ = true;
  common::Status status = db_.connection_->script(statement);
  // A failed commit leaves SQLite's transaction open; end it so the connection stays usable.
  if (!status && statement == "COMMIT") (void)db_.connection_->script("ROLLBACK");
  db_.transactionOwner_.store(std::thread::id{});
  lock_.unlock();
  return status;
}

common::Status Tx::Commit() { return finish("COMMIT"); }

common::Status Tx::Rollback() { return finish("ROLLBACK"); }

}  // namespace pendrall::cbl
