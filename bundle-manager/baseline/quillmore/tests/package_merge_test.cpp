/*
 * Checks how a bundle document is matched against a set of allowed package names and completed
 * from a product catalogue. The helpers build that catalogue from XML text, after which the tests
 * filter Contents and Components, add what is missing and backfill file lists. Names are compared
 * trimmed and without case, but the document keeps its own spelling. The functions change the
 * document in place, and the merge also returns a summary of what it found and added.
 */
#include "package_merge.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace quillmore {
namespace {

using testing::parse;

// The XML exists only as a temporary file during this call, so the index has to hold everything it
// needs. A failed parse is recorded and gives an empty index.
ProductIndex productIndex(const std::string& products) {
  testing::TempDir dir;
  auto index = parseMetaXMLProducts(dir.write("meta.xml", "<m><meta>" + products + "</meta></m>"));
  EXPECT_TRUE(index.ok());
  return index.ok() ? std::move(index).value() : ProductIndex{};
}

// Uses the id for both the product and its version, and writes the files element only when there
// is content for it. The arguments go into the XML unescaped, so they must not contain markup
// characters or quotes, apart from the markup meant for files.
std::string product(const char* id, const char* filename, const std::string& files = "") {
  return std::string("<product id='") + id + "'><product_version><id product='" + id +
         "' version='1'/><filename>" + filename + "</filename>" +
         (files.empty() ? "" : "<files>" + files + "</files>") + "</product_version></product>";
}

TEST(PackageMergeTest, FiltersEveryContentsAndComponentsList) {
  // A component is kept or dropped as a whole: the first one stays, including its gone.zip entry,
  // because one of its files is allowed. Contents entries are judged one by one, and those without
  // a text Name are removed.
  JsonValue document = parse(R"({
    "Bundles": [{"Contents": [{"Name": " ab001234.EXE"}, {"Name": "gone.zip"}, {"Name": 1}, "x"]}],
    "Components": [
      {"ProductId": "KEEP", "Versions": [{"Package": {"Files": [{"Name": "gone.zip"}, {"Name": "AB001234.exe "}]}}]},
      {"ProductId": "KEEP", "Versions": [{"Package": {"Files": [{"Name": "gone.zip"}]}}]}, 7],
    "Deep": [{"Contents": [{"Name": "gone.zip"}]}]})");
  AllowedPackageSet allowed = makeAllowedPackageSet({"AB001234.exe", " ", ""});
  // Blank names never enter the set, so an entry with an empty Name cannot match by accident.
  EXPECT_EQ(allowed.size(), 1u);
  filterContentsByPackages(document, allowed);
  filterComponentsByPackages(document, allowed);
  // The Contents list under Deep ends up empty but is not removed.
  EXPECT_EQ(toJsonText(document), toJsonText(parse(R"({
    "Bundles": [{"Contents": [{"Name": " ab001234.EXE"}]}],
    "Components": [{"ProductId": "KEEP", "Versions": [{"Package": {"Files": [{"Name": "gone.zip"}, {"Name": "AB001234.exe "}]}}]}],
    "Deep": [{"Contents": []}]})")));

  // An empty set allows nothing; it does not switch the filter off.
  filterContentsByPackages(document, {});
  filterComponentsByPackages(document, {});
  EXPECT_EQ(document.find("Components")->size(), 0u);
  EXPECT_EQ(document.find("Bundles")->items()[0].find("Contents")->size(), 0u);
}

TEST(PackageMergeTest, AddsMissingPackagesFromTheCatalogue) {
  // Product A appears twice with different file names, and DUP claims a name that A already holds.
  // That leaves four distinct names: a.zip, b.zip, b2.zip and a2.zip.
  ProductIndex index = productIndex(product("A", "a.zip") +
                                    product("B", "b.zip", "<file><name>B2.zip</name></file>") +
                                    product("A", "a2.zip") + product("DUP", "a.zip"));
  EXPECT_EQ(index.byFileName.size(), 4u);
  EXPECT_EQ(index.find(" A.ZIP")->id, "A");  // the first product keeps a shared name

  JsonValue document =
      parse(R"({"Bundles": [{"Contents": [{"Name": "have.zip"}]}, {"Contents": []}],
    "Components": [{"ProductId": "HAVE", "Versions": [{"Package": {"Files": [{"Name": "have2.zip"}]}}]}]})");
  // The six requested names split into 2 already present, 3 added and 1 unknown. have.zip is found
  // in a Contents list and have2.zip only in a component, so both places count as present.
  MetaXMLMergeSummary summary = addMissingEntriesFromMetaXML(
      document,
      makeAllowedPackageSet({"have.zip", "have2.zip", "b.zip", "a.zip", "a2.zip", "ghost.exe"}),
      index);
  EXPECT_EQ(summary.RequestedPackageCount, 6);
  EXPECT_EQ(summary.ExistingBeforeMerge, 2);
  EXPECT_EQ(summary.AddedCount, 3);
  // Reported in name order, not in the order requested; "a.zip" precedes "a2.zip" because a dot
  // sorts before a digit.
  EXPECT_EQ(summary.AddedPackageNames, (std::vector<std::string>{"a.zip", "a2.zip", "b.zip"}));
  EXPECT_EQ(summary.MissingInMetaXML, std::vector<std::string>{"ghost.exe"});
  // Every Contents list gains the entries; the second product with id A adds no component.
  for (const auto& bundle : document.find("Bundles")->items()) {
    std::vector<std::string> names;
    for (const auto& entry : bundle.find("Contents")->items())
      names.push_back(stringOf(entry.find("Name")));
    // B2.zip was never requested. It comes along because adding a product brings in all its file
    // names.
    EXPECT_EQ(names.back(), "B2.zip");
    EXPECT_EQ(std::count(names.begin(), names.end(), "a.zip"), 1);
  }
  std::vector<std::string> ids;
  for (const auto& component : document.find("Components")->items())
    ids.push_back(stringOf(component.find("ProductId")));
  EXPECT_EQ(ids, (std::vector<std::string>{"HAVE", "A", "B"}));
}

