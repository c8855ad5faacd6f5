#include "app/server/database/db.hpp"

#include <sqlite3.h>

#include <cassert>
#include <unordered_map>

#include "common/text.hpp"

namespace fm::database {

namespace {

common::Error sqliteError(sqlite3* db, int code) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return common::Error(message != nullptr ? message : "sqlite error", SqliteCode{code});
}

// Cached statements beyond this many are dropped all at once; texts built with one placeholder per
// list item would otherwise grow the cache without bound.
constexpr size_t kMaxCachedStatements = 256;

}  // namespace

// The connection and its statement cache. Not thread-safe: DB's mutex serialises every use.
class Connection {
 public:
  Connection(sqlite3* db, bool cacheStatements) : db_(db), cacheStatements_(cacheStatements) {
    sqlite3_progress_handler(db_, 1000, &Connection::progress, this);
  }
  ~Connection() { (void)close(); }

  bool closed() const { return db_ == nullptr; }

  common::Status close() {
    if (db_ == nullptr) return common::okStatus();
    clearCache();
    int code = sqlite3_close(db_);
    if (code != SQLITE_OK) return sqliteError(db_, code);
    db_ = nullptr;
    return common::okStatus();
  }

  // Runs one statement. With `rows` set, every result row is read into it; a stepping failure after
  // some rows is reported through `stepError` and the rows read stay.
  common::Status run(Context ctx, std::string_view sql, const Args& args,
                     std::vector<RowValues>* rows, std::optional<common::Error>* stepError,
                     ExecResult* result) {
    if (db_ == nullptr) return kErrClosed;
    if (ctx.stop_requested()) return kErrCanceled;
    sqlite3_stmt* stmt = nullptr;
    if (auto status = acquire(sql, &stmt); !status) return status;
    StatementGuard guard{this, stmt, std::string(sql)};

    const int parameters = sqlite3_bind_parameter_count(stmt);
    if (static_cast<size_t>(parameters) != args.size()) {
      return common::Error("sql: expected " + std::to_string(parameters) + " arguments, got " +
                           std::to_string(args.size()));
    }
    for (size_t i = 0; i < args.size(); ++i) {
      if (auto status = bind(stmt, static_cast<int>(i + 1), args[i]); !status) return status;
    }

    current_ = &ctx;
    struct ClearCurrent {
      Connection* self;
      ~ClearCurrent() { self->current_ = nullptr; }
    } clearCurrent{this};

    for (;;) {
      int code = sqlite3_step(stmt);
      if (code == SQLITE_DONE) break;
      if (code == SQLITE_ROW) {
        if (rows != nullptr) rows->push_back(readRow(stmt));
        continue;
      }
      common::Error error =
          code == SQLITE_INTERRUPT && ctx.stop_requested() ? kErrCanceled : sqliteError(db_, code);
      // A failure after rows were read belongs to the cursor; before any, to the query.
      if (rows != nullptr && stepError != nullptr && !rows->empty()) {
        *stepError = std::move(error);
        return common::okStatus();
      }
      return error;
    }
    if (result != nullptr) {
      result->rowsAffected = sqlite3_changes64(db_);
      result->lastInsertId = sqlite3_last_insert_rowid(db_);
    }
    return common::okStatus();
  }

  // Runs statements without arguments and results (pragmas, transaction control).
  common::Status execPlain(std::string_view sql) {
    if (db_ == nullptr) return kErrClosed;
    std::string text(sql);
    int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return sqliteError(db_, code);
    return common::okStatus();
  }

 private:
  struct StatementGuard {
    Connection* self;
    sqlite3_stmt* stmt;
    std::string sql;
    ~StatementGuard() { self->release(sql, stmt); }
  };

  static int progress(void* self) {
    auto* connection = static_cast<Connection*>(self);
    return connection->current_ != nullptr && connection->current_->stop_requested() ? 1 : 0;
  }

