#include "common/sqlite.hpp"

#include <sqlite3.h>

#include <cassert>
#include <unordered_map>

#include "common/text.hpp"

namespace common::sqlite {

std::string errorText(sqlite3* db, int code) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return message != nullptr ? message : "sqlite error";
}

namespace {

Error sqliteError(sqlite3* db, int code) { return Error(errorText(db, code), SqliteCode{code}); }

// Cached statements beyond this many are dropped all at once; texts built with one placeholder per
// list item would otherwise grow the cache without bound.
constexpr size_t kMaxCachedStatements = 256;

// How many virtual machine steps pass between two looks at the running statement's stop token.
constexpr int kProgressSteps = 1000;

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

// ---------------------------------------------------------------------------------------------
// RowView

int RowView::size() const { return sqlite3_column_count(stmt_); }

ColumnType RowView::type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
  case SQLITE_INTEGER: return ColumnType::kInteger;
  case SQLITE_FLOAT: return ColumnType::kReal;
  case SQLITE_NULL: return ColumnType::kNull;
  default: return ColumnType::kText;
  }
}

int64_t RowView::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

double RowView::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string_view RowView::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (data == nullptr) return {};
  return {data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
}

// The connection and its statement cache. Not thread-safe: Database's mutex serialises every use.
class Connection {
 public:
  Connection(sqlite3* db, const Options& options)
      : db_(db), cacheStatements_(options.cacheStatements),
        singleStatement_(options.singleStatement) {
    sqlite3_progress_handler(db_, kProgressSteps, &Connection::progress, this);
  }
  ~Connection() { (void)close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Status close() {
    if (db_ == nullptr) return okStatus();
    clearCache();
    int code = sqlite3_close(db_);
    if (code != SQLITE_OK) return sqliteError(db_, code);
    db_ = nullptr;
    return okStatus();
  }

  // Runs one statement. With `rows` set, every result row is read into it; a stepping failure after
  // some rows goes to rows->err and the rows read stay.
  Status run(const std::stop_token& stop, std::string_view sql, const Arguments& args, Rows* rows,
             ExecResult* result) {
    if (rows == nullptr) return run(stop, sql, args, nullptr, result, nullptr);
    auto keep = [&](const RowView& row) {
      rows->rows.push_back(readRow(row.stmt_));
      return okStatus();
    };
    return run(stop, sql, args, keep, result, &rows->err);
  }

  // Runs one statement, handing each result row to `visit` while it is current. A stepping failure
  // after some rows goes to `lateFailure` when given; otherwise, like every failure, it is the
  // result.
  Status run(const std::stop_token& stop, std::string_view sql, const Arguments& args,
             const RowVisitor& visit, ExecResult* result, std::optional<Error>* lateFailure) {
    if (db_ == nullptr) return kErrClosed;
    if (stop.stop_requested()) return kErrCanceled;
    StatementGuard guard(this);
    if (auto status = acquire(sql, guard); !status) return status;
    sqlite3_stmt* stmt = guard.stmt;

    const int parameters = sqlite3_bind_parameter_count(stmt);
    if (static_cast<size_t>(parameters) != args.size()) {
      return Error("sql: expected " + std::to_string(parameters) + " arguments, got " +
                   std::to_string(args.size()));
    }
    for (size_t i = 0; i < args.size(); ++i) {
      if (auto status = bind(stmt, static_cast<int>(i + 1), args[i]); !status) return status;
    }

    current_ = &stop;
    struct ClearCurrent {
      Connection* self;
      ~ClearCurrent() { self->current_ = nullptr; }
    } clearCurrent{this};

    bool sawRows = false;
    for (;;) {
      int code = sqlite3_step(stmt);
      if (code == SQLITE_DONE) break;
      if (code == SQLITE_ROW) {
        sawRows = true;
        if (visit) {
          if (auto status = visit(RowView(stmt)); !status) return status;
        }
        continue;
      }
      Error error =
          code == SQLITE_INTERRUPT && stop.stop_requested() ? kErrCanceled : sqliteError(db_, code);
      // A failure after rows were read belongs to the rows; before any, to the query.
      if (lateFailure != nullptr && sawRows) {
        *lateFailure = std::move(error);
        return okStatus();
      }
      return error;
    }
    if (result != nullptr) {
      result->rowsAffected = sqlite3_changes64(db_);
      result->lastInsertId = sqlite3_last_insert_rowid(db_);
    }
    return okStatus();
  }

  // Runs statements without arguments and results (pragmas, schema, transaction control).
  Status script(std::string_view sql) {
    if (db_ == nullptr) return kErrClosed;
    std::string text(sql);
    int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return sqliteError(db_, code);
    return okStatus();
  }

 private:
  // Cached statements are keyed by their text with the text's hash, so finding one takes no copy.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using Cache = std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>>;

  // The statement in use: a cached one keeps its cache entry (text included) until it goes back.
  struct StatementGuard {
    explicit StatementGuard(Connection* owner) : self(owner) {}
    StatementGuard(const StatementGuard&) = delete;
    StatementGuard& operator=(const StatementGuard&) = delete;

    Connection* self;
    sqlite3_stmt* stmt = nullptr;
    Cache::node_type entry;
    std::string_view sql;
    ~StatementGuard() {
      if (stmt != nullptr) self->release(*this);
    }
  };

  static int progress(void* self) {
    auto* connection = static_cast<Connection*>(self);
    return connection->current_ != nullptr && connection->current_->stop_requested() ? 1 : 0;
  }

  Status acquire(std::string_view sql, StatementGuard& guard) {
    guard.sql = sql;
    if (cacheStatements_) {
      auto found = cache_.find(sql);
      if (found != cache_.end()) {
        // Taken out while in use; a nested use of the same text prepares anew.
        guard.entry = cache_.extract(found);
        guard.stmt = guard.entry.mapped();
        return okStatus();
      }
    }
    sqlite3_stmt** out = &guard.stmt;
    const char* tail = nullptr;
    int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), out, &tail);
    if (code != SQLITE_OK) return sqliteError(db_, code);
    if (*out == nullptr) return Error("sql: empty statement");
    if (singleStatement_ && tail != nullptr &&
        !text::trimSpace(std::string_view(tail, sql.data() + sql.size() - tail)).empty()) {
      sqlite3_finalize(*out);
      *out = nullptr;
      return Error("sql: more than one statement in one call");
    }
    return okStatus();
  }

  void release(StatementGuard& guard) {
    sqlite3_stmt* stmt = guard.stmt;
    if (!cacheStatements_ || db_ == nullptr) {
      sqlite3_finalize(stmt);
      return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (cache_.size() >= kMaxCachedStatements) clearCache();
    bool inserted = false;
    if (guard.entry) {
      inserted = cache_.insert(std::move(guard.entry)).inserted;
    } else {
      inserted = cache_.emplace(std::string(guard.sql), stmt).second;
    }
    if (!inserted) sqlite3_finalize(stmt);
  }

  void clearCache() {
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    cache_.clear();
  }

  Status bind(sqlite3_stmt* stmt, int index, const Value& value) {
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
    return okStatus();
  }

  sqlite3* db_;
  bool cacheStatements_;
  bool singleStatement_;
  Cache cache_;
  const std::stop_token* current_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Database

Result<std::unique_ptr<Database>> Database::open(const std::string& path, const Options& options) {
  if (path.empty()) return kErrEmptyPath;
  sqlite3* raw = nullptr;
  int code =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    Error error = sqliteError(raw, code);
    sqlite3_close(raw);
    return error;
  }
  sqlite3_extended_result_codes(raw, 1);
  if (options.busyTimeoutMs) sqlite3_busy_timeout(raw, *options.busyTimeoutMs);
  auto connection = std::make_unique<Connection>(raw, options);
  for (const std::string& statement : options.setup) {
    if (auto status = connection->script(statement); !status) return status.error();
  }
  return std::unique_ptr<Database>(
      new Database(std::move(connection), options.assertOnUseInsideTransaction));
}

