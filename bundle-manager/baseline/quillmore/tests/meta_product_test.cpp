/*
 * Runs small product XML snippets through parseMetaProducts and checks the records, file names and
 * component JSON that come out. products() wraps a snippet in the English meta envelope and parses
 * it from a temporary file, and one() narrows the result to a single record. The builders under
 * test then turn that record into JSON, which version(), package() and text() walk for the
 * assertions. Between them the tests fix the fallback values, the merging of repeated elements and
 * the handling of malformed JSON.
 */
#include "meta_product.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace quillmore {
namespace {

// The temporary directory object ends with this call, so the returned records have to hold
// everything they need. A failed parse is recorded as a test failure and yields an empty list,
// which lets the caller carry on.
std::vector<MetaProduct> products(const std::string& productXml) {
  testing::TempDir dir;
  auto parsed =
      parseMetaProducts(dir.write("meta.xml", "<m><meta lang='en'>" + productXml + "</meta></m>"));
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().text());
  return parsed.ok() ? std::move(parsed).value() : std::vector<MetaProduct>{};
}

// Anything but exactly one product fails the test, yet a record is still returned. The empty check
// matters because front() on an empty vector is undefined behaviour.
MetaProduct one(const std::string& productXml) {
  auto list = products(productXml);
  EXPECT_EQ(list.size(), 1u);
  return list.empty() ? MetaProduct{} : list.front();
}

// Returns a reference into the argument, so the component must be a named value that outlives the
// result. Neither lookup is checked: the component needs a Versions array with at least one item.
const JsonValue& version(const JsonValue& component) {
  return component.find("Versions")->items().front();
}
const JsonValue& package(const JsonValue& component) { return *version(component).find("Package"); }
// Gives a missing key a marker of its own, so a failed comparison shows "<absent>" instead of
// dereferencing a null pointer.
std::string text(const JsonValue* value) {
  return value == nullptr ? "<absent>" : toJsonText(*value);
}

TEST(MetaProductTest, IdentifiersAndFileNames) {
  // The id element inside product_version is empty, so the version id has to be derived from the
  // product id: "P1" becomes "P1-version".
  MetaProduct p =
      one("<product id='P1'><product_version><id/><filename>Pkg.fwpkg</filename>"
          "<files><file><name> pkg.fwpkg </name></file><file><name>other.bin</name></file></files>"
          "</product_version></product>");
  EXPECT_EQ(metaProductID(p), "P1");
  EXPECT_EQ(metaVersionID(p), "P1-version");
  // The filename element comes first, then the names under files. " pkg.fwpkg " equals "Pkg.fwpkg"
  // once trimmed and compared without case, so it is dropped and the first spelling stays, leaving
  // two names.
  EXPECT_EQ(extractMetaProductFileNames(p), (std::vector<std::string>{"Pkg.fwpkg", "other.bin"}));
  auto entries = buildContentEntriesFromMetaProduct(p);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(stringOf(entries[1].find("Name")), "other.bin");

  // With no product id there is nothing to derive from, so the version id stays empty rather than
  // becoming "-version". A product without file names still gives one entry with an empty Name,
  // both in the content entries and in the component's Files.
  MetaProduct bare = one("<product><product_version/></product>");
  EXPECT_EQ(metaProductID(bare), "");
  EXPECT_EQ(metaVersionID(bare), "");
  auto bareEntries = buildContentEntriesFromMetaProduct(bare);
  ASSERT_EQ(bareEntries.size(), 1u);
  EXPECT_EQ(stringOf(bareEntries[0].find("Name")), "");
  JsonValue component = buildComponentEntryFromMetaProduct(bare);
  ASSERT_EQ(package(component).find("Files")->size(), 1u);
  EXPECT_EQ(stringOf(package(component).find("Files")->items()[0].find("Name")), "");
}

TEST(MetaProductTest, SoftwareKeyRuleOverridesThePayload) {
  // A sw_key that carries a guid overrides what the payload says: Firmware becomes Software, Bmc
  // becomes RuntimeAgent, the class "dc" is replaced by a fixed identifier and PackageFormat
  // disappears.
  JsonValue withGuid = buildComponentEntryFromMetaProduct(one(
      "<product id='S'><product_version><payload><Type>Firmware</Type><UpdatableBy>Bmc</UpdatableBy>"
      "<PackageFormat>X</PackageFormat><DeviceClass>dc</DeviceClass><Devices><Device><Target>T-1</Target></Device>"
      "</Devices></payload><sw_keys><sw_keys_and><sw_key guid='G-1' name='k'/></sw_keys_and></sw_keys>"
      "</product_version></product>"));
  const JsonValue& v = version(withGuid);
  EXPECT_EQ(stringOf(v.find("Type")), "Software");
  EXPECT_EQ(text(v.find("UpdatableBy")), "[\n  \"RuntimeAgent\"\n]\n");
  EXPECT_EQ(stringOf(v.find("DeviceClass")), "e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b");
  EXPECT_FALSE(v.has("PackageFormat"));
  // Targets are joined rather than replaced: the payload's device target comes first, then the
  // guid of the software key.
  EXPECT_EQ(text(package(withGuid).find("Files")->items()[0].find("TargetGUIDs")),
            "[\n  \"T-1\",\n  \"G-1\"\n]\n");

  // A key with only a name does not trigger the override. The version falls back to the firmware
  // defaults, and the key is still listed, with an empty expected path.
  JsonValue nameOnly = buildComponentEntryFromMetaProduct(one(
      "<product id='S'><product_version><sw_keys><sw_keys_and><sw_key name='k'/></sw_keys_and></sw_keys>"
      "</product_version></product>"));
  EXPECT_EQ(stringOf(version(nameOnly).find("Type")), "Firmware");
  EXPECT_EQ(stringOf(version(nameOnly).find("PackageFormat")), "FWPKG-v2");
  EXPECT_EQ(text(package(nameOnly).find("SWKeys")),
            "[\n  {\n    \"Name\": \"k\",\n    \"SWKeyExpectedPath\": \"\"\n  }\n]\n");
}

