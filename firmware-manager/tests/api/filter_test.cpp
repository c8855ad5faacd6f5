/*
 * Checks the parser that turns an OData filter into an SQL condition with separate arguments, and
 * then runs its output on a real SQLite store. Property names are translated through a map, so a
 * column name reaches the SQL only from that map, while values travel as arguments behind question
 * marks. The first tests compare the text, arguments and error messages exactly. The store tests
 * build filters at the limits for conditions, values and nesting, and one step beyond them.
 */
#include "app/server/api/filter.hpp"

#include <gtest/gtest.h>

#include "app/server/api/servers.hpp"
#include "app/server/database/server_repository.hpp"
#include "support/database_fixture.hpp"

namespace fm::api {
namespace {

using database::Value;

// Keys are in lower case because the parser ignores the case of property names: Name finds the
// entry for name.
const FilterProperties kServer = {{"name", "name"},
                                  {"hardware/model", "hw_model"},
                                  {"host/osname", "host_os_name"},
                                  {"host/ostype", "host_os_type"},
                                  {"state/connected", "connected"},
                                  {"createdat", "created_at"},
                                  {"servergeneration", "server_generation"}};

// The expected text fixes the rules of translation. And binds tighter than or, a doubled quote
// stands for one quote, and booleans become the integers 1 and 0. In contains(), the characters %,
// _ and backslash get a backslash so that LIKE matches them literally: rack_5% becomes %rack\_5\%%
// with the outer wildcards added. A comparison with null turns into IS NULL or IS NOT NULL and
// takes no argument, but a null inside an in list stays an argument.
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
      // A run of one operator is one flat list; only the filter's own parentheses nest.
      {"name eq 'a' and name eq 'b' and name eq 'c'",
       "(name = ? AND name = ? AND name = ?)",
       {"a", "b", "c"}},
      {"name eq 'a' or name eq 'b' or name eq 'c' and name eq 'd' and name eq 'e'",
       "(name = ? OR name = ? OR (name = ? AND name = ? AND name = ?))",
       {"a", "b", "c", "d", "e"}},
      {"(name eq 'a' or name eq 'b') and (name eq 'c')",
       "(((name = ? OR name = ?)) AND (name = ?))",
       {"a", "b", "c"}},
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
  // The map keys are in lower case while the expression uses mixed case, and both properties are
  // still found.
  auto bundles = parseODataFilter(
      "locationType eq 'local' and bundleGeneration ne null",
      {{"locationtype", "location_type"}, {"bundlegeneration", "bundle_generation"}});
  ASSERT_TRUE(bundles.ok());
  EXPECT_EQ(bundles->where, "(location_type = ? AND bundle_generation IS NOT NULL)");
}

// Positions are zero-based and count from the first character that is not blank, which is why the
// expression with two leading spaces reports the same position 7 as the one without. In name eq
// 1e5 the number ends after the 1 at position 8, so e5 at position 9 is left over.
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
  // Builds an expression with the given number of balanced parentheses around one condition.
  auto nested = [](int depth) {
    return std::string(depth, '(') + "name eq 'a'" + std::string(depth, ')');
  };
  EXPECT_TRUE(parseODataFilter(nested(kMaxFilterDepth), kServer).ok());
  // The error at position 8 is the ninth parenthesis, so parsing stops there however many follow,
  // and the depth of recursion does not grow with the input.
  auto deep = parseODataFilter(nested(100000), kServer);
  ASSERT_FALSE(deep.ok());
  EXPECT_TRUE(deep.error().is(database::kErrFilterTooLarge));
  EXPECT_EQ(deep.error().text(), "filter nests deeper than 8 levels at position 8");
}

// "name eq '0' <joiner> name eq '1' ..." with `count` conditions.
std::string clauses(size_t count, std::string_view joiner) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    // The joiner goes between conditions only, so it must bring its own spaces. The numbers run
    // from 0, so eight or more conditions include '7', the name of the stored server.
    if (i > 0) out += joiner;
    out += "name eq '" + std::to_string(i) + "'";
  }
  return out;
}

// "name in ('7','x',...)" with `count` values.
std::string values(size_t count) {
  // The first value is the stored server's name, so the list matches one row. The result holds at
  // least one value even for a count of 0.
  std::string out = "name in ('7'";
  for (size_t i = 1; i < count; ++i) out += ",'x'";
  return out + ")";
}

