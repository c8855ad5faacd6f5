// decode()'s direct reader against the full decoder: for every text both read the same value, or
// the direct reader gives up and decode() returns the full decoder's value or error.
#include "common/json.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fastfixture {

struct Inner {
  std::string text;
  int64_t major = 0;
  std::optional<int64_t> build;
  bool operator==(const Inner&) const = default;
};
OSTREL_JSON_FIELDS(Inner, field("Text", &Inner::text), field("Major", &Inner::major),
                   field("Build", &Inner::build, omitEmpty))

struct Outer {
  std::string name = "unset";
  int64_t count = 7;
  int8_t i8 = 0;
  uint8_t u8 = 0;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  double real = 0.25;
  float real32 = 0;
  bool flag = false;
  std::optional<bool> enabled;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::vector<Inner> items;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::vector<int64_t>> lists;
  std::optional<std::vector<int16_t>> codes;
  Inner inner;
  std::vector<std::vector<double>> grid;
  bool operator==(const Outer&) const = default;
};
OSTREL_JSON_FIELDS(Outer, field("Name", &Outer::name), field("Count", &Outer::count),
                   field("I8", &Outer::i8), field("U8", &Outer::u8), field("I16", &Outer::i16),
                   field("U16", &Outer::u16), field("I32", &Outer::i32), field("U32", &Outer::u32),
                   field("U64", &Outer::u64), field("Real", &Outer::real),
                   field("Real32", &Outer::real32), field("Flag", &Outer::flag, omitEmpty),
                   field("Enabled", &Outer::enabled), field("Note", &Outer::note),
                   field("Tags", &Outer::tags), field("Items", &Outer::items),
                   field("Labels", &Outer::labels), field("Lists", &Outer::lists),
                   field("Codes", &Outer::codes), field("Inner", &Outer::inner),
                   field("Grid", &Outer::grid))

// Names differing only in case, and a name given twice: the look-up's other rules.
struct Cased {
  std::string upper;
  std::string lower;
  std::string twice;
  std::string again;
  bool operator==(const Cased&) const = default;
};
OSTREL_JSON_FIELDS(Cased, field("Name", &Cased::upper), field("name", &Cased::lower),
                   field("Twice", &Cased::twice), field("Twice", &Cased::again))

// A member type the direct reader leaves to the full decoder.
struct WithRaw {
  common::json::RawJson raw;
  bool operator==(const WithRaw&) const = default;
};
OSTREL_JSON_FIELDS(WithRaw, field("Raw", &WithRaw::raw))

}  // namespace fastfixture

