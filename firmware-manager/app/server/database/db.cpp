#include "app/server/database/db.hpp"

#include <atomic>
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

// One write on the writer, counted as started while it runs and as finished once it returned.
class CountedWrite {
 public:
  explicit CountedWrite(WriteCount* writes) : writes_(writes) {
    if (writes_ != nullptr) writes_->started.fetch_add(1);
  }
  ~CountedWrite() {
    if (writes_ != nullptr) writes_->finished.fetch_add(1);
  }
  CountedWrite(const CountedWrite&) = delete;
  CountedWrite& operator=(const CountedWrite&) = delete;

 private:
  WriteCount* writes_;
};

uint64_t nextStoreID() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1) + 1;
}

common::Result<Rows> toRows(common::Result<common::sqlite::Rows> rows) {
  if (!rows) return std::move(rows).error();
  return Rows(std::move(rows).value());
}

// Each current row to `onRow` through a scanner over it.
common::sqlite::RowVisitor scanEach(const RowFn& onRow) {
  return [&onRow](const common::sqlite::RowView& row) {
    RowScanner scanner(row);
    return onRow(scanner);
  };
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

size_t RowScanner::columns() const {
  return values_ != nullptr ? values_->size() : static_cast<size_t>(view_->size());
}

std::optional<size_t> RowScanner::next() {
  if (index_ >= columns()) {
    fail("sql: expected " + std::to_string(index_ + 1) + " destination arguments in Scan, not " +
         std::to_string(columns()));
    return std::nullopt;
  }
  return index_++;
}

RowScanner::ColumnType RowScanner::type(size_t column) const {
  if (view_ != nullptr) return view_->type(static_cast<int>(column));
  const Value::Storage& value = (*values_)[column];
  if (std::holds_alternative<int64_t>(value)) return ColumnType::kInteger;
  if (std::holds_alternative<double>(value)) return ColumnType::kReal;
  if (std::holds_alternative<std::string>(value)) return ColumnType::kText;
  return ColumnType::kNull;
}

// The three readers below are called only for a column of their own type.
int64_t RowScanner::integer(size_t column) const {
  if (view_ != nullptr) return view_->integer(static_cast<int>(column));
  return *std::get_if<int64_t>(&(*values_)[column]);
}

double RowScanner::real(size_t column) const {
  if (view_ != nullptr) return view_->real(static_cast<int>(column));
  return *std::get_if<double>(&(*values_)[column]);
}

std::string_view RowScanner::text(size_t column) const {
  if (view_ != nullptr) return view_->text(static_cast<int>(column));
  return *std::get_if<std::string>(&(*values_)[column]);
}

void RowScanner::fail(std::string message) {
  if (!error_) error_ = common::Error(std::move(message));
}

RowScanner& RowScanner::operator()(std::optional<std::string>& out) {
  const std::optional<size_t> column = next();
  if (!column) return *this;
  switch (type(*column)) {
  case ColumnType::kNull: out.reset(); break;
  case ColumnType::kInteger: out = std::to_string(integer(*column)); break;
  case ColumnType::kReal: out = std::to_string(real(*column)); break;
  case ColumnType::kText: out.emplace(text(*column)); break;
  }
  return *this;
}

RowScanner& RowScanner::operator()(std::string& out) {
  const std::optional<size_t> column = next();
  if (!column) return *this;
  switch (type(*column)) {
  case ColumnType::kNull:
    fail("sql: Scan error on column index " + std::to_string(*column) +
         ": converting NULL to string is unsupported");
    break;
  case ColumnType::kInteger: out = std::to_string(integer(*column)); break;
  case ColumnType::kReal: out = std::to_string(real(*column)); break;
  case ColumnType::kText: out.assign(text(*column)); break;
  }
  return *this;
}

RowScanner& RowScanner::operator()(std::optional<int64_t>& out) {
  const std::optional<size_t> column = next();
  if (!column) return *this;
  switch (type(*column)) {
  case ColumnType::kNull: out.reset(); break;
  case ColumnType::kInteger: out = integer(*column); break;
  case ColumnType::kText: {
    const std::string_view value = text(*column);
    auto parsed = common::text::parseInt64(value);
    if (!parsed) {
      fail("sql: Scan error on column index " + std::to_string(*column) + ": converting " +
           common::text::quote(value) + " to int64: invalid syntax");
    } else {
      out = *parsed;
    }
    break;
  }
  case ColumnType::kReal:
    fail("sql: Scan error on column index " + std::to_string(*column) +
         ": converting a real number to int64");
    break;
  }
  return *this;
}

RowScanner& RowScanner::operator()(int64_t& out) {
  const size_t column = index_;
  std::optional<int64_t> read;
  (*this)(read);
  if (read) {
    out = *read;
  } else if (column < columns()) {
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
// DBTX

common::Status DBTX::QueryEachContext(Context ctx, std::string_view sql, const Args& args,
                                      const RowFn& onRow) {
  auto rows = QueryContext(std::move(ctx), sql, args);
  if (!rows) return std::move(rows).error();
  for (const RowValues& values : rows->rows()) {
    RowScanner scanner(values);
    if (auto status = onRow(scanner); !status) return status;
  }
  if (rows->err()) return *rows->err();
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

  // Runs the query on an idle reader, each row to `onRow`; nothing once the pool is closed.
  std::optional<common::Status> queryEach(const Context& ctx, std::string_view sql,
                                          const Args& args, const RowFn& onRow) {
    Lease lease(*this);
    if (lease.reader == nullptr) return std::nullopt;
    return lease.reader->queryEach(ctx, sql, args, scanEach(onRow));
  }

  // Runs `read` inside one read transaction of an idle reader; nothing once the pool is closed.
  std::optional<common::Status> snapshot(const Context& ctx,
                                         const std::function<common::Status(DBTX&)>& read) {
    Lease lease(*this);
    if (lease.reader == nullptr) return std::nullopt;
    auto begun = lease.reader->begin(ctx);
    if (!begun) return common::Status(std::move(begun).error());
    Tx tx(std::move(begun).value(), nullptr);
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
    : path_(std::move(path)), database_(std::move(database)), id_(nextStoreID()) {}

DB::~DB() = default;

common::Result<ExecResult> DB::ExecContext(Context ctx, std::string_view sql, const Args& args) {
  CountedWrite write(&writes_);
  return database_->exec(ctx, sql, args);
}

common::Result<Rows> DB::QueryContext(Context ctx, std::string_view sql, const Args& args) {
  // The transaction's own thread keeps to the writer, which refuses it as before.
  if (readers_ && !database_->insideOwnTransaction() && plainSelect(sql)) {
    if (auto rows = readers_->query(ctx, sql, args)) return toRows(std::move(*rows));
  }
  CountedWrite write(plainSelect(sql) ? nullptr : &writes_);
  return toRows(database_->query(ctx, sql, args));
}

Row DB::QueryRowContext(Context ctx, std::string_view sql, const Args& args) {
  return firstRow(QueryContext(std::move(ctx), sql, args));
}

common::Status DB::QueryEachContext(Context ctx, std::string_view sql, const Args& args,
                                    const RowFn& onRow) {
  if (readers_ && !database_->insideOwnTransaction() && plainSelect(sql)) {
    if (auto status = readers_->queryEach(ctx, sql, args, onRow)) return *status;
  }
  CountedWrite write(plainSelect(sql) ? nullptr : &writes_);
  return database_->queryEach(ctx, sql, args, scanEach(onRow));
}

common::Result<std::unique_ptr<Tx>> DB::BeginTx(Context ctx) {
  auto begun = database_->begin(ctx);
  if (!begun) return std::move(begun).error();
  return std::unique_ptr<Tx>(new Tx(std::move(begun).value(), &writes_));
}

common::Status DB::ReadSnapshot(Context ctx, const std::function<common::Status(DBTX&)>& read) {
  if (readers_ && !database_->insideOwnTransaction()) {
    if (auto status = readers_->snapshot(ctx, read)) return *status;
  }
  // Only reads: its end changes nothing.
  auto begun = database_->begin(ctx);
  if (!begun) return std::move(begun).error();
  Tx tx(std::move(begun).value(), nullptr);
  if (auto status = read(tx); !status) return status;
  return tx.Commit();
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
    // Every write empties each reader's page cache at its next read, and a reader per core kept
    // SQLite's default 2 MiB each: with a fleet's store they held most of the hub's memory.
    auto opened = common::sqlite::Database::open(
        path_, {.busyTimeoutMs = options.busyTimeoutMs,
                .setup = {"PRAGMA query_only = ON;", "PRAGMA cache_size = -512;"},
                .cacheStatements = options.cacheStatements,
                .singleStatement = true});
    if (!opened) return std::move(opened).error().wrap("open reader of " + path_);
    connections.push_back(std::move(opened).value());
  }
  readers_ = std::make_unique<ReadPool>(std::move(connections));
  return common::okStatus();
}

size_t DB::readerCount() const { return readers_ ? readers_->size() : 0; }

std::optional<StoreVersion> DB::Version() const {
  // Finished first: when it then equals started, no write was running in between.
  const uint64_t finished = writes_.finished.load();
  const uint64_t started = writes_.started.load();
  if (started != finished) return std::nullopt;
  return StoreVersion{id_, started};
}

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

common::Status Tx::QueryEachContext(Context ctx, std::string_view sql, const Args& args,
                                    const RowFn& onRow) {
  return transaction_->queryEach(ctx, sql, args, scanEach(onRow));
}

common::Status Tx::Commit() {
  CountedWrite write(writes_);
  return transaction_->commit();
}

common::Status Tx::Rollback() { return transaction_->rollback(); }

}  // namespace fm::database
