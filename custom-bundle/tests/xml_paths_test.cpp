// The catalogue conversion's path queries against hand-worked trees.
#include "internal/metatomanifest/xml_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pendrall::metatomanifest {
namespace {

// The "id" attributes of the selected elements, in order.
std::string selected(const std::string& xml, const std::string& path) {
  pugi::xml_document document;
  document.load_string(xml.c_str());
  std::string out;
  for (const pugi::xml_node& node : findAll(rootElement(document), path)) {
    out += (out.empty() ? "" : " ") + attributeValue(node, "id");
  }
  return out;
}

TEST(XmlPaths, SelectsByChildDescendantAndAttributeSteps) {
  const std::string tree = R"(<r>
    <k id="k1"><a id="a1"><key id="x1" guid="g"/><a id="a2"><key id="x2"/></a></a></k>
    <k id="k2"><b><a id="a3"><key id="x3" guid="g"/></a></b></k>
    <key id="top" guid="g"/>
    <p:k id="k3"><p:a id="a4"><key id="x4" p:guid="g"/></p:a></p:k>
  </r>)";
  struct Case {
    const char* path;
    std::string ids;
  };
  const Case cases[] = {
      {"./k", "k1 k2 k3"},
      {"./k/a", "a1 a4"},
      {"./k//a", "a1 a2 a3 a4"},
      {"./k//a/key", "x1 x2 x3 x4"},
      {"./k//a//key[@guid]", "x1 x3 x4"},
      {"//key[@guid]", "x1 x3 top x4"},
      {"./key", "top"},
      {"//a//a/key", "x2"},
      {"./a", ""},
      {"./k/b/a/key", "x3"},
  };
  for (const Case& c : cases) EXPECT_EQ(selected(tree, c.path), c.ids) << c.path;
}

TEST(XmlPaths, DeepNestingIsSelectedEachOnceInDocumentOrder) {
  // 300 nested groups, each holding one key; every key lies below every group above it.
  std::string xml = "<r><sw_keys>";
  for (int i = 0; i < 300; ++i) xml += "<sw_keys_and><sw_key id=\"" + std::to_string(i) + "\"/>";
  for (int i = 0; i < 300; ++i) xml += "</sw_keys_and>";
  xml += "</sw_keys></r>";
  pugi::xml_document document;
  document.load_string(xml.c_str());
  const auto keys = findAll(rootElement(document), "./sw_keys//sw_keys_and//sw_key");
  ASSERT_EQ(keys.size(), 300U);
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(attributeValue(keys[i], "id"), std::to_string(i));
  }
  EXPECT_EQ(attributeValue(findFirst(rootElement(document), "//sw_keys_and//sw_key"), "id"), "0");
}

}  // namespace
}  // namespace pendrall::metatomanifest