  common::Status acquire(std::string_view sql, sqlite3_stmt** out) {
    if (cacheStatements_) {
      auto found = cache_.find(std::string(sql));
      if (found != cache_.end()) {
        *out = found->second;
        cache_.erase(found);  // taken out while in use; a nested use of the same text prepares anew
        return common::okStatus();
      }
    }
    const char* tail = nullptr;
    int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), out, &tail);
    if (code != SQLITE_OK) return sqliteError(db_, code);
    if (*out == nullptr) return common::Error("sql: empty statement");
    if (tail != nullptr &&
        !common::text::trimSpace(std::string_view(tail, sql.data() + sql.size() - tail)).empty()) {
      sqlite3_finalize(*out);
      *out = nullptr;
      return common::Error("sql: more than one statement in one call");
    }
    return common::okStatus();
  }

  void release(const std::string& sql, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (!cacheStatements_ || db_ == nullptr) {
      sqlite3_finalize(stmt);
      return;
    }
    if (cache_.size() >= kMaxCachedStatements) clearCache();
    auto [it, inserted] = cache_.emplace(sql, stmt);
    if (!inserted) sqlite3_finalize(stmt);
  }

  void clearCache() {
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    cache_.clear();
  }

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
        value.storage());
    if (code != SQLITE_OK) return sqliteError(db_, code);
    return common::okStatus();
  }

  static RowValues readRow(sqlite3_stmt* stmt) {
    const int columns = sqlite3_column_count(stmt);
    RowValues row;
    row.reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
      switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER:
        row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
        break;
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

  sqlite3* db_;
  bool cacheStatements_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  const Context* current_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// RowScanner

const Value* RowScanner::next() {
  if (index_ >= row_.size()) {
    fail("sql: expected " + std::to_string(index_ + 1) + " destination arguments in Scan, not " +
         std::to_string(row_.size()));
    return nullptr;
  }
  return &row_[index_++];
}

void RowScanner::fail(std::string message) {
  if (!error_) error_ = common::Error(std::move(message));
}

RowScanner& RowScanner::operator()(std::optional<std::string>& out) {
  const Value* value = next();
  if (value == nullptr) return *this;
  std::visit(
      [&](const auto& item) {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out.reset();
        } else if constexpr (std::is_same_v<T, std::string>) {
          out = item;
        } else {
          out = std::to_string(item);
        }
      },
      value->storage());
  return *this;
}

RowScanner& RowScanner::operator()(std::string& out) {
  const size_t column = index_;
  std::optional<std::string> read;
  (*this)(read);
  if (read) {
    out = std::move(*read);
  } else if (column < row_.size()) {
    fail("sql: Scan error on column index " + std::to_string(column) +
         ": converting NULL to string is unsupported");
  }
  return *this;
}

RowScanner& RowScanner::operator()(std::optional<int64_t>& out) {
  const size_t column = index_;
  const Value* value = next();
  if (value == nullptr) return *this;
  const auto& storage = value->storage();
  if (std::holds_alternative<std::monostate>(storage)) {
    out.reset();
  } else if (const auto* integer = std::get_if<int64_t>(&storage)) {
    out = *integer;
  } else if (const auto* text = std::get_if<std::string>(&storage)) {
    auto parsed = common::text::parseInt64(*text);
    if (!parsed) {
      fail("sql: Scan error on column index " + std::to_string(column) + ": converting " +
           common::text::quote(*text) + " to int64: invalid syntax");
    } else {
      out = *parsed;
    }
  } else {
    fail("sql: Scan error on column index " + std::to_string(column) +
         ": converting a real number to int64");
  }
  return *this;
}

RowScanner& RowScanner::operator()(int64_t& out) {
  const size_t column = index_;
  std::optional<int64_t> read;
  (*this)(read);
  if (read) {
    out = *read;
  } else if (column < row_.size()) {
    fail("sql: Scan error on column index " + std::to_string(column) +
         ": converting NULL to int64 is unsupported");
  }
  return *this;
}

common::Status RowScanner::done() const {
  if (error_) return *error_;
  return common::okStatus();
}

// ---------------------------------------------------------------------------------------------
// DB

common::Result<std::unique_ptr<DB>> DB::Open(const std::string& path, const Options& options) {
  if (path.empty()) return common::Error("database path is empty");
  sqlite3* raw = nullptr;
  int code =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    common::Error error = sqliteError(raw, code);
    sqlite3_close(raw);
    return error.wrap("open " + path);
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, options.busyTimeoutMs);
  auto connection = std::make_unique<Connection>(raw, options.cacheStatements);
  // The file is created (and a broken one detected) only when the connection first reads it.
  for (const char* pragma :
       {"PRAGMA synchronous = NORMAL;", "SELECT 1 FROM sqlite_master LIMIT 1;"}) {
    if (auto status = connection->execPlain(pragma); !status)
      return status.error().wrap("open " + path);
  }
  return std::unique_ptr<DB>(new DB(path, std::move(connection)));
}

