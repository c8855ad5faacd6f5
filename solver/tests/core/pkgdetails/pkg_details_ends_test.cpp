// The pkg_details.json writer's records against the solver's reader records: every key the writer
// writes is one the reader reads, and the writer's null and raw forms read as the solver expects.
// Unknown keys are skipped silently on reading, so a key renamed on one side only would otherwise
// lose its value without an error.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "lib/core/pkgdetails/pkg_details_output.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::pkgdetails {
namespace {

template <class T> std::set<std::string> keysOf() {
  std::set<std::string> keys;
  std::apply([&](const auto&... field) { (keys.emplace(field.name), ...); },
             ostrelJsonFields(common::json::Tag<T>{}));
  return keys;
}

template <class Writer, class Reader> std::set<std::string> unreadKeys() {
  std::set<std::string> unread;
  const std::set<std::string> read = keysOf<Reader>();
  for (const std::string& key : keysOf<Writer>()) {
    if (!read.contains(key)) unread.insert(key);
  }
  return unread;
}

TEST(PkgDetailsEndsTest, TheReaderReadsEveryKeyTheWriterWrites) {
  struct Case {
    const char* record;
    std::set<std::string> unread;
  };
  const Case cases[] = {
      {"document", unreadKeys<PkgDetailsOutput, payload::PackagesInfo>()},
      {"bundle", unreadKeys<BundleOutput, payload::ManifestBundle>()},
      {"component", unreadKeys<ComponentDetails, payload::ManifestEntry>()},
      {"file", unreadKeys<FileDetails, payload::ManifestFile>()},
      {"checksum", unreadKeys<ChecksumEntry, payload::ManifestFileChecksum>()},
      {"vib", unreadKeys<VibEntry, payload::ManifestVIB>()},
      {"devices", unreadKeys<DeviceContainer, payload::ManifestDevices>()},
      {"device", unreadKeys<DeviceEntry, payload::DeviceEntry>()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.unread, std::set<std::string>{}) << c.record;
}

ComponentDetails fullComponent() {
  ComponentDetails c;
  c.BundleIndex = 2;
  c.Category = "Firmware - Network";
  c.ComponentLocation = "/depot/b-1";
  c.CompsigCount = 1;
  c.DeviceClass = "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B";
  c.DisplayCategory = "NetworkingAdapters";
  DeviceEntry device;
  device.DeviceName = "nic";
  device.FirmwareImages = std::vector<RawJson>{
      {R"({"DirectFlashOk":true,"FileName":"nic.fwpkg","InstallDurationSec":"300","Order":1,)"
       R"("ResetRequired":true,"Type":">= 1.0"})"}};
  device.Target = "T-1";
  device.Version = "1.2";
  c.Devices.Device = {device};
  c.Enhancements = "faster";
  FileDetails file;
  file.Checksum = {{"nic.fwpkg", "s1", "s256"}};
  file.ComponentSizeInKB = 42;
  file.CompsigList = {"nic.compsig"};
  file.FileList = {"payload.bin"};
  file.Name = "nic.fwpkg";
  file.SHA1Sum = "s1";
  file.SHA256Sum = "s256";
  file.SoftwarePlatforms = {{"P-1", "8.6"}};
  file.TargetGUIDs = {"T-1"};
  file.TypeOfChange = "1";
  file.Version = "1.2";
  file.VibList = {{"vib", "7.0"}};
  c.Files = std::vector<FileDetails>{file};
  c.Fixes = "none";
  c.InstallationDependency = RawJson{
      R"({"DependencyRequirement":[{"ListConditional":"AND","SubRequirements":[)"
      R"({"ListConditional":"OR","Requirement":[{"SWKey":"base-lib","Type":"Software"}]}]}]})"};
  c.MinimumActiveVersion = "1.0";
  c.Name = "NIC firmware";
  c.PackageFormat = "fwpkg";
  c.PerDeviceInstallTimeSeconds = 60;
  c.RebootRequired = "yes";
  c.SWKeys = std::vector<payload::SWKeyEntry>{{"base-lib:1.0", "firmware:sd"}};
  c.SupportURL = "https://support.invalid";
  c.SupportedDevices = std::vector<std::string>{"T-1"};
  c.SupportedOperatingSystems = std::vector<payload::SupportedOS>{{"linux", {"rhel"}, {"8"}}};
  c.SupportedPlatforms = RawJson{R"(["U30"])"};
  c.SupportedProducts = std::vector<std::string>{"U30"};
  c.Type = "Firmware";
  c.UpdatableBy = {"Bmc", "Uefi"};
  return c;
}

common::Result<payload::PackagesInfo> writtenAndRead(const ComponentDetails& component) {
  PkgDetailsOutput document;
  document.Manifests.emplace_back().Manifest = {component};
  return payload::DecodePackagesInfo(EncodePkgDetails(document));
}

TEST(PkgDetailsEndsTest, EveryMemberTheWriterWritesArrives) {
  auto read = writtenAndRead(fullComponent());
  ASSERT_TRUE(read.ok()) << read.error().text();
  ASSERT_EQ(read->Manifests.size(), 1U);
  ASSERT_EQ(read->Manifests[0].Manifest.size(), 1U);
  const payload::ManifestEntry& e = read->Manifests[0].Manifest[0];
  EXPECT_EQ(read->SchemaVersion, kPkgDetailsSchemaVersion);
  EXPECT_EQ(e.BundleIndex, 2);
  EXPECT_EQ(e.Category, "Firmware - Network");
  EXPECT_EQ(e.ComponentLocation, "/depot/b-1");
  EXPECT_EQ(e.CompsigCount, 1);
  EXPECT_EQ(e.DeviceClass, "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B");
  EXPECT_EQ(e.DisplayCategory, "NetworkingAdapters");
  ASSERT_EQ(e.Devices.Device.size(), 1U);
  const payload::DeviceEntry& device = e.Devices.Device[0];
  EXPECT_EQ(device.DeviceName, "nic");
  EXPECT_EQ(device.Target, "T-1");
  EXPECT_EQ(device.Version, "1.2");
  ASSERT_EQ(device.FirmwareImages.size(), 1U);
  const payload::FirmwareImage& image = device.FirmwareImages[0];
  EXPECT_TRUE(image.DirectFlashOk);
  EXPECT_EQ(image.FileName, "nic.fwpkg");
  EXPECT_EQ(image.InstallDurationSec.Int(), 300);
  EXPECT_EQ(image.Order.Int(), 1);
  EXPECT_TRUE(image.ResetRequired);
  EXPECT_EQ(image.Type, ">= 1.0");
  EXPECT_EQ(e.Enhancements, "faster");
  ASSERT_EQ(e.Files.size(), 1U);
  const payload::ManifestFile& file = e.Files[0];
  ASSERT_EQ(file.Checksum.size(), 1U);
  EXPECT_EQ(file.Checksum[0].Filename, "nic.fwpkg");
  EXPECT_EQ(file.Checksum[0].SHA1Sum, "s1");
  EXPECT_EQ(file.Checksum[0].SHA256Sum, "s256");
  EXPECT_EQ(file.ComponentSizeInKB, 42);
  EXPECT_EQ(file.CompsigList, std::vector<std::string>{"nic.compsig"});
  EXPECT_EQ(file.FileList, std::vector<std::string>{"payload.bin"});
  EXPECT_EQ(file.Name, "nic.fwpkg");
  EXPECT_EQ(file.SHA1Sum, "s1");
  EXPECT_EQ(file.SHA256Sum, "s256");
  ASSERT_EQ(file.SoftwarePlatforms.size(), 1U);
  auto platform = common::json::decode<SoftwarePlatformEntry>(file.SoftwarePlatforms[0].text);
  ASSERT_TRUE(platform.ok()) << file.SoftwarePlatforms[0].text;
  EXPECT_EQ(platform->ProductLineID, "P-1");
  EXPECT_EQ(platform->Version, "8.6");
  EXPECT_EQ(file.TargetGUIDs, std::vector<std::string>{"T-1"});
  EXPECT_EQ(file.TypeOfChange, "1");
  EXPECT_EQ(file.Version, "1.2");
  ASSERT_EQ(file.VIBList.size(), 1U);
  EXPECT_EQ(file.VIBList[0].Name, "vib");
  EXPECT_EQ(file.VIBList[0].Version, "7.0");
  EXPECT_EQ(e.Fixes, "none");
  ASSERT_EQ(e.InstallationDependency.DependencyRequirement.size(), 1U);
  EXPECT_EQ(e.InstallationDependency.DependencyRequirement[0]
                .SubRequirements.at(0)
                .Requirement.at(0)
                .SWKey,
            "base-lib");
  EXPECT_EQ(e.MinimumActiveVersion, "1.0");
  EXPECT_EQ(e.Name, "NIC firmware");
  EXPECT_EQ(e.PackageFormat, "fwpkg");
  EXPECT_EQ(e.PerDeviceInstallTimeSeconds, 60);
  EXPECT_EQ(e.RebootRequired, "yes");
  ASSERT_EQ(e.SWKeys.size(), 1U);
  EXPECT_EQ(e.SWKeys[0].Name, "base-lib:1.0");
  EXPECT_EQ(e.SWKeys[0].SWKeyExpectedPath, "firmware:sd");
  EXPECT_EQ(e.SupportURL, "https://support.invalid");
  EXPECT_EQ(e.SupportedDevices, std::vector<std::string>{"T-1"});
  ASSERT_EQ(e.SupportedOperatingSystems.size(), 1U);
  EXPECT_EQ(e.SupportedOperatingSystems[0].OS, "linux");
  EXPECT_TRUE(e.SupportedPlatforms);
  EXPECT_EQ(e.SupportedProducts, std::vector<std::string>{"U30"});
  EXPECT_EQ(e.Type, "Firmware");
  EXPECT_EQ(e.UpdatableBy, (std::vector<std::string>{"Bmc", "Uefi"}));
}

// A catalogue entry without a package object is written with null lists and raw values; the
// metadata's own values for the raw members are copied as they were.
TEST(PkgDetailsEndsTest, NullAndRawFormsRead) {
  struct Case {
    const char* name;
    const char* installationDependency;  // raw; empty: null
    const char* supportedPlatforms;      // raw; empty: null
    size_t groups;
    bool platforms;
  };
  const Case cases[] = {
      {"all null", "", "", 0, false},
      {"no dependencies as false", "false", "false", 0, false},
      {"empty dependency object", "{}", "[]", 0, false},
      {"dependency object", R"({"DependencyRequirement":[{"ListConditional":"AND"}]})", "true", 1,
       true},
      {"platform list", "null", R"(["U30","U32"])", 0, true},
      {"platform text", "null", R"("TRUE")", 0, true},
  };
  for (const Case& c : cases) {
    ComponentDetails component;
    component.Name = "bare";
    component.InstallationDependency = RawJson{c.installationDependency};
    component.SupportedPlatforms = RawJson{c.supportedPlatforms};
    auto read = writtenAndRead(component);
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().text();
    const payload::ManifestEntry& e = read->Manifests.at(0).Manifest.at(0);
    EXPECT_EQ(e.Name, "bare") << c.name;
    EXPECT_EQ(e.InstallationDependency.DependencyRequirement.size(), c.groups) << c.name;
    EXPECT_EQ(static_cast<bool>(e.SupportedPlatforms), c.platforms) << c.name;
    EXPECT_TRUE(e.Files.empty() && e.SWKeys.empty() && e.SupportedDevices.empty() &&
                e.SupportedOperatingSystems.empty() && e.SupportedProducts.empty())
        << c.name;
    const auto& information = read->Manifests[0].PrerequisiteOSAndPlatformInformation;
    EXPECT_TRUE(information.SupportedOSInfo.empty() && information.SupportedPlatforms.empty() &&
                information.PlatformToOSMapping.empty() && information.SupportedProducts.empty())
        << c.name;
  }
}

}  // namespace
}  // namespace solver::pkgdetails
