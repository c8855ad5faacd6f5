// The one-pass sorted writing of stored JSON columns gives the bytes of the document road (parse,
// then write with sorted keys) for every text it takes, takes every text the hub's writer makes,
// and leaves to the document road what it would read differently.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "app/server/api/sorted_json.hpp"
#include "common/json_dom.hpp"

namespace fm::api {
namespace {

namespace json = common::json;
using Root = SortedJson::Root;

// Both roads write with these same options, so a difference in bytes can only come from how a text
// was read or how its members were ordered.
const json::EncodeOptions kSorted{.indent = {}, .escapeHtml = true, .sortKeys = true};

// Serves as the reference. It gives nothing for a text that does not parse or whose root is of the
// other kind, so such a text can never equal an answer of the sorted road.
std::optional<std::string> viaDocument(std::string_view text, Root root) {
  auto doc = json::Document::parse(text);
  if (!doc || (root == Root::kObject ? !doc->root().isObject() : !doc->root().isArray()))
    return std::nullopt;
  std::string out;
  json::Writer writer(out, kSorted);
  writer.value(*doc->root().get());
  return out;
}

// An empty result means that read refused the text, before anything was written.
std::optional<std::string> viaSorted(std::string_view text, Root root) {
  auto read = SortedJson::read(text, root);
  if (!read) return std::nullopt;
  std::string out;
  json::Writer writer(out, kSorted);
  read->write(writer);
  return out;
}

// Rows marked as taken must match the reference byte for byte. For the others only the refusal is
// checked, because some of them, such as the surrogate pair, are valid JSON that is left to the
// document road.
TEST(SortedJsonTest, TakenTextsGiveTheDocumentsBytes) {
  const struct {
    const char* name;
    // A string with its own length, since the row with a NUL byte passes 7 characters and a plain
    // C string would end after the third.
    std::string text;
    Root root;
    bool taken;
  } cases[] = {
      {"record order", R"({"status":"OK","attemptedAt":"t","alreadyInstalled":[{"z":1,"a":2}]})",
       Root::kObject, true},
      {"empty containers", R"({"b":{},"a":[],"c":[[],{}]})", Root::kObject, true},
      {"spacing", " \t\n{ \"b\" : [ 1 , 2 ] ,\r\n \"a\" : null }\n ", Root::kObject, true},
      {"literals", R"([true,false,null,"",{"":0}])", Root::kArray, true},
      {"repeated keys keep their order", R"({"b":1,"a":2,"b":3,"a":4})", Root::kObject, true},
      {"keys in byte order", "{\"\xc3\xa9\":1,\"Z\":2,\"a\":3,\"_\":4,\"aa\":5,\"\":6}",
       Root::kObject, true},
      {"escapes", R"(["\"\\\/\b\f\n\r\t","\u003c\u003e\u0026","\u00e9\u20ac\uFFFF\u0001"])",
       Root::kArray, true},
      {"an escaped NUL", R"(["a\u0000b"])", Root::kArray, true},
      {"characters the writer escapes", "[\"<&>\xe2\x80\xa8\xe2\x80\xa9\x7f\"]", Root::kArray,
       true},
      {"multibyte text", "[\"\xf0\x9f\x98\x80 \xe4\xb8\xad \xc3\xa9\"]", Root::kArray, true},
      {"integers",
       "[0,-0,7,-12,9223372036854775807,9223372036854775808,18446744073709551615,"
       "-9223372036854775808]",
       Root::kArray, true},
      {"fractions and exponents", "[1.5,-0.0,1e5,1E+2,2.5e-3,1e21,1e-7,0.1,123456789.123456789]",
       Root::kArray, true},
      {"an integer over 64 bits",
       "[18446744073709551616,-9223372036854775809,1" + std::string(40, '0') + "]", Root::kArray,
       true},
      {"a number out of range", "[1e400]", Root::kArray, false},
      {"an integer out of range", "[1" + std::string(400, '0') + "]", Root::kArray, false},
      {"a number too small", "[1e-400]", Root::kArray, false},
      {"a surrogate pair", R"(["\ud83d\ude00"])", Root::kArray, false},
      {"a lone surrogate", R"(["\ud83d"])", Root::kArray, false},
      {"a key with an escape", R"({"\u0061":1})", Root::kObject, false},
      {"invalid UTF-8", "[\"a\xff\"]", Root::kArray, false},
      {"an overlong form", "[\"\xc0\xaf\"]", Root::kArray, false},
      {"a raw control character", "[\"a\tb\"]", Root::kArray, false},
      {"a NUL byte", std::string("[\"a\0b\"]", 7), Root::kArray, false},
      {"trailing text", R"({"a":1} x)", Root::kObject, false},
      {"a trailing comma", R"({"a":1,})", Root::kObject, false},
      {"an unknown escape", R"(["\x"])", Root::kArray, false},
      {"a short escape", R"(["\u00"])", Root::kArray, false},
      {"a bad number", "[01]", Root::kArray, false},
      {"a bare minus", "[-]", Root::kArray, false},
      {"a bad literal", "[nul]", Root::kArray, false},
      {"unclosed", R"({"a":[1)", Root::kObject, false},
      {"an array where an object is read", "[1]", Root::kObject, false},
      {"an object where an array is read", "{}", Root::kArray, false},
      {"a string root", R"("a")", Root::kObject, false},
      {"empty", "", Root::kObject, false},
      {"deep within the limit",
       std::string(SortedJson::kMaxDepth, '[') + std::string(SortedJson::kMaxDepth, ']'),
       Root::kArray, true},
      {"deeper than the limit",
       std::string(SortedJson::kMaxDepth + 1, '[') + std::string(SortedJson::kMaxDepth + 1, ']'),
       Root::kArray, false},
  };
  for (const auto& c : cases) {
    const auto sorted = viaSorted(c.text, c.root);
    EXPECT_EQ(sorted.has_value(), c.taken) << c.name;
    if (sorted) {
      // Compares two optionals, so a text that the sorted road takes and the document road refuses
      // fails here as well.
      EXPECT_EQ(sorted, viaDocument(c.text, c.root)) << c.name;
    }
  }
}

