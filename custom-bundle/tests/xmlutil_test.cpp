#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/temp_folder.hpp"
#include "internal/xmlutil/xmlutil.hpp"

namespace pendrall::xmlutil {
namespace {

using ::testing::StartsWith;

TEST(ParseFile, ReadsTheElementTree) {
  common::testing::TempFolder folder{"cbl-xml"};
  const std::string path =
      folder.write("meta.xml", "<?xml version=\"1.0\"?><meta><name lang=\"en\">NIC</name></meta>");
  auto document = ParseFile(path);
  ASSERT_TRUE(document) << document.error().text();
  pugi::xml_node name = (*document)->child("meta").child("name");
  EXPECT_STREQ(name.child_value(), "NIC");
  EXPECT_STREQ(name.attribute("lang").value(), "en");
}

TEST(ParseFile, NamesThePathOfAFileItCannotReadOrParse) {
  common::testing::TempFolder folder{"cbl-xml"};
  const std::string broken = folder.write("broken.xml", "<meta><open></meta>");
  for (const std::string& path : {broken, folder.file("absent.xml")}) {
    auto document = ParseFile(path);
    ASSERT_FALSE(document) << path;
    EXPECT_THAT(document.error().text(), StartsWith("parse XML " + path + ": "));
  }
}

std::string nested(const std::string& name, size_t depth) {
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += "<" + name + ">";
  for (size_t i = 0; i < depth; ++i) out += "</" + name + ">";
  return out;
}

TEST(CheckDepth, RefusesTreesNestedBeyondTheLimit) {
  struct Case {
    const char* what;
    std::string xml;
    bool ok;
  };
  const Case cases[] = {
      {"empty document", "", true},
      {"at the limit", nested("a", kMaxDepth), true},
      {"one beyond", nested("a", kMaxDepth + 1), false},
      {"text at the limit's element", "<r>" + nested("a", kMaxDepth - 2) + "</r>", true},
      {"deep after shallow siblings", "<r><s/><s/>" + nested("a", 600) + "</r>", false},
      {"400,000 levels", nested("x", 400000), false},
      {"wide", "<r>" + std::string(100000, ' ') + std::string() + "<a/><a/><a/></r>", true},
  };
  for (const Case& c : cases) {
    pugi::xml_document document;
    document.load_buffer(c.xml.data(), c.xml.size());
    EXPECT_EQ(CheckDepth(document).ok(), c.ok) << c.what;
  }
}

TEST(ParseFile, RefusesADeeplyNestedFile) {
  common::testing::TempFolder folder{"cbl-xml"};
  const std::string path = folder.write("deep.xml", nested("sw_keys_and", 100000));
  auto document = ParseFile(path);
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().text(),
            "parse XML " + path + ": elements nest deeper than 512 levels");
}

}  // namespace
}  // namespace pendrall::xmlutil
