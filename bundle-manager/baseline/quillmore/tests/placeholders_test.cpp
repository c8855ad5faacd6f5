/*
 * Checks that {{bpxml:...}} and {{metaxml:...}} markers are replaced by values looked up in two
 * parsed XML documents. The fixture parses both documents before each test; one test then works on
 * single strings and the other on a whole JSON document.
 */
#include "placeholders.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace quillmore {
namespace {

class PlaceholdersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The repeated v element gives a path with two values, and t holds a marker as its own text.
    auto bp = parseXML(dir_.write(
        "bp.xml",
        R"(<bundle><version value="1.2"/><v>A</v><v>B</v><t>{{metaxml:x}}</t></bundle>)"));
    auto meta = parseXML(dir_.write("meta.xml", R"(<m><x>from meta</x></m>)"));
    // A fatal failure here ends SetUp and keeps the test body from running, so value() is never
    // taken from a failed parse.
    ASSERT_TRUE(bp.ok() && meta.ok());
    bp_ = std::move(bp).value();
    meta_ = std::move(meta).value();
  }

  testing::TempDir dir_;
  XMLInfo bp_;
  XMLInfo meta_;
};

TEST_F(PlaceholdersTest, ReplacesKnownPathsAndLeavesTheRest) {
  // The root element may be left out, dots work like slashes, and spaces around the path are
  // ignored. The prefix is case-sensitive, and a marker that finds nothing stays exactly as
  // written.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Release {{bpxml:bundle/version/@value}}", "Release 1.2"},
      {"{{bpxml:version/@value}}", "1.2"},
      {"{{bpxml:bundle.version.@value}}", "1.2"},
      {"{{bpxml: version/@value }}", "1.2"},
      {"{{bpxml:v}}", "A | B"},
      {"{{bpxml:no/such/key}}", "{{bpxml:no/such/key}}"},
      {"{{BPXML:version/@value}}", "{{BPXML:version/@value}}"},
      {"{{bpxml:}}", "{{bpxml:}}"},
      {"{{bpxml:   }}", "{{bpxml:   }}"},
      {"{{bpxml:version/@value}}-{{metaxml:nothing}}", "1.2-{{metaxml:nothing}}"},
      {"{{metaxml:x}}/{{metaxml:m/x}}", "from meta/from meta"},
      {"{{bpxml:t}}", "{{metaxml:x}}"},  // inserted values are not searched again
      {"{{{bpxml:v}}}", "{A | B}"},
  };
  for (const auto& c : cases) EXPECT_EQ(replacePlaceholders(c.in, bp_, meta_), c.out) << c.in;
}

TEST_F(PlaceholdersTest, TransformsTextsButNotKeysOrOtherValues) {
  // The key is a marker that would resolve to "1.2", so its survival shows that only values are
  // transformed.
  auto document = parseJson(
      R"({"{{bpxml:version/@value}}": ["{{bpxml:v}}", 7, true, null, {"k": "{{metaxml:x}}"}]})");
  ASSERT_TRUE(document.ok());
  transformMetadata(*document, bp_, meta_);
  EXPECT_EQ(toJsonText(*document),
            "{\n  \"{{bpxml:version/@value}}\": [\n    \"A | B\",\n    7,\n    true,\n"
            "    null,\n    {\n      \"k\": \"from meta\"\n    }\n  ]\n}\n");
}

}  // namespace
}  // namespace quillmore
