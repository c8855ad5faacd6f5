#include "lib/core/pkgdetails/component_entries.hpp"

#include <gtest/gtest.h>

#include "common/json_dom.hpp"
#include "lib/core/pkgdetails/component_lists.hpp"

namespace solver::pkgdetails {
namespace {

common::json::Document Parse(const std::string& text) {
  auto document = common::json::Document::parse(text);
  EXPECT_TRUE(document.ok()) << text;
  return std::move(document).value();
}

TEST(ComponentEntriesTest, ManifestAndMetadataFormsDifferWhereDocumented) {
  auto manifest = Parse(R"({"PackageFormat":"OWN","package":{"id":{"product":"","version":"1"},
      "installation_dependency":false,
      "prerequisites":{"supported_operating_systems":[{"name":"Oracle Linux","major":0,"minor":0},
                                                      {"name":"VMware ESXi 8.0","major":8,"minor":0,"minimumbuild":"5"}]},
      "files":[{"name":"a.bin","bytes":1023},{"name":"b.bin","bytes":"abc"}]}})");
  auto productMap = Parse(R"({"":{"1":{"url":"u","customerNotes":{"fixes":"f"}}}})");
  ComponentDetails fromManifest = GeneratePkgDetailsFromPayloadJSON(
      manifest.value(), &productMap.value(), nullptr, "servicepack", {});
  EXPECT_EQ(fromManifest.InstallationDependency.text, "{}");
  // Without a product id nothing of the description or the own package format is taken.
  EXPECT_EQ(fromManifest.SupportURL + fromManifest.Fixes + fromManifest.PackageFormat, "");
  EXPECT_EQ(
      common::json::encode(*fromManifest.SupportedOperatingSystems),
      R"([{"OS":"Linux","Names":["Oracle Linux"]},{"OS":"VMware","Names":["VMware ESXi 8.0"],"Version":["8.0"]}])");
  EXPECT_EQ(fromManifest.Files->at(0).ComponentSizeInKB, 1);
  EXPECT_EQ(fromManifest.Files->at(1).ComponentSizeInKB, 0);

  auto metadata = Parse(R"({"Package":{"InstallationDependency":false,
      "Prerequisites":{"SupportedOperatingSystems":[{"Name":"Oracle Linux","Major":"0","Minor":"0"},
                                                    {"Name":"Windows Server","Major":10,"Minor":"0","MinimumBuild":"1","MaximumBuild":"2"}]}}})");
  ComponentDetails fromMetadata =
      GeneratePkgDetailsFromMetadata(metadata.value(), nullptr, nullptr, "hotfix", {});
  EXPECT_EQ(fromMetadata.InstallationDependency.text, "false");
  EXPECT_EQ(fromMetadata.BundleIndex, 1);
  // A family with versions that all begin "0.0" is left out; a number counts as empty text.
  EXPECT_EQ(common::json::encode(*fromMetadata.SupportedOperatingSystems),
            R"([{"OS":"Windows","Names":["Windows Server"],"Version":[".0.1.2"]}])");
}