// Random documents written by the hub's writer, compact and indented, in the order they were
// built: every one is taken and comes out as the document road writes it.
class RandomDocument {
 public:
  // A fixed seed repeats the same run under the same standard library; another library's
  // distributions may turn the generator's numbers into other documents.
  explicit RandomDocument(uint32_t seed) : random_(seed) {}

  // The options do not ask for sorted keys, so the members stay in the order they were drawn and
  // the sorting is left to the road under test.
  std::string text(bool indent) {
    std::string out;
    json::EncodeOptions options;
    options.indent = indent ? "  " : "";
    json::Writer writer(out, options);
    writer.startObject();
    members(writer, 0);
    writer.endObject();
    return out;
  }

 private:
  // Draws from 0 to n - 1, so below(6) gives 0 to 5. n must be at least 1: for 0 the subtraction
  // wraps to the largest size_t.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  // Writes the members only; the caller opens and closes the object. Keys are drawn with
  // replacement, so one object can repeat a key, and both roads must then order the repeats alike.
  void members(json::Writer& writer, int depth) {
    static const char* const keys[] = {
        "status",           "a",  "B", "zeta",   "_x", "name", "\xc3\xa9t\xc3\xa9",
        "alreadyInstalled", "a1", "",  "version"};
    const size_t count = below(6);
    for (size_t i = 0; i < count; ++i) {
      writer.key(keys[below(std::size(keys))]);
      value(writer, depth + 1);
    }
  }

