/*
 * Exercises the metadata catalogue from loading through merging and removing entries to writing it
 * back as JSON. Most tests start from a catalogue loaded from an absent path, merge entries whose
 * records are parsed from short JSON texts, and then look either at the typed fields or at the
 * encoded first bundle. Bundle data such as operating system ids and family lists is derived from
 * the merged entries, so the checks after Merge and Remove cover these derived lists as well as
 * the stored rows. Exact output text matters: key order, escapes and the difference between null
 * and empty lists are compared literally.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/files.hpp"
#include "common/temp_folder.hpp"
#include "internal/componentpackages/metadata/document.hpp"

namespace pendrall::componentpackages::metadata {
namespace {

using common::json::View;

// Returns the document behind a shared pointer, the form in which an Entry holds its version
// record; a later test relies on the catalogue handing out that same object.
Json record(std::string_view text) {
  auto parsed = common::json::Document::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return std::make_shared<common::json::Document>(std::move(*parsed));
}

// The version goes into both the VersionID field and the record's VersionId, keeping the two in
// step. The package text is spliced in unquoted and so must be valid JSON itself.
Entry entry(std::string product, std::string version, std::string file,
            std::string_view package = "{}") {
  std::string text =
      R"({"VersionId": ")" + version + R"(", "Package": )" + std::string(package) + "}";
  return Entry{std::move(product), std::move(version), std::move(file), record(text)};
}

// An absent file is not an error for Load: it yields a new catalogue with one bundle and empty
// lists, ready for Merge.
Document fresh() {
  common::testing::TempFolder folder;
  auto doc = Load(folder.file("absent.json"));
  EXPECT_TRUE(doc.ok());
  return std::move(*doc);
}

// Encodes the typed bundle and parses it again so that a dotted path can reach into it. The HTML
// escapes of the first encoding vanish in the parse, and the second one leaves them out. The
// bundle list must not be empty.
std::string bundleText(const Document& doc, std::string_view path) {
  auto text = common::json::encode(doc.Bundles->front(),
                                   {.indent = {}, .escapeHtml = true, .sortKeys = true});
  auto parsed = common::json::Document::parse(text);
  EXPECT_TRUE(parsed.ok());
  View found = parsed->root().at(path);
  return found.exists()
             ? common::json::encode(found, {.indent = {}, .escapeHtml = false, .sortKeys = true})
             : "<absent>";
}

TEST(MetadataDocument, MissingFileLoadsAsNewCatalogueAndWritesEveryListEmpty) {
  common::testing::TempFolder folder;
  auto doc = Load(folder.file("metadata.json"));
  ASSERT_TRUE(doc.ok());
  ASSERT_TRUE(doc->Write(folder.file("metadata.json")).ok());
  auto written = common::readWholeFile(folder.file("metadata.json"));
  ASSERT_TRUE(written.ok());
  // Pins the whole text, including the fixed key order, four-space indentation and final newline.
  // Lists of a new catalogue are written as [] and not as null.
  EXPECT_EQ(*written, R"({
    "SchemaVersion": "1.0",
    "Bundles": [
        {
            "BundleXML": "bundle.xml",
            "Category": [],
            "Contents": [],
            "Description": [],
            "Name": [],
            "SupportedProducts": [],
            "Prerequisites": {
                "SupportedOperatingSystems": []
            },
            "ProductSupportedOperatingSystems": []
        }
    ],
    "Components": [],
    "Prerequisites": []
}
)");
}

TEST(MetadataDocument, LoadReportsParseFailuresAndKeepsAbsentListsNull) {
  common::testing::TempFolder folder;
  // An existing file with no content is a parse failure, in contrast to a missing file, which
  // loads as a new catalogue.
  std::string empty = folder.write("empty.json", "");
  auto broken = Load(empty);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().text().rfind("metadata: parse " + empty + ": ", 0), 0u)
      << broken.error().text();

  // With an empty object the absent lists stay null when written, yet the schema version and a
  // bundle with its BundleXML name are filled in.
  std::string bare = folder.write("bare.json", "{}");
  auto doc = Load(bare);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->SchemaVersion, "1.0");
  std::string text = doc->Serialise();
  EXPECT_NE(text.find("\"Components\": null,\n    \"Prerequisites\": null\n}"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"BundleXML\": \"bundle.xml\""), std::string::npos);

  // A folder cannot be read as a file: that is not a missing catalogue.
  auto unreadable = Load(folder.path());
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().text().rfind("metadata: read " + folder.str() + ": ", 0), 0u);
}

TEST(MetadataDocument, LoadPreservesUnknownShapesAndWritesFreeFormKeysSorted) {
  common::testing::TempFolder folder;
  std::string path = folder.write("metadata.json", R"({"SchemaVersion": "", "Extra": 1,
    "Bundles": [{"BundleXML": "b.xml", "Name": [{"Lang": "en", "Value": "A<b>&"}]}],
    "Components": [{"ProductId": "p", "Versions": [{"z": 1.5, "VersionId": "1", "a": [true, null], "z": 2.5}]}],
    "Prerequisites": [{"y": 1, "x": 2}]})");
  auto doc = Load(path);
  ASSERT_TRUE(doc.ok());
  std::string text = doc->Serialise();
  EXPECT_NE(text.find("\"SchemaVersion\": \"1.0\""), std::string::npos);
  EXPECT_NE(text.find("\"Value\": \"A\\u003cb\\u003e\\u0026\""), std::string::npos) << text;
  EXPECT_NE(text.find(R"("VersionId": "1",
                    "a": [
                        true,
                        null
                    ],
                    "z": 2.5
                })"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Extra"), std::string::npos);
  EXPECT_NE(text.find("\"Contents\": null"), std::string::npos);
}

TEST(MetadataDocument, MergeIsIdempotentAndGroupsVersionsByProduct) {
  Document doc = fresh();
  doc.Merge(entry("p1", "1.0", "a.rpm"));
  std::string once = doc.Serialise();
  doc.Merge(entry("p1", "1.0", "a.rpm"));
  EXPECT_EQ(doc.Serialise(), once);

  doc.Merge(entry("p1", "2.0", "b.rpm"));
  // The product and version already exist, so this adds a third content row but leaves two version
  // records.
  doc.Merge(entry("p1", "2.0", "c.rpm"));  // same version, another file
  ASSERT_EQ(doc.Components->size(), 1u);
  EXPECT_EQ(doc.Components->front().Versions->size(), 2u);
  const auto& contents = *doc.Bundles->front().Contents;
  ASSERT_EQ(contents.size(), 3u);
  EXPECT_EQ(contents[2], (Content{"c.rpm", "p1", "2.0"}));

  auto found = doc.EntryForFile("c.rpm");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->VersionID, "2.0");
  // Compares pointers: the lookup returns the catalogue's own record, not a copy.
  EXPECT_EQ(found->Version.get(), doc.Components->front().Versions->at(1).get());  // shared
  EXPECT_FALSE(doc.EntryForFile("none.rpm").has_value());
}

TEST(MetadataDocument, OperatingSystemsKeepTheWidestBuildRange) {
  struct Case {
    const char* key;
    const char* first;
    const char* second;
    const char* kept;
  };
  // Minimum keeps the smaller build and maximum the larger. 100 against 20 shows a numeric
  // comparison, as text order would put 100 first. 9a and 10a are not numbers and compare as text,
  // where 10a sorts before 9a, so 9a is kept as the maximum.
  for (const Case& c :
       {Case{"MinimumBuild", "100", "20", "20"}, Case{"MaximumBuild", "100", "20", "100"},
        Case{"MinimumBuild", "9", "10", "9"}, Case{"MaximumBuild", "9a", "10a", "9a"}}) {
    Document doc = fresh();
    auto os = [&](const char* build) {
      return std::string(
                 R"({"Prerequisites": {"SupportedOperatingSystems": [{"Name": "Lin", "Major": "9", ")") +
             c.key + R"(": ")" + build + R"("}]}, "SupportedProducts": [{"Family": "Z99"}]})";
    };
    // Two products name the same system with different builds. They must share one row with Id 1
    // instead of producing two.
    doc.Merge(entry("p1", "1", "a.zip", os(c.first)));
    doc.Merge(entry("p2", "1", "b.zip", os(c.second)));
    EXPECT_EQ(bundleText(doc, "Prerequisites.SupportedOperatingSystems"),
              std::string(R"([{"Id":"1","Major":"9",")") + c.key + R"(":")" + c.kept +
                  R"(","Name":"Lin"}])")
        << c.key << " " << c.first << " " << c.second;
    EXPECT_EQ(bundleText(doc, "ProductSupportedOperatingSystems"),
              R"([{"Family":"Z99","SupportedOperatingSystemIDs":["1"]}])");
  }
}

TEST(MetadataDocument, SupportedProductsExpandFamiliesThroughTheRegistry) {
  Document doc = fresh();
  doc.Merge(entry("p1", "1", "a.zip", R"({"SupportedProducts": [
      {"Family": "K12"}, {"Family": "Z77"}, {"Model": "Lone"}, {"Family": "K12", "Model": "Ostrel Rack 210 Kyr12"}, {}]})"));
  // K12 without a model expands to three registered models, and the explicit K12 model adds no
  // duplicate. The unregistered Z77 keeps an empty model, Lone keeps an empty family, and the
  // empty object adds nothing. Lone has no row in the family list below because it names no
  // family.
  EXPECT_EQ(
      bundleText(doc, "SupportedProducts"),
      R"([{"Family":"K12","Model":"Ostrel Rack 210 Kyr12"},{"Family":"K12","Model":"Ostrel Rack 220 Kyr12"},)"
      R"({"Family":"K12","Model":"Ostrel Tower 200 Kyr12"},{"Family":"Z77","Model":""},{"Family":"","Model":"Lone"}])");
  EXPECT_EQ(
      bundleText(doc, "ProductSupportedOperatingSystems"),
      R"([{"Family":"K12","SupportedOperatingSystemIDs":[]},{"Family":"Z77","SupportedOperatingSystemIDs":[]}])");
}

TEST(MetadataDocument, FamiliesCollectIdsAcrossProductsAndRemoveRenumbers) {
  Document doc = fresh();
  doc.Merge(entry("p1", "1", "a.zip", R"({"Prerequisites": {"SupportedOperatingSystems": [
      {"Name": "A"}, {"Name": "B"}]}, "SupportedProducts": [{"Family": "F1", "Model": "m"}]})"));
  doc.Merge(entry("p2", "1", "b.zip", R"({"Prerequisites": {"SupportedOperatingSystems": [
      {"Name": "C"}, {"Name": "A"}]}, "SupportedProducts": [{"Family": "F1", "Model": "m"}, {"Family": "F2", "Model": "n"}]})"));
  // Ids follow first appearance: A is 1, B is 2 and C is 3. F1 occurs in both entries and collects
  // 1, 2, 3; F2 occurs in the second alone and keeps that entry's order, C then A, hence 3, 1.
  EXPECT_EQ(
      bundleText(doc, "ProductSupportedOperatingSystems"),
      R"([{"Family":"F1","SupportedOperatingSystemIDs":["1","2","3"]},{"Family":"F2","SupportedOperatingSystemIDs":["3","1"]}])");

  // Removal rebuilds the numbering from what remains. B disappears, C becomes 1 and A becomes 2,
  // so an id is not stable across a Remove.
  EXPECT_TRUE(doc.Remove("a.zip"));
  EXPECT_EQ(bundleText(doc, "Prerequisites.SupportedOperatingSystems"),
            R"([{"Id":"1","Name":"C"},{"Id":"2","Name":"A"}])");
  EXPECT_EQ(doc.Components->size(), 1u);
  EXPECT_EQ(doc.Components->front().ProductId, "p2");

  std::string before = doc.Serialise();
  // Removing a file that is no longer listed returns false and leaves the serialised text
  // unchanged.
  EXPECT_FALSE(doc.Remove("a.zip"));
  EXPECT_EQ(doc.Serialise(), before);
}

TEST(MetadataDocument, RemovingOneOfTwoFilesDropsTheSharedVersion) {
  Document doc = fresh();
  doc.Merge(entry("p1", "1", "a.rpm"));
  doc.Merge(entry("p1", "1", "a-copy.rpm"));
  doc.Merge(entry("p1", "2", "b.rpm"));
  // Both files point to version 1 of p1, and removing one drops that version record. The row for
  // a-copy.rpm stays in Contents, but its lookup finds no version and returns empty.
  EXPECT_TRUE(doc.Remove("a.rpm"));
  ASSERT_EQ(doc.Bundles->front().Contents->size(), 2u);
  EXPECT_EQ(doc.Bundles->front().Contents->front().Name, "a-copy.rpm");
  EXPECT_FALSE(doc.EntryForFile("a-copy.rpm").has_value());
  ASSERT_EQ(doc.Components->front().Versions->size(), 1u);
  EXPECT_TRUE(doc.EntryForFile("b.rpm").has_value());
  // With its last version gone, the product itself is removed from Components.
  EXPECT_TRUE(doc.Remove("b.rpm"));
  EXPECT_TRUE(doc.Components->empty());
}

TEST(MetadataDocument, WriteRoundTripsThroughLoad) {
  common::testing::TempFolder folder;
  Document doc = fresh();
  doc.Merge(
      entry("p1", "1", "a.zip", R"({"Name": [{"Lang": "en", "Value": "x\u2028y"}], "N": 120})"));
  std::string path = folder.file("metadata.json");
  ASSERT_TRUE(doc.Write(path).ok());
  auto again = Load(path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Serialise(), doc.Serialise());
  EXPECT_NE(doc.Serialise().find("x\\u2028y"), std::string::npos);
  EXPECT_NE(doc.Serialise().find("\"N\": 120,"), std::string::npos);

  // The parent folder does not exist; Write reports this as an error naming the target path and
  // does not create the folder.
  auto failed = doc.Write(folder.file("missing/metadata.json"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(
      failed.error().text().rfind("metadata: write " + folder.file("missing/metadata.json"), 0),
      0u);
}

// Two integers, including negative ones, compare by value. If either side is not a number the
// order is that of text, so 10a comes before 9a and an empty build before 1.
TEST(MetadataDocument, BuildLessComparesNumbersNumerically) {
  EXPECT_TRUE(buildLess("9", "10"));
  EXPECT_FALSE(buildLess("10", "9"));
  EXPECT_TRUE(buildLess("-5", "3"));
  EXPECT_FALSE(buildLess("9a", "10a"));
  EXPECT_TRUE(buildLess("10a", "9a"));
  EXPECT_TRUE(buildLess("", "1"));
}

}  // namespace
}  // namespace pendrall::componentpackages::metadata