namespace {

using common::json::DecodeOptions;
using fastfixture::Cased;
using fastfixture::Inner;
using fastfixture::Outer;
using Counts = std::map<std::string, int64_t>;
using Labels = std::map<std::string, std::string>;

enum class Path { kDirect, kFull, kEither };

// Both readers over `text`: where the direct one reads it, the full one must read the same value
// (the encoded texts also tell -0 from 0); decode() always gives the full decoder's outcome.
template <class T>
::testing::AssertionResult agree(std::string_view source, Path path,
                                 const DecodeOptions& options = {}) {
  // In a block of its own size, so a read past its end is caught.
  const auto copy = std::make_unique_for_overwrite<char[]>(source.size());
  std::copy(source.begin(), source.end(), copy.get());
  const std::string_view text(copy.get(), source.size());
  T direct{};
  const bool read = common::json::detail::decodeFast(text, options, direct);
  T full{};
  const common::Status status = common::json::decodeInto(text, full, options);
  if (read) {
    if (!status.ok())
      return ::testing::AssertionFailure() << "direct read, full failed: " << status.error().text();
    if (!(direct == full) || common::json::encode(direct) != common::json::encode(full)) {
      return ::testing::AssertionFailure() << "values differ: " << common::json::encode(direct)
                                           << " vs " << common::json::encode(full);
    }
  }
  if (path == Path::kDirect && !read) return ::testing::AssertionFailure() << "direct gave up";
  if (path == Path::kFull && read) return ::testing::AssertionFailure() << "direct read it";
  const auto decoded = common::json::decode<T>(text, options);
  if (decoded.ok() != status.ok()) return ::testing::AssertionFailure() << "decode() differs";
  if (!status.ok() && decoded.error().text() != status.error().text())
    return ::testing::AssertionFailure() << "errors differ: " << decoded.error().text();
  if (status.ok() && !(*decoded == full)) return ::testing::AssertionFailure() << "decode() value";
  return ::testing::AssertionSuccess();
}

struct Case {
  std::string text;
  Path path;
};

TEST(JsonDirectRead, ReadsAsTheFullDecoder) {
  const std::vector<Case> cases = {
      // Members in and out of order, missing (defaults stay), unknown of every kind, nested.
      {R"({"Name":"a","Count":3,"Real":1.5,"Flag":true,"Tags":["x","y"],"Inner":{"Text":"t"}})",
       Path::kDirect},
      {R"({"Inner":{"Major":2,"Text":"t"},"Tags":[],"Count":-4,"Name":"b"})", Path::kDirect},
      {R"({})", Path::kDirect},
      {R"({"Other":{"a":[1,2.5,{"b":null}],"c":"\n\u00e9"},"More":[true,false,null,-0.5],"Name":"c"})",
       Path::kDirect},
      {R"({"Items":[{"Text":"a","Major":1,"Build":9},{"Major":2},{}],"Codes":[1,-2,32767]})",
       Path::kDirect},
      {R"({"Lists":{"b":[1],"a":[2,3]},"Grid":[[1,2.5],[],[-0.125]]})", Path::kDirect},
      // Names matched ignoring case, an exact name preferred, a name given twice.
      {R"({"name":"n","COUNT":5,"tags":["t"],"inner":{"text":"x"}})", Path::kDirect},
      // Duplicates: scalars overwritten, a record filled in place, a list replaced, a map added to
      // and a repeated map key starting again (null then leaves it empty).
      {R"({"Name":"a","Name":"b","Inner":{"Text":"t"},"Inner":{"Major":3}})", Path::kDirect},
      {R"({"Tags":["a","b"],"Tags":["c"],"Labels":{"k":"1"},"Labels":{"j":"2","k":"3"}})",
       Path::kDirect},
      {R"({"Labels":{"a":"x","a":null},"Lists":{"a":[1],"a":[2]}})", Path::kDirect},
      // Nulls leave what was there; null elements and map values are default ones.
      {R"({"Name":null,"Count":null,"Tags":null,"Labels":null,"Inner":null,"Enabled":null})",
       Path::kDirect},
      {R"({"Tags":["a",null],"Items":[null],"Labels":{"k":null},"Codes":null,"Note":null})",
       Path::kDirect},
      {R"(null)", Path::kDirect},
      {R"({"Enabled":false,"Note":"","Codes":[]})", Path::kDirect},
      // Escapes: every one-letter form, \u of one to three bytes, \u0000, hex of either case, in
      // keys too; surrogates, bad escapes and raw control bytes are the full decoder's.
      {R"({"Name":"\"\\\/\b\f\n\r\t","Note":"a\u0041\u00E9\u20ac\uFFFFz"})", Path::kDirect},
      {R"({"Name":"nul\u0000in","Na\u006de2":1,"N\u0061me":"k"})", Path::kDirect},
      {R"({"Tags":["plain","with \"quote\" inside","0123456789abcdef\\0123456789abcdef"]})",
       Path::kDirect},
      {R"({"Name":"\ud83d\ude00"})", Path::kFull},
      {R"({"Name":"\ud83d"})", Path::kFull},
      {R"({"Name":"\x"})", Path::kFull},
      {R"({"Name":"\u12G4"})", Path::kFull},
      {"{\"Name\":\"a\tb\"}", Path::kFull},
      {R"({"Name":"abc)", Path::kFull},
      {R"({"Name":"abc\)", Path::kFull},
      {R"({"Name":"\u00)", Path::kFull},
      // Numbers: short integers, every width's edges, fractions; exponents, long integers and
      // malformed ones are the full decoder's.
      {R"({"Count":0,"I8":-128,"U8":255,"I16":-32768,"U16":65535,"I32":-2147483648,"U32":4294967295})",
       Path::kDirect},
      {R"({"Count":-999999999999999999,"U64":999999999999999999,"Real":-0,"Real32":0.1})",
       Path::kDirect},
      {R"({"Real":0.1,"Grid":[[123456789012345678.5,-0.0,1.7976931348623157,3]]})", Path::kDirect},
      {R"({"Real":-0.0})", Path::kDirect},
      {R"({"I8":128})", Path::kFull},
      {R"({"I8":-129})", Path::kFull},
      {R"({"U8":-1})", Path::kFull},
      {R"({"U64":-0})", Path::kDirect},
      {R"({"Count":1.0})", Path::kFull},
      {R"({"Count":1e3})", Path::kFull},
      {R"({"Real":1E3})", Path::kFull},
      {R"({"Count":1234567890123456789})", Path::kFull},
      {R"({"U64":18446744073709551615})", Path::kFull},
      {R"({"Count":01})", Path::kFull},
      {R"({"Count":-})", Path::kFull},
      {R"({"Count":1.})", Path::kFull},
      {R"({"Count":.5})", Path::kFull},
      {R"({"Count":+1})", Path::kFull},
      {R"({"Other":1e400})", Path::kFull},
      // A fraction too small for a double fails in the full decoder, skipped or not.
      {R"({"Other":0.)" + std::string(400, '0') + "1}", Path::kFull},
      {R"({"Real":0.)" + std::string(400, '0') + "1}", Path::kFull},
      {R"({"Real":0.)" + std::string(320, '0') + "1}", Path::kDirect},
      {R"({"Other":12345678901234567890123})", Path::kFull},
      {R"({"Real32":340282356779733661637539395458142568448})", Path::kFull},
      // Wrong types fail in the full decoder.
      {R"({"Name":1})", Path::kFull},
      {R"({"Count":"1"})", Path::kFull},
      {R"({"Flag":1})", Path::kFull},
      {R"({"Tags":{}})", Path::kFull},
      {R"({"Inner":[]})", Path::kFull},
      {R"({"Labels":[]})", Path::kFull},
      {R"({"Tags":[1]})", Path::kFull},
      {R"([])", Path::kFull},
      // Layout: blanks everywhere; anything off the grammar is the full decoder's.
      {" \r\n\t{ \"Name\" : \"a\" ,\n \"Tags\" : [ \"x\" , \"y\" ] , \"Inner\" : { } } \n",
       Path::kDirect},
      {R"({"Name":"a"} x)", Path::kFull},
      {R"({"Name":"a"}{})", Path::kFull},
      {R"({"Name":"a",})", Path::kFull},
      {R"({"Tags":["a",]})", Path::kFull},
      {R"({"Name":"a" "Count":1})", Path::kFull},
      {R"({"Name" "a"})", Path::kFull},
      {R"({Name:"a"})", Path::kFull},
      {R"({"Other":tru})", Path::kFull},
      {R"({"Other":nul})", Path::kFull},
      {R"({"Flag":truex})", Path::kFull},
      {R"({"Other":[1,2)", Path::kFull},
      {R"({"Name":"a")", Path::kFull},
      {"", Path::kFull},
      {" ", Path::kFull},
      {"{\"Name\":\"a\f\"}", Path::kFull},
      {"{\"Name\":\"a\"}\f", Path::kFull},
      // Input checks: invalid UTF-8 reads repaired, a NUL byte fails.
      {"{\"Name\":\"a\xff\xfe\",\"Tags\":[\"\xc3\"]}", Path::kDirect},
      {std::string("{\"Name\":\"a\0\"}", 13), Path::kFull},
      {std::string("{\"Name\":\"a\"}\0", 13), Path::kFull},
  };
  for (const Case& c : cases) EXPECT_TRUE(agree<Outer>(c.text, c.path)) << c.text;

  const std::vector<Case> cased = {
      {R"({"Name":"U","name":"l","NAME":"f","Twice":"t"})", Path::kDirect},
      {R"({"twice":"t","NaMe":"f"})", Path::kDirect},
  };
  for (const Case& c : cased) EXPECT_TRUE(agree<Cased>(c.text, c.path)) << c.text;
  EXPECT_EQ(common::json::decode<Cased>(R"({"Twice":"t"})")->again, "");
  EXPECT_EQ(common::json::decode<Cased>(R"({"NAME":"f"})")->upper, "f");

  // Top-level lists and maps, and a type with a member the direct reader does not read.
  EXPECT_TRUE(agree<std::vector<Inner>>(R"([{"Text":"a"},null,{"Major":-1}])", Path::kDirect));
  EXPECT_TRUE(agree<Counts>(R"({"b":1,"a":2,"b":3})", Path::kDirect));
  EXPECT_TRUE(agree<std::string>(R"("x\u0041")", Path::kDirect));
  EXPECT_TRUE(agree<int64_t>(" -12 ", Path::kDirect));
  EXPECT_TRUE(agree<fastfixture::WithRaw>(R"({"Raw":[1]})", Path::kFull));
}