Database::Database(std::unique_ptr<Connection> connection, bool assertOnUseInsideTransaction)
    : connection_(std::move(connection)),
      assertOnUseInsideTransaction_(assertOnUseInsideTransaction) {}

Database::~Database() = default;

Status Database::checkNotInsideOwnTransaction() const {
  if (transactionOwner_.load() != std::this_thread::get_id()) return okStatus();
  // Where the caller asked for it, every statement inside a transaction must go through it.
  assert(!assertOnUseInsideTransaction_ && "database handle used inside its own transaction");
  return kErrHandleInsideTransaction;
}

Result<ExecResult> Database::exec(const std::stop_token& stop, std::string_view sql,
                                  Arguments args) {
  if (auto status = checkNotInsideOwnTransaction(); !status) return status.error();
  std::lock_guard lock(mutex_);
  ExecResult result;
  if (auto status = connection_->run(stop, sql, args, nullptr, &result); !status)
    return status.error();
  return result;
}

Result<Rows> Database::query(const std::stop_token& stop, std::string_view sql, Arguments args) {
  if (auto status = checkNotInsideOwnTransaction(); !status) return status.error();
  std::lock_guard lock(mutex_);
  Rows rows;
  if (auto status = connection_->run(stop, sql, args, &rows, nullptr); !status)
    return status.error();
  return rows;
}

