// Helpers every repository shares: the column table that maps a record's fields to its columns in
// statement order, the page type of every List, update-map checks and the store's time stamps.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/server/database/db.hpp"
#include "common/error.hpp"

namespace fm::database {

// One page of a List: the rows in query order and the number of rows matching without paging.
template <class T> struct PaginatedResult {
  std::vector<T> Items;
  int64_t TotalCount = 0;
};

// Column name to value, for the Update operations (ordered, so statements are reproducible).
using Changes = std::map<std::string, Value>;

template <class R> struct Column {
  using Member = std::variant<std::string R::*, std::optional<std::string> R::*, int64_t R::*,
                              std::optional<int64_t> R::*>;
  std::string_view name;
  Member member;
};

template <class R, size_t N> using ColumnTable = std::array<Column<R>, N>;

// "a, b, c" of the columns from `first` on.
template <class R, size_t N>
std::string columnList(const ColumnTable<R, N>& table, size_t first = 0) {
  std::string out;
  for (size_t i = first; i < N; ++i) {
    if (!out.empty()) out += ", ";
    out += table[i].name;
  }
  return out;
}

// "?, ?, ?" with `count` placeholders, joined by `separator`.
std::string placeholders(size_t count, std::string_view separator = ", ");

template <class R, size_t N>
void scanRecord(RowScanner& scan, R& record, const ColumnTable<R, N>& table) {
  for (const auto& column : table) {
    std::visit([&](auto member) { scan(record.*member); }, column.member);
  }
}

template <class R, size_t N>
Args bindRecord(const R& record, const ColumnTable<R, N>& table, size_t first = 0, size_t end = N) {
  Args args;
  args.reserve(end - first);
  for (size_t i = first; i < end; ++i) {
    std::visit([&](auto member) { args.emplace_back(record.*member); }, table[i].member);
  }
  return args;
}

// Reads every row of `rows` with `scanOne` (RowScanner&, T&). A row that does not scan ends with
// "<scanContext>: <cause>"; the rows' own stepping failure is left to the caller (rows.err()).
template <class T, class ScanFn>
common::Status scanAll(const Rows& rows, std::vector<T>& out, ScanFn&& scanOne,
                       std::string_view scanContext) {
  out.reserve(rows.rows().size());
  for (const RowValues& values : rows.rows()) {
    RowScanner scanner(values);
    T item{};
    scanOne(scanner, item);
    if (auto status = scanner.done(); !status) {
      return common::Error::wrap(std::string(scanContext), std::move(status).error());
    }
    out.push_back(std::move(item));
  }
  return common::okStatus();
}

// Runs the query and reads each row with `scanOne` (RowScanner&, T&) straight from the statement
// into a new item of `out`, so every column is copied once. A row that does not scan ends with
// "<scanContext>: <cause>"; a failure of the query itself, even after rows, is returned as is.
template <class T, class ScanFn>
common::Status queryAll(DBTX& db, const Context& ctx, std::string_view sql, const Args& args,
                        std::vector<T>& out, ScanFn&& scanOne, std::string_view scanContext) {
  return db.QueryEachContext(ctx, sql, args, [&](RowScanner& scanner) {
    T& item = out.emplace_back();
    scanOne(scanner, item);
    if (auto status = scanner.done(); !status) {
      out.pop_back();
      return common::Status(
          common::Error::wrap(std::string(scanContext), std::move(status).error()));
    }
    return common::okStatus();
  });
}

// The first row of the query read with `scanOne` (RowScanner&) in place; no row is kErrNoRows.
template <class ScanFn>
common::Status queryOne(DBTX& db, const Context& ctx, std::string_view sql, const Args& args,
                        ScanFn&& scanOne) {
  bool found = false;
  auto status = db.QueryEachContext(ctx, sql, args, [&](RowScanner& scanner) {
    if (found) return common::okStatus();
    found = true;
    scanOne(scanner);
    return scanner.done();
  });
  if (!status) return status;
  if (!found) return kErrNoRows;
  return common::okStatus();
}

// The first key of `changes` outside `allowed`, if any.
std::optional<std::string> firstInvalidColumn(const Changes& changes,
                                              const std::set<std::string, std::less<>>& allowed);

// "UPDATE <table> SET a = ?, b = ?<extra> WHERE <key> = ?" with the values then `id` as arguments.
struct UpdateStatement {
  std::string sql;
  Args args;
};
UpdateStatement buildUpdate(std::string_view table, const Changes& changes,
                            std::string_view extraTerm, std::string_view keyColumn,
                            const std::string& id);

// A negative page size reads as "all rows" in SQL; lists that serve the public API refuse it.
common::Status CheckPageLimit(int64_t limit);

// A nullable text column keeps NULL, not "", where the text is empty.
inline std::optional<std::string> nullIfEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The current time in UTC as RFC 3339 text to the second with the suffix Z.
std::string nowRfc3339();

// Go's %v of a list of texts: "[a b c]".
std::string formatList(const std::vector<std::string>& items);

// SELECT COUNT(*) through `db`, reading the single integer.
common::Result<int64_t> queryCount(DBTX& db, Context ctx, const std::string& sql, const Args& args);

}  // namespace fm::database
