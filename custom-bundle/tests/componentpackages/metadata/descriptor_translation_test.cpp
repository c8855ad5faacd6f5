/*
 * Checks how an XML descriptor is translated into the JSON Package object, one section at a time.
 * A helper parses a snippet, runs the translation with a chosen set of options and returns the
 * whole object or the value at one path as compact text for comparison. Two option sets stand for
 * zip and rpm packages, and several tests run the same XML through both to show where the output
 * differs. The last test covers the small size and name helpers.
 */
#include <gtest/gtest.h>

#include "common/json_dom.hpp"
#include "internal/componentpackages/metadata/descriptor.hpp"

namespace pendrall::componentpackages::metadata {
namespace {

// The Package object of `xml`'s root, as compact JSON with sorted keys.
std::string translate(std::string_view xml, const descriptorOptions& options = {},
                      std::string_view path = "") {
  pugi::xml_document document;
  EXPECT_TRUE(document.load_buffer(xml.data(), xml.size()));
  auto doc = common::json::Document::object();
  // The translated value is built with this document's allocator, and the view below points into
  // it, so encoding has to finish before the function returns.
  doc.value() = packageFromDescriptor(document.document_element(), options, doc.allocator());
  common::json::View view = path.empty() ? doc.root() : doc.root().at(path);
  // Tells a key that is missing from one holding an empty string, which encodes as two quotes.
  if (!view.exists()) return "<absent>";
  // Sorted keys keep the expected texts independent of the order in which the translation adds
  // members.
  return common::json::encode(view, {.indent = {}, .escapeHtml = false, .sortKeys = true});
}

descriptorOptions zipOptions() {
  descriptorOptions options;
  // Without this the Documentation list stays empty even when the XML has notes.
  options.IncludeDocumentation = true;
  options.IncludeBuildRange = true;
  // Devices that carry an id are then listed by it, in place of their vendor and device numbers.
  options.UseDeviceIDs = true;
  return options;
}

descriptorOptions rpmOptions() {
  descriptorOptions options;
  options.ReadUpgradeRequirement = true;
  // Drops RequiredDiskSpace when the XML element carries no size; otherwise it appears with an
  // empty SizeKB.
  options.DiskSpaceOnlyWhenSized = true;
  return options;
}

// Lists are present even when empty, so consumers need not test for them. Scalars without a
// default, such as ReleaseDate, are left out.
TEST(DescriptorTranslation, MinimalDescriptorGivesEveryListAndTheDefaults) {
  EXPECT_EQ(translate("<cp/>"),
            R"({"Category":[],"Description":[],"Divisions":[],"Documentation":[],)"
            R"("Installation":{},"InstallationDependency":{},"InstallationNotes":[],)"
            R"("ManufacturerName":[],"Name":[],"Prerequisites":{"SupportedPlatforms":false},)"
            R"("RevisionHistory":[],"SWKeys":[],"SchemaVersion":"2.0.0.0","SupportedProducts":[],)"
            R"("UpgradeRequirements":"Recommended"})");
}

TEST(DescriptorTranslation, LocalisedTextsKeepOnlyKnownLanguagesAndLoseLineBreaks) {
  const char* xml = R"(<cp>
    <name><name_xlate lang="en">Line one
      line <b>two</b>&#9;</name_xlate><name_xlate lang="de">x</name_xlate>
      <name_xlate lang="EN">y</name_xlate><name_xlate lang="ja"><![CDATA[<j>]]></name_xlate>
      <name_xlate>none</name_xlate></name>
    <category><category_xlate lang="cn">c</category_xlate></category>
    <documentation_notes><documentation_notes_xlate lang="en">doc</documentation_notes_xlate></documentation_notes>
    <divisions><division><division_xlate lang="en">d1</division_xlate></division><division/></divisions>
  </cp>)";
  // Language codes match with case, so "EN" is dropped just like "de" and an entry with no code.
  // The line break is removed, not turned into a space: the six spaces shown are the XML's own
  // indentation. Text inside nested elements and CDATA is included, and the trailing tab is
  // trimmed.
  EXPECT_EQ(translate(xml, {}, "Name"),
            R"([{"Lang":"en","Value":"Line one      line two"},{"Lang":"ja","Value":"<j>"}])");
  EXPECT_EQ(translate(xml, {}, "Category"), R"([{"Lang":"cn","Value":"c"}])");
  EXPECT_EQ(translate(xml, {}, "Documentation"), "[]");
  EXPECT_EQ(translate(xml, zipOptions(), "Documentation"), R"([{"Lang":"en","Value":"doc"}])");
  // An empty division keeps its entry, with an empty list.
  EXPECT_EQ(translate(xml, {}, "Divisions"),
            R"([{"Division":[{"Lang":"en","Value":"d1"}]},{"Division":[]}])");
}

TEST(DescriptorTranslation, ReleaseDatesAndUpgradeRequirements) {
  struct Case {
    const char* xml;
    const char* releaseDate;
  };
  // Missing date fields fall back to the start of 1970, and overflowing days or hours carry over:
  // 31 April becomes 1 May, and hour 24 with minute 5 becomes 00:05 on 2 January 1970. Month 13
  // and unreadable numbers give an empty string, while a missing element gives no key.
  for (const Case& c :
       {Case{R"(<cp><release_date year="2024" month="3" day="7"/></cp>)",
             R"("2024-03-07T00:00:00")"},
        Case{R"(<cp><release_date year="2024" month="4" day="31"/></cp>)",
             R"("2024-05-01T00:00:00")"},
        Case{R"(<cp><release_date year="2024" month="13" day="1"/></cp>)", R"("")"},
        Case{R"(<cp><release_date month="" day="x" hour="24"/></cp>)", R"("")"},
        Case{R"(<cp><release_date hour="24" minute="5"/></cp>)", R"("1970-01-02T00:05:00")"},
        Case{R"(<cp/>)", "<absent>"}}) {
    EXPECT_EQ(translate(c.xml, {}, "ReleaseDate"), c.releaseDate) << c.xml;
  }
  const char* critical = R"(<cp><upgrade_requirement value="Critical"/></cp>)";
  EXPECT_EQ(translate(critical, rpmOptions(), "UpgradeRequirements"), R"("Critical")");
  // The element is read only when ReadUpgradeRequirement is set, so the zip options keep the
  // default. An element without a value falls back to it as well.
  EXPECT_EQ(translate(critical, zipOptions(), "UpgradeRequirements"), R"("Recommended")");
  EXPECT_EQ(translate("<cp><upgrade_requirement/></cp>", rpmOptions(), "UpgradeRequirements"),
            R"("Recommended")");
}

TEST(DescriptorTranslation, InstallationBlock) {
  const char* xml = R"(<cp><installation><install>
      <command> run.sh </command><install_caps silent="yes"/>
      <per_device_install_time_seconds> 120 </per_device_install_time_seconds>
      <reboot_details value="Optional"><reboot_details_xlate lang="en">later</reboot_details_xlate></reboot_details>
    </install></installation></cp>)";
  // Command text is trimmed, and the install time becomes a number. The text "ten" in the second
  // snippet is no number, so that key is left out there instead of being set to zero.
  EXPECT_EQ(
      translate(xml, {}, "Installation"),
      R"({"Command":"run.sh","CommandParams":"","InstallCaps":{"NeedUserAction":"no","Silent":"yes"},)"
      R"("PerDeviceInstallTimeSeconds":120,"RebootDetails":[{"Lang":"en","Value":"later"}],)"
      R"("RebootRequired":"no","RebootRequirement":"Optional"})");
  EXPECT_EQ(
      translate(
          R"(<cp><installation><install><per_device_install_time_seconds>ten</per_device_install_time_seconds>
      <reboot_required value="yes"/></install></installation></cp>)",
          {}, "Installation"),
      R"({"Command":"","CommandParams":"","InstallCaps":{"NeedUserAction":"no","Silent":"no"},"RebootRequired":"yes"})");
}