TEST(PackageMergeTest, EmptyCatalogueReportsEveryListedPackageMissing) {
  JsonValue document = parse(R"({"Bundles": [{"Contents": [{"Name": "have.zip"}]}]})");
  JsonValue before = document;
  // With no catalogue the merge does not look at the document: even have.zip, which is in
  // Contents, is reported missing and nothing counts as existing.
  MetaXMLMergeSummary summary =
      addMissingEntriesFromMetaXML(document, makeAllowedPackageSet({"have.zip", "b.zip"}), {});
  EXPECT_EQ(summary.MissingInMetaXML, (std::vector<std::string>{"b.zip", "have.zip"}));
  EXPECT_EQ(summary.ExistingBeforeMerge, 0);
  EXPECT_EQ(document, before);
  // The reverse case, no allowed packages but a filled catalogue, requests nothing.
  EXPECT_EQ(addMissingEntriesFromMetaXML(document, {}, productIndex(product("A", "a.zip")))
                .RequestedPackageCount,
            0);
}

TEST(PackageMergeTest, FileListLookupRules) {
  // Four products, one for each outcome of the lookup: a list under another name, a name match
  // without a list, a list on a later file, and no list at all.
  ProductIndex index = productIndex(
      product(
          "ONE", "one.zip",
          "<file><name>x</name><file_list><file> in.bin </file><file> </file></file_list></file>") +
      product(
          "STOP", "stop.zip",
          "<file><name>stop.zip</name></file><file><name>other</name><file_list><file>f</file></file_list></file>") +
      product(
          "BYNAME", "byname.zip",
          "<file><name>a</name></file><file><name>b</name><file_list><file>second</file></file_list></file>") +
      product("EMPTY", "empty.zip", "<file><name>a</name></file><file><name>b</name></file>"));
  // No file is called one.zip, so the list of the file "x" is used. Its names are trimmed, and the
  // blank one stays as an empty string.
  EXPECT_EQ(findMetaFileListByPackageName(index, " ONE.ZIP"),
            (std::vector<std::string>{"in.bin", ""}));
  // A file with the package's own name ends the search even though it has no list, so "f" from the
  // next file must not be returned.
  EXPECT_TRUE(findMetaFileListByPackageName(index, "stop.zip").empty());
  // Without a name match the first file that has a list supplies it: "a" has none, so "b" does.
  EXPECT_EQ(findMetaFileListByPackageName(index, "byname.zip"), std::vector<std::string>{"second"});
  EXPECT_TRUE(findMetaFileListByPackageName(index, "empty.zip").empty());
  EXPECT_TRUE(findMetaFileListByPackageName(index, "unknown.zip").empty());
}

TEST(PackageMergeTest, BackfillsOnlyMissingOrEmptyFileLists) {
  ProductIndex index = productIndex(
      product("ONE", "one.zip",
              "<file><name>one.zip</name><file_list><file>in.bin</file></file_list></file>"));
  JsonValue document = parse(R"({"Components": [{"Versions": [{"Package": {"Files": [
      {"Name": "one.zip"}, {"Name": "ONE.zip", "FileList": null}, {"Name": "one.zip", "FileList": []},
      {"Name": "one.zip", "FileList": [""]}, {"Name": "one.zip", "FileList": "text"}, {"Name": "none.zip"}, {"Name": 5}]}}]}],
    "Nested": [{"Components": [{"Versions": [{"Package": {"Files": [{"Name": "one.zip"}]}}]}]}]})");
  // The four are the entries with no list, a null list and an empty list, plus the one under
  // Nested. A list holding one empty string counts as filled, and a text value is left as it is.
  EXPECT_EQ(backfillComponentFileListsFromMetaXML(document, index), 4);
  const auto& files = document.find("Components")
                          ->items()[0]
                          .find("Versions")
                          ->items()[0]
                          .find("Package")
                          ->find("Files")
                          ->items();
  EXPECT_EQ(toJsonText(*files[3].find("FileList")), "[\n  \"\"\n]\n");
  EXPECT_EQ(stringOf(files[4].find("FileList")), "text");
  EXPECT_FALSE(files[5].has("FileList"));
  // A second run finds nothing to do, since the lists filled before are no longer empty.
  EXPECT_EQ(backfillComponentFileListsFromMetaXML(document, index), 0);
  EXPECT_EQ(backfillComponentFileListsFromMetaXML(document, {}), 0);
}

}  // namespace
}  // namespace quillmore
