#include "app/server/api/filter.hpp"

#include <gtest/gtest.h>

namespace fm::api {
namespace {

using database::Value;

const FilterProperties kServer = {{"name", "name"},
                                  {"hardware/model", "hw_model"},
                                  {"host/osname", "host_os_name"},
                                  {"host/ostype", "host_os_type"},
                                  {"state/connected", "connected"},
                                  {"createdat", "created_at"},
                                  {"servergeneration", "server_generation"}};

TEST(Filter, BuildsConditionsWithArguments) {
  struct Case {
    std::string expression, where;
    database::Args args;
  };
  const std::vector<Case> cases = {
      {"", "", {}},
      {" \t ", "", {}},
      {"name eq 'web01'", "name = ?", {"web01"}},
      {"Name EQ 'O''Hara'", "name = ?", {"O'Hara"}},
      {"contains(hardware/model, 'rack_5%')", "hw_model LIKE ? ESCAPE '\\'", {"%rack\\_5\\%%"}},
      {"contains(name, 'a\\b')", "name LIKE ? ESCAPE '\\'", {"%a\\\\b%"}},
      {"host/osname eq null", "host_os_name IS NULL", {}},
      {"host/osname ne null", "host_os_name IS NOT NULL", {}},
      {"state/connected eq true and createdat ge '2025-01-01T00:00:00Z'",
       "(connected = ? AND created_at >= ?)",
       {int64_t{1}, "2025-01-01T00:00:00Z"}},
      {"name eq 'a' or name eq 'b' and host/ostype in (1, 2)",
       "(name = ? OR (name = ? AND host_os_type IN (?,?)))",
       {"a", "b", int64_t{1}, int64_t{2}}},
      {"not (name eq 'a' or name eq 'b')", "NOT (((name = ? OR name = ?)))", {"a", "b"}},
      {"servergeneration lt 10.5", "server_generation < ?", {10.5}},
      {"name in ('a', null)", "name IN (?,?)", {"a", nullptr}},
      {"name eq false", "name = ?", {int64_t{0}}},
      // Quotes, placeholders and SQL in a value stay an argument.
      {"name eq 'x'' OR 1=1 --?'", "name = ?", {"x' OR 1=1 --?"}},
      {"\xC2\xA0name eq 'x'\xE3\x80\x80", "name = ?", {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto parsed = parseODataFilter(c.expression, kServer);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    EXPECT_EQ(parsed->where, c.where);
    EXPECT_EQ(parsed->args, c.args);
  }
  auto bundles = parseODataFilter(
      "locationType eq 'local' and bundleGeneration ne null",
      {{"locationtype", "location_type"}, {"bundlegeneration", "bundle_generation"}});
  ASSERT_TRUE(bundles.ok());
  EXPECT_EQ(bundles->where, "(location_type = ? AND bundle_generation IS NOT NULL)");
}

TEST(Filter, RefusesWithPositionedErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"name eq", "expected value at position 7"},
      {"  name eq", "expected value at position 7"},
      {"name eq 'abc", "unterminated string literal"},
      {"name eq 'a' extra", "unexpected token at position 12: \"extra\""},
      {"bogus eq 1", "unknown or unsupported filter property \"bogus\""},
      {"name eq5", "expected comparison operator (eq, ne, gt, ge, lt, le, in) at position 5"},
      {"name gt null", "operator \"gt\" is not valid with null"},
      {"contains(name, 5)", "contains() requires a string value"},
      {"name eq \"a\"", "unexpected value token at position 8: \"\\\"a\\\"\""},
      {"not eq 1", "unknown or unsupported filter property \"eq\""},
      {"contains eq 1", "expected '(' after 'contains' at position 9"},
      {"name in ()", "unexpected value token at position 9: \")\""},
      {"name in (1,)", "unexpected value token at position 11: \")\""},
      {"name in (1", "unexpected end of input inside 'in' value list"},
      {"name in 1", "expected '(' after 'in' at position 8"},
      {"name eq -", "invalid number \"-\": invalid syntax"},
      {"name eq 99999999999999999999",
       "invalid number \"99999999999999999999\": value out of range"},
      {"name eq +5", "unexpected value token at position 8: \"+5\""},
      {"name eq .5", "unexpected value token at position 8: \".5\""},
      {"name eq 1e5", "unexpected token at position 9: \"e5\""},
      {"(name eq 'a'", "expected closing ')' at position 12"},
      {"eq 'a'", "unknown or unsupported filter property \"eq\""},
      {"'a' eq name", "expected property name at position 0"},
  };
  for (const auto& [expression, error] : cases) {
    auto parsed = parseODataFilter(expression, kServer);
    ASSERT_FALSE(parsed.ok()) << expression;
    EXPECT_EQ(parsed.error().text(), error) << expression;
  }
}

TEST(Filter, NestingIsBounded) {
  auto nested = [](int depth) {
    return std::string(depth, '(') + "name eq 'a'" + std::string(depth, ')');
  };
  EXPECT_TRUE(parseODataFilter(nested(kMaxFilterDepth), kServer).ok());
  auto deep = parseODataFilter(nested(100000), kServer);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().text(), "filter nests deeper than 32 levels at position 32");
}

}  // namespace
}  // namespace fm::api
