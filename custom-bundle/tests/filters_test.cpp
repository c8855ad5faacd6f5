#include "internal/filters/filters.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/temp_folder.hpp"
#include "exitcode/exitcode.hpp"
#include "internal/filters/mapping.hpp"

namespace {

using common::testing::TempFolder;
using pendrall::filters::ApplyFilters;
using pendrall::filters::FilterOptions;
using pendrall::filters::GetFilters;
using pendrall::filters::ValidateFilterValues;
using Names = std::vector<std::string>;

struct Fixture {
  std::string file, category, criticality;
  Names os, models;
};

std::string quoted(const std::string& text) {
  std::string out;
  common::json::appendQuotedJson(out, text);
  return out;
}

std::string listOf(const Names& values, const std::string& key) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    out += (i > 0 ? "," : "") + std::string("{") + quoted(key) + ":" + quoted(values[i]) + "}";
  }
  return out + "]";
}

// One component per fixture, each with a single version holding the file.
std::string metadataOf(const std::vector<Fixture>& fixtures) {
  std::string components;
  for (size_t i = 0; i < fixtures.size(); ++i) {
    const Fixture& f = fixtures[i];
    std::string category =
        f.category.empty() ? "[]" : R"([{"Lang":"en","Value":)" + quoted(f.category) + "}]";
    components += (i > 0 ? "," : "") + std::string(R"({"ProductId":"p)") + std::to_string(i) +
                  R"(","Versions":[{"VersionId":"v1","Package":{"Category":)" + category +
                  R"(,"Files":[{"Name":)" + quoted(f.file) + R"(,"Version":"1.0"}],)" +
                  R"("UpgradeRequirements":)" + quoted(f.criticality) +
                  R"(,"Prerequisites":{"SupportedOperatingSystems":)" + listOf(f.os, "Name") +
                  R"(},"SupportedProducts":)" + listOf(f.models, "Model") + "}}]}";
  }
  return R"({"Bundles":[{"TRESKGeneration":["Kyr11"]}],"Components":[)" + components + "]}";
}

const std::vector<Fixture> kCatalogue = {
    {"storage.exe",
     "Firmware - Storage",
     "recommended",
     {"Microsoft Windows Server 2019"},
     {"QVX Palvane RX210 Kyr10 Server"}},
    {"nic.rpm",
     "Driver - Network",
     "Critical",
     {"Microsoft Windows Server 2019", "Red Hat Enterprise Linux 8"},
     {"QVX Palvane RX360 Kyr11 Server"}},
    {"r2only.exe", "", "Recommended", {"Microsoft Windows Server 2012 R2"}, {}},
    {"w2012.exe", "Software - System Management", "", {"Microsoft Windows Server 2012"}, {}},
    {"agent.DEB", "Software", "Optional", {"Red Hat Enterprise Linux 8"}, {"Unknown Box 9"}},
    {"tool.EXE",
     "Firmware",
     "Optional",
     {"Red Hat Enterprise Linux 8.4"},
     {"QX Palvane TX40 G7 Server"}},
    {"plus.zip", "Firmware - System", "Critical", {}, {"QX Palvane RX360 Kyr10 Plus Server"}},
};

class FiltersTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_.write("base/manifest/metadata.json", metadataOf(kCatalogue)); }
  std::string base() const { return folder_.file("base"); }
  FilterOptions options() const {
    FilterOptions out;
    out.BaseLocation = base();
    out.HotfixLocations = {folder_.file("missing-hotfix")};
    return out;
  }
  TempFolder folder_;
};

