/*
 * Covers the path from the dependency XML to the JSON written into each package.
 * buildMasterDependencyIndex turns the XML into components with lookup maps; a package's software
 * keys and file names then select one component, and its prerequisite lists are rendered as nested
 * requirement groups. Small helpers assemble the XML, so each test shows only the part that
 * matters to it.
 */
#include "master_dependency.hpp"

#include <gtest/gtest.h>

#include "install_dependency.hpp"

namespace quillmore {
namespace {

// A failed build is recorded and an empty index returned, so callers that look inside should check
// sizes first.
MasterDependencyIndex index(const std::string& xml) {
  auto built = buildMasterDependencyIndex(xml);
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().text());
  return built.ok() ? std::move(built).value() : MasterDependencyIndex{};
}

// Wraps a body in the layers the reader looks for. The supported='yes' attribute is needed:
// without it the list would be skipped.
std::string list(const char* relation, const std::string& body) {
  return std::string(
             "<qxostrel_prerequisites><g><cpu_type supported='yes'><prerequisite_list relation='") +
         relation + "'>" + body + "</prerequisite_list></cpu_type></g></qxostrel_prerequisites>";
}

std::string local(const char* type, const char* id) {
  return std::string("<prerequisite><type>local</type><product type='") + type + "' id='" + id +
         "'/></prerequisite>";
}

TEST(MasterDependencyTest, IndexesComponentsByNameAndTypeAndWildcards) {
  MasterDependencyIndex idx = index(
      "<md><c Name=' NicA ' TYPE=' firmware:nic '/><c name='ab' type='c'/><c name='a' type='bc'/>"
      "<c name='*' type='t'/><c name='*' type='T'/><c name='*'/><c name='' type='x'/></md>");
  // Every element is stored, but not every one can be looked up. Keys are name plus type, trimmed
  // and lower-cased; the nameless entry and the wildcard without a type get none. Types "t" and
  // "T" fold into one wildcard key, and the later entry, position 4, wins.
  EXPECT_EQ(idx.Components.size(), 7u);
  EXPECT_EQ(idx.ComponentByNameType.at("nicafirmware:nic"), 0u);
  EXPECT_EQ(idx.ComponentByNameType.at("abc"), 2u);  // no separator: the later one wins
  EXPECT_EQ(idx.WildcardByType.at("t"), 4u);
  EXPECT_EQ(idx.WildcardByType.size(), 1u);
  EXPECT_EQ(idx.ComponentByNameType.size(), 2u);
  // A root without components is valid and gives an empty index, while empty text or mismatched
  // tags are errors.
  EXPECT_TRUE(index("<md/>").Components.empty());
  EXPECT_FALSE(buildMasterDependencyIndex("").ok());
  EXPECT_FALSE(buildMasterDependencyIndex("<md><c></md>").ok());
}

TEST(MasterDependencyTest, ReadsPrerequisiteFieldsLeniently) {
  // The first cpu_type is skipped because "true" is not accepted as yes, the second is supported
  // but has no list, and the third supplies the result, so SECOND is never used. Tag names match
  // regardless of case and of dash or underscore, and a field may sit in a value attribute or in
  // the element's text.
  MasterDependencyIndex idx = index(
      "<md><c name='n' type='t'><qxostrel_prerequisites><g>"
      "<cpu_type supported='true'><prerequisite_list relation='NO'/></cpu_type>"
      "<cpu_type supported=' YES '/>"
      "<cpu_type supported='yes'><Prerequisite-List relation=' AND '>"
      "<PREREQUISITE><Type> local </Type><version value=' 2 '/><OS_Version>9</OS_Version><compare-type>ge</compare-type>"
      "<product type='firmware' id='p'/><dependency_msg><description lang='de'>Deutsch</description>"
      "<description lang='EN'>English</description></dependency_msg>"
      "<required_PCI>ignored<v>1234:5678:9abc:def0</v><v>short</v></required_PCI></PREREQUISITE>"
      "<prerequisite><dependency_msg><description lang='de'>Nur</description></dependency_msg></prerequisite>"
      "<prerequisite_list relation='OR'><prerequisite_list relation='X'>" +
      local("software:rpm", "deep") +
      "</prerequisite_list></prerequisite_list>"
      "</Prerequisite-List></cpu_type><cpu_type supported='yes'><prerequisite_list relation='SECOND'/></cpu_type>"
      "</g></qxostrel_prerequisites></c></md>");
  ASSERT_EQ(idx.Components.size(), 1u);
  ASSERT_TRUE(idx.Components[0].PrerequisiteList);
  const auto& top = *idx.Components[0].PrerequisiteList;
  EXPECT_EQ(top.Relation, "AND");
  ASSERT_EQ(top.Prerequisites.size(), 2u);
  const auto& p = top.Prerequisites[0];
  EXPECT_EQ(p.Type, "local");
  EXPECT_EQ(p.Version, "2");
  EXPECT_EQ(p.OSVersion, "9");
  EXPECT_EQ(p.CompareType, "ge");
  // The English description is preferred even though it comes second; the next prerequisite has
  // none, so its German one is used.
  EXPECT_EQ(p.Description, "English");
  // Only child elements count: the loose text is ignored, and "short" does not have the 16 hex
  // digits a GUID needs.
  EXPECT_EQ(p.RequiredPCIGUIDs, std::vector<std::string>{"a6b1a447-382a-5a4f-1234-56789abcdef0"});
  EXPECT_EQ(top.Prerequisites[1].Description, "Nur");
  ASSERT_EQ(top.SubLists.size(), 1u);
  ASSERT_EQ(top.SubLists[0].SubLists.size(), 1u);
  // The index keeps lists nested to this depth, although rendering later leaves the deepest ones
  // out.
  EXPECT_EQ(top.SubLists[0].SubLists[0].Prerequisites[0].ProductID, "deep");
}

class InstallDependencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each component has a single prerequisite with its own id, so the id found in rendered output
    // tells which component was chosen.
    index_ = index(
        "<md>"
        "<c name='key-a' type='firmware:nic'>" +
        list("AND", local("software:rpm", "a")) +
        "</c>"
        "<c name='file.zip' type='firmware:nic'>" +
        list("AND", local("software:rpm", "f")) +
        "</c>"
        "<c name='*' type='firmware:nic'>" +
        list("OR", local("software:rpm", "w")) +
        "</c>"
        "<c name='plain' type=''>" +
        list("AND", local("software:rpm", "p")) +
        "</c>"
        "<c name='remote' type='firmware:nic'>" +
        list(
            "AND",
            "<prerequisite><type>remote</type><product type='software:rpm' id='r'/></prerequisite>") +
        "</c>"
        "</md>");
  }
  // Returns the chosen name and type as one string. The match holds a position in
  // index_.Components, not a component, so it only makes sense with the same index.
  std::string matchedId(const std::vector<SwKeyEntry>& keys,
                        const std::vector<std::string>& files) {
    auto match = findMatchedMasterDependencyComponents(keys, files, index_);
    if (!match) return "none";
    return index_.Components[match->component].Name + "/" + match->componentType;
  }
  MasterDependencyIndex index_;
};

