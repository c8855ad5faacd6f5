#include "lib/core/pkgdetails/extractor.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/files.hpp"
#include "common/temp_folder.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::pkgdetails {
namespace {

namespace fs = std::filesystem;

const fs::path kData = "tests/data/catalogue";

std::string ReadFile(const fs::path& path) {
  auto text = common::readWholeFile(path);
  EXPECT_TRUE(text.ok()) << path;
  return text.ok() ? *text : std::string();
}

common::Result<PkgDetailsOutput> Convert(const fs::path& manifestDir, std::string_view location,
                                         std::string_view server = {}) {
  return ConvertManifestDir(logger::RequestContext(), manifestDir, location, server);
}

// Set CATALOGUE_WRITE_EXPECTED=1 to print the documents for review instead of comparing them.
void ExpectDocument(const PkgDetailsOutput& document, const fs::path& expected) {
  const std::string encoded = EncodePkgDetails(document);
  if (std::getenv("CATALOGUE_WRITE_EXPECTED") != nullptr) std::ofstream(expected) << encoded;
  EXPECT_EQ(encoded, ReadFile(expected));
}

TEST(ExtractorTest, MetadataBundleDocument) {
  auto document =
      Convert(kData / "metadata_bundle/manifest", (kData / "metadata_bundle/packages").string(),
              "https://downloads.example.invalid");
  ASSERT_TRUE(document.ok()) << document.error().text();
  ExpectDocument(*document, kData / "expected/metadata_bundle.pkg_details.json");
}

TEST(ExtractorTest, ManifestBundleDocument) {
  auto document = Convert(kData / "manifest_bundle", "");
  ASSERT_TRUE(document.ok()) << document.error().text();
  ExpectDocument(*document, kData / "expected/manifest_bundle.pkg_details.json");
}

TEST(ExtractorTest, SolverReadsTheDocumentsBack) {
  for (const char* name : {"metadata_bundle", "manifest_bundle"}) {
    auto info = common::json::decode<payload::PackagesInfo>(
        ReadFile(kData / "expected" / (std::string(name) + ".pkg_details.json")));
    ASSERT_TRUE(info.ok()) << name << ": " << info.error().text();
    ASSERT_EQ(info->Manifests.size(), 1U);
    EXPECT_EQ(info->SchemaVersion, "2.0");
    EXPECT_FALSE(info->Manifests[0].Manifest.empty());
  }
  auto info = common::json::decode<payload::PackagesInfo>(
      ReadFile(kData / "expected/metadata_bundle.pkg_details.json"));
  ASSERT_TRUE(info.ok());
  const payload::ManifestEntry& agent = info->Manifests[0].Manifest[0];
  EXPECT_TRUE(agent.SupportedPlatforms);
  ASSERT_EQ(agent.InstallationDependency.DependencyRequirement.size(), 1U);
  EXPECT_EQ(
      agent.InstallationDependency.DependencyRequirement[0].SubRequirements[0].Requirement[0].SWKey,
      "base-lib");
  const payload::ManifestEntry& nic = info->Manifests[0].Manifest[1];
  ASSERT_EQ(nic.Devices.Device.at(0).FirmwareImages.size(), 1U);
  EXPECT_TRUE(nic.Devices.Device[0].FirmwareImages[0].DirectFlashOk);
  EXPECT_EQ(nic.Devices.Device[0].FirmwareImages[0].InstallDurationSec.Int(), 300);
}

using ::common::testing::TempFolder;

constexpr const char* kMetadata =
    R"({"SchemaVersion":"1.0","Bundles":[{"Version":{"Value":"b-1"}}],"Components":[{"ProductId":"p","Versions":[{"VersionId":"1","Package":{}}]}]})";
constexpr const char* kManifest =
    R"({"manifest":[{"package":{"id":{"product":"p","version":"1"}}}]})";
constexpr const char* kDependencies = "<m/>";

struct FailureCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> files;
  const char* error;  // "<dir>" stands for the manifest directory
};

class ExtractorFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(ExtractorFailureTest, EndsWithTheStepsError) {
  TempFolder bundle;
  for (const auto& [name, text] : GetParam().files) bundle.write(name, text);
  auto document = Convert(bundle.path(), "");
  ASSERT_FALSE(document.ok());
  std::string expected = GetParam().error;
  if (auto at = expected.find("<dir>"); at != std::string::npos)
    expected.replace(at, 5, bundle.path().string());
  EXPECT_TRUE(document.error().text().starts_with(expected)) << document.error().text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractorFailureTest,
    testing::Values(
        FailureCase{
            "BundleDetailsList",
            {{"bundle_details.json", "[1]"},
             {"metadata.json", kMetadata},
             {"masterdependency.xml", kDependencies}},
            "reading bundle details: reading bundle_details.json: parse bundle_details.json: "},
        FailureCase{
            "NoCatalogue",
            {{"masterdependency.xml", kDependencies}},
            "processing manifest: neither metadata.json nor manifest.json found under <dir>"},
        FailureCase{"MetadataWithoutDependencies",
                    {{"metadata.json", kMetadata}},
                    "processing manifest: masterdependency.xml not found under <dir>"},
        FailureCase{"ManifestWithoutDependencies",
                    {{"manifest.json", kManifest}},
                    "processing manifest: masterdependency.xml not found under <dir>"},
        FailureCase{"MetadataNotObject",
                    {{"metadata.json", "[]"}},
                    "processing manifest: parsing metadata.json: "},
        FailureCase{"ManifestBroken",
                    {{"manifest.json", "{"}},
                    "processing manifest: parsing manifest.json: "},
        FailureCase{
            "NoBundle",
            {{"metadata.json", R"({"Bundles":[]})"}, {"masterdependency.xml", kDependencies}},
            "processing manifest: extracting bundle info: no bundle information found in metadata.json"},
        FailureCase{
            "BrokenDependencies",
            {{"metadata.json", kMetadata}, {"masterdependency.xml", "<m>"}},
            "processing manifest: getting component list: build install dependency: parse masterdependency.xml: "},
        FailureCase{
            "ProductsWithoutVersions",
            {{"metadata.json",
              R"({"Bundles":[{}],"Components":[{"ProductId":"p"}],"Prerequisites":[{"ProductId":"q","Versions":[{"Package":{}}]}]})"},
             {"masterdependency.xml", kDependencies}},
            "processing manifest: getting component list: metadata information is empty after dependency expansion"},
        FailureCase{
            "EmptyManifestList",
            {{"manifest.json", R"({"manifest":[]})"}, {"masterdependency.xml", kDependencies}},
            "processing manifest: getting component list from manifest.json: manifest information is empty"},
        FailureCase{"BrokenBpXml",
                    {{"manifest.json", kManifest},
                     {"bp.xml", "<bp>"},
                     {"masterdependency.xml", kDependencies}},
                    "processing manifest: reading bp.xml: parsing "}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(ExtractorTest, EmptyManifestDirectoryIsRefused) {
  auto document = Convert("", "");
  ASSERT_FALSE(document.ok());
  EXPECT_EQ(document.error().text(),
            "ensuring manifest path: ExtractedManifestPath must be provided");
}

TEST(ExtractorTest, MetadataWinsAndMissingLocationsGiveNoSignatures) {
  TempFolder bundle;
  bundle.write("manifest.json", kManifest);
  bundle.write("sub/metadata.json", kMetadata);
  bundle.write("masterdependency.xml", kDependencies);
  bundle.write("bundle_details.json", "{}");
  bundle.write("file-location", "");
  for (const fs::path& location : {bundle.path() / "missing", bundle.path() / "file-location"}) {
    auto document = Convert(bundle.path(), location.string());
    ASSERT_TRUE(document.ok()) << document.error().text();
    const BundleOutput& output = document->Manifests.at(0);
    EXPECT_EQ(output.BundleId, "b-1");
    EXPECT_TRUE(output.PrerequisiteOSAndPlatformInformation.info.has_value());
    EXPECT_EQ(output.CompLocation, location.string());
    EXPECT_EQ(output.ComponentDownloadServer, "");
    EXPECT_TRUE(output.VMwareAddonInfo.empty());
    EXPECT_TRUE(output.Prerequisites.empty());
  }
}

TEST(ExtractorTest, SignatureKeysDropExtensionAndPartNumber) {
  EXPECT_EQ(CompsigKey("nic.compsig"), "nic");
  EXPECT_EQ(CompsigKey("NIC_part1.compsig"), "NIC");
  EXPECT_EQ(CompsigKey("NIC_part12.compsig"), "NIC");
  EXPECT_EQ(CompsigKey("fw_part.compsig"), "fw_part");
  EXPECT_EQ(CompsigKey("fw_partA.compsig"), "fw_partA");
  EXPECT_EQ(CompsigKey("a_part1_part2.compsig"), "a_part1");

  TempFolder bundle;
  bundle.write(
      "manifest/metadata.json",
      R"({"SchemaVersion":"1.0","Bundles":[{}],"Components":[{"ProductId":"p","Versions":[{"VersionId":"1",)"
      R"("Package":{"Files":[{"Name":"NIC.fwpkg"},{"Name":"nic.zip"}]}}]}]})");
  bundle.write("manifest/masterdependency.xml", kDependencies);
  bundle.write("pkgs/b/NIC_part2.compsig", "");
  bundle.write("pkgs/a/NIC_part1.COMPSIG", "");
  bundle.write("pkgs/nic.compsig", "");
  bundle.write("pkgs/nic.txt", "");
  auto document = Convert(bundle.path() / "manifest", (bundle.path() / "pkgs").string());
  ASSERT_TRUE(document.ok()) << document.error().text();
  const ComponentDetails& component = document->Manifests.at(0).Manifest.at(0);
  ASSERT_TRUE(component.Files.has_value());
  EXPECT_EQ(component.Files->at(0).CompsigList,
            (std::vector<std::string>{"NIC_part1.COMPSIG", "NIC_part2.compsig"}));
  EXPECT_EQ(component.Files->at(1).CompsigList, (std::vector<std::string>{"nic.compsig"}));
  EXPECT_EQ(component.CompsigCount, 3);
}

}  // namespace
}  // namespace solver::pkgdetails