  void value(json::Writer& writer, int depth) {
    static const char* const texts[] = {"",
                                        "plain",
                                        "rack & row <1>",
                                        "quote \" back \\ slash /",
                                        "tab\tnew\nline\r\x01\x1f\b\f",
                                        "\xe2\x80\xa8 \xe2\x80\xa9 \xc3\xa9 \xf0\x9f\x98\x80",
                                        "\x7f"};
    // Past depth 4 only the scalar cases 0 to 6 can be drawn, which ends the recursion. The root's
    // members have depth 1, so containers open at depths 1 to 4 and a value at depth 5 is a
    // scalar.
    switch (below(depth > 4 ? 7 : 9)) {
    case 0: writer.null(); break;
    case 1: writer.boolean(below(2) == 1); break;
    // The generator yields 32 bits, so taking away 2^31 gives -2147483648 to 2147483647.
    case 2: writer.int64(static_cast<int64_t>(random_()) - (int64_t{1} << 31)); break;
    // The three largest unsigned values, which do not fit a signed 64-bit integer.
    case 3: writer.uint64(std::numeric_limits<uint64_t>::max() - below(3)); break;
    case 4:
      // The exponent runs from -30 to 29, so the magnitude stays within 1e35, far inside a
      // double's range. A number out of range would be refused by the sorted road.
      writer.number(std::uniform_real_distribution<double>(-1e6, 1e6)(random_) *
                    std::pow(10.0, static_cast<double>(below(60)) - 30));
      break;
    case 5:
      writer.int64(std::numeric_limits<int64_t>::min() + static_cast<int64_t>(below(2)));
      break;
    case 6: writer.string(texts[below(std::size(texts))]); break;
    case 7: {
      writer.startArray();
      // The length is drawn once, 0 to 3, so empty arrays occur too.
      for (size_t n = below(4); n > 0; --n) value(writer, depth + 1);
      writer.endArray();
      break;
    }
    default:
      writer.startObject();
      // Passes depth unchanged because members adds the one for its values, just as the array case
      // does for its elements.
      members(writer, depth);
      writer.endObject();
    }
  }

  std::mt19937 random_;
};

TEST(SortedJsonTest, EveryTextTheWriterMakesIsTakenAlike) {
  // One generator feeds all 2000 documents, so a document depends on the draws before it. That is
  // why the first failure stops the test and prints its text.
  RandomDocument documents(65);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = documents.text(i % 3 == 0);
    const auto sorted = viaSorted(text, Root::kObject);
    ASSERT_TRUE(sorted.has_value()) << text;
    ASSERT_EQ(sorted, viaDocument(text, Root::kObject)) << text;
  }
}

// The analysis operation's road: a column's member joins the stored report only when the report
// lacks it, in key order among the report's members.
TEST(SortedJsonTest, AddedMembersJoinInKeyOrderOnlyWhenAbsent) {
  const struct {
    const char* name;
    const char* text;
    const char* expected;
  } cases[] = {
      {"empty report", "{}", R"({"attemptedAt":"t1","status":"OK"})"},
      {"report has one", R"({"status":"kept","x":{"b":1,"a":2}})",
       R"({"attemptedAt":"t1","status":"kept","x":{"a":2,"b":1}})"},
      {"report has both", R"({"z":0,"status":"s","attemptedAt":"a"})",
       R"({"attemptedAt":"a","status":"s","z":0})"},
      {"nested keys do not count", R"({"inner":{"status":"deep"}})",
       R"({"attemptedAt":"t1","inner":{"status":"deep"},"status":"OK"})"},
  };
  for (const auto& c : cases) {
    auto read = SortedJson::read(c.text, Root::kObject);
    ASSERT_TRUE(read.has_value()) << c.name;
    // "status" goes in before "attemptedAt" although it sorts after it, so the expected order
    // cannot come from the order of these calls.
    read->addIfAbsent("status", "OK");
    read->addIfAbsent("attemptedAt", "t1");
    // Must change nothing even for the empty report, where the member present by now is the one
    // added two calls earlier.
    read->addIfAbsent("status", "again");
    std::string out;
    json::Writer writer(out, kSorted);
    read->write(writer);
    EXPECT_EQ(out, c.expected) << c.name;

    // The same additions made on the parsed document, so the hand-written expectation is checked
    // against the document road too.
    auto doc = json::Document::parse(c.text);
    ASSERT_TRUE(doc.ok());
    for (auto [key, value] : {std::pair{"status", "OK"}, {"attemptedAt", "t1"}}) {
      // Looks among the root's own members only, so a "status" inside "inner" does not stop the
      // addition.
      if (!doc->root().member(key).exists())
        doc->set(doc->value(), key, rapidjson::Value(value, doc->allocator()));
    }
    EXPECT_EQ(out, json::encode(doc->root(), kSorted)) << c.name;
  }
}

}  // namespace
}  // namespace fm::api
