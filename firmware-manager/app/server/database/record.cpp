#include "app/server/database/record.hpp"

#include <chrono>

#include "common/text.hpp"

namespace fm::database {

std::string placeholders(size_t count, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += separator;
    out += '?';
  }
  return out;
}

std::optional<std::string> firstInvalidColumn(const Changes& changes,
                                              const std::set<std::string, std::less<>>& allowed) {
  for (const auto& [column, value] : changes) {
    if (!allowed.contains(column)) return column;
  }
  return std::nullopt;
}

UpdateStatement buildUpdate(std::string_view table, const Changes& changes,
                            std::string_view extraTerm, std::string_view keyColumn,
                            const std::string& id) {
  UpdateStatement out;
  out.sql = "UPDATE ";
  out.sql += table;
  out.sql += " SET ";
  bool first = true;
  // Column names come only from the caller's whitelist check, never from request text.
  for (const auto& [column, value] : changes) {
    if (!first) out.sql += ", ";
    first = false;
    out.sql += column;
    out.sql += " = ?";
    out.args.push_back(value);
  }
  if (!extraTerm.empty()) {
    out.sql += ", ";
    out.sql += extraTerm;
  }
  out.sql += " WHERE ";
  out.sql += keyColumn;
  out.sql += " = ?";
  out.args.emplace_back(id);
  return out;
}

common::Status CheckPageLimit(int64_t limit) {
  if (limit < 0)
    return common::Error("invalid page size " + std::to_string(limit) + ": must not be negative");
  return common::okStatus();
}

std::string nowRfc3339() { return common::text::formatRfc3339(std::chrono::system_clock::now()); }

std::string formatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

common::Result<int64_t> queryCount(DBTX& db, Context ctx, const std::string& sql,
                                   const Args& args) {
  int64_t count = 0;
  if (auto status = db.QueryRowContext(std::move(ctx), sql, args).Scan([&](RowScanner& scan) {
        scan(count);
      });
      !status) {
    return std::move(status).error();
  }
  return count;
}

}  // namespace fm::database
