#include <array>

#include "app/server/database/job_repository.hpp"
#include "common/text.hpp"

namespace fm::database {

namespace {

using common::text::asciiLower;
using common::text::asciiUpper;
using common::text::quote;
using common::text::splitFields;
using common::text::trimSpace;

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kJobFilterFields{{
    {"state", "state"},
    {"resourcetype", "resource_type"},
    {"resource/id", "resource_id"},
    {"name", "name"},
    {"jobtemplate", "job_template"},
}};

constexpr std::array<std::string_view, 6> kJobSortFields{
    "created_at", "updated_at", "name", "state", "type", "resource_uri"};

// Cuts at every " and " in any case; quotes do not protect.
std::vector<std::string_view> splitFilterClauses(std::string_view filter) {
  const std::string lower = asciiLower(filter);
  std::vector<std::string_view> clauses;
  size_t start = 0;
  for (size_t found = lower.find(" and "); found != std::string::npos;
       found = lower.find(" and ", start)) {
    clauses.push_back(filter.substr(start, found - start));
    start = found + 5;
  }
  clauses.push_back(filter.substr(start));
  return clauses;
}

std::string_view stripQuotes(std::string_view value) {
  while (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);
  return value;
}

}  // namespace

common::Result<JobFilter> ParseJobFilter(std::string_view filter) {
  JobFilter out;
  if (filter.empty()) return out;
  std::vector<std::string> conditions;
  for (std::string_view raw : splitFilterClauses(filter)) {
    std::string_view clause = trimSpace(raw);
    if (clause.empty()) continue;
    if (conditions.size() == kMaxFilterConditions) {
      return kErrFilterTooLarge.withMessage("invalid filter: more than " +
                                            std::to_string(kMaxFilterConditions) + " clauses");
    }
    const std::string lower = asciiLower(clause);
    size_t at = lower.find(" in ");
    bool isIn = at != std::string::npos;
    if (!isIn) at = lower.find(" eq ");
    if (at == std::string::npos) {
      return kErrFilterInvalid.withMessage("invalid filter syntax: unknown operator in clause: " +
                                           quote(clause) + " (supported: 'eq', 'in')");
    }
    const std::string field(trimSpace(std::string_view(lower).substr(0, at)));
    std::string_view column;
    for (const auto& [name, mapped] : kJobFilterFields) {
      if (name == field) column = mapped;
    }
    if (column.empty()) {
      return kErrFilterInvalid.withMessage(
          "invalid filter field: " + quote(field) +
          " (valid fields: state, resourcetype, resource/id, name, jobtemplate)");
    }
    const bool upper = field == "state";
    std::string_view rest = trimSpace(clause.substr(at + 4));
    if (!isIn) {
      std::string value(stripQuotes(rest));
      if (value.empty())
        return kErrFilterInvalid.withMessage(
            "invalid filter syntax: 'eq' clause has empty value: " + quote(clause));
      conditions.push_back(std::string(column) + " = ?");
      out.args.emplace_back(upper ? asciiUpper(value) : value);
      continue;
    }
    if (!rest.empty() && rest.front() == '(') rest.remove_prefix(1);
    if (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
    size_t items = 0;
    for (size_t start = 0; start <= rest.size();) {
      size_t comma = rest.find(',', start);
      if (comma == std::string_view::npos) comma = rest.size();
      std::string_view item = stripQuotes(trimSpace(rest.substr(start, comma - start)));
      if (!item.empty()) {
        out.args.emplace_back(upper ? asciiUpper(item) : std::string(item));
        ++items;
      }
      start = comma + 1;
    }
    if (items == 0)
      return kErrFilterInvalid.withMessage("invalid filter syntax: 'in' clause has no values: " +
                                           quote(clause));
    conditions.push_back(std::string(column) + " IN (" + placeholders(items, ",") + ")");
  }
  if (out.args.size() > kMaxFilterValues) {
    return kErrFilterTooLarge.withMessage("invalid filter: more than " +
                                          std::to_string(kMaxFilterValues) + " values");
  }
  for (size_t i = 0; i < conditions.size(); ++i) {
    out.where += i == 0 ? " WHERE " : " AND ";
    out.where += conditions[i];
  }
  return out;
}

std::string JobOrderBy(std::string_view sort) {
  const std::vector<std::string_view> words = splitFields(sort);
  if (words.empty()) return "created_at DESC";
  const std::string first = asciiLower(words[0]);
  for (std::string_view field : kJobSortFields) {
    if (field == first) {
      const bool descending = words.size() > 1 && asciiUpper(words[1]) == "DESC";
      return first + (descending ? " DESC" : " ASC");
    }
  }
  return "created_at DESC";
}

}  // namespace fm::database
