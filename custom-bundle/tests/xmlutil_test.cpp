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

}  // namespace
}  // namespace pendrall::xmlutil
