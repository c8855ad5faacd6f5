#include "internal/createcustom/selection.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_folder.hpp"
#include "exitcode/exitcode.hpp"
#include "internal/logging/logging.hpp"
#include "support/bundle_fixtures.hpp"

namespace {

using common::testing::TempFolder;
using pendrall::createcustom::collectComponentInfo;
using pendrall::createcustom::ComponentInfo;
using pendrall::createcustom::componentOwnsFile;
using pendrall::createcustom::componentSignatureOwner;
using pendrall::createcustom::detectLocationLayout;
using pendrall::createcustom::LocationInputs;
using pendrall::createcustom::Locations;
using pendrall::createcustom::matchingComponentFiles;
using pendrall::createcustom::PackageMetadata;
using pendrall::createcustom::resolveComponentList;
using pendrall::createcustom::Selection;
using pendrall::createcustom::SelectionInputs;
using pendrall::exitcode::codeOf;
using pendrall::testing::writeFiles;
using Names = std::vector<std::string>;

// One component version per entry: product, version, category, criticality, files.
struct Entry {
  std::string product, version, category, criticality;
  Names files;
};

std::string metadataOf(const std::vector<Entry>& entries) {
  std::string out = R"({"Components":[)";
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    std::string files;
    for (size_t f = 0; f < e.files.size(); ++f) {
      files += (f > 0 ? "," : "") + std::string(R"({"Name":")") + e.files[f] + R"(","Version":")" +
               e.version + R"(.0"})";
    }
    out += (i > 0 ? "," : "") + std::string(R"({"ProductId":")") + e.product +
           R"(","Versions":[{"VersionId":")" + e.version +
           R"(","Package":{"Category":[{"Lang":"en","Value":")" + e.category +
           R"("}],"Description":[{"Lang":"en","Value":"desc )" + e.product +
           R"("}],"UpgradeRequirements":")" + e.criticality + R"(","Files":[)" + files +
           R"(],"SupportedProducts":[{"Model":"M","Family":"F)" + e.product +
           R"("}],"Prerequisites":{"SupportedOperatingSystems":[{"Name":"OS1"}]}}}]})";
  }
  return out + "]}";
}

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.write("base/manifest/metadata.json",
                  metadataOf({{"p1", "1", "Firmware - Storage", "Critical", {"a.exe", "a2.exe"}},
                              {"p2", "1", "Driver - Network", "Optional", {"b.rpm"}},
                              {"p3", "1", "Firmware", "Critical", {"gone.exe"}}}));
    for (const char* name : {"a.exe", "a2.exe", "b.rpm", "b.xml", "c.exe"}) {
      folder_.write(std::string("base/packages/") + name, name);
    }
    writeFiles(folder_, {{"hfb/manifest/metadata.json",
                          metadataOf({{"p2", "2", "Driver - Network", "Critical", {"b.rpm"}}})},
                         {"hfb/packages/b.rpm", "hfb b"},
                         {"hfb/packages/a.exe", "hfb a"},
                         {"hfl/h.exe", "loose"},
                         {"hfl/b.rpm", "loose b"},
                         {"extra/a.exe", "uploaded a"},
                         {"extra/up.fwpkg", "uploaded"},
                         {"extra/up.json", "{}"},
                         {"extra/up_part1.compsig", "s1"},
                         {"extra/up_part2.compsig", "s2"},
                         {"extra/up.xml", "<x/>"}});
  }

  SelectionInputs inputs(Names list) const {
    SelectionInputs in;
    in.TRESKLocation = folder_.file("base");
    in.HotfixLocations = {folder_.file("hfb"), folder_.file("hfl")};
    in.ComponentList = std::move(list);
    return in;
  }

  // Checks the filter values, then selects; the first failure is returned.
  common::Status selectWith(const Names& list, const Names& criticality,
                            Selection& selection) const {
    SelectionInputs in = inputs(list);
    in.Criticality = criticality;
    Locations where = locate(in);
    common::Status status = pendrall::createcustom::validateFilterValues(in);
    if (status.ok()) status = resolveComponentList(in, where, selection);
    return status;
  }

  Locations locate(const SelectionInputs& in, bool withExtra = true) const {
    LocationInputs li;
    li.TRESKLocation = in.TRESKLocation;
    li.HotfixLocations = in.HotfixLocations;
    if (withExtra) li.ExtraComponentDirs = {folder_.file("extra")};
    auto found = detectLocationLayout(li);
    EXPECT_TRUE(found.ok());
    return std::move(*found);
  }

  TempFolder folder_;
};

