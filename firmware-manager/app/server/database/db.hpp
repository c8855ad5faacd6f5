// The store's statement layer: one writing SQLite connection behind a mutex (with, on a WAL file, a
// pool of read-only connections beside it for plain SELECTs), the DBTX statement interface that the
// handle and a transaction share, and materialised row cursors.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"

namespace fm::database {

// The cancellation context every store operation takes: a stop request makes statements that have
// not finished fail with kErrCanceled. A default token never stops.
using Context = std::stop_token;

// The store's "no row" condition; callers test it through any wrapping with error.is(kErrNoRows).
using common::sqlite::kErrCanceled;
using common::sqlite::kErrClosed;
using common::sqlite::kErrHandleInsideTransaction;
using common::sqlite::kErrNoRows;
using common::sqlite::kErrTxDone;

// Attached to errors that SQLite reported: the extended result code.
using SqliteCode = common::sqlite::SqliteCode;

// True when a write was refused because it repeats a unique column or key of a stored row.
bool isUniqueViolation(const common::Error& error);

// A listing filter may hold this many conditions and values. SQLite refuses an expression more
// than 1,000 levels deep and a flat AND/OR list nests one level per condition, so a filter within
// these bounds always reaches the store; a longer one is the caller's fault (kErrFilterTooLarge).
inline constexpr size_t kMaxFilterConditions = 500;
inline constexpr size_t kMaxFilterValues = 1000;
inline const common::Error kErrFilterTooLarge = common::Error::sentinel("filter too large");
// A listing filter that does not parse: the caller's fault too, never the store's.
inline const common::Error kErrFilterInvalid = common::Error::sentinel("invalid filter");

// A value bound to a placeholder or read from a column: NULL, integer, real or text.
class Value {
 public:
  using Storage = common::sqlite::Value;

  Value() = default;
  explicit Value(Storage storage) : storage_(std::move(storage)) {}
  Value(std::nullptr_t) {}                                         // NOLINT: implicit by design
  Value(int value) : storage_(int64_t{value}) {}                   // NOLINT
  Value(int64_t value) : storage_(value) {}                        // NOLINT
  Value(double value) : storage_(value) {}                         // NOLINT
  Value(bool value) : storage_(int64_t{value ? 1 : 0}) {}          // NOLINT
  Value(const char* value) : storage_(std::string(value)) {}       // NOLINT
  Value(std::string value) : storage_(std::move(value)) {}         // NOLINT
  Value(std::string_view value) : storage_(std::string(value)) {}  // NOLINT
  Value(const std::optional<std::string>& value) {                 // NOLINT
    if (value) storage_ = *value;
  }
  Value(const std::optional<int64_t>& value) {  // NOLINT
    if (value) storage_ = *value;
  }

  bool isNull() const { return std::holds_alternative<std::monostate>(storage_); }
  const Storage& storage() const { return storage_; }
  // Rows hold the connection layer's values as they come, so a value compares and converts to one.
  operator const Storage&() const { return storage_; }  // NOLINT: implicit by design
  bool operator==(const Value&) const = default;
  bool operator==(const Storage& other) const { return storage_ == other; }

 private:
  Storage storage_;
};

using Args = std::vector<Value>;
using RowValues = common::sqlite::RowValues;

using ExecResult = common::sqlite::ExecResult;

// Reads the columns of one row in order into typed fields, from read values or straight from the
// current row of a running query. A value that does not fit its field (NULL into a required field,
// text that is no integer into an integer) makes done() return an error.
class RowScanner {
 public:
  explicit RowScanner(const RowValues& row) : values_(&row) {}
  explicit RowScanner(const common::sqlite::RowView& row) : view_(&row) {}
  RowScanner& operator()(std::string& out);
  RowScanner& operator()(std::optional<std::string>& out);
  RowScanner& operator()(int64_t& out);
  RowScanner& operator()(std::optional<int64_t>& out);
  common::Status done() const;