DB::DB(std::string path, std::unique_ptr<Connection> connection)
    : path_(std::move(path)), connection_(std::move(connection)) {}

DB::~DB() = default;

common::Status DB::checkNotInsideOwnTransaction() const {
  if (transactionOwner_.load() == std::this_thread::get_id()) {
    // Inside WithTransaction every statement must go through the transaction it was given.
    assert(false && "database handle used inside its own transaction");
    return kErrHandleInsideTransaction;
  }
  return common::okStatus();
}

common::Result<ExecResult> DB::ExecContext(Context ctx, std::string_view sql, const Args& args) {
  if (auto status = checkNotInsideOwnTransaction(); !status) return status.error();
  std::lock_guard lock(mutex_);
  ExecResult result;
  if (auto status = connection_->run(ctx, sql, args, nullptr, nullptr, &result); !status)
    return status.error();
  return result;
}

common::Result<Rows> DB::QueryContext(Context ctx, std::string_view sql, const Args& args) {
  if (auto status = checkNotInsideOwnTransaction(); !status) return status.error();
  std::lock_guard lock(mutex_);
  std::vector<RowValues> rows;
  std::optional<common::Error> stepError;
  if (auto status = connection_->run(ctx, sql, args, &rows, &stepError, nullptr); !status)
    return status.error();
  return Rows(std::move(rows), std::move(stepError));
}

Row DB::QueryRowContext(Context ctx, std::string_view sql, const Args& args) {
  auto rows = QueryContext(ctx, sql, args);
  if (!rows) return Row(std::move(rows).error());
  if (rows->rows().empty()) return Row(rows->err() ? *rows->err() : kErrNoRows);
  return Row(rows->rows().front());
}

common::Result<std::unique_ptr<Tx>> DB::BeginTx(Context ctx) {
  if (auto status = checkNotInsideOwnTransaction(); !status) return status.error();
  std::unique_lock lock(mutex_);
  if (ctx.stop_requested()) return kErrCanceled;
  if (auto status = connection_->execPlain("BEGIN"); !status) return status.error();
  transactionOwner_.store(std::this_thread::get_id());
  return std::unique_ptr<Tx>(new Tx(*this, std::move(lock)));
}

common::Status DB::Close() {
  std::lock_guard lock(mutex_);
  return connection_->close();
}

// ---------------------------------------------------------------------------------------------
// Tx

Tx::~Tx() {
  if (!done_) (void)Rollback();
}

common::Result<ExecResult> Tx::ExecContext(Context ctx, std::string_view sql, const Args& args) {
  if (done_) return kErrTxDone;
  ExecResult result;
  if (auto status = db_.connection_->run(ctx, sql, args, nullptr, nullptr, &result); !status)
    return status.error();
  return result;
}

common::Result<Rows> Tx::QueryContext(Context ctx, std::string_view sql, const Args& args) {
  if (done_) return kErrTxDone;
  std::vector<RowValues> rows;
  std::optional<common::Error> stepError;
  if (auto status = db_.connection_->run(ctx, sql, args, &rows, &stepError, nullptr); !status)
    return status.error();
  return Rows(std::move(rows), std::move(stepError));
}

Row Tx::QueryRowContext(Context ctx, std::string_view sql, const Args& args) {
  auto rows = QueryContext(ctx, sql, args);
  if (!rows) return Row(std::move(rows).error());
  if (rows->rows().empty()) return Row(rows->err() ? *rows->err() : kErrNoRows);
  return Row(rows->rows().front());
}

common::Status Tx::finish(std::string_view statement) {
  if (done_) return kErrTxDone;
  done_ = true;
  common::Status status = db_.connection_->execPlain(statement);
  if (!status && statement == "COMMIT") {
    // A failed commit leaves SQLite's transaction open; end it so the connection is usable again.
    (void)db_.connection_->execPlain("ROLLBACK");
  }
  db_.transactionOwner_.store(std::thread::id{});
  lock_.unlock();
  return status;
}

common::Status Tx::Commit() { return finish("COMMIT"); }

common::Status Tx::Rollback() { return finish("ROLLBACK"); }

}  // namespace fm::database
