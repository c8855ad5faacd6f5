/*
 * Checks the extractors that turn an XMLInfo into JSON fields. Small XML texts are written to a
 * temporary directory and read, then each extractor's result is compared with the expected JSON in
 * canonical form. The cases cover two readings that can differ: a typed one when bundle is the
 * root element, and a fallback on the flattened values when bundle sits deeper or the file is
 * gone. A last test reads a fixture bundle.
 */
#include "bundle_fields.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace quillmore {
namespace {

using testing::read;
using testing::TempDir;

// An empty field becomes a fixed word with a line feed, so "no value" can be compared as text and
// cannot be confused with an empty JSON string or list.
std::string json(const Field& field) { return field ? toJsonText(*field) : "nothing\n"; }

// Compact expected texts: parse then write in the canonical form.
std::string canon(const char* text) {
  auto parsed = parseJson(text);
  EXPECT_TRUE(parsed.ok()) << text;
  // A malformed expectation is reported by the check above, and the empty text returned here
  // avoids reading a failed result.
  return parsed.ok() ? toJsonText(*parsed) : "";
}

// One row of the table: a label for failure messages, the XML to read, the extractor to call and
// its expected result.
struct Case {
  const char* name;
  const char* xml;
  // A plain function pointer, so one loop can run every extractor that has this signature.
  Field (*extract)(const XMLInfo&);
  const char* expected;  // JSON, or "nothing"
};

TEST(BundleFieldsTest, TypedReadingsAndFallbacks) {
  // Pairs of rows show where the readings part. With two names both marked "en", the store keeps
  // that lang once, so the fallback gives the second name an empty Lang. For notes in two parts,
  // the typed reading keeps "p2" while the fallback lists "p1" and "p2". In the fallback category,
  // the lang keeps its outer spaces because attributes are stored untrimmed, and "&amp;amp;" stays
  // "&amp;" after XML parsing, whereas typed names are decoded once more to "&".
  const Case cases[] = {
      {"typed names trim lang and decode html",
       R"(<bundle><name><name_xlate lang=" en ">  A &amp;amp; B </name_xlate><name_xlate>Z</name_xlate></name></bundle>)",
       extractBundleLocalizedNames, R"([{"Lang":"en","Value":"A & B"},{"Lang":"","Value":"Z"}])"},
      {"fallback under a catalog root pairs by position",
       R"(<catalog><bundle><name><name_xlate lang="en">A</name_xlate><name_xlate lang="en">B</name_xlate></name></bundle></catalog>)",
       extractBundleLocalizedNames, R"([{"Lang":"en","Value":"A"},{"Lang":"","Value":"B"}])"},
      {"fallback keeps stored text undecoded",
       R"(<catalog><bundle><category><category_xlate lang=" en "> x &amp;amp; y </category_xlate></category></bundle></catalog>)",
       extractBundleLocalizedCategory, R"([{"Lang":" en ","Value":"x &amp; y"}])"},
      {"typed notes take the last part",
       R"(<bundle><documentation_notes><documentation_notes_xlate lang="en"><documentation_notes_xlate_part>p1</documentation_notes_xlate_part><documentation_notes_xlate_part>p2</documentation_notes_xlate_part></documentation_notes_xlate></documentation_notes></bundle>)",
       extractBundleDocumentationNotes, R"([{"Lang":"en","Value":"p2"}])"},
      {"fallback notes list every part",
       R"(<c><bundle><installation_notes><installation_notes_xlate lang="en"><installation_notes_xlate_part>p1</installation_notes_xlate_part><installation_notes_xlate_part>p2</installation_notes_xlate_part></installation_notes_xlate></installation_notes></bundle></c>)",
       extractBundleInstallationNotes, R"([{"Lang":"en","Value":"p1"},{"Lang":"","Value":"p2"}])"},
      {"typed divisions one record each",
       R"(<bundle><divisions><division><division_xlate lang="en">C</division_xlate></division><division><division_xlate lang="de">S</division_xlate></division><division/></divisions></bundle>)",
       extractBundleDivisions,
       R"([{"Division":[{"Lang":"en","Value":"C"}]},{"Division":[{"Lang":"de","Value":"S"}]},{"Division":[]}])"},
      {"fallback divisions in one record",
       R"(<c><bundle><divisions><division><division_xlate lang="en">C</division_xlate></division><division><division_xlate lang="de">S</division_xlate></division></divisions></bundle></c>)",
       extractBundleDivisions,
       R"([{"Division":[{"Lang":"en","Value":"C"},{"Lang":"de","Value":"S"}]}])"},
      {"typed operating system keeps empty members",
       R"(<bundle><prerequisites><supported_operating_systems><supported_operating_system name="Os" major="7" sr="" id=" 5 "/></supported_operating_systems></prerequisites></bundle>)",
       extractBundlePrerequisites,
       R"({"SupportedOperatingSystems":[{"Id":"5","Major":"7","Minor":"","Name":"Os","Platform":"","Sr":""}]})"},
      {"fallback operating system drops empty members and reads minimum_build",
       R"(<c><bundle><prerequisites><supported_operating_systems><supported_operating_system name="Os" major="7" sr="" minimum_build=" 3 "/></supported_operating_systems></prerequisites></bundle></c>)",
       extractBundlePrerequisites,
       R"({"SupportedOperatingSystems":[{"Major":"7","MinimumBuild":"3","Name":"Os"}]})"},
      {"product os support skips blank roms",
       R"(<bundle><product_supported_operating_system><product rom="Alpha" supported_operating_systems="10, 11,,12"/><product rom=" " supported_operating_systems="9"/></product_supported_operating_system></bundle>)",
       extractBundleProductSupportedOperatingSystems,
       R"([{"Family":"Alpha","SupportedOperatingSystemIDs":["10","11","12"]}])"},
      {"supported products trimmed",
       R"(<bundle><products><product rom=" Alpha "/><product rom=""/></products></bundle>)",
       extractBundleSupportedProducts, R"([{"Family":"Alpha","Model":""}])"},
      {"fallback supported products as stored",
       R"(<c><bundle><products><product rom=" Alpha "/></products></bundle></c>)",
       extractBundleSupportedProducts, R"([{"Family":" Alpha ","Model":""}])"},
      {"typed version with only a revision", R"(<bundle><version revision="B"/></bundle>)",
       extractBundleVersion, R"({"Revision":"B","TypeOfChange":"","Value":""})"},
      {"typed version as written", R"(<bundle><version value=" 1.2 "/></bundle>)",
       extractBundleVersion, R"({"Revision":"","TypeOfChange":"","Value":" 1.2 "})"},
      {"fallback version needs a value", R"(<c><bundle><version revision="B"/></bundle></c>)",
       extractBundleVersion, "nothing"},
      {"fallback version trimmed",
       R"(<c><bundle><version revision=" B " value=" 3.1 "/></bundle></c>)", extractBundleVersion,
       R"({"Revision":"B","TypeOfChange":"","Value":"3.1"})"},
      {"release date time alone is nothing", R"(<bundle><release_date hour="10"/></bundle>)",
       extractBundleReleaseDate, "nothing"},
      {"release date as written",
       R"(<bundle><release_date year="2031" month="05" day="" second="7"/></bundle>)",
       extractBundleReleaseDate,
       R"({"Day":"","Hours":"","Minutes":"","Month":"05","Seconds":"7","Year":"2031"})"},
      {"id attribute of the bundle", R"(<bundle id="X1"/>)", extractBundleID, R"("X1")"},
      {"id element wins", R"(<bundle id="X1"><id product="P"/></bundle>)", extractBundleID,
       R"({"Product":"P"})"},
      {"no id", R"(<bundle/>)", extractBundleID, "nothing"},
      {"nothing at all", R"(<bundle/>)", extractBundleLocalizedLangList, "nothing"},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    // Each row gets its own file name, case0.xml, case1.xml and so on, because extractors may need
    // the file again through info.File.
    XMLInfo info = read(dir.write("case" + std::to_string(n++) + ".xml", c.xml));
    // The word "nothing" is not JSON, so it must bypass canon; the line feed matches what json()
    // returns for an empty field.
    std::string expected = std::string(c.expected) == "nothing" ? "nothing\n" : canon(c.expected);
    // The row's label is added to the message, since all rows fail at this same line. EXPECT lets
    // the remaining rows run.
    EXPECT_EQ(json(c.extract(info)), expected) << c.name;
  }
}

// Shows that values gathered during the first read are enough when the file can no longer be
// opened.
TEST(BundleFieldsTest, UnreadableFileFallsBackToTheStore) {
  TempDir dir;
  XMLInfo info = read(
      dir.write("b.xml", R"(<bundle><name><name_xlate lang="en">N</name_xlate></name></bundle>)"));
  // Points to a file that was never written, while the values already in `info` stay as they were.
  info.File = dir.file("gone.xml");
  // One name with one lang pairs the same way in both readings, so the expected result equals the
  // typed one.
  EXPECT_EQ(json(extractBundleLocalizedNames(info)), canon(R"([{"Lang":"en","Value":"N"}])"));
}

// Runs several extractors on one larger catalogue, so a change that breaks their work on the same
// XMLInfo shows up here.
TEST(BundleFieldsTest, ReadsTheFixtureBundle) {
  XMLInfo info = read(testing::dataPath("bundle/bp-2031-05-20-01.xml"));
  // The id is an object here, the shape an id element gives; an id attribute on the bundle would
  // give a plain string.
  EXPECT_EQ(json(extractBundleID(info)),
            canon(R"({"Product":"HZN-SPP","Version":"2031.05.20.01"})"));
  // Checks order as well as content: en must come before ja, and text beyond ASCII must pass
  // through unharmed.
  EXPECT_EQ(
      json(extractBundleLocalizedNames(info)),
      canon(
          R"([{"Lang":"en","Value":"Horizon Service Pack & Tools"},{"Lang":"ja","Value":"Horizon サービスパック"}])"));
  // The result must hold the sign and the angle brackets themselves, not character references.
  EXPECT_EQ(json(extractBundleLocalizedDescriptions(info)),
            canon(R"([{"Lang":"en","Value":"Firmware ® and drivers for <Horizon> servers"}])"));
  // Model is an empty string, not left out, when only the family is known.
  EXPECT_EQ(json(extractBundleSupportedProducts(info)),
            canon(R"([{"Family":"U71","Model":""},{"Family":"A62","Model":""}])"));
  // Packages holds distinct texts, so a package listed twice in the fixture counts once.
  EXPECT_EQ(info.Packages.size(), 7u);
}

}  // namespace
}  // namespace quillmore