 private:
  using ColumnType = common::sqlite::ColumnType;
  size_t columns() const;
  // The next column's index, or nullopt (and the failure) past the last column.
  std::optional<size_t> next();
  ColumnType type(size_t column) const;
  int64_t integer(size_t column) const;
  double real(size_t column) const;
  std::string_view text(size_t column) const;
  void fail(std::string message);

  const RowValues* values_ = nullptr;
  const common::sqlite::RowView* view_ = nullptr;
  size_t index_ = 0;
  std::optional<common::Error> error_;
};

// Scans one row; a failure ends the query it came from.
using RowFn = std::function<common::Status(RowScanner&)>;

// The rows of a query, read completely before the connection is released, so a caller holding a
// cursor never blocks other statements. A failure while stepping ends the rows and stays in err().
class Rows {
 public:
  Rows() = default;
  explicit Rows(common::sqlite::Rows rows) : rows_(std::move(rows)) {}

  const std::vector<RowValues>& rows() const { return rows_.rows; }
  // The failure that ended stepping through the rows, if any.
  const std::optional<common::Error>& err() const { return rows_.err; }

 private:
  common::sqlite::Rows rows_;
};

// One row of QueryRowContext: no row and every other failure show when it is scanned.
class Row {
 public:
  explicit Row(common::Error error) : error_(std::move(error)) {}
  explicit Row(RowValues values) : values_(std::move(values)) {}
  const std::optional<common::Error>& err() const { return error_; }
  // Scans the row with `scan` (a function of RowScanner&), or returns the query's error.
  template <class ScanFn> common::Status Scan(ScanFn&& scan) const {
    if (error_) return *error_;
    RowScanner scanner(values_);
    scan(scanner);
    return scanner.done();
  }
  const RowValues& values() const { return values_; }

 private:
  std::optional<common::Error> error_;
  RowValues values_;
};

// Which committed state of the store a read saw. Two equal versions of one handle mean that no
// write started between them, so what was read at the first still holds at the second. The handle
// counts the writes of its own writer; the tables read through it are written by this process
// alone.
struct StoreVersion {
  uint64_t store = 0;   // the handle, unique in the process
  uint64_t writes = 0;  // writes started on it so far
  bool operator==(const StoreVersion&) const = default;
};

// The statement interface that the handle and an open transaction both implement. Placeholders are
// `?`; arguments are bound in placeholder order and never formatted into the text.
class DBTX {
 public:
  virtual ~DBTX() = default;
  virtual common::Result<ExecResult> ExecContext(Context ctx, std::string_view sql,
                                                 const Args& args = {}) = 0;
  virtual common::Result<Rows> QueryContext(Context ctx, std::string_view sql,
                                            const Args& args = {}) = 0;
  virtual Row QueryRowContext(Context ctx, std::string_view sql, const Args& args = {}) = 0;
  // Hands each row of the query to `onRow` while the row is current, so its columns go straight
  // into the caller's records instead of through read values first. A failure of `onRow` or of a
  // step, even after rows, ends the query and is its result. The connection is held meanwhile, so
  // `onRow` only reads the row: it runs no statements of its own.
  virtual common::Status QueryEachContext(Context ctx, std::string_view sql, const Args& args,
                                          const RowFn& onRow);
  // Runs the reads of `read` against one committed state of the store, so results that must agree
  // (a count and its page) do. An open transaction is one such state already.
  virtual common::Status ReadSnapshot(Context ctx,
                                      const std::function<common::Status(DBTX&)>& read) {
    (void)ctx;
    return read(*this);
  }
  // The state the next read will see, while no write is running; none inside a transaction, whose
  // reads may see its own writes.
  virtual std::optional<StoreVersion> Version() const { return std::nullopt; }
};

class Tx;

// What only the handle offers: beginning a transaction.
class BeginTxDB {
 public:
  virtual ~BeginTxDB() = default;
  virtual common::Result<std::unique_ptr<Tx>> BeginTx(Context ctx) = 0;
};

struct Options {
  int busyTimeoutMs = 5000;
  // Prepared statements are kept per statement text; off prepares each statement anew.
  bool cacheStatements = true;
};

class ReadPool;

// The writes started and finished on the writer, each statement or commit that may change rows
// counted before it runs and after it returns.
struct WriteCount {
  std::atomic<uint64_t> started{0};
  std::atomic<uint64_t> finished{0};
};

// The handle: one writing connection, used by one statement or one transaction at a time. Every
// write, every transaction and every statement of the thread holding the transaction go through it.
// With readers opened, a plain SELECT through the handle runs on an idle read-only connection
// instead: WAL lets readers and the one writer run at once, each SELECT sees every transaction
// committed before it began, and the readers cannot write (query_only), so there is still one
// writer and no busy wait between the store's own connections.
class DB final : public DBTX, public BeginTxDB {
 public:
  // Opens (creating when missing, but not its folder) the file read-write with the busy time-out
  // and synchronous=NORMAL, and checks that it answers.
  static common::Result<std::unique_ptr<DB>> Open(const std::string& path,
                                                  const Options& options = {});
  ~DB() override;
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  common::Result<ExecResult> ExecContext(Context ctx, std::string_view sql,
                                         const Args& args = {}) override;
  common::Result<Rows> QueryContext(Context ctx, std::string_view sql,
                                    const Args& args = {}) override;
  Row QueryRowContext(Context ctx, std::string_view sql, const Args& args = {}) override;
  common::Status QueryEachContext(Context ctx, std::string_view sql, const Args& args,
                                  const RowFn& onRow) override;
  common::Result<std::unique_ptr<Tx>> BeginTx(Context ctx) override;
  // One read transaction on one idle reader; without readers, a transaction on the writer.
  common::Status ReadSnapshot(Context ctx,
                              const std::function<common::Status(DBTX&)>& read) override;

