#include "app/server/database/db.hpp"

#include <cctype>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <sqlite3.h>

#include "common/text.hpp"

namespace fm::database {

bool isUniqueViolation(const common::Error& error) {
  const auto* reported = error.as<SqliteCode>();
  return reported != nullptr && (reported->code == SQLITE_CONSTRAINT_UNIQUE ||
                                 reported->code == SQLITE_CONSTRAINT_PRIMARYKEY);
}

namespace {

// A statement a read-only connection can run: one SELECT (the handle refuses several statements in
// one text). A WITH may lead to a write, so it stays on the writer.
bool plainSelect(std::string_view sql) {
  sql = common::text::trimSpace(sql);
  constexpr std::string_view kSelect = "select";
  return sql.size() > kSelect.size() &&
         common::text::asciiLower(sql.substr(0, kSelect.size())) == kSelect &&
         std::isspace(static_cast<unsigned char>(sql[kSelect.size()])) != 0;
}

common::Result<Rows> toRows(common::Result<common::sqlite::Rows> rows) {
  if (!rows) return std::move(rows).error();
  return Rows(std::move(rows).value());
}

// The first row of a query; no row is kErrNoRows unless stepping failed.
Row firstRow(common::Result<Rows> rows) {
  if (!rows) return Row(std::move(rows).error());
  if (rows->rows().empty()) return Row(rows->err() ? *rows->err() : kErrNoRows);
  return Row(rows->rows().front());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// RowScanner

const Value::Storage* RowScanner::next() {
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
  const Value::Storage* value = next();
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
      *value);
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
  const Value::Storage* value = next();
  if (value == nullptr) return *this;
  const auto& storage = *value;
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
// ReadPool

// Read-only connections handed out one statement at a time; a caller finding none idle waits for
// one, since each statement is short and reads are what the pool is for.
class ReadPool {
 public:
  explicit ReadPool(std::vector<std::unique_ptr<common::sqlite::Database>> connections)
      : connections_(std::move(connections)) {
    for (auto& connection : connections_) idle_.push_back(connection.get());
  }

  size_t size() const { return connections_.size(); }

  // Runs the query on an idle reader; nothing once the pool is closed.
  std::optional<common::Result<common::sqlite::Rows>>
  query(const Context& ctx, std::string_view sql, const Args& args) {
    Lease lease(*this);
    if (lease.reader == nullptr) return std::nullopt;
    return lease.reader->query(ctx, sql, args);
  }

  // Runs `read` inside one read transaction of an idle reader; nothing once the pool is closed.
  std::optional<common::Status> snapshot(const Context& ctx,
                                         const std::function<common::Status(DBTX&)>& read) {
    Lease lease(*this);
    if (lease.reader == nullptr) return std::nullopt;
    auto begun = lease.reader->begin(ctx);
    if (!begun) return common::Status(std::move(begun).error());
    Tx tx(std::move(begun).value());
    if (auto status = read(tx); !status) return status;
    return tx.Commit();
  }

  // Refuses new statements, waits for the running ones and closes every reader.
  common::Status close() {
    {
      std::unique_lock lock(mutex_);
      closed_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return idle_.size() == connections_.size(); });
    }
    common::Status result = common::okStatus();
    for (auto& connection : connections_) {
      if (auto status = connection->close(); !status && result) result = status;
    }
    return result;
  }

 private:
  // One idle reader taken for the lease's lifetime; none once the pool is closed.
  struct Lease {
    explicit Lease(ReadPool& pool) : pool(pool) {
      std::unique_lock lock(pool.mutex_);
      pool.changed_.wait(lock, [&] { return pool.closed_ || !pool.idle_.empty(); });
      if (pool.closed_) return;
      reader = pool.idle_.back();
      pool.idle_.pop_back();
    }
    ~Lease() {
      if (reader == nullptr) return;
      bool closing = false;
      {
        std::lock_guard lock(pool.mutex_);
        pool.idle_.push_back(reader);
        closing = pool.closed_;
      }
      // One freed reader serves one waiter; waking them all would only make the rest wait again.
      // Closing waits on the same condition, so then everyone is woken.
      if (closing) {
        pool.changed_.notify_all();
      } else {
        pool.changed_.notify_one();
      }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    ReadPool& pool;
    common::sqlite::Database* reader = nullptr;
  };