TEST_F(InstallDependencyTest, MatchesBySoftwareKeyThenFileNameThenWildcard) {
  // Files alone never match, because the type to search with comes from a software key.
  EXPECT_EQ(matchedId({}, {"file.zip"}), "none");
  EXPECT_EQ(matchedId({{"x", ""}}, {"file.zip"}),
            "none");  // no expected path: files and wildcards never tried
  // The key itself finds nothing, but its type combined with the file name does, after trimming
  // and case folding.
  EXPECT_EQ(matchedId({{"other", "firmware:nic"}}, {"FILE.ZIP "}), "file.zip/firmware:nic");
  // All keys are tried before any file: the second key wins although file.zip would match as well.
  EXPECT_EQ(matchedId({{"x", ""}, {" KEY-A ", "Firmware:NIC"}}, {"file.zip"}),
            "key-a/firmware:nic");
  EXPECT_EQ(matchedId({{"x", "firmware:nic"}}, {"nothing.bin"}), "*/firmware:nic");
  EXPECT_EQ(matchedId({{"x", "Firmware:NIC"}}, {}),
            "*/Firmware:NIC");  // wildcard keeps the path as written
  // A file name counts only together with the key's type, and there is no wildcard for this one.
  EXPECT_EQ(matchedId({{"y", "firmware:sd:sas"}}, {"file.zip"}), "none");
}