TEST(JsonDirectRead, KeepsTheLimits) {
  const auto nested = [](size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const auto grid = [&](size_t depth) {
    return "{\"Other\":" + nested(depth - 1) + ",\"Name\":\"a\"}";
  };
  struct Limited {
    std::string text;
    DecodeOptions options;
    Path path;
  };
  const std::vector<Limited> cases = {
      {grid(4), {.maxDepth = 4}, Path::kDirect},
      {grid(5), {.maxDepth = 4}, Path::kFull},
      {R"({"Grid":[[1]]})", {.maxDepth = 3}, Path::kDirect},
      {R"({"Grid":[[1]]})", {.maxDepth = 2}, Path::kFull},
      {grid(128), {}, Path::kDirect},
      // Deeper than the direct reader recurses: read by the full decoder, no error.
      {grid(129), {}, Path::kFull},
      {grid(600), {.maxDepth = 1000}, Path::kFull},
      // Values as the full decoder counts them: containers, scalars and strings, not keys.
      {R"({"Name":"a","Tags":["x"],"Other":[1,{}]})", {.maxValues = 7}, Path::kDirect},
      {R"({"Name":"a","Tags":["x"],"Other":[1,{}]})", {.maxValues = 6}, Path::kFull},
      {R"({"Name":"a"})", {.maxBytes = 12}, Path::kDirect},
      {R"({"Name":"a"})", {.maxBytes = 11}, Path::kFull},
  };
  for (const Limited& c : cases) EXPECT_TRUE(agree<Outer>(c.text, c.path, c.options)) << c.text;
}

// A list long enough to be given room by estimate, at a density that changes halfway and with
// members after it, read exactly.
TEST(JsonDirectRead, ReadsLongLists) {
  std::string text = R"({"Items":[)";
  for (int i = 0; i < 30000; ++i) {
    if (i > 0) text += ',';
    text += i < 15000 ? R"({"Major":1})"
                      : R"({"Text":"a longer text for the second half of the list","Major":)" +
                            std::to_string(i) + "}";
  }
  text += R"(],"Tags":[)";
  for (int i = 0; i < 20000; ++i) text += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\"";
  text += R"(],"Name":"end"})";
  EXPECT_TRUE(agree<Outer>(text, Path::kDirect));
  const auto decoded = common::json::decode<Outer>(text);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->items.size(), 30000u);
  EXPECT_EQ(decoded->items.back().major, 29999);
  EXPECT_EQ(decoded->tags.size(), 20000u);
}