TEST(DescriptorTranslation, PrerequisitesDevicesAndOperatingSystems) {
  const char* xml = R"(<cp><prerequisites><required_diskspace/>
      <devices><supported_device type="NIC">
        <supported_device_data name="id"> 7 </supported_device_data>
        <supported_device_data name="ven">ABCD</supported_device_data>
        <supported_device_data name="dev">1234</supported_device_data>
        <supported_device_data name="subven">ABCD</supported_device_data>
        <supported_device_data name="subdev">5678</supported_device_data>
      </supported_device>
      <supported_device type="HBA"><supported_device_data name="ven">1</supported_device_data></supported_device></devices>
      <supported_operating_system name="Lin" major="9" minimumbuild="100"/>
    </prerequisites></cp>)";
  // The first device has an id, so its other numbers are dropped. The second has none and falls
  // back to its vendor number.
  EXPECT_EQ(
      translate(xml, zipOptions(), "Prerequisites"),
      R"({"RequiredDiskSpace":{"SizeKB":""},"SupportedDevices":[{"Id":"7","Type":"NIC"},{"Type":"HBA","Ven":"1"}],)"
      R"("SupportedOperatingSystems":[{"Major":"9","MinimumBuild":"100","Minor":"","Name":"Lin","Platform":"","Sr":""}],)"
      R"("SupportedPlatforms":false})");
  descriptorOptions targeted = zipOptions();
  // Looked up by the trimmed device id, "7" here, although the XML holds it between spaces.
  targeted.TargetsByDevice = std::map<std::string, std::string>{{"7", "guid-7"}};
  EXPECT_EQ(translate(xml, targeted, "Prerequisites.SupportedDevices[0].TargetGUID"),
            R"("guid-7")");
  // With the rpm options the target GUID is built from the device numbers: a fixed beginning, then
  // vendor, device, subvendor and subdevice in lower case. ABCD, 1234, ABCD and 5678 give the
  // ending "abcd-1234abcd5678". The second device lacks three of the four and gets no GUID.
  EXPECT_EQ(
      translate(xml, rpmOptions(), "Prerequisites"),
      R"({"SupportedDevices":[{"Dev":"1234","SubDev":"5678","SubVen":"ABCD",)"
      R"("TargetGUID":"a6b1a447-382a-5a4f-abcd-1234abcd5678","Type":"NIC","Ven":"ABCD"},{"Type":"HBA","Ven":"1"}],)"
      R"("SupportedOperatingSystems":[{"Major":"9","Minor":"","Name":"Lin","Platform":"","Sr":""}],)"
      R"("SupportedPlatforms":false})");
}

