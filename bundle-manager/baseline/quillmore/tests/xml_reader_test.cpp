#include "xml_reader.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace quillmore {
namespace {

using testing::TempDir;

std::vector<std::string> at(const XMLInfo& info, const std::string& key) {
  const auto* list = info.Values.get(key);
  return list == nullptr ? std::vector<std::string>{} : *list;
}

TEST(XmlReaderTest, FlattensIntoDistinctTextsWithAliasKeys) {
  TempDir dir;
  auto info = parseXML(dir.write("a.xml", "<a x='1'><b>t</b><b>t</b><b> u </b></a>"));
  ASSERT_TRUE(info.ok()) << info.error().text();
  EXPECT_EQ(info->Root, "a");
  EXPECT_EQ(info->ElementCount, 4);
  EXPECT_EQ(info->AttributeCount, 1);
  EXPECT_EQ(info->ValueCount, 4);
  EXPECT_EQ(at(*info, "a/@x"), std::vector<std::string>{"1"});
  EXPECT_EQ(at(*info, "@x"), std::vector<std::string>{"1"});
  EXPECT_EQ(at(*info, "a/b"), (std::vector<std::string>{"t", "u"}));
  EXPECT_EQ(at(*info, "b"), (std::vector<std::string>{"t", "u"}));
  EXPECT_TRUE(info->Packages.empty());
  EXPECT_EQ(info->File, dir.file("a.xml"));
}

TEST(XmlReaderTest, CollectsPackagesOnlyDirectlyInsideContents) {
  TempDir dir;
  auto info = parseXML(
      dir.write("r.xml", "<r><contents><package> p1.zip </package><package>p1.zip</package>"
                         "<package> p2.rpm </package><x><package>no.zip</package></x></contents>"
                         "<package>no2.zip</package></r>"));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->Packages, (std::vector<std::string>{"p1.zip", "p2.rpm"}));
  EXPECT_EQ(at(*info, "r/contents/package"), (std::vector<std::string>{"p1.zip", "p2.rpm"}));
  EXPECT_EQ(at(*info, "contents/package"), (std::vector<std::string>{"p1.zip", "p2.rpm"}));

  auto rooted = parseXML(dir.write("c.xml", "<contents><package>a.exe</package></contents>"));
  ASSERT_TRUE(rooted.ok());
  EXPECT_EQ(rooted->Packages, std::vector<std::string>{"a.exe"});
}

TEST(XmlReaderTest, TextPiecesNamespacesAndEmptyValues) {
  TempDir dir;
  auto info = parseXML(dir.write(
      "n.xml",
      "<p:a xmlns:p='urn:x' p:k='v' e='' w=' 1\t2\r\n3 '><n>x<m/>y<!-- c -->z<![CDATA[<w>]]></n>"
      "<s>   </s></p:a>"));
  ASSERT_TRUE(info.ok()) << info.error().text();
  EXPECT_EQ(info->Root, "a");
  EXPECT_EQ(info->AttributeCount, 4);
  EXPECT_EQ(at(*info, "a/@p"), std::vector<std::string>{"urn:x"});
  EXPECT_EQ(at(*info, "@k"), std::vector<std::string>{"v"});
  EXPECT_EQ(at(*info, "a/@e"), std::vector<std::string>{""});
  EXPECT_EQ(at(*info, "@w"),
            std::vector<std::string>{" 1\t2\n3 "});  // as written, line end normalised
  EXPECT_EQ(at(*info, "a/n"), (std::vector<std::string>{"x", "y", "z", "<w>"}));
  EXPECT_TRUE(at(*info, "a/s").empty());
}

TEST(XmlReaderTest, EmptyFileGivesAnEmptyRecord) {
  TempDir dir;
  auto info = parseXML(dir.write("e.xml", ""));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->Root, "");
  EXPECT_EQ(info->ElementCount, 0);
  EXPECT_EQ(info->ValueCount, 0);
}

TEST(XmlReaderTest, SecondTopLevelElementIsReadWithoutAlias) {
  TempDir dir;
  auto info = parseXML(dir.write("two.xml", "<a><x>1</x></a><b><y>2</y></b>"));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->Root, "a");
  EXPECT_EQ(at(*info, "b/y"), std::vector<std::string>{"2"});
  EXPECT_TRUE(at(*info, "y").empty());
}

TEST(XmlReaderTest, RefusesBrokenAndHostileDocuments) {
  struct Case {
    const char* file;
    const char* expected;  // part of the error text
  } cases[] = {
      {"xml/latin1.xml", "encoding \"ISO-8859-1\""},
      {"xml/undefined_entity.xml", "&reg;"},
      {"xml/mismatched.xml", "mismatch"},
      {"xml/entity_bomb.xml", "document type declarations"},
      {"xml/external_entity.xml", "document type declarations"},
  };
  for (const auto& c : cases) {
    auto info = parseXML(testing::dataPath(c.file));
    ASSERT_FALSE(info.ok()) << c.file;
    EXPECT_NE(info.error().text().find(c.expected), std::string::npos)
        << c.file << ": " << info.error().text();
  }
}

TEST(XmlReaderTest, RefusesMalformedTextAndMarkup) {
  TempDir dir;
  const char* cases[] = {
      "<a>\xff</a>",  // not UTF-8
      "<a>\x01</a>",  // control character
      "<a>&#1;</a>",  // reference to a character XML forbids
      "<a>&#xZZ;</a>",
      "<a>x & y</a>",      // bare ampersand
      "<a x='&bogus;'/>",  // undefined entity in an attribute
      "<a><b></a>",        // mismatched end tag
      "<a>",               // missing end tag
      "<a><!-- never closed </a>",
  };
  int n = 0;
  for (const char* text : cases) {
    auto info = parseXML(dir.write("bad" + std::to_string(n++) + ".xml", text));
    EXPECT_FALSE(info.ok()) << text;
  }
  auto missing = parseXML(dir.file("missing.xml"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "open " + dir.file("missing.xml") + ": no such file or directory");
}

TEST(XmlReaderTest, AcceptsReferencesCommentsAndUtf8Declarations) {
  TempDir dir;
  auto info = parseXML(dir.write(
      "ok.xml",
      "\xEF\xBB\xBF<?xml version='1.0' encoding='Utf-8'?><a q='&quot;&apos;'>&lt;&gt;&amp;&#65;&#x42;"
      "<!-- &undefined; is fine in a comment --><![CDATA[&raw;]]></a>"));
  ASSERT_TRUE(info.ok()) << info.error().text();
  EXPECT_EQ(at(*info, "a"), (std::vector<std::string>{"<>&AB", "&raw;"}));
  EXPECT_EQ(at(*info, "a/@q"), std::vector<std::string>{"\"'"});
}

TEST(XmlReaderTest, CapsNestingDepth) {
  TempDir dir;
  auto nested = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "<e>";
    for (std::size_t i = 0; i < depth; ++i) text += "</e>";
    return text;
  };
  EXPECT_TRUE(parseXML(dir.write("fits.xml", nested(kMaxXmlDepth))).ok());
  auto deep = parseXML(dir.write("deep.xml", nested(100000)));
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().text().find("nested deeper"), std::string::npos);
}

}  // namespace
}  // namespace quillmore