Status Database::queryEach(const std::stop_token& stop, std::string_view sql, Arguments args,
                           const RowVisitor& visit) {
  if (auto status = checkNotInsideOwnTransaction(); !status) return status;
  std::lock_guard lock(mutex_);
  return connection_->run(stop, sql, args, visit, nullptr, nullptr);
}

Status Database::execScript(std::string_view sql) {
  if (auto status = checkNotInsideOwnTransaction(); !status) return status;
  std::lock_guard lock(mutex_);
  return connection_->script(sql);
}

Result<std::unique_ptr<Transaction>> Database::begin(const std::stop_token& stop) {
  if (auto status = checkNotInsideOwnTransaction(); !status) return status.error();
  std::unique_lock lock(mutex_);
  if (stop.stop_requested()) return kErrCanceled;
  // Through the statement cache, like COMMIT and ROLLBACK: short read transactions are common.
  if (auto status = connection_->run(stop, "BEGIN", {}, nullptr, nullptr); !status)
    return status.error();
  transactionOwner_.store(std::this_thread::get_id());
  return std::unique_ptr<Transaction>(new Transaction(*this, std::move(lock)));
}

Status Database::close() {
  std::lock_guard lock(mutex_);
  return connection_->close();
}

// ---------------------------------------------------------------------------------------------
// Transaction

Transaction::~Transaction() {
  if (!done_) (void)rollback();
}

Result<ExecResult> Transaction::exec(const std::stop_token& stop, std::string_view sql,
                                     Arguments args) {
  if (done_) return kErrTxDone;
  ExecResult result;
  if (auto status = db_.connection_->run(stop, sql, args, nullptr, &result); !status)
    return status.error();
  return result;
}

Result<Rows> Transaction::query(const std::stop_token& stop, std::string_view sql, Arguments args) {
  if (done_) return kErrTxDone;
  Rows rows;
  if (auto status = db_.connection_->run(stop, sql, args, &rows, nullptr); !status)
    return status.error();
  return rows;
}

Status Transaction::queryEach(const std::stop_token& stop, std::string_view sql, Arguments args,
                              const RowVisitor& visit) {
  if (done_) return kErrTxDone;
  return db_.connection_->run(stop, sql, args, visit, nullptr, nullptr);
}

Status Transaction::finish(std::string_view statement) {
  if (done_) return kErrTxDone;
  done_ = true;
  Status status = db_.connection_->run({}, statement, {}, nullptr, nullptr);
  // A failed commit leaves SQLite's transaction open; end it so the connection is usable again.
  if (!status && statement == "COMMIT")
    (void)db_.connection_->run({}, "ROLLBACK", {}, nullptr, nullptr);
  db_.transactionOwner_.store(std::thread::id{});
  lock_.unlock();
  return status;
}

Status Transaction::commit() { return finish("COMMIT"); }

Status Transaction::rollback() { return finish("ROLLBACK"); }

}  // namespace common::sqlite
