#include "lib/core/pkgdetails/bundle_info.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/json.hpp"
#include "common/temp_folder.hpp"
#include "common/json_dom.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::pkgdetails {
namespace {

namespace fs = std::filesystem;

using ::common::testing::TempFolder;

common::json::Document Parse(const char* text) {
  auto document = common::json::Document::parse(text);
  EXPECT_TRUE(document.ok());
  return std::move(document).value();
}

TEST(BundleInfoTest, MetadataBundleInformation) {
  auto metadata = Parse(R"({"Bundles":[{
      "Name":[{"Lang":"fr","Value":"F"},{"Lang":"en","Value":""},{"Lang":"en","Value":"X"}],
      "Description":[{"Lang":"en","Value":"Desc"}],
      "Version":{"Value":"2031.05.0"},
      "ReleaseDate":{"Year":"2024","Month":"03","Day":"07","Hours":"10","Minutes":"05","Seconds":"00"}}]})");
  auto info = GetBundleInfoFromMetadataJSON(metadata.value(), "servicepack");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ((*info)["Name"], "X");
  EXPECT_EQ((*info)["BundleId"], "2031.05.0");
  EXPECT_EQ((*info)["ReleaseDate"], "2024-03-07-10:05:00");
  EXPECT_EQ((*info)["Description"], "Desc");
  EXPECT_EQ((*info)["Type"], "metadata-servicepack");
  EXPECT_EQ((*info)["SchemaVersion"], "2.0");

  auto empty = Parse(R"({"Bundles":[{}]})");
  EXPECT_EQ((*GetBundleInfoFromMetadataJSON(empty.value(), "servicepack"))["ReleaseDate"], "---::");

  for (const char* broken :
       {R"({})", R"({"Bundles":[]})", R"({"Bundles":{}})", R"({"Bundles":[1]})"}) {
    auto document = Parse(broken);
    auto failed = GetBundleInfoFromMetadataJSON(document.value(), "servicepack");
    ASSERT_FALSE(failed.ok()) << broken;
    EXPECT_EQ(failed.error().text(), std::string(broken) == R"({"Bundles":[1]})"
                                         ? "invalid bundle entry in metadata.json"
                                         : "no bundle information found in metadata.json");
  }
}

TEST(BundleInfoTest, BpXmlBundleInformation) {
  TempFolder folder;
  folder.write(
      "bp.xml",
      R"(<bp><name_xlate lang="fr">N</name_xlate><name_xlate lang="en">  Pack One </name_xlate>
      <version value="2031.05.1"/><release_date year="2031" month="05" day="20" hour="1" minute="2" second="3"/>
      <description><description_xlate lang="en"> About </description_xlate></description></bp>)");
  auto info = GetBundleInfoFromBpXML(folder.path() / "bp.xml", "servicepack");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ((*info)["Name"], "Pack One");
  EXPECT_EQ((*info)["BundleId"], "2031.05.1");
  EXPECT_EQ((*info)["ReleaseDate"], "2031-05-20-1:2:3");
  EXPECT_EQ((*info)["Description"], "About");
  EXPECT_EQ((*info)["Type"], "servicepack");
  EXPECT_EQ((*info)["SchemaVersion"], "1.0");

  auto missing = GetBundleInfoFromBpXML(folder.path() / "none.xml", "servicepack");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().text().starts_with("reading " +
                                                 (folder.path() / "none.xml").string() + ": "));
  folder.write("bad.xml", "<bp>");
  auto broken = GetBundleInfoFromBpXML(folder.path() / "bad.xml", "servicepack");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(
      broken.error().text().starts_with("parsing " + (folder.path() / "bad.xml").string() + ": "));
}

TEST(BundleInfoTest, ProductInfoMapFromMetaXml) {
  TempFolder folder;
  folder.write("meta.xml", R"(<meta><group>
      <product_version><id product="p1" version="1.0"/><payload><PackageFormat> FWPKG-v2 </PackageFormat></payload>
        <file_details><metadataResponse><bulletin><platforms>
          <softwarePlatform productLineID="line-a" version="9"/><softwarePlatform productLineID="" version="8"/>
        </platforms></bulletin></metadataResponse></file_details>
        <product_version><id product="p2" version="2.0"/></product_version>
      </product_version>
      <product_version><id product="" version=""/></product_version>
      <product_version><id product="p1" version="1.0"/><payload/></product_version>
    </group></meta>)");
  auto map = ParseProductInfoMap(folder.path() / "meta.xml");
  ASSERT_TRUE(map.ok());
  ASSERT_EQ(map->size(), 2U);
  // The later element with the same key replaces the earlier one.
  EXPECT_EQ(map->at("p1:1.0").package_format, "");
  EXPECT_TRUE(map->at("p1:1.0").software_platforms.empty());
  EXPECT_TRUE(map->contains("p2:2.0"));

  folder.write(
      "meta2.xml",
      R"(<m><product_version><id product="p" version="1"/><payload><PackageFormat> F </PackageFormat></payload>
      <file_details><metadataResponse><bulletin><platforms><softwarePlatform productLineID="l" version=""/>
      </platforms></bulletin></metadataResponse></file_details></product_version></m>)");
  auto second = ParseProductInfoMap(folder.path() / "meta2.xml");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->at("p:1").package_format, "F");
  ASSERT_EQ(second->at("p:1").software_platforms.size(), 1U);
  EXPECT_EQ(second->at("p:1").software_platforms[0].productLineID, "l");
}