TEST_F(InstallDependencyTest, DocumentWalkSetsEveryPackage) {
  // The first package matches by file name, the second by a key whose component has only a remote
  // prerequisite, and the third version has no package. The nested Components array checks that
  // the walk goes deeper than the top level. The "old" members show whether earlier content is
  // replaced or merged.
  auto document = parseJson(R"({"Components": [
      {"Versions": [{"Package": {"Files": [{"Name": "file.zip"}], "SWKeys": [{"Name": "z", "SWKeyExpectedPath": "firmware:nic"}],
                                 "InstallationDependency": {"old": 1}}},
                    {"Package": {"Files": [{"Name": "x"}], "SWKeys": [{"Name": "remote", "SWKeyExpectedPath": "firmware:nic"}],
                                 "InstallationDependency": {"old": 1}}},
                    {"NoPackage": true}]},
      {"NoVersions": true}],
    "Nested": {"Components": [{"Versions": [{"Package": {}}]}]}})");
  ASSERT_TRUE(document.ok());
  applyInstallDependencyFromMasterDependency(*document, index_);
  const auto& versions = document->find("Components")->items()[0].find("Versions")->items();
  const JsonValue* matched = versions[0].find("Package")->find("InstallationDependency");
  ASSERT_TRUE(matched->has("DependencyRequirement"));
  const JsonValue& group = matched->find("DependencyRequirement")->items()[0];
  EXPECT_EQ(stringOf(group.find("ListConditional")), "AND");
  const JsonValue& item = group.find("SubRequirements")->items()[0].find("Requirement")->items()[0];
  // "f" is the id belonging to file.zip, which proves that the key "z" missed and the file name
  // was used before the wildcard.
  EXPECT_EQ(stringOf(item.find("SWKey")), "f");
  // Fixes the number of members in a requirement, so adding or dropping one has to be a deliberate
  // change here too.
  EXPECT_EQ(item.size(), 11u);
  EXPECT_EQ(versions[1].find("Package")->find("InstallationDependency")->size(),
            0u);  // only remote prerequisites
  // A version without a package is left alone, whereas the empty package below gains an empty
  // InstallationDependency.
  EXPECT_FALSE(versions[2].has("Package"));
  EXPECT_EQ(document->find("Nested")
                ->find("Components")
                ->items()[0]
                .find("Versions")
                ->items()[0]
                .find("Package")
                ->find("InstallationDependency")
                ->size(),
            0u);
}

TEST_F(InstallDependencyTest, GroupsNestedListsBeforeDirectPrerequisites) {
  // The list holds, in this order, a direct controller prerequisite, a nested list and a direct
  // software prerequisite. Rendering puts the nested list first and then the direct ones in their
  // own order, giving three groups.
  MasterDependencyIndex idx = index(
      "<md><c name='n' type='firmware:nic'>" +
      list(
          "TOP",
          local("firmware:morva", "MORVA5") + "<prerequisite_list relation='AND'>" +
              local("software:rpm", "a") + local("software:rpm", "b") +
              "<prerequisite_list relation='OR'>" + local("software:rpm", "deep") +
              "</prerequisite_list>"
              "</prerequisite_list>"
              "<prerequisite><type>local</type><os>Nimbus</os><product type='software:rpm' id='c'/></prerequisite>") +
      "</c></md>");
  JsonValue group = buildDependencyRequirement(idx.Components[0], "firmware:nic");
  EXPECT_EQ(stringOf(group.find("ListConditional")), "TOP");
  const auto& subs = group.find("SubRequirements")->items();
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_EQ(stringOf(subs[0].find("ListConditional")), "AND");
  EXPECT_EQ(subs[0].find("Requirement")->size(), 2u);  // the deeper list is not rendered
  // One controller id expands to several GUIDs, any of which will do, so they form a group of
  // their own joined by OR instead of TOP.
  EXPECT_EQ(stringOf(subs[1].find("ListConditional")), "OR");
  EXPECT_EQ(subs[1].find("Requirement")->size(), 3u);  // three controller GUIDs
  // An os without a version is written with "*" as its value.
  const JsonValue& os = *subs[2].find("Requirement")->items()[0].find("OSVersion");
  EXPECT_EQ(toJsonText(os), "{\n  \"Name\": \"Nimbus\",\n  \"Value\": \"*\"\n}\n");
}

}  // namespace
}  // namespace quillmore