// Every byte of some texts replaced by bytes that matter to the grammar, and every prefix: each
// variant reads the same in both, or the direct reader gives up.
TEST(JsonDirectRead, AgreesOnEveryEdit) {
  const std::vector<std::string> texts = {
      R"({"Name":"a\"b","Count":-12,"Real":0.5,"Tags":["x"],"Labels":{"k":"v"},"Inner":{"Build":3},"Grid":[[1.25]],"Enabled":true,"Other":[null,{"z":false}]})",
      R"({ "U8" : 200 , "Items" : [ { "Text" : "\u00e9" } ] , "Codes" : [ 1 , -2 ] })",
  };
  const std::string edits = "\"\\{}[],:. 0-9eEtfnu\x01\x7f\xc3";
  size_t variants = 0;
  for (const std::string& text : texts) {
    for (size_t at = 0; at <= text.size(); ++at) {
      EXPECT_TRUE(agree<Outer>(text.substr(0, at), Path::kEither)) << text.substr(0, at);
      for (const char edit : edits) {
        if (at == text.size()) break;
        std::string changed = text;
        changed[at] = edit;
        EXPECT_TRUE(agree<Outer>(changed, Path::kEither)) << changed;
        std::string inserted = text;
        inserted.insert(at, 1, edit);
        EXPECT_TRUE(agree<Outer>(inserted, Path::kEither)) << inserted;
        variants += 2;
      }
    }
  }
  EXPECT_GT(variants, 5000u);
}

// The binding's and the catalogue's fuzz corpora, read both ways.
TEST(JsonDirectRead, AgreesOnTheFuzzCorpora) {
  size_t files = 0;
  for (const char* folder :
       {"fuzz/json_binding_corpus", "fuzz/json_dom_corpus", "../solver/fuzz/catalogue_corpus",
        "../solver/fuzz/solve_request_corpus"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      const std::string text = bytes.str();
      EXPECT_TRUE(agree<Outer>(text, Path::kEither)) << entry.path();
      EXPECT_TRUE(agree<std::vector<Inner>>(text, Path::kEither)) << entry.path();
      EXPECT_TRUE(agree<Labels>(text, Path::kEither)) << entry.path();
      ++files;
    }
  }
  EXPECT_GT(files, 8u);
}

}  // namespace