TEST(BundleInfoTest, PrerequisiteOSAndPlatformInformation) {
  auto metadata = Parse(R"({"Bundles":[{
      "TRESKGeneration":["Gen11", 3, "Gen12"],
      "SupportedProducts":[
        {"Family":"fam-b","Model":"Palvane XY10 Server"},
        {"Family":"fam-b","Model":"Palvane XY10 Server"},
        {"Family":"fam-a","Model":"Palvane XY10 Server"},
        {"Family":"fam-a","Model":"Quessa 4000 Servers"},
        {"Family":"fam-a","Model":"Palvane Cedar 20"},
        {"Family":"TRESK","Model":"Vintor 1"},
        {"Family":"fam-c"},
        {"Family":"","Model":"Dravik 5"}],
      "ProductSupportedOperatingSystems":[
        {"Family":"fam-a","SupportedOperatingSystemIDs":["12","x",7]},
        {"Family":"fam-b","SupportedOperatingSystemIDs":["3"]},
        {"Family":"fam-b","SupportedOperatingSystemIDs":["4"]},
        {"Family":"unknown","SupportedOperatingSystemIDs":["5"]}],
      "Prerequisites":{"SupportedOperatingSystems":[
        {"Id":"12","Name":"Microsoft Windows Server 2022","Major":"10","Minor":"0","MinimumBuild":"17763","MaximumBuild":""},
        {"Id":"12","Name":"again"},
        {"Id":"5","Name":"not supported by a family"},
        {"Id":"3","Name":"SUSE Linux Enterprise Server 15"}]}}]})");
  auto info = BuildPrerequisiteOSAndPlatformInfo(metadata.value());
  EXPECT_EQ(
      common::json::encode(info),
      R"({"SupportedOSInfo":[{"Major":"10","MaximumBuild":null,"Minor":"0","Id":12,"Name":"Microsoft Windows Server 2022",)"
      R"("OsShortName":"windows","MinimumBuild":"17763"},{"Major":"","MaximumBuild":null,"Minor":"","Id":3,)"
      R"("Name":"SUSE Linux Enterprise Server 15","OsShortName":"sles","MinimumBuild":null}],)"
      R"("SupportedPlatforms":["TRESK","fam-a","fam-b","fam-c"],"PlatformToOSMapping":{"fam-a":[12],"fam-b":[4]},)"
      R"("SupportedProducts":[{"ServerModels":[{"PlatformId":"fam-b","Model":"Palvane XY10"},)"
      R"({"PlatformId":"fam-a","Model":"Palvane XY10"}],"Family":"Palvane","ServerCount":2},)"
      R"({"ServerModels":[{"PlatformId":"fam-a","Model":"Quessa 4000"}],"Family":"Quessa","ServerCount":1},)"
      R"({"ServerModels":[{"PlatformId":"fam-a","Model":"Palvane Cedar 20"}],"Family":"Palvane Cedar Series","ServerCount":1}],)"
      R"("TRESKGeneration":["Gen11","Gen12"]})");

  auto none = Parse(R"({"Bundles":[]})");
  EXPECT_EQ(
      common::json::encode(BuildPrerequisiteOSAndPlatformInfo(none.value())),
      R"({"SupportedOSInfo":[],"SupportedPlatforms":[],"PlatformToOSMapping":{},"SupportedProducts":[]})");
}

TEST(BundleInfoTest, NamesOfFamiliesModelsAndOperatingSystems) {
  EXPECT_EQ(stripTrailingServerSuffix(" Server"), " Server");
  EXPECT_EQ(stripTrailingServerSuffix("Quessa 4000 servers  "), "Quessa 4000");
  EXPECT_EQ(stripTrailingServerSuffix("Edge  Server"), "Edge");
  EXPECT_EQ(resolveServerFamily("compute edge server 3"), "Brenmar");
  EXPECT_EQ(resolveServerFamily("Something"), "Others");
  EXPECT_EQ(osNameToShortName("SUSE Linux Enterprise Server 15"), "sles");
  EXPECT_EQ(osNameToShortName("VMware ESXi 8.0"), "vmware");
  EXPECT_EQ(osNameToShortName("Microsoft Windows Server 2022"), "windows");
  EXPECT_EQ(osNameToShortName("Red Hat Enterprise Linux 9"), "rhel");
  EXPECT_EQ(osNameToShortName("Plan 9"), "");
  auto os = Parse(R"({"Name":"Red Hat Enterprise Linux 9"})");
  EXPECT_EQ(normalizeOSName(&os.value()), "Linux");
  auto notText = Parse(R"({"Name":5})");
  EXPECT_EQ(normalizeOSName(&notText.value()), "");
  EXPECT_EQ(normalizeOSName(nullptr), "");
}

TEST(BundleInfoTest, FindFileWalksInLexicalOrder) {
  TempFolder folder;
  folder.write("b/x/Metadata.JSON", "{}");
  folder.write("a/deeper/metadata.json", "{}");
  folder.write("c/metadata.json/inner.txt", "");  // a folder of that name is no match
  auto found = FindFile(folder.path(), "metadata.json");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, folder.path() / "a/deeper/metadata.json");
  folder.write("METADATA.json", "{}");
  EXPECT_EQ(*FindFile(folder.path(), "metadata.json"), folder.path() / "METADATA.json");
  folder.write("metadata.json", "{}");
  EXPECT_EQ(*FindFile(folder.path(), "metadata.json"), folder.path() / "metadata.json");
  EXPECT_FALSE(FindFile(folder.path(), "manifest.json").has_value());
  EXPECT_FALSE(FindFile(folder.path() / "missing", "metadata.json").has_value());
}

}  // namespace
}  // namespace solver::pkgdetails