TEST(ComponentEntriesTest, SignatureFilesComeFromTheDescriptionFirst) {
  auto component = Parse(
      R"({"package":{"id":{"product":"p","version":"1"},"files":[{"name":"Fw.BIN"},{"name":"dir.v2/other"}]}})");
  auto productMap = Parse(
      R"({"p":{"1":{"files":[{"compName":"fw.bin","compSigList":["//deep/x.compsig","a\\b.compsig"]}]}}})");
  const CompsigMap map{
      {"Fw", {"Fw.compsig"}}, {"dir.v2/other", {"other.compsig"}}, {"other", {"wrong.compsig"}}};
  ComponentDetails details = GeneratePkgDetailsFromPayloadJSON(
      component.value(), &productMap.value(), nullptr, "servicepack", map);
  EXPECT_EQ(details.Files->at(0).CompsigList, (std::vector<std::string>{"x.compsig", "b.compsig"}));
  EXPECT_EQ(details.Files->at(1).CompsigList, (std::vector<std::string>{"other.compsig"}));
  EXPECT_EQ(details.CompsigCount, 3);

  auto emptyList = Parse(R"({"p":{"1":{"files":[{"compName":"FW.bin","compSigList":[]}]}}})");
  ComponentDetails fallback = GeneratePkgDetailsFromPayloadJSON(
      component.value(), &emptyList.value(), nullptr, "servicepack", map);
  EXPECT_EQ(fallback.Files->at(0).CompsigList, (std::vector<std::string>{"Fw.compsig"}));
}

TEST(ComponentEntriesTest, SignatureFileNamesMatchIgnoringCaseOfAnyLetter) {
  auto component =
      Parse(R"({"Package":{"Id":{"Product":"p","Version":"1"},"Files":[{"Name":"ÄGENT.bin"}]}})");
  auto productMap =
      Parse(R"({"p":{"1":{"files":[{"compName":"ägent.BIN","compSigList":["s.compsig"]}]}}})");
  ComponentDetails details = GeneratePkgDetailsFromMetadata(component.value(), &productMap.value(),
                                                            nullptr, "servicepack", {});
  EXPECT_EQ(details.Files->at(0).CompsigList, (std::vector<std::string>{"s.compsig"}));
  EXPECT_TRUE(EqualFold("Straße", "STRAßE"));
  EXPECT_FALSE(EqualFold("agent", "agents"));
}

TEST(ComponentListsTest, MetadataVersionsAreFlattenedWithTheirIds) {
  auto catalogue = Parse(R"({"SchemaVersion":"1.0","Components":[
      {"ProductId":"a","Versions":[{"VersionId":"1","Package":{"Id":{"Product":"old"}}},{"VersionId":"2","Package":{}}]},
      {"ProductId":"b","Versions":[{"VersionId":"1","Package":{}},{"VersionId":"2","Package":{}},{"VersionId":"3","Package":{}},{"VersionId":"4"}]},
      "x"]})");
  auto lists =
      GetComponentListFromMetadata(catalogue.value(), catalogue.allocator(), "<m/>", "/loc");
  ASSERT_TRUE(lists.ok()) << lists.error().text();
  ASSERT_EQ(lists->Components.size(), 5U);
  EXPECT_TRUE(lists->Prerequisites.empty());
  EXPECT_EQ(
      SortedRaw(lists->Components[0]).text,
      R"({"ComponentLocation":"/loc","Package":{"Id":{"Product":"a","Version":"1"},"InstallationDependency":{}},"VersionId":"1"})");
  EXPECT_EQ(
      TextMember(ObjectMember(ObjectMember(lists->Components[4], "Package"), "Id"), "Version"),
      "3");
}

TEST(ComponentListsTest, DeviceNamesAreUniqueWithinOneList) {
  auto catalogue = Parse(R"([
      {"Package":{"Id":{"Product":"p","Version":"1"}},"Devices":{"Device":[{"DeviceName":"N","Target":"t1"},{"DeviceName":"N","Target":"t2"}]}},
      {"Devices":{"Device":[{"DeviceName":"N"},{"Target":"t3"},{"Target":"t4"},{"DeviceName":"Old","Target":"t5"}]}},
      {"Devices":{"Device":[{},{}]}}])");
  auto productMap = Parse(
      R"({"p":{"1":{"supportedDeviceInfo":[{"targetguid":"t1","pmname":"N"},{"targetguid":"t2","pmname":"N","name":"port"}]}}})");
  ComponentObjects list;
  for (JsonValue& element : catalogue.value().GetArray()) list.push_back(&element);
  UpdateMetadataComponents(list, &productMap.value(), catalogue.allocator());
  std::vector<std::string> names;
  for (JsonValue* component : list) {
    for (const JsonValue& device :
         ArrayMember(ObjectMember(component, "Devices"), "Device")->GetArray()) {
      names.push_back(TextMember(&device, "DeviceName"));
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"N", "N - port", "N - 1", "", " - 1", "Old", " - 2",
                                             " - 3"}));
}

}  // namespace
}  // namespace solver::pkgdetails