TEST_F(FiltersTest, ParseMetadataJSONPicksLanguagesAndKeepsTheLastEntryOfAName) {
  folder_.write("m.json", R"({"Components":[
    {"ProductId":"a","Versions":[{"VersionId":"1","Package":{
      "Description":[{"Lang":"fr","Value":"Pilote"},{"Lang":"en","Value":"Driver"}],
      "Category":[{"Lang":"ja","Value":"Kategorie"},{"Lang":"en","Value":""}],
      "Files":[{"Name":"x.exe","Version":"2.1"},{"Name":"","Version":"9"},{"Name":"x.xml"}],
      "SupportedProducts":[{"Model":"M1","Family":"U30"},{"Model":"","Family":""},{"Family":"A40"}],
      "Prerequisites":{"SupportedOperatingSystems":[{"Name":""},{"Name":"RHEL"}]},
      "UpgradeRequirements":"Critical","Other":1}}]},
    {"ProductId":"b","Versions":[{"VersionId":"2","Package":{"Files":[{"Name":"x.exe"}]}}]}]})");
  auto parsed = pendrall::filters::ParseMetadataJSON(folder_.file("m.json"));
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  ASSERT_EQ(parsed->size(), 2u);
  const auto& xml = parsed->at("x.xml");
  EXPECT_EQ(xml.ProductID, "a");
  EXPECT_EQ(xml.VersionID, "1");
  EXPECT_EQ(xml.Description, "Driver");
  EXPECT_EQ(xml.Category, "Kategorie");  // the "en" entry is empty
  EXPECT_EQ(xml.Version, "2.1");
  EXPECT_EQ(xml.Criticality, "Critical");
  EXPECT_EQ(xml.OSNames, Names{"RHEL"});
  EXPECT_EQ(xml.ServerModels, Names{"M1"});
  EXPECT_EQ(xml.ROMFamilies, (Names{"U30", "A40"}));
  const auto& exe = parsed->at("x.exe");
  EXPECT_EQ(exe.ProductID, "b");
  EXPECT_EQ(exe.Description, "");
  EXPECT_EQ(exe.Version, "");
}

TEST_F(FiltersTest, GetFiltersListsEveryOfferedValue) {
  auto all =
      GetFilters(base(), {"criticality", "category", "osfilters", "server", "enclosure"}, {});
  ASSERT_TRUE(all.ok()) << all.error().text();
  EXPECT_EQ(common::json::encode(*all),
            R"({"criticality":["Critical","Optional","Recommended"],)"
            R"("category":["Driver","Driver - Network","Firmware","Firmware - Storage",)"
            R"("Firmware - System","Software","Software - System Management"],)"
            R"("osfilters":["RHEL 8","Windows 2012","Windows 2012 R2","Windows 2019"],)"
            R"("server":["RX210 Kyr10","RX360 Kyr10 Plus","RX360 Kyr11","TX40 G7"],)"
            R"("enclosure":[]})");

  auto some = GetFilters(base(), {"criticality"}, {});
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(common::json::encode(*some),
            R"({"criticality":["Critical","Optional","Recommended"],"server":[],"enclosure":[]})");

  // No type asked for: the bundle is not even looked for.
  auto none = GetFilters(folder_.file("nowhere"), {}, {});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(common::json::encode(*none), R"({"server":null,"enclosure":null})");
}

TEST_F(FiltersTest, GetFiltersWithoutOSNamesOrModels) {
  folder_.write("bare/manifest/metadata.json", metadataOf({{"a.exe", "", "", {}, {}}}));
  auto result = GetFilters(folder_.file("bare"), {"osfilters", "server", "category"}, {});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(common::json::encode(*result), R"({"server":[],"enclosure":[]})");
}

TEST_F(FiltersTest, ReadingFailuresAreWrapped) {
  folder_.write("broken/manifest/metadata.json", "{");
  folder_.write("nometa/manifest/meta.xml", "<x/>");
  const std::string notFound = "TRESK not found at " + folder_.file("nowhere") +
                               ": no recognized catalog files under manifest/ or qx_manifest/";

  auto get = GetFilters(folder_.file("nowhere"), {"category"}, {});
  ASSERT_FALSE(get.ok());
  EXPECT_EQ(get.error().text(), "GetFilters: " + notFound);

  FilterOptions broken = options();
  broken.BaseLocation = folder_.file("broken");
  auto applied = ApplyFilters(broken);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().text().rfind("ApplyFilters: parse metadata.json " +
                                             folder_.file("broken/manifest/metadata.json") + ": ",
                                         0),
            0u)
      << applied.error().text();

  broken.BaseLocation = folder_.file("nometa");
  broken.Category = {"Firmware"};
  auto validation = ValidateFilterValues(broken);
  EXPECT_FALSE(validation.supported.has_value());
  ASSERT_FALSE(validation.status.ok());
  EXPECT_EQ(
      validation.status.error().text().rfind(
          "GetFilters: read metadata.json " + folder_.file("nometa/manifest/metadata.json"), 0),
      0u)
      << validation.status.error().text();
  // The operator learns what makes the missing file.
  EXPECT_NE(validation.status.error().text().find("tresk-metagen"), std::string::npos)
      << validation.status.error().text();
  EXPECT_EQ(pendrall::exitcode::codeOf(validation.status.error()), 1);
}

