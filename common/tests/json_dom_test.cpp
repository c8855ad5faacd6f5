/*
 * Checks the tree form of the JSON library: a text becomes a Document, views walk it by path, key
 * or index, and the results are read as typed values, decoded into records or encoded again. A
 * look-up that fails yields an empty view or optional, so a chain of calls can run to its end
 * before the answer is tested. Other cases build a document from values, and check that its views
 * stay usable once it is moved.
 */
#include "common/json_dom.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fixture {
struct Member {
  std::string id;
  int64_t size = 0;
};
OSTREL_JSON_FIELDS(Member, field("@odata.id", &Member::id), field("Size", &Member::size))
}  // namespace fixture

namespace {

using common::json::Document;
using common::json::View;

constexpr const char* kReply = R"({
  "Members": [{"@odata.id": "/redfish/v1/Systems/1", "Size": 3}, {"@odata.id": "/x", "Size": "big"}],
  "Members@odata.count": 2,
  "Status": {"State": "Enabled", "Health": null, "Ratio": 0.5, "Big": 18446744073709551615},
  "dup": 1, "dup": 2,
  "Flag": true
})";

TEST(JsonDom, PathLookupsAndTypedGettersNeverThrow) {
  auto doc = Document::parse(kReply);
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  View root = doc->root();

  EXPECT_EQ(root.at("Members[0].@odata").string(),
            std::nullopt);  // '.' splits keys in the path form
  // The key holds a dot, so it is given in braces, where an entry is taken as one whole key.
  EXPECT_EQ(root.at({"Members@odata.count"}).int64(), 2);
  EXPECT_EQ(root.member("Members").element(1).member("@odata.id").string(), "/x");
  EXPECT_EQ(root.at("Status.State").string(), "Enabled");
  EXPECT_EQ(root.at("Status.Ratio").number(), 0.5);
  EXPECT_EQ(root.at("Status.Big").uint64(), 18446744073709551615u);
  EXPECT_EQ(root.at("dup").int64(), 2);  // the last of repeated keys, as decoding does
  EXPECT_EQ(root.memberFold("flag").boolean(), true);
  EXPECT_EQ(root.member("Members").size(), 2u);
  EXPECT_EQ(root.member("Status").keys(),
            (std::vector<std::string_view>{"State", "Health", "Ratio", "Big"}));

  // Wrong types, missing keys, bad indexes and bad paths all give empty answers.
  EXPECT_FALSE(root.at("Status.Ratio").int64().has_value());
  // 18446744073709551615 is two to the 64th less one, past the int64 maximum 9223372036854775807,
  // so the same member answers as uint64 and is empty as int64.
  EXPECT_FALSE(root.at("Status.Big").int64().has_value());
  EXPECT_FALSE(root.at("Status.State").number().has_value());
  EXPECT_TRUE(root.at("Status.Health").isNull());
  EXPECT_FALSE(root.at("Status.Health.x").exists());
  EXPECT_FALSE(root.at("Members[2]").exists());
  EXPECT_FALSE(root.at("Members[x]").exists());
  EXPECT_FALSE(root.at("Members[0").exists());
  EXPECT_FALSE(root.at("Flag[0]").exists());
  EXPECT_FALSE(root.at("Members.0").exists());
  EXPECT_EQ(root.at("Missing.Deeper[3]").string().value_or("fallback"), "fallback");
  EXPECT_EQ(View().size(), 0u);

  fixture::Member member;
  ASSERT_TRUE(root.at("Members[0]").decode(member).ok());
  EXPECT_EQ(member.id, "/redfish/v1/Systems/1");
  EXPECT_EQ(member.size, 3);
  auto bad = root.at("Members[1]").decode(member);
  ASSERT_FALSE(bad.ok());
  // The path starts at the view that was decoded, so it reads Size and not Members[1].Size.
  EXPECT_EQ(bad.error().text(), "Size: expected int64, got string");
}

