/*
 * Feeds text through parseJson and toJsonText and compares the result byte for byte, then checks
 * the limits of the reader and the member order of objects built in code. The written form matters
 * because generated catalogues are compared as whole files.
 */
#include "json_value.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmore {
namespace {

// A failed parse is reported here and yields an empty string, which no written document equals,
// since each ends in a newline.
std::string roundTrip(const std::string& text) {
  auto parsed = parseJson(text);
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().text());
  return parsed.ok() ? toJsonText(*parsed) : "";
}

TEST(JsonValueTest, WritesInputNumbersDigitForDigitAndSortsKeysByByte) {
  // None of these survives conversion to a machine number: the integer has 23 digits, and a double
  // would lose the trailing zero and the exponent form. "A" sorts before "a" by byte value.
  EXPECT_EQ(roundTrip(R"({"b": 1.50, "A": 12345678901234567890123, "a": -0.0e+10})"),
            "{\n  \"A\": 12345678901234567890123,\n  \"a\": -0.0e+10,\n  \"b\": 1.50\n}\n");
}

TEST(JsonValueTest, TextFormMatchesTheCatalogueConventions) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  } cases[] = {
      {"html characters stay", R"({"v": "<b>x & y</b>"})", "{\n  \"v\": \"<b>x & y</b>\"\n}\n"},
      {"empty containers", R"({"a": {}, "b": [], "c": [{}]})",
       "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    {}\n  ]\n}\n"},
      {"scalars", R"([true, false, null, "", 0])",
       "[\n  true,\n  false,\n  null,\n  \"\",\n  0\n]\n"},
      {"escapes", R"(["q\"b\\n\n t\t c\u0001 \u2028"])",
       "[\n  \"q\\\"b\\\\n\\n t\\t c\\u0001 \\u2028\"\n]\n"},
      {"unicode kept", R"(["Grüße ストレージ"])", "[\n  \"Grüße ストレージ\"\n]\n"},
      {"repeated key keeps the last", R"({"k": 1, "k": 2})", "{\n  \"k\": 2\n}\n"},
      {"scalar document", R"("just text")", "\"just text\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundTrip(c.input), c.expected) << c.name;
}

TEST(JsonValueTest, ReadsOnlyTheFirstValue) {
  // Reading stops after the first complete value, so what follows is not an error.
  auto parsed = parseJson("{\"a\": 1} trailing garbage {");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(toJsonText(*parsed), "{\n  \"a\": 1\n}\n");
}

TEST(JsonValueTest, RejectsEmptyBrokenAndTooDeepInput) {
  auto empty = parseJson(" \n\t");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(), "EOF");
  EXPECT_FALSE(parseJson("{\"a\": }").ok());
  EXPECT_FALSE(parseJson("{\"a\": 1").ok());

  // The brackets balance, so depth is the only thing wrong: the limit itself passes and one level
  // more fails.
  std::string deep(kMaxJsonDepth + 1, '[');
  deep += std::string(kMaxJsonDepth + 1, ']');
  auto tooDeep = parseJson(deep);
  ASSERT_FALSE(tooDeep.ok());
  EXPECT_NE(tooDeep.error().text().find("nesting"), std::string::npos);

  std::string fits(kMaxJsonDepth, '[');
  fits += std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parseJson(fits).ok());
}

TEST(JsonValueTest, InvalidUtf8IsReplacedOnOutput) {
  // The literal is split because "\xffb" would be read as a single hex escape.
  JsonValue value(std::string("a\xff"
                              "b"));
  EXPECT_EQ(toJsonText(value), "\"a\\ufffdb\"\n");
}

TEST(JsonValueTest, SetKeepsMembersSortedAndReplaces) {
  JsonValue object = JsonValue::object();
  object.set("b", "1");
  object.set("B", "2");
  object.set("a", "3");
  object.set("b", "4");
  // Four calls leave three members, as the second "b" replaced the first.
  ASSERT_EQ(object.size(), 3u);
  EXPECT_EQ(object.members()[0].first, "B");
  EXPECT_EQ(object.members()[1].first, "a");
  EXPECT_EQ(stringOf(object.find("b")), "4");
  EXPECT_TRUE(object.erase("a"));
  EXPECT_FALSE(object.has("a"));
}

}  // namespace
}  // namespace quillmore