  std::vector<std::unique_ptr<common::sqlite::Database>> connections_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<common::sqlite::Database*> idle_;
  bool closed_ = false;
};

// ---------------------------------------------------------------------------------------------
// DB

common::Result<std::unique_ptr<DB>> DB::Open(const std::string& path, const Options& options) {
  auto opened = common::sqlite::Database::open(
      path, {.busyTimeoutMs = options.busyTimeoutMs,
             // The file is created (and a broken one detected) only when the connection first
             // reads it.
             .setup = {"PRAGMA synchronous = NORMAL;", "SELECT 1 FROM sqlite_master LIMIT 1;"},
             .cacheStatements = options.cacheStatements,
             .singleStatement = true,
             .assertOnUseInsideTransaction = true});
  if (!opened) {
    // An empty path names no file to put before the error.
    if (path.empty()) return std::move(opened).error();
    return std::move(opened).error().wrap("open " + path);
  }
  return std::unique_ptr<DB>(new DB(path, std::move(opened).value()));
}

DB::DB(std::string path, std::unique_ptr<common::sqlite::Database> database)
    : path_(std::move(path)), database_(std::move(database)) {}

DB::~DB() = default;

common::Result<ExecResult> DB::ExecContext(Context ctx, std::string_view sql, const Args& args) {
  return database_->exec(ctx, sql, args);
}

common::Result<Rows> DB::QueryContext(Context ctx, std::string_view sql, const Args& args) {
  // The transaction's own thread keeps to the writer, which refuses it as before.
  if (readers_ && !database_->insideOwnTransaction() && plainSelect(sql)) {
    if (auto rows = readers_->query(ctx, sql, args)) return toRows(std::move(*rows));
  }
  return toRows(database_->query(ctx, sql, args));
}

Row DB::QueryRowContext(Context ctx, std::string_view sql, const Args& args) {
  return firstRow(QueryContext(std::move(ctx), sql, args));
}

common::Result<std::unique_ptr<Tx>> DB::BeginTx(Context ctx) {
  auto begun = database_->begin(ctx);
  if (!begun) return std::move(begun).error();
  return std::unique_ptr<Tx>(new Tx(std::move(begun).value()));
}

common::Status DB::ReadSnapshot(Context ctx, const std::function<common::Status(DBTX&)>& read) {
  if (readers_ && !database_->insideOwnTransaction()) {
    if (auto status = readers_->snapshot(ctx, read)) return *status;
  }
  auto begun = BeginTx(ctx);
  if (!begun) return std::move(begun).error();
  std::unique_ptr<Tx> tx = std::move(begun).value();
  if (auto status = read(*tx); !status) return status;
  return tx->Commit();
}

common::Status DB::OpenReaders(size_t count, const Options& options) {
  if (readers_ || count == 0) return common::okStatus();
  std::string mode;
  auto row = QueryRowContext({}, "PRAGMA journal_mode");
  if (auto status = row.Scan([&](RowScanner& scan) { scan(mode); }); !status) {
    return common::Error::wrap("read journal mode", status.error());
  }
  if (common::text::asciiLower(mode) != "wal") return common::okStatus();
  std::vector<std::unique_ptr<common::sqlite::Database>> connections;
  for (size_t i = 0; i < count; ++i) {
    auto opened = common::sqlite::Database::open(path_, {.busyTimeoutMs = options.busyTimeoutMs,
                                                         .setup = {"PRAGMA query_only = ON;"},
                                                         .cacheStatements = options.cacheStatements,
                                                         .singleStatement = true});
    if (!opened) return std::move(opened).error().wrap("open reader of " + path_);
    connections.push_back(std::move(opened).value());
  }
  readers_ = std::make_unique<ReadPool>(std::move(connections));
  return common::okStatus();
}

size_t DB::readerCount() const { return readers_ ? readers_->size() : 0; }

common::Status DB::Close() {
  common::Status readers = readers_ ? readers_->close() : common::okStatus();
  common::Status writer = database_->close();
  return writer ? readers : writer;
}

// ---------------------------------------------------------------------------------------------
// Tx

common::Result<ExecResult> Tx::ExecContext(Context ctx, std::string_view sql, const Args& args) {
  return transaction_->exec(ctx, sql, args);
}

common::Result<Rows> Tx::QueryContext(Context ctx, std::string_view sql, const Args& args) {
  return toRows(transaction_->query(ctx, sql, args));
}

Row Tx::QueryRowContext(Context ctx, std::string_view sql, const Args& args) {
  return firstRow(QueryContext(std::move(ctx), sql, args));
}

common::Status Tx::Commit() { return transaction_->commit(); }

common::Status Tx::Rollback() { return transaction_->rollback(); }

}  // namespace fm::database