// The filter's deepest nesting, each level wrapping the one inside (at "@") in `shape`.
std::string deepest(std::string_view shape) {
  std::string out = "name eq 'x'";
  for (int level = 0; level < kMaxFilterDepth; ++level) {
    std::string next(shape);
    // The shape must contain an @, since replace throws when find has no result. Two rounds of
    // "not (@)" give not (not (name eq 'x')).
    next.replace(next.find('@'), 1, out);
    out = std::move(next);
  }
  return out;
}

// Adds a store with a single server named 7, so the number of rows a filter finds shows whether
// its condition was true for that server.
class FilterOnStore : public fm::testing::DatabaseTest {
 protected:
  void SetUp() override {
    // The base class comes first because the repository is built on its db_.
    DatabaseTest::SetUp();
    servers_ = database::NewServerRepository(*db_);
    database::Server server;
    server.ID = "P1+S1";
    server.Name = "7";
    server.ResourceURI = "/brantis/v1/servers/P1+S1";
    server.CreatedAt = server.UpdatedAt = "2025-01-01T00:00:00Z";
    ASSERT_TRUE(servers_->Create({}, server).ok());
  }

  std::unique_ptr<database::ServerRepository> servers_;
};

// SQLite refuses expressions over 1,000 levels and its parser stack holds 100 entries: every
// filter the parser accepts must still run there, and a longer one is refused as the caller's.
TEST_F(FilterOnStore, EveryAcceptedFilterRunsAndLongerOnesAreTheCallersFault) {
  struct Case {
    const char* name;
    std::string expression;
    int64_t matches;
  };
  // Expected matches follow from the one row named 7. An or list that reaches '7' finds it, while
  // an and list asks for several names at once and finds nothing. For the negated shapes the even
  // depth matters: eight negations around the false name eq 'x' are false again, so the count is
  // 0.
  const Case within[] = {
      {"100 alternatives", clauses(100, " or "), 1},
      {"100 conditions", clauses(100, " and "), 0},
      {"most alternatives", clauses(database::kMaxFilterConditions, " or "), 1},
      {"most conditions", clauses(database::kMaxFilterConditions, " and "), 0},
      {"most values", values(database::kMaxFilterValues), 1},
      {"deepest negated groups", deepest("name eq 'a' or name eq 'b' and not (@)"), 0},
      {"deepest negated alternatives", deepest("name eq '7' and not (name eq 'b' or @)"), 0},
      {"deepest plain groups", deepest("name eq 'a' or name eq 'b' and (@)"), 0},
      {"deepest negations", deepest("not (@)"), 0},
  };
  for (const Case& c : within) {
    SCOPED_TRACE(c.name);
    auto condition = parseODataFilter(c.expression, serverFilterProperties());
    ASSERT_TRUE(condition.ok()) << condition.error().text();
    // Running the query is the point here, because a condition that SQLite cannot parse would fail
    // in this call and not in the parser above.
    auto page = servers_->List({}, condition->where, condition->args, "name", "asc", 100, 0);
    ASSERT_TRUE(page.ok()) << page.error().text();
    EXPECT_EQ(page->TotalCount, c.matches);
  }

  // Each filter goes over one limit: 501 or 1000 conditions, 1001 values, or a ninth level of
  // parentheses. The messages are compared up to the position, which differs from case to case.
  const std::pair<std::string, const char*> beyond[] = {
      {clauses(database::kMaxFilterConditions + 1, " or "),
       "filter holds more than 500 conditions at position "},
      {clauses(1000, " and "), "filter holds more than 500 conditions at position "},
      {values(database::kMaxFilterValues + 1), "filter holds more than 1000 values at position "},
      {"(" + deepest("not (@)") + ")", "filter nests deeper than 8 levels at position "},
  };
  for (const auto& [expression, error] : beyond) {
    auto condition = parseODataFilter(expression, serverFilterProperties());
    // The expression is cut to 40 characters to keep a failure message readable.
    ASSERT_FALSE(condition.ok()) << expression.substr(0, 40);
    EXPECT_TRUE(condition.error().is(database::kErrFilterTooLarge));
    EXPECT_TRUE(condition.error().text().starts_with(error)) << condition.error().text();
  }
}

}  // namespace
}  // namespace fm::api