TEST_F(FiltersTest, ValidateFilterValues) {
  struct Case {
    std::string name;
    FilterOptions request;
    std::string error;  // empty: accepted
  } cases[] = {
      {"nothing", {}, ""},
      {"generations and list are never checked",
       {.Generations = {"Kyr99"}, .Components = {"z"}},
       ""},
      {"blanks and case", {.Criticality = {" recommended "}, .OS = {" windows 2019 "}}, ""},
      {"category head", {.Category = {"firmware", "Driver-Network"}}, ""},
      {"category all", {.Category = {"all"}}, "[28] invalid category values: [all]"},
      {"two servers",
       {.Server = {"RX999 Kyr10", "TX1 G9"}},
       "[28] invalid server values: [rx999kyr10 tx1g9]"},
      {"criticality first",
       {.Criticality = {"urgent"}, .Server = {"nope"}},
       "[28] invalid criticality values: [urgent]"},
      {"os", {.OS = {"Windows 2022"}}, "[28] invalid OS values: [windows2022]"},
      {"enclosure",
       {.Criticality = {"Critical"}, .Enclosure = {"c7000"}},
       "[28] invalid enclosure values: [c7000]"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.request.BaseLocation = base();
    auto validation = ValidateFilterValues(c.request);
    ASSERT_TRUE(validation.supported.has_value());
    if (c.error.empty()) {
      EXPECT_TRUE(validation.status.ok()) << validation.status.error().text();
      continue;
    }
    ASSERT_FALSE(validation.status.ok());
    EXPECT_EQ(validation.status.error().text(), c.error);
    EXPECT_EQ(pendrall::exitcode::codeOf(validation.status.error()), 28);
    EXPECT_TRUE(validation.supported->Server.has_value());  // what the bundle offers goes back
  }

  // Without values the bundle is not read.
  auto empty = ValidateFilterValues({.BaseLocation = folder_.file("nowhere")});
  EXPECT_TRUE(empty.status.ok());
  EXPECT_EQ(common::json::encode(*empty.supported), R"({"server":null,"enclosure":null})");
}

TEST_F(FiltersTest, CategoryAllIsAcceptedWhenTheBundleOffersIt) {
  folder_.write("allcat/manifest/metadata.json", metadataOf({{"a.exe", "ALL", "", {}, {}}}));
  auto validation = ValidateFilterValues(
      {.BaseLocation = folder_.file("allcat"), .Category = {"anything", "else"}});
  EXPECT_TRUE(validation.status.ok());
}

TEST_F(FiltersTest, ApplyFilters) {
  struct Case {
    std::string name;
    FilterOptions request;
    Names expected;
  } cases[] = {
      {"no filter keeps everything",
       {},
       {"agent.DEB", "nic.rpm", "plus.zip", "r2only.exe", "storage.exe", "tool.EXE", "w2012.exe"}},
      {"explicit list only", {.Components = {"nic.rpm", "missing.exe", "NIC.RPM"}}, {"nic.rpm"}},
      {"category head; no category passes",
       {.Category = {"Firmware"}},
       {"plus.zip", "r2only.exe", "storage.exe", "tool.EXE"}},
      {"whole category", {.Category = {"driver - network"}}, {"nic.rpm", "r2only.exe"}},
      {"criticality drops empty ones",
       {.Criticality = {"RECOMMENDED", "optional"}},
       {"agent.DEB", "r2only.exe", "storage.exe", "tool.EXE"}},
      // The rpm is refused for Windows; the 2012 R2 component does not serve plain 2012.
      {"windows", {.OS = {" windows 2019 ", "Windows 2012"}}, {"storage.exe", "w2012.exe"}},
      {"windows r2", {.OS = {"Windows 2012 R2"}}, {"r2only.exe"}},
      // RHEL 8's full name holds "linux": exe files are refused, extensions are lower-cased.
      {"linux", {.OS = {"RHEL 8"}}, {"agent.DEB", "nic.rpm"}},
      {"server model; no model passes",
       {.Server = {"RX360 Kyr11", "RX210 Kyr10"}},
       {"nic.rpm", "r2only.exe", "storage.exe", "w2012.exe"}},
      {"generation; unmapped models fail",
       {.Generations = {"kyr10"}},
       {"plus.zip", "r2only.exe", "storage.exe", "w2012.exe"}},
      {"old generation", {.Generations = {"G7"}}, {"r2only.exe", "tool.EXE", "w2012.exe"}},
      {"every test must pass",
       {.Criticality = {"Critical"},
        .Category = {"Driver"},
        .OS = {"RHEL 8"},
        .Components = {"nic.rpm", "plus.zip"}},
       {"nic.rpm"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.request.BaseLocation = base();
    auto result = ApplyFilters(c.request);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(result->Components, c.expected);
  }
}

TEST_F(FiltersTest, ApplyFiltersReturnsTheValidationError) {
  FilterOptions request = options();
  request.Enclosure = {"any"};
  auto result = ApplyFilters(request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "[28] invalid enclosure values: [any]");
  EXPECT_EQ(pendrall::exitcode::codeOf(result.error()), 28);
  EXPECT_EQ(common::json::encode(pendrall::filters::ApplyFiltersResult{{"a", "b"}}),
            R"({"components":["a","b"]})");
}

TEST(FiltersMapping, Lookups) {
  auto mapping = pendrall::filters::parseMapping(R"({
    "os-mapping": {"Microsoft Windows Server 2012": "Windows 2012",
                   "Microsoft Windows Server 2012 R2": "Windows 2012 R2",
                   "Red Hat Enterprise Linux 8": "RHEL 8"},
    "server-mapping": {"QVX Palvane RX210 Kyr10 Server": "RX210 Kyr10",
                       "QX Palvane RX210 Kyr10 Server": "RX210 Kyr10",
                       "QX Palvane TX40 G7 Server": "TX40 G7"}})");
  ASSERT_TRUE(mapping.ok()) << mapping.error().text();
  EXPECT_EQ(mapping->OSShortNames({"Microsoft Windows Server 2012 R2 Datacenter",
                                   "microsoft windows server 2012", "Red Hat Enterprise Linux 8.6",
                                   "RED HAT ENTERPRISE LINUX 8", "Ubuntu 22.04"}),
            (Names{"Windows 2012 R2", "Windows 2012", "RHEL 8"}));
  EXPECT_EQ(mapping->ServerShortNames({"QX Palvane RX210 Kyr10 Server",
                                       "qvx palvane rx210 kyr10 "
                                       "server (x)",
                                       "QX Palvane TX40 G7 Server", "Other"}),
            (Names{"RX210 Kyr10", "TX40 G7"}));
  EXPECT_EQ(mapping->OSFullNames({" rhel 8 ", "RHEL8", "Windows 2016"}),
            (Names{"red hat enterprise linux 8", "red hat enterprise linux 8"}));
  EXPECT_EQ(mapping->ServerFullNames({"rx210 kyr10", "RX210KYR10", "nope"}),
            (Names{"qvxpalvanerx210kyr10server", "qxpalvanerx210kyr10server"}));
}

TEST(FiltersMapping, BuiltInDocumentAndBrokenOnes) {
  auto builtIn = pendrall::filters::LoadMapping();
  ASSERT_TRUE(builtIn.ok()) << builtIn.error().text();
  EXPECT_EQ(builtIn->OS.size(), 23u);
  EXPECT_EQ(builtIn->OSShortNames({"VMware ESXi 8.0 U2"}), Names{"VMware vSphere 8.0"});
  for (const char* text : {"{", "[]", R"({"os-mapping":{"a":1}})", R"({"server-mapping":[]})"}) {
    auto broken = pendrall::filters::parseMapping(text);
    ASSERT_FALSE(broken.ok()) << text;
    EXPECT_EQ(broken.error().text().rfind("parse mapping.json: ", 0), 0u) << text;
  }
}

TEST(FiltersNormalise, RemovesEveryBlankAndLowerCases) {
  struct Case {
    std::string in, out;
  } cases[] = {{" Windows 2019 ", "windows2019"},
               {"\tRX210  Kyr10\n", "rx210kyr10"},
               {"Firmware - Storage", "firmware-storage"},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(pendrall::filters::normalise(c.in), c.out) << c.in;
}

}  // namespace
