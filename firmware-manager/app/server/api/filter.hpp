// The filter language of the server and bundle listings: an expression such as
// "name eq 'a' and contains(hardware/model, 'x')" becomes an SQL condition with `?` placeholders.
// Values only ever travel as arguments and names only as columns from the caller's table. A filter
// over the store's bounds (nesting, conditions, values) fails with database::kErrFilterTooLarge.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "app/server/database/db.hpp"
#include "common/error.hpp"

namespace fm::api {

// Lower-case property name -> column name.
using FilterProperties = std::map<std::string, std::string, std::less<>>;

struct FilterCondition {
  std::string where;  // empty for an empty expression
  database::Args args;
};

// Deepest nesting of parentheses accepted. Each level costs SQLite's fixed parser stack up to ten
// entries (a negated group reads "NOT (((...)))" after pending operators), and it holds 100.
inline constexpr int kMaxFilterDepth = 8;

common::Result<FilterCondition> parseODataFilter(std::string_view expression,
                                                 const FilterProperties& properties);

}  // namespace fm::api