TEST(MetaProductTest, DefaultsAndValueConversions) {
  // Mixes blank, padded and oddly cased values in one product, so each assertion below covers one
  // default or one conversion.
  JsonValue component = buildComponentEntryFromMetaProduct(one(
      "<product id='D'><product_version><upgrade_requirement value=' '/>"
      "<installation_notes><installation_notes_xlate lang='en'><installation_notes_xlate_part>A &amp;amp; B"
      "</installation_notes_xlate_part></installation_notes_xlate></installation_notes>"
      "<installation><install><per_device_install_time_seconds>90 </per_device_install_time_seconds></install>"
      "</installation><payload><Devices><Device><FirmwareImages><DirectFlashOk>TRUE</DirectFlashOk>"
      "<UefiFlashable>yes</UefiFlashable><Order>-3</Order></FirmwareImages></Device></Devices></payload>"
      "<prerequisites><supported_devices><supported_devices_and><supported_device type='pci'>"
      "<supported_device_data name='VEN'>1A2B</supported_device_data><supported_device_data name='dev'>3C4D</supported_device_data>"
      "<supported_device_data name='subven'>5E6F</supported_device_data></supported_device></supported_devices_and>"
      "</supported_devices></prerequisites></product_version></product>"));
  const JsonValue& p = package(component);
  // The attribute holds a single space, which counts as not given and so takes the default.
  EXPECT_EQ(stringOf(p.find("UpgradeRequirements")), "Recommended");
  EXPECT_EQ(text(p.find("Documentation")), text(p.find("InstallationNotes")));
  // The text is escaped twice: the XML parser turns "&amp;amp;" into "&amp;", and a second
  // decoding makes it "&". The index 1 ties this check to the member order of the note object.
  EXPECT_EQ(stringOf(&p.find("InstallationNotes")->items()[0].members()[1].second), "A & B");
  // The trailing space of "90 " must go.
  EXPECT_EQ(p.find("Installation")->find("PerDeviceInstallTimeSeconds")->text(), "90");
  // The product states no disk space, and the default is the string "0", not a number.
  EXPECT_EQ(stringOf(p.find("Prerequisites")->find("RequiredDiskSpace")->find("SizeKB")), "0");
  const JsonValue& image = version(component)
                               .find("Devices")
                               ->find("Device")
                               ->items()[0]
                               .find("FirmwareImages")
                               ->items()[0];
  // "TRUE" is accepted whatever its case, while "yes" does not count as true.
  EXPECT_TRUE(image.find("DirectFlashOK")->boolValue());
  EXPECT_FALSE(image.find("UEFIFlashable")->boolValue());
  EXPECT_EQ(image.find("Order")->text(), "-3");
  const JsonValue& device = p.find("Prerequisites")->find("SupportedDevices")->items()[0];
  // The data name is matched without regard to case: "VEN" in the XML fills Ven.
  EXPECT_EQ(stringOf(device.find("Ven")), "1A2B");
  EXPECT_EQ(stringOf(device.find("TargetGUID")), "");  // subdev missing
  EXPECT_EQ(stringOf(device.find("Type")), "pci");
  // These optional keys are left out altogether when the product has no data for them, unlike the
  // empty strings used elsewhere.
  EXPECT_FALSE(p.find("Files")->items()[0].has("SoftwarePlatforms"));
  EXPECT_FALSE(p.find("Files")->items()[0].has("VibList"));
  EXPECT_EQ(stringOf(version(component).find("Type")), "Firmware");
}

TEST(MetaProductTest, RepeatedSingleElementsMergeIntoOneRecord) {
  // Repeated elements add to one record. The second version element has no revision, so "A"
  // survives while its value replaces "1" with "2". The two files blocks add up to two files, and
  // the second product_version supplies the filename.
  MetaProduct p = one(
      "<product id='R'><product_version><version revision='A' value='1'/><version value='2'/>"
      "<files><file><name>a</name></file></files><files><file><name>b</name></file></files>"
      "</product_version><product_version><filename>f.zip</filename></product_version></product>");
  EXPECT_EQ(p.version.versionRevision, "A");
  EXPECT_EQ(p.version.versionValue, "2");
  EXPECT_EQ(p.version.files.size(), 2u);
  EXPECT_EQ(p.version.filename, "f.zip");
}

TEST(MetaProductTest, ComponentFileNamesSkipOddShapes) {
  // One array mixes a number as a version, a list as Package, a numeric Name and a bare string
  // among the files. Each is passed over without ending the walk.
  auto component = parseJson(
      R"({"Versions": [1, {"Package": {"Files": [{"Name": " a "}, {"Name": 3}, "x", {"Name": ""}]}},
                                 {"Package": []}]})");
  ASSERT_TRUE(component.ok());
  // Names are returned as written: " a " keeps its spaces and the empty name is kept too.
  EXPECT_EQ(extractComponentFileNames(*component), (std::vector<std::string>{" a ", ""}));
  // An object where the Versions array belongs yields no names rather than an error.
  EXPECT_TRUE(extractComponentFileNames(*parseJson(R"({"Versions": {}})")).empty());
}

}  // namespace
}  // namespace quillmore
