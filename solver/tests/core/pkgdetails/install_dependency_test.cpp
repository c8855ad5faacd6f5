#include "lib/core/pkgdetails/install_dependency.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/json_dom.hpp"
#include "lib/core/pkgdetails/guid_generator.hpp"

namespace solver::pkgdetails {
namespace {

// Entries: a software key entry, a file-name entry, a wildcard entry and a controller entry.
constexpr const char* kMasterDependency = R"(<?xml version="1.0"?>
<dependencies>
  <component name="widget-agent" type="software:agent">
    <qxostrel_prerequisites><architecture>
      <x86 supported="no"><prerequisite_list relation="AND"/></x86>
      <x64 supported="yes">
        <prerequisite_list relation="AND">
          <prerequisite>
            <type> local </type>
            <dependency_msg><description lang="fr">non</description><description lang="en"> Needs base </description></dependency_msg>
            <version value="2.0"/>
            <product id="`base-lib" type="software:rpm"/>
            <os>Windows</os>
            <compare_type> ge </compare_type>
            <condition>installed</condition>
          </prerequisite>
          <prerequisite><type>remote</type><product id="other" type="software:rpm"/></prerequisite>
        </prerequisite_list>
      </x64>
    </architecture></qxostrel_prerequisites>
  </component>
  <component name="nicfw.fwpkg" type="firmware:nic">
    <qxostrel_prerequisites><architecture><any supported="yes">
      <prerequisite_list relation="OR">
        <prerequisite_list relation="AND">
          <prerequisite><type>local</type><product id="morva5" type="firmware:morva"/><version value="1.10"/></prerequisite>
        </prerequisite_list>
        <prerequisite_list relation="OR"/>
        <prerequisite><type>local</type><product id="x" type="Firmware:Morva"/></prerequisite>
      </prerequisite_list>
    </any></architecture></qxostrel_prerequisites>
  </component>
  <component name="*" type="firmware:nic">
    <qxostrel_prerequisites><architecture><any supported="yes">
      <prerequisite_list relation="AND">
        <prerequisite>
          <type>local</type><product id="nic" type="firmware:nic"/>
          <required_PCI><id>8086157280860001</id><id>8086-1572-8086-0001</id><id>80861572-80860001</id></required_PCI>
        </prerequisite>
        <prerequisite><type>local</type><product id="morva9" type="firmware:morva"/><os>Linux</os><os_version>9</os_version></prerequisite>
      </prerequisite_list>
    </any></architecture></qxostrel_prerequisites>
  </component>
</dependencies>)";

// Expands the installation dependency of one manifest.json package and returns it as sorted JSON.
std::string Expand(const std::string& packageJson, const char* xml = kMasterDependency) {
  auto document =
      common::json::Document::parse(R"({"manifest":[{"package":)" + packageJson + "}]}");
  EXPECT_TRUE(document.ok());
  auto dependency =
      InstallDependency::NewInstallDependency(document->value(), document->allocator(), xml);
  EXPECT_TRUE(dependency.ok());
  if (!dependency.ok()) return {};
  dependency->PopulateInstallDependencyForAllProducts();
  const JsonValue* entry = &*ArrayMember(&document->value(), "manifest")->Begin();
  return SortedRaw(Member(ObjectMember(entry, "package"), "installation_dependency")).text;
}

TEST(InstallDependencyTest, SoftwareKeyMatchBuildsRequirements) {
  const std::string expanded = Expand(
      R"({"sw_keys":[{"name":"Widget-Agent","sw_key_expectedpath":"Software:Agent"}],"files":[{"name":"nicfw.fwpkg"}]})");
  const std::string guid = GenerateSoftwareGUID("base-lib");
  EXPECT_EQ(
      expanded,
      R"({"DependencyRequirement":[{"ListConditional":"AND","SubRequirements":[{"ListConditional":"OR","Requirement":[)"
      R"({"Condition":"installed","Description":" Needs base ","DeviceGUID":"E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B",)"
      R"("Message":" Needs base ","OSVersion":{"Name":"Windows","Value":"*"},"RequirementGUID":")" +
          guid +
          R"(","SWKey":"`base-lib","ServerModel":["*"],"TargetGUIDs":[],"Type":"ge","Version":"2.0"}]}]}]})");
}

TEST(InstallDependencyTest, FileNameMatchUnderExpectedPathAndNestedLists) {
  auto document = common::json::Document::parse(Expand(
      R"({"sw_keys":[{"name":"k","sw_key_expectedpath":""},{"name":"nic","sw_key_expectedpath":"firmware:nic"}],"files":[{"name":"NICFW.fwpkg"}]})"));
  ASSERT_TRUE(document.ok());
  common::json::View group = document->root().at("DependencyRequirement[0]");
  EXPECT_EQ(group.at("ListConditional").string(), "OR");
  // Two nested lists give two sub-requirements, the plain prerequisite child an empty third one,
  // and the prerequisite itself an "OR" group.
  ASSERT_EQ(group.at("SubRequirements").size(), 4U);
  common::json::View first = group.at("SubRequirements[0]");
  EXPECT_EQ(first.at("ListConditional").string(), "AND");
  ASSERT_EQ(first.at("Requirement").size(), 3U);
  EXPECT_EQ(first.at("Requirement[0].RequirementGUID").string(),
            "C0BCF2B9-1141-49AF-AAB8-C73791F0349C");
  EXPECT_EQ(first.at("Requirement[2].RequirementGUID").string(),
            "9C057A7A-0D48-4260-B033-558F22EF7C6A");
  EXPECT_EQ(first.at("Requirement[1].DeviceGUID").string(), "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952");
  EXPECT_EQ(first.at("Requirement[1].OSVersion").size(), 0U);
  EXPECT_EQ(group.at("SubRequirements[1].Requirement").size(), 0U);
  EXPECT_EQ(group.at("SubRequirements[2].Requirement").size(), 0U);
  EXPECT_EQ(group.at("SubRequirements[3].ListConditional").string(), "OR");
  // The device-class comparison keeps case.
  EXPECT_EQ(group.at("SubRequirements[3].Requirement[0].DeviceGUID").string(), "");
}