TEST(JsonDom, ParseAppliesTheDecodeLimits) {
  // The brackets are never closed, so the depth error must come up before the missing ends are
  // noticed.
  auto deep = Document::parse(std::string(100000, '['));
  ASSERT_FALSE(deep.ok());
  EXPECT_TRUE(deep.error().is(common::json::kTooDeep));
  EXPECT_TRUE(Document::parse("{\"a\":").error().is(common::json::kSyntaxError));
  // The array counts as a value beside its three numbers, which makes four against a limit of
  // three.
  EXPECT_TRUE(Document::parse("[1,2,3]", {.maxValues = 3}).error().is(common::json::kTooLarge));

  auto repaired = Document::parse("[\"a\xff\"]");
  ASSERT_TRUE(repaired.ok());
  EXPECT_EQ(repaired->root().element(0).string(), "a\uFFFD");
}

TEST(JsonDom, ParseObjectRejectsOtherRootsWithTheGivenWords) {
  struct Case {
    std::string text;
    std::string error;  // empty: parses to an object
  };
  // The last case takes its wanted words from parse itself: a broken text must keep its own syntax
  // error and not be reported as a wrong root.
  const std::vector<Case> cases = {
      {R"({"a": [1]})", ""},
      {"{}", ""},
      {"[1]", "not a JSON object"},
      {"\"text\"", "not a JSON object"},
      {"null", "not a JSON object"},
      {"7", "not a JSON object"},
      {"{\"a\":", Document::parse("{\"a\":").error().text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = Document::parseObject(c.text);
    ASSERT_EQ(doc.ok(), c.error.empty());
    if (doc.ok()) {
      EXPECT_TRUE(doc->root().isObject());
      continue;
    }
    EXPECT_EQ(doc.error().text(), c.error);
  }
  EXPECT_TRUE(Document::parseObject("{").error().is(common::json::kSyntaxError));
  EXPECT_EQ(Document::parseObject("[]", "body must be an object").error().text(),
            "body must be an object");
  EXPECT_EQ(Document::parseObject(R"({"k": "v"})")->root().member("k").string(), "v");
}

TEST(JsonDom, BuiltObjectsEncodeSortedAndIndented) {
  Document out = Document::object();
  out.set(out.value(), "zeta", out.make(std::string("<tag>")));
  out.set(out.value(), "alpha", out.make(std::map<std::string, int>{{"y", 1}, {"x", 2}}));
  out.set(out.value(), "mid", out.make(fixture::Member{"/m", 4}));
  // The new value takes the old one's place, so zeta still comes first in the unsorted output
  // below.
  out.set(out.value(), "zeta", out.make(1.5));  // replaces
  rapidjson::Value list(rapidjson::kArrayType);
  out.push(list, out.make(true));
  out.push(list, out.make(std::vector<int>{}));
  // A rapidjson value can be moved but not copied, so the finished list is handed over.
  out.set(out.value(), "list", std::move(list));

  EXPECT_EQ(
      common::json::encode(out.root()),
      R"({"zeta":1.5,"alpha":{"x":2,"y":1},"mid":{"@odata.id":"/m","Size":4},"list":[true,[]]})");
  EXPECT_EQ(
      common::json::encode(out.root(), {.indent = "  ", .escapeHtml = true, .sortKeys = true}), R"({
  "alpha": {
    "x": 2,
    "y": 1
  },
  "list": [
    true,
    []
  ],
  "mid": {
    "@odata.id": "/m",
    "Size": 4
  },
  "zeta": 1.5
})");

  auto parsed = Document::parse(R"({"b":"<&>","a":{"d":1,"c":[]}})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(
      common::json::encode(parsed->root(), {.indent = "", .escapeHtml = true, .sortKeys = true}),
      R"({"a":{"c":[],"d":1},"b":"\u003c\u0026\u003e"})");
  EXPECT_EQ(common::json::encode(View()), "null");

  // Documents move without invalidating views.
  View before = parsed->root().member("b");
  Document moved = std::move(*parsed);
  EXPECT_EQ(before.string(), "<&>");
  // Comparing node addresses proves that the move kept the nodes where they were, where equal text
  // could also come from a copy.
  EXPECT_EQ(moved.root().member("b").get(), before.get());
}

TEST(JsonDom, DeepDocumentEncodesWithoutRecursion) {
  // 400 levels stay within the default depth limit, so the parse accepts them and the encoder has
  // to write back each bracket.
  std::string text(400, '[');
  text += std::string(400, ']');
  auto doc = Document::parse(text);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(common::json::encode(doc->root()), text);
}

}  // namespace
