// One SQLite connection behind a mutex: values bound to `?` placeholders in order, rows read
// completely before the connection is released, one statement or one transaction at a time, and
// errors that carry SQLite's extended result code. Each deliverable puts its own names on top.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ranges>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace common::sqlite {

inline const Error kErrNoRows = Error::sentinel("sql: no rows in result set");
inline const Error kErrCanceled = Error::sentinel("context canceled");
inline const Error kErrClosed = Error::sentinel("sql: database is closed");
inline const Error kErrTxDone =
    Error::sentinel("sql: transaction has already been committed or rolled back");
// A statement sent through the handle by the thread that holds the handle's transaction would wait
// for itself; it is refused instead.
inline const Error kErrHandleInsideTransaction = Error::sentinel(
    "database handle used inside its own transaction: run the statement through the transaction");
inline const Error kErrEmptyPath = Error::sentinel("database path is empty");

// Attached to errors that SQLite reported: the extended result code.
struct SqliteCode {
  int code = 0;
};

// SQLite's text for a failure: the connection's last message, or the code's own text without one.
std::string errorText(sqlite3* db, int code);

// A value bound to a placeholder or read from a column: NULL, integer, real or text.
using Value = std::variant<std::monostate, int64_t, double, std::string>;
using RowValues = std::vector<Value>;

struct ExecResult {
  int64_t rowsAffected = 0;
  int64_t lastInsertId = 0;
};

// The rows of a query. A failure while stepping after some rows ends the rows and stays in `err`.
struct Rows {
  std::vector<RowValues> rows;
  std::optional<Error> err;
};

enum class ColumnType { kNull, kInteger, kReal, kText };

// The current row of a running query, read in place: a caller copies each value once, straight
// into its own record. Valid only inside the visitor it is handed to; a text view lasts until the
// visitor returns. Blobs read as text, as in Rows.
class RowView {
 public:
  int size() const;
  ColumnType type(int column) const;
  int64_t integer(int column) const;
  double real(int column) const;
  std::string_view text(int column) const;

 private:
  friend class Connection;
  explicit RowView(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_;
};

// Called once per result row while it is current; a failure stops the query and is its result.
using RowVisitor = std::function<Status(const RowView&)>;

// An argument list item: a Value, or an object that holds one and gives it through storage().
template <class Item>
concept ArgumentItem = std::same_as<Item, Value> || requires(const Item& item) {
  { item.storage() } -> std::same_as<const Value&>;
};

// The arguments of one statement in placeholder order, read in place from the caller's list.
class Arguments {
 public:
  Arguments() = default;
  template <class List>
  requires std::ranges::contiguous_range<const List&> &&
      ArgumentItem<std::ranges::range_value_t<List>>
      Arguments(const List& items)  // NOLINT: implicit by design
      : data_(std::ranges::data(items)), size_(std::ranges::size(items)),
        at_(&itemAt<std::ranges::range_value_t<List>>) {}

  size_t size() const { return size_; }
  const Value& operator[](size_t index) const { return at_(data_, index); }

 private:
  template <class Item> static const Value& itemAt(const void* data, size_t index) {
    const Item& item = static_cast<const Item*>(data)[index];
    if constexpr (std::is_same_v<Item, Value>) {
      return item;
    } else {
      return item.storage();
    }
  }

  const void* data_ = nullptr;
  size_t size_ = 0;
  const Value& (*at_)(const void*, size_t) = nullptr;
};

struct Options {
  // How long a statement waits for another connection's lock; none leaves SQLite's default.
  std::optional<int> busyTimeoutMs;
  // Statements run right after opening; the first failure fails the open.
  std::vector<std::string> setup;
  // Keeps prepared statements per statement text; off prepares each statement anew.
  bool cacheStatements = false;
  // Refuses text holding more than one statement instead of running only the first.
  bool singleStatement = false;
  // Use of the handle by the thread that holds its transaction is a bug: it also fails an assert.
  bool assertOnUseInsideTransaction = false;
};

class Connection;
class Transaction;

// The handle: one connection, used by one statement or one transaction at a time. A stop request
// on a statement's token interrupts it with kErrCanceled; a default token never stops.
class Database {
 public:
  // Opens (creating when missing, but not its folder) the file read-write.
  static Result<std::unique_ptr<Database>> open(const std::string& path,
                                                const Options& options = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  Result<ExecResult> exec(const std::stop_token& stop, std::string_view sql, Arguments args = {});
  Result<Rows> query(const std::stop_token& stop, std::string_view sql, Arguments args = {});
  // Hands each row to `visit` while it is current; a stepping failure, even after rows, is the
  // result. The handle is held meanwhile, so `visit` must not run statements through it.
  Status queryEach(const std::stop_token& stop, std::string_view sql, Arguments args,
                   const RowVisitor& visit);
  // Runs text that may hold several statements, without arguments (pragmas, schema).
  Status execScript(std::string_view sql);
  // Holds the connection until the transaction ends; other statements wait for it.
  Result<std::unique_ptr<Transaction>> begin(const std::stop_token& stop);
  // Closes the connection; later statements fail with kErrClosed. Waits for a running transaction.
  Status close();
  // Whether the calling thread holds this handle's open transaction.
  bool insideOwnTransaction() const {
    return transactionOwner_.load() == std::this_thread::get_id();
  }

 private:
  friend class Transaction;
  Database(std::unique_ptr<Connection> connection, bool assertOnUseInsideTransaction);
  Status checkNotInsideOwnTransaction() const;

  std::mutex mutex_;  // held for one statement, or by a transaction from begin to end
  std::unique_ptr<Connection> connection_;
  std::atomic<std::thread::id> transactionOwner_{};
  bool assertOnUseInsideTransaction_;
};

// An open transaction; destroying one that is still open rolls it back.
class Transaction {
 public:
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Result<ExecResult> exec(const std::stop_token& stop, std::string_view sql, Arguments args = {});
  Result<Rows> query(const std::stop_token& stop, std::string_view sql, Arguments args = {});
  Status queryEach(const std::stop_token& stop, std::string_view sql, Arguments args,
                   const RowVisitor& visit);
  Status commit();
  Status rollback();

 private:
  friend class Database;
  Transaction(Database& db, std::unique_lock<std::mutex> lock) : db_(db), lock_(std::move(lock)) {}
  Status finish(std::string_view statement);

  Database& db_;
  std::unique_lock<std::mutex> lock_;
  bool done_ = false;
};

}  // namespace common::sqlite