TEST(InstallDependencyTest, WildcardMatchesExactPathOnly) {
  auto document = common::json::Document::parse(Expand(
      R"({"sw_keys":[{"name":"first","sw_key_expectedpath":"firmware:nic"},{"name":"last"}],"files":[{"name":"other.bin"}]})"));
  ASSERT_TRUE(document.ok());
  common::json::View sub = document->root().at("DependencyRequirement[0].SubRequirements");
  ASSERT_EQ(sub.size(), 2U);
  // The 16-character PCI text is ignored; the last qualifying child gives the GUID.
  EXPECT_EQ(sub.at("[0].Requirement[0].RequirementGUID").string(),
            "a6b1a447-382a-5a4f-8086-157280860001");
  EXPECT_EQ(sub.at("[0].Requirement[0].DeviceGUID").string(),
            "79F0C163-0C13-4662-9DEA-09235FEF90CB");
  // An unknown controller generation names no GUID.
  EXPECT_EQ(sub.at("[1].Requirement[0].RequirementGUID").string(), "");
  EXPECT_EQ(sub.at("[1].Requirement[0].OSVersion.Value").string(), "9");

  EXPECT_EQ(
      Expand(
          R"({"sw_keys":[{"name":"a","sw_key_expectedpath":"Firmware:NIC"}],"files":[{"name":"x"}]})"),
      "{}");
}

TEST(InstallDependencyTest, NoExpectedPathMeansNoMatch) {
  EXPECT_EQ(
      Expand(
          R"({"sw_keys":[{"name":"x","sw_key_expectedpath":""}],"files":[{"name":"nicfw.fwpkg"}]})"),
      "{}");
  EXPECT_EQ(Expand(R"({"files":[{"name":"nicfw.fwpkg"}]})"), "{}");
}

TEST(InstallDependencyTest, LayoutFollowsSchemaVersion) {
  const char* metadata = R"({"SchemaVersion":"1.0","Components":[{"Versions":[{"Package":
      {"SWKeys":[{"Name":"widget-agent","SWKeyExpectedPath":"software:agent"}],"InstallationDependency":false}}]}]})";
  auto document = common::json::Document::parse(metadata);
  ASSERT_TRUE(document.ok());
  auto dependency = InstallDependency::NewInstallDependency(
      document->value(), document->allocator(), kMasterDependency);
  ASSERT_TRUE(dependency.ok());
  EXPECT_EQ(dependency->jsonType(), "metadata");
  dependency->PopulateInstallDependencyForAllProducts();
  EXPECT_EQ(
      document->root()
          .at("Components[0].Versions[0].Package.InstallationDependency.DependencyRequirement")
          .size(),
      1U);

  // Any other schema walks the manifest.json layout, so nothing is written here.
  auto other = common::json::Document::parse(
      R"({"SchemaVersion":"2.0","Components":[{"Versions":[{"Package":{"SWKeys":[{"Name":"widget-agent","SWKeyExpectedPath":"software:agent"}]}}]}]})");
  ASSERT_TRUE(other.ok());
  auto manifest = InstallDependency::NewInstallDependency(other->value(), other->allocator(),
                                                          kMasterDependency);
  ASSERT_TRUE(manifest.ok());
  EXPECT_EQ(manifest->jsonType(), "manifest");
  manifest->PopulateInstallDependencyForAllProducts();
  EXPECT_FALSE(
      other->root().at("Components[0].Versions[0].Package.InstallationDependency").exists());
}

TEST(InstallDependencyTest, RefusesBrokenAndUnsafeXml) {
  auto document = common::json::Document::parse("{}");
  ASSERT_TRUE(document.ok());
  for (std::string xml :
       {std::string("<a><b></a>"), std::string(R"(<!DOCTYPE a [<!ENTITY x "y">]><a>&x;</a>)"),
        std::string(300, '<')}) {
    if (xml[0] == '<' && xml[1] == '<') {
      xml.clear();
      for (int i = 0; i < 300; ++i) xml += "<n>";
      for (int i = 0; i < 300; ++i) xml += "</n>";
    }
    auto dependency =
        InstallDependency::NewInstallDependency(document->value(), document->allocator(), xml);
    ASSERT_FALSE(dependency.ok()) << xml;
    EXPECT_TRUE(dependency.error().text().starts_with("parse masterdependency.xml: "))
        << dependency.error().text();
  }
}

}  // namespace
}  // namespace solver::pkgdetails
