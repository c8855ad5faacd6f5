#include "lib/payload/packages_info.hpp"

#include <gtest/gtest.h>

#include "lib/constants/constants.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/payload_json.hpp"
#include "support/log_capture.hpp"
#include "support/texts.hpp"

namespace solver::payload {
namespace {

using solver::testing::Strings;

TEST(NormalizeComponentCategoryTest, RulesInOrder) {
  const std::string software(constants::kSoftwareDeviceClass);
  struct Case {
    const char* category;
    std::string deviceClass;
    const char* expected;
  };
  const Case cases[] = {
      {"Firmware - Network", "", "NetworkingAdapters"},
      {"Driver - Network", "", "NetworkingAdapters"},
      {"Driver - Storage", "", "Drivers"},
      {" Firmware - System ", "", "System"},
      {"firmware - system", "", "firmware - system"},
      {"NIC Firmware", "", "NetworkingAdapters"},
      {"NICE Firmware", "", "NICE Firmware"},
      {"", software, "Software"},
      {"Firmware - System", "e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b", "Software"},
      {"Firmware - Storage", "c008fc1b-7f48-46d6-9560-345641734697", "GPU"},
      {"", "AA148D2E-6E09-453E-BC6F-63BAA5F5CCC4", ""},
      {"Fibre Channel DPU", "", "StorageFibreChannel"},
      {"Firmware - DPU", "", "DPU"},
      {"Firmware - UBM backplane", "", "UBM"},
      {"Application - Tools", "", "Software"},
      {"Operating System - Patches", "", "Software"},
      {"BIOS - System ROM", "", "BIOS"},
      {"Firmware - Storage Controller", "", "StorageControllers"},
      {"Firmware - Lights-Out Management", "", "LightsOut"},
      {"Something Else", "", "Something Else"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeComponentCategory(c.category, c.deviceClass), c.expected)
        << "'" << c.category << "'";
  }
  ManifestEntry entry;
  entry.Category = "Firmware - System";
  EXPECT_EQ(entry.GetDisplayCategory(), "System");
  entry.DisplayCategory = "Own";
  EXPECT_EQ(entry.GetDisplayCategory(), "Own");
}

TEST(ParseDeniedListTest, DeniedAndAdvisoryLookups) {
  solver::testing::LogCapture capture;
  const auto entry = [](const char* filename, const char* reason) {
    DeniedListEntry made;
    made.Filename = filename;
    made.Reason = reason;
    return made;
  };
  DeniedList denied = {entry("A.exe", "BLOCK_LISTED"), entry("", "EXCLUDED"),
                       entry("b.rpm", "block_listed"),
                       entry("a.EXE", "Component EXCLUDED by policy")};
  DeniedList affected = {entry("c.zip", "CA")};
  const auto parsed = ParseDeniedList({&denied, &affected});
  EXPECT_EQ(parsed.DeniedNames, (std::vector<std::string>{"A.exe", "a.EXE"}));
  ASSERT_EQ(parsed.DeniedLookup.size(), 1u);
  EXPECT_EQ(parsed.DeniedLookup.at("a.exe").Filename, "a.EXE");
  EXPECT_EQ(parsed.AdvisoryLookup.size(), 3u);
  EXPECT_TRUE(parsed.AdvisoryLookup.count("b.rpm"));
  EXPECT_TRUE(parsed.AdvisoryLookup.count("c.zip"));
  const auto total = capture.linesWith("ParseDeniedList: Total denied components");
  ASSERT_EQ(total.size(), 1u);
  EXPECT_NE(total[0].find("{\"ca_lookup_size\":3,\"count\":2,\"manifest_lookup_size\":1}"),
            std::string::npos);
}

TEST(CatalogueJsonTest, OmittedAndAlwaysWrittenMembers) {
  ManifestEntry entry;
  entry.Name = "pkg";
  EXPECT_EQ(
      common::json::encode(entry),
      R"({"Devices":{},"Enhancements":"","Fixes":"","InstallationDependency":{},"Name":"pkg"})");
  FirmwareImage image;
  EXPECT_EQ(
      common::json::encode(image),
      R"({"DelayAfterInstallSec":0,"DirectFlashOk":false,"FileName":"","InstallDurationSec":0,"Order":0,)"
      R"("ResetRequired":false,"Type":""})");
  auto decoded = common::json::decode<PackagesInfo>(
      R"({"Manifests": [{"Manifest": [{"BundleIndex": 2, "Files": [{"Name": "f.zip", "SoftwarePlatforms": ["linux", 3],)"
      R"( "VibList": [{"Name": "v"}]}], "SupportedPlatforms": true}], "SupplementBundleLocation": [{"x": 1}]}]})");
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();
  const auto& manifest = decoded->Manifests[0];
  EXPECT_EQ(manifest.Manifest[0].BundleIndex, 2);
  EXPECT_EQ(manifest.Manifest[0].Files[0].SoftwarePlatforms.size(), 2u);
  EXPECT_EQ(manifest.Manifest[0].Files[0].VIBList[0].Name, "v");
  EXPECT_EQ(manifest.SupplementBundleLocation[0].text, R"({"x": 1})");
}

TEST(CatalogueJsonTest, CredentialsAreMaskedWhenLogged) {
  solver::testing::LogCapture capture;
  ManifestBundle bundle;
  bundle.AuthenticationDetails = AuthenticationDetails{"cert", "s3cret", true, "tok3n", "user"};
  logger::Info("bundle", "bundle", bundle, "details", bundle.AuthenticationDetails);
  ASSERT_EQ(capture.lines().size(), 1u);
  const std::string line = capture.lines()[0];
  EXPECT_EQ(line.find("s3cret"), std::string::npos);
  EXPECT_EQ(line.find("tok3n"), std::string::npos);
  EXPECT_NE(line.find("\"UserName\":\"user\""), std::string::npos);
  // Answers still carry them: the caller fetches components with them.
  EXPECT_NE(common::json::encode(bundle.AuthenticationDetails).find("s3cret"), std::string::npos);
}

TEST(InstallableTest, CopiesShareTheCatalogueParts) {
  auto catalogue = std::make_shared<PackagesInfo>();
  ManifestEntry entry;
  entry.Name = "big";
  entry.BundleIndex = 3;
  entry.UpdatableBy = {"Bmc"};
  ManifestFile file;
  file.TargetGUIDs = {"file-target"};

  Installable first;
  first.ManifestEntry = entry;
  first.ManifestFile = file;
  first.SWPkgs = catalogue;
  first.TargetGUIDs = {"device-target"};

  std::vector<Installable> copies(1000, first);
  for (const auto& copy : copies) {
    EXPECT_TRUE(copy.ManifestEntry.sharesWith(first.ManifestEntry));
    EXPECT_EQ(copy.SWPkgs.get(), catalogue.get());
  }
  EXPECT_EQ(Strings(first.GetTargetGUIDs()), std::vector<std::string>{"file-target"});
  EXPECT_EQ(first.GetBundleIndex(), 3);

  copies[0].ManifestEntry.mutate().UpdatableBy = {"Uefi"};
  EXPECT_EQ(Strings(copies[0].ManifestEntry->UpdatableBy), std::vector<std::string>{"Uefi"});
  EXPECT_EQ(Strings(first.ManifestEntry->UpdatableBy), std::vector<std::string>{"Bmc"});
  EXPECT_EQ(Strings(copies[1].ManifestEntry->UpdatableBy), std::vector<std::string>{"Bmc"});

  Installable empty;
  EXPECT_EQ(empty.GetBundleIndex(), 0);
  EXPECT_TRUE(empty.GetTargetGUIDs().empty());
  empty.ManifestEntry.mutate().Name = "own";
  EXPECT_TRUE(Installable().ManifestEntry->Name.empty());
}

}  // namespace
}  // namespace solver::payload