  // Opens `count` read-only connections beside the writer. Only a file in WAL mode gets them (a
  // rollback journal would make readers and the writer wait on each other); otherwise, and on a
  // second call, nothing changes and the writer keeps serving reads. Called before the handle is
  // shared.
  common::Status OpenReaders(size_t count, const Options& options = {});
  size_t readerCount() const;
  std::optional<StoreVersion> Version() const override;

  // Closes the connections; later statements fail with kErrClosed. Waits for a running transaction.
  common::Status Close();
  const std::string& path() const { return path_; }

 private:
  DB(std::string path, std::unique_ptr<common::sqlite::Database> database);

  std::string path_;
  std::unique_ptr<common::sqlite::Database> database_;
  std::unique_ptr<ReadPool> readers_;
  const uint64_t id_;
  WriteCount writes_;
};

// An open transaction. It holds the handle's connection until Commit or Rollback; destroying an
// open one rolls it back.
class Tx final : public DBTX {
 public:
  ~Tx() override = default;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  common::Result<ExecResult> ExecContext(Context ctx, std::string_view sql,
                                         const Args& args = {}) override;
  common::Result<Rows> QueryContext(Context ctx, std::string_view sql,
                                    const Args& args = {}) override;
  Row QueryRowContext(Context ctx, std::string_view sql, const Args& args = {}) override;
  common::Status QueryEachContext(Context ctx, std::string_view sql, const Args& args,
                                  const RowFn& onRow) override;

  common::Status Commit();
  common::Status Rollback();

 private:
  friend class DB;
  friend class ReadPool;
  // `writes` counts the commit; a read snapshot has none.
  Tx(std::unique_ptr<common::sqlite::Transaction> transaction, WriteCount* writes)
      : transaction_(std::move(transaction)), writes_(writes) {}

  std::unique_ptr<common::sqlite::Transaction> transaction_;
  WriteCount* writes_;
};

}  // namespace fm::database