TEST(DescriptorTranslation, RevisionHistoryIsListedLastFirst) {
  const char* xml = R"(<cp><revision_history>
      <revision><version value="1.0"/><revision_enhancements_xlate lang="en">e1</revision_enhancements_xlate></revision>
      <revision><version value="2.0"/><revision_enhancements_xlate lang="en">e2</revision_enhancements_xlate>
        <revision_fixes_xlate lang="ja">f2</revision_fixes_xlate><revision_fixes_xlate lang="en">f2en</revision_fixes_xlate></revision>
    </revision_history></cp>)";
  // Enhancements and fixes of the same language are joined into one note, and a side with no text
  // becomes an empty string.
  EXPECT_EQ(
      translate(xml, {}, "RevisionHistory"),
      R"([{"ReleaseNotes":[{"Enhancements":"e2","Fixes":"f2en","Lang":"en"},{"Enhancements":"","Fixes":"f2","Lang":"ja"}],"Version":"2.0"},)"
      R"({"ReleaseNotes":[{"Enhancements":"e1","Fixes":"","Lang":"en"}],"Version":"1.0"}])");
}

TEST(DescriptorTranslation, SupportedProductsAndSoftwareKeys) {
  const char* xml = R"(<cp><products><product rom="K10"/><product rom="Z00"/><product rom="K10"/>
      <product/></products><x><sw_key name="k1" guid="g1"><sw_key_expectedpath> /p </sw_key_expectedpath></sw_key></x>
      <sw_key name="k2" guid=""/><sw_key guid="g1"/></cp>)";
  // The code K10 occurs twice in the XML but is expanded once, into its two models. An unknown
  // code keeps its family with an empty model, and a product without a code still gives an entry.
  EXPECT_EQ(
      translate(xml, {}, "SupportedProducts"),
      R"([{"Family":"K10","Model":"Ostrel Rack 110 Kyr10"},{"Family":"K10","Model":"Ostrel Rack 120 Kyr10"},)"
      R"({"Family":"Z00","Model":""},{"Family":"","Model":""}])");
  descriptorOptions none;
  // Makes the override present but empty, which means no products; leaving it unset means reading
  // them from the XML.
  none.ProductOverride.emplace();
  EXPECT_EQ(translate(xml, none, "SupportedProducts"), "[]");
  // Keys are found at any depth, here also inside another element, and one without a name is still
  // listed.
  EXPECT_EQ(
      translate(xml, {}, "SWKeys"),
      R"([{"Name":"k1","SWKeyExpectedPath":"/p"},{"Name":"k2","SWKeyExpectedPath":""},{"Name":"","SWKeyExpectedPath":""}])");
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(xml));
  // An empty guid is skipped, but duplicates are kept, so a caller needing unique values must
  // filter them.
  EXPECT_EQ(swKeyGUIDs(document.document_element()), (std::vector<std::string>{"g1", "g1"}));
}

TEST(DescriptorTranslation, SizesPatternsAndRenames) {
  // Sizes are cut down to whole units, not rounded: 1572864 bytes are 1.5 MB and print as "1MB",
  // and 1048575 stays at "1023KB".
  for (auto [bytes, text] : {std::pair<int64_t, const char*>{0, "0B"},
                             {1023, "1023B"},
                             {1024, "1KB"},
                             {1048575, "1023KB"},
                             {1048576, "1MB"},
                             {5000000, "4MB"},
                             {1572864, "1MB"}}) {
    EXPECT_EQ(humanSize(bytes), text) << bytes;
  }
  // The pattern covers the whole name and ignores case: "cp", at least one digit, then ".xml".
  EXPECT_TRUE(isDescriptorFileName("CP045678.XML"));
  EXPECT_TRUE(isDescriptorFileName("cp1.xml"));
  EXPECT_FALSE(isDescriptorFileName("cp.xml"));
  EXPECT_FALSE(isDescriptorFileName("cpa1.xml"));
  EXPECT_FALSE(isDescriptorFileName("xcp1.xml"));
  EXPECT_EQ(renameDeviceKey("UefiFlashable"), "UEFIFlashable");
  EXPECT_EQ(renameDeviceKey("DirectFlashOk"), "DirectFlashOK");
  EXPECT_EQ(renameJSONKey("Divsion"), "Division");
  EXPECT_EQ(renameJSONKey("Minimumbuild"), "MinimumBuild");
  // Names without a rename rule pass through unchanged.
  EXPECT_EQ(renameJSONKey("Other"), "Other");
}

}  // namespace
}  // namespace pendrall::componentpackages::metadata