TEST(ComponentOwnership, SidecarsAndSignaturesBelongByStem) {
  struct Case {
    std::string candidate;
    bool owned;
  } cases[] = {
      {"A.exe", true},
      {"A.xml", true},
      {"A.XML", true},
      {"A.json", true},
      {"A.compsig", true},
      {"A_part1.compsig", true},
      {"A_part12.COMPSIG", true},
      {"a.xml", false},
      {"AB.xml", false},
      {"A_partX.compsig", false},
      {"A_part.compsig", false},
      {"A.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.candidate);
    EXPECT_EQ(componentOwnsFile("A", "A.exe", c.candidate), c.owned);
  }
  // A stem that itself ends in "_part<N>" does not own its plain signature.
  EXPECT_FALSE(componentOwnsFile("B_part2", "B_part2.exe", "B_part2.compsig"));
  EXPECT_EQ(componentSignatureOwner("B_part2.compsig"), std::optional<std::string>("B"));
  EXPECT_EQ(componentSignatureOwner("B_part-3.compsig"), std::optional<std::string>("B"));
  EXPECT_EQ(componentSignatureOwner("B.sig"), std::nullopt);
  EXPECT_EQ(
      matchingComponentFiles({"A.compsig", "A.exe", "A.xml", "AB.xml", "A_part1.compsig"}, "A.exe"),
      (Names{"A.compsig", "A.exe", "A.xml", "A_part1.compsig"}));
  EXPECT_TRUE(matchingComponentFiles({".x", ".x.xml"}, ".x").empty());  // empty stem
}

TEST(ComponentCategory, KeepsThePartBeforeTheFirstDash) {
  EXPECT_EQ(pendrall::createcustom::componentCategory(" Firmware - Storage Controller "),
            "Firmware");
  EXPECT_EQ(pendrall::createcustom::componentCategory("Firmware-Storage"), "Firmware-Storage");
  EXPECT_EQ(pendrall::createcustom::componentCategory("  Driver "), "Driver");
}

TEST_F(SelectionTest, FirstLocationInGroupOrderTakesEachName) {
  SelectionInputs in = inputs({"b.rpm", "a.exe", "h.exe", "up.fwpkg", "a.exe", "a2.exe"});
  Locations where = locate(in);
  Selection selection;
  ASSERT_TRUE(resolveComponentList(in, where, selection).ok());
  const std::map<std::string, Names> expected = {
      {folder_.file("extra"), {"a.exe", "up.fwpkg"}},
      {folder_.file("hfb"), {"b.rpm"}},
      {folder_.file("hfl"), {"h.exe"}},
      {folder_.file("base"), {"a2.exe"}},
  };
  EXPECT_EQ(selection.selectedFiles, expected);
}

TEST_F(SelectionTest, Refusals) {
  struct Case {
    std::string name;
    Names list;
    Names criticality;
    int code;
    std::string text;
  } cases[] = {
      {"listed names found nowhere",
       {"a2.exe", "nope.exe", "../base/packages/a2.exe"},
       {},
       38,
       "[38] components not found in TRESK, hotfix, or extra locations: [nope.exe "
       "../base/packages/a2.exe]"},
      {"a filter value the base does not offer", {}, {"Recommended"}, 28, ""},
      {"list and filters with nothing left",
       {"c.exe"},
       {"Critical"},
       26,
       "[26] no components selected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Selection selection;
    common::Status status = selectWith(c.list, c.criticality, selection);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(codeOf(status.error()), c.code);
    if (!c.text.empty()) {
      EXPECT_EQ(status.error().text(), c.text);
    }
  }
}

TEST_F(SelectionTest, FiltersAndCatalogueDecideWithoutAnExplicitList) {
  struct Case {
    std::string name;
    Names list, criticality;
    std::map<std::string, Names> expected;
  } cases[] = {
      {"everything the catalogue names and a folder holds",
       {},
       {},
       {{folder_.file("extra"), {"a.exe"}},
        {folder_.file("hfb"), {"b.rpm"}},
        {folder_.file("hfl"), {}},
        {folder_.file("base"), {"a2.exe"}}}},
      {"filters alone",
       {},
       {"Critical"},
       {{folder_.file("extra"), {"a.exe"}},
        {folder_.file("hfb"), {}},
        {folder_.file("hfl"), {}},
        {folder_.file("base"), {"a2.exe"}}}},
      {"list and filters keep the listed names that pass",
       {"a2.exe", "b.rpm", "c.exe"},
       {"Critical"},
       {{folder_.file("extra"), {}},
        {folder_.file("hfb"), {}},
        {folder_.file("hfl"), {}},
        {folder_.file("base"), {"a2.exe"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Selection selection;
    common::Status status = selectWith(c.list, c.criticality, selection);
    ASSERT_TRUE(status.ok()) << status.error().text();
    EXPECT_EQ(selection.selectedFiles, c.expected);
  }
}

TEST_F(SelectionTest, TheComponentCountIsLoggedAtTheInformationLevel) {
  pendrall::logging::resetForTests();
  ASSERT_TRUE(pendrall::logging::Init(folder_.file("logs"), false).ok());
  SelectionInputs in = inputs({"a2.exe", "b.rpm"});
  Locations where = locate(in, false);
  Selection selection;
  ASSERT_TRUE(resolveComponentList(in, where, selection).ok());
  ASSERT_TRUE(collectComponentInfo(in, where, selection).ok());
  pendrall::logging::resetForTests();
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.file("logs"))) {
    std::ifstream in(entry.path());
    log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t line = log.find(R"("msg":"Number of components")");
  ASSERT_NE(line, std::string::npos) << log;
  const size_t start = log.rfind('\n', line) == std::string::npos ? 0 : log.rfind('\n', line);
  const std::string record = log.substr(start, log.find('\n', line) - start);
  EXPECT_NE(record.find(R"("level":"INFO",)"), std::string::npos) << record;
  EXPECT_NE(record.find(R"("count":2)"), std::string::npos) << record;
}

TEST_F(SelectionTest, ComponentRecordsFromCataloguesAndUploads) {
  SelectionInputs in = inputs({"a2.exe", "b.rpm", "up.fwpkg", "a.exe", "c.exe"});
  std::vector<pendrall::componentpackages::Component> seen;
  in.extractMetadata = [&](const pendrall::componentpackages::Component& component) {
    seen.push_back(component);
    if (component.BaseName == "a") return PackageMetadata{};
    return PackageMetadata{"Uploaded", "2.5", "Firmware - Storage Controller"};
  };
  Locations where = locate(in);
  Selection selection;
  ASSERT_TRUE(resolveComponentList(in, where, selection).ok());
  // The base's a.exe came from the upload; give the base both files of p1 to group them.
  selection.selectedFiles[folder_.file("base")] = {"a.exe", "a2.exe", "c.exe"};
  common::Status status = collectComponentInfo(in, where, selection);
  ASSERT_TRUE(status.ok()) << status.error().text();

  const auto& base = selection.componentInfos.at(folder_.file("base"));
  ASSERT_EQ(base.size(), 1u);  // c.exe is not in the catalogue
  EXPECT_EQ(base[0].ID, "p1");
  EXPECT_EQ(base[0].Category, "Firmware - Storage");
  EXPECT_EQ(base[0].Description, "desc p1");
  EXPECT_EQ(base[0].Version, "1.0");
  EXPECT_EQ(base[0].UpgradeRequirement, "Critical");
  EXPECT_EQ(base[0].Filenames, (Names{"a.exe", "a2.exe"}));
  EXPECT_EQ(base[0].OSNames, Names{"OS1"});
  EXPECT_EQ(base[0].SupportedProducts, Names{"Fp1"});

  const auto& hfb = selection.componentInfos.at(folder_.file("hfb"));
  ASSERT_EQ(hfb.size(), 1u);
  EXPECT_EQ(hfb[0].VersionID, "2");

  const auto& extra = selection.componentInfos.at(folder_.file("extra"));
  ASSERT_EQ(extra.size(), 2u);
  EXPECT_EQ(extra[0].ID, "a");
  EXPECT_EQ(extra[0].Description, "a.exe");
  EXPECT_EQ(extra[0].Version, "");
  EXPECT_EQ(extra[1].ID, "up");
  EXPECT_EQ(extra[1].Category, "Firmware");
  EXPECT_EQ(extra[1].Description, "Uploaded");
  EXPECT_EQ(extra[1].VersionID, "2.5");
  EXPECT_EQ(extra[1].UpgradeRequirement, "");
  EXPECT_EQ(extra[1].Filenames, Names{"up.fwpkg"});
  EXPECT_TRUE(selection.componentInfos.at(folder_.file("hfl")).empty());

  ASSERT_EQ(seen.size(), 2u);
  const auto& up = seen[1];
  EXPECT_EQ(up.PackageType, "fwpkg");
  EXPECT_EQ(up.Primary.Path, folder_.file("extra/up.fwpkg"));
  EXPECT_EQ(up.SizeBytes, 8);
  ASSERT_TRUE(up.Metadata.has_value());
  EXPECT_EQ(up.Metadata->Name, "up.json");  // the first sidecar by name
  ASSERT_EQ(up.Signatures.size(), 2u);
  EXPECT_EQ(up.Signatures[1].Name, "up_part2.compsig");
}

TEST_F(SelectionTest, CollectionRefusals) {
  folder_.write("broken/manifest/metadata.json", "{not json");
  folder_.write("broken/packages/x.exe", "x");
  struct Case {
    std::string name, location;
    Names names;
    int code;
    std::string text;
  } cases[] = {
      {"a plain hotfix folder has no layout",
       folder_.file("hfl"),
       {"h.exe"},
       10,
       "[10] cannot detect layout for location " + folder_.file("hfl")},
      {"a catalogue that does not parse",
       folder_.file("broken"),
       {"x.exe"},
       10,
       "[10] cannot parse metadata.json at " + folder_.file("broken/manifest/metadata.json")},
      {"names the catalogue does not list",
       folder_.file("base"),
       {"c.exe"},
       26,
       "[26] no component info found for the selected components"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectionInputs in = inputs({});
    in.HotfixLocations.push_back(folder_.file("broken"));
    Locations where = locate(in, false);
    Selection selection;
    selection.selectedFiles[c.location] = c.names;
    common::Status status = collectComponentInfo(in, where, selection);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(codeOf(status.error()), c.code);
    EXPECT_EQ(status.error().text().substr(0, c.text.size()), c.text);
  }
}

}  // namespace
