/*
 * Checks how a bundle record is built from XML and how an existing document is brought in line
 * with it. The tests write small bundle files, read them and compare whole documents as JSON text,
 * so an unexpected extra or missing member fails too. They also fix what must stay untouched and
 * how a file name is cut from a path.
 */
#include "bundle_record.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace quillmore {
namespace {

using testing::parse;
using testing::read;
using testing::TempDir;

// Fields that the XML does not give still appear with empty values, Version being null. BundleXML
// holds only the file name, without "sub/".
TEST(BundleRecordTest, BaseStructureOfAMinimalBundleXML) {
  TempDir dir;
  XMLInfo info = read(
      dir.write("sub/bp-1.xml", "<bundle><contents><package>a.zip</package></contents></bundle>"));
  JsonValue document = buildBaseMetadataStructure(info, "Kyr12");
  EXPECT_EQ(toJsonText(document), toJsonText(parse(R"({
    "Bundles": [{
      "AllowVibSigBypass": "false", "AvailabilityNotes": [], "BundleXML": "bp-1.xml", "Category": [],
      "Contents": [], "Description": [], "Divisions": [], "DocumentationNotes": [], "Id": "",
      "InstallationNotes": [], "LangList": [], "Name": [], "PrerequisiteNotes": [], "Prerequisites": [],
      "ProductSupportedOperatingSystems": [], "ReleaseDate": {}, "RevisionHistory": {}, "SupportedProducts": [],
      "TRESKGeneration": ["Kyr12"], "Version": null}],
    "Components": [], "Prerequisites": [], "SchemaVersion": "1.0"})")));
  // Synchronising the built document changes nothing.
  EXPECT_EQ(toJsonText(synchronizeBundleMetadataWithBPXML(document, info, "Kyr12")),
            toJsonText(document));
}

// Families match without regard to case or outer spaces: " alpha " meets "Alpha" and "ALPHA", and
// the later Model, A2, is kept. Beta goes because the XML lacks it, and Gamma comes in with an
// empty Model.
TEST(BundleRecordTest, SynchronisationReplacesWhatTheXMLYieldsAndKeepsTheRest) {
  TempDir dir;
  XMLInfo info = read(dir.write(
      "bp-2.xml", R"(<bundle><products><product rom=" alpha "/><product rom="Gamma"/></products>)"
                  R"(<version value="2"/></bundle>)"));
  // Bundles appears in several shapes: a list with a plain text in it, a list inside a record, a
  // list under Catalog and an object under Other.
  JsonValue input = parse(R"({"SchemaVersion": "2.0", "Bundles": [
      "text",
      {"Name": [{"Lang": "en", "Value": "Kept"}], "BundleType": "x", "Version": {"Value": "1"},
       "SupportedProducts": [{"Family": "Alpha", "Model": "A1"}, {"Family": "ALPHA", "Model": "A2"},
                             {"Family": "Beta", "Model": "B1"}],
       "TRESKGeneration": ["Kyr12", "Kyr11"], "Bundles": [{"Name": "nested stays"}]}],
    "Catalog": {"Bundles": [{"Id": "old"}]}, "Other": {"Bundles": {"BundleXML": "untouched"}}})");
  // Only the records in the top-level and Catalog lists change; the text, the nested list and the
  // object stay as they were.
  JsonValue out = synchronizeBundleMetadataWithBPXML(input, info, "Kyr13");
  EXPECT_EQ(toJsonText(out), toJsonText(parse(R"({"SchemaVersion": "2.0", "Bundles": [
      "text",
      {"Name": [{"Lang": "en", "Value": "Kept"}], "BundleType": "x",
       "Version": {"Revision": "", "TypeOfChange": "", "Value": "2"}, "BundleXML": "bp-2.xml",
       "SupportedProducts": [{"Family": "alpha", "Model": "A2"}, {"Family": "Gamma", "Model": ""}],
       "TRESKGeneration": ["Kyr13"], "Bundles": [{"Name": "nested stays"}]}],
    "Catalog": {"Bundles": [{"Id": "old", "BundleXML": "bp-2.xml", "TRESKGeneration": ["Kyr13"],
      "Version": {"Revision": "", "TypeOfChange": "", "Value": "2"},
      "SupportedProducts": [{"Family": "alpha", "Model": ""}, {"Family": "Gamma", "Model": ""}]}]},
    "Other": {"Bundles": {"BundleXML": "untouched"}}})")));
}

TEST(BundleRecordTest, WithoutProductsTheRecordKeepsItsOwnList) {
  TempDir dir;
  XMLInfo info = read(dir.write("bp-3.xml", "<bundle/>"));
  JsonValue input = parse(
      R"({"Bundles": [{"SupportedProducts": [{"Family": "Alpha", "Model": "A1"}], "Version": "v"}]})");
  // An empty generation adds no TRESKGeneration, and without a version in the XML the old "v"
  // stays.
  JsonValue out = synchronizeBundleMetadataWithBPXML(input, info, "");
  EXPECT_EQ(
      toJsonText(out),
      toJsonText(parse(
          R"({"Bundles": [{"BundleXML": "bp-3.xml", "SupportedProducts": [{"Family": "Alpha", "Model": "A1"}], "Version": "v"}]})")));
}

// Both slash styles separate, and trailing slashes are ignored, so "dir/sub//" gives "sub".
TEST(BundleRecordTest, LastPathElement) {
  EXPECT_EQ(lastPathElement("a/b/bp-1.xml"), "bp-1.xml");
  EXPECT_EQ(lastPathElement("C:\\x\\bp.xml"), "bp.xml");
  EXPECT_EQ(lastPathElement("dir/sub//"), "sub");
  EXPECT_EQ(lastPathElement("bp.xml"), "bp.xml");
}

}  // namespace
}  // namespace quillmore
