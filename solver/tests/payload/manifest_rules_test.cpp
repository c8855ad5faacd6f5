#include <gtest/gtest.h>

// Designated initializers name only the flags a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "lib/payload/installable.hpp"
#include "lib/payload/packages_info.hpp"
#include "lib/payload/payload_json.hpp"
#include "support/log_capture.hpp"

namespace solver::payload {
namespace {

using constants::ComponentType;

struct ImageFlags {
  bool directFlash = false;
  bool sysPowerOn = false;
  bool serverPowerOff = false;
  bool reset = false;
  bool uefi = false;
  const char* fileName = "image.bin";
};

ManifestEntry firmwareEntry(std::optional<ImageFlags> flags,
                            std::vector<std::string> updatableBy = {},
                            std::vector<std::string> files = {}) {
  ManifestEntry entry;
  entry.Type = "Firmware";
  entry.UpdatableBy.assign(updatableBy.begin(), updatableBy.end());
  if (flags) {
    FirmwareImage image;
    image.DirectFlashOk = flags->directFlash;
    image.SysPowerON = flags->sysPowerOn;
    image.ServerPowerOff = flags->serverPowerOff;
    image.ResetRequired = flags->reset;
    image.UefiFlashable = flags->uefi;
    image.FileName = flags->fileName;
    DeviceEntry device;
    device.FirmwareImages.push_back(image);
    entry.Devices.Device.push_back(device);
  }
  for (auto& name : files) {
    ManifestFile file;
    file.Name = std::move(name);
    entry.Files.push_back(file);
  }
  return entry;
}

TEST(ManifestRulesTest, InstallTypes) {
  struct Case {
    const char* name;
    ManifestEntry entry;
    ComponentType expected;
  };
  ManifestEntry software = firmwareEntry(ImageFlags{.directFlash = true});
  software.Type = "Software";
  ManifestEntry upperCase = firmwareEntry(ImageFlags{.directFlash = true});
  upperCase.Type = "FIRMWARE - nic";
  const Case cases[] = {
      {"software is D whatever its images", software, ComponentType::D},
      {"firmware in any case", upperCase, ComponentType::A},
      {"no devices, Uefi", firmwareEntry(std::nullopt, {"Uefi"}), ComponentType::C},
      {"no devices, Uefi and agent, rpm",
       firmwareEntry(std::nullopt, {"uefi", "RuntimeAgent"}, {"x.rpm"}), ComponentType::D},
      {"no devices, Uefi and agent, exe",
       firmwareEntry(std::nullopt, {"Uefi", "RuntimeAgent"}, {"x.exe"}), ComponentType::CD},
      {"no devices, Uefi and agent, no files",
       firmwareEntry(std::nullopt, {"Uefi", "RuntimeAgent"}), ComponentType::CD},
      {"no devices, nothing", firmwareEntry(std::nullopt), ComponentType::D},
      {"power on before power off",
       firmwareEntry(ImageFlags{.directFlash = true, .sysPowerOn = true, .serverPowerOff = true}),
       ComponentType::BPlus},
      {"power on before reset",
       firmwareEntry(ImageFlags{.directFlash = true, .sysPowerOn = true, .reset = true}),
       ComponentType::BPlus},
      {"power off", firmwareEntry(ImageFlags{.directFlash = true, .serverPowerOff = true}),
       ComponentType::BMinus},
      {"reset", firmwareEntry(ImageFlags{.directFlash = true, .reset = true}), ComponentType::B},
      {"no flag", firmwareEntry(ImageFlags{.directFlash = true}), ComponentType::A},
      {"direct, image UEFI wins over the list",
       firmwareEntry(ImageFlags{.directFlash = true, .uefi = true}, {"RuntimeAgent"}, {"x.deb"}),
       ComponentType::D},
      {"not direct, zip image", firmwareEntry(ImageFlags{.fileName = "fw.ZIP"}), ComponentType::C},
      {"not direct, not UEFI", firmwareEntry(ImageFlags{}, {"Uefi"}), ComponentType::D},
      {"not direct, UEFI", firmwareEntry(ImageFlags{.uefi = true}), ComponentType::C},
      {"CD rule's D with zip image",
       firmwareEntry(ImageFlags{.uefi = true, .fileName = "a.zip"}, {"RuntimeAgent"}, {"x.rpm"}),
       ComponentType::C},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(constants::ComponentTypeName(c.entry.GetComponentType()),
              constants::ComponentTypeName(c.expected))
        << c.name;
  }
  EXPECT_TRUE(firmwareEntry(std::nullopt).IsOSValidationNeeded());
}

TEST(ManifestRulesTest, EntryPredicates) {
  ManifestEntry entry;
  entry.Files.resize(3);
  entry.Files[1].Name = "b.rpm";
  entry.Files[2].Name = "c.rpm";
  entry.Files[2].TypeOfChange = "2";
  EXPECT_EQ(entry.GetUpdateType(), "2");
  EXPECT_EQ(entry.GetFileList(), (std::vector<std::string>{"b.rpm", "c.rpm"}));
  EXPECT_FALSE(entry.HasEmptyFileList());
  EXPECT_EQ(ManifestEntry().GetUpdateType(), "1");
  EXPECT_TRUE(ManifestEntry().HasEmptyFileList());

  entry.PackageFormat = "fwpkg-V2";
  Capabilities capabilities;
  EXPECT_FALSE(entry.IsFWPKGv2Supported(capabilities));
  capabilities.UpdateFWPKG = true;
  EXPECT_TRUE(entry.IsFWPKGv2Supported(capabilities));

  ManifestEntry software;
  software.DeviceClass = "e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b";
  EXPECT_TRUE(software.IsSoftwareComponent());
  EXPECT_TRUE(software.ShouldWinnowInOfflineMode("OFFLINE", true));
  EXPECT_TRUE(software.ShouldWinnowInOfflineMode("Online", false));
  EXPECT_FALSE(software.ShouldWinnowInOfflineMode("Online", true));
  EXPECT_FALSE(software.ShouldWinnowWhenFirmwareDisabled(false));
  ManifestEntry classless;
  EXPECT_TRUE(classless.IsFirmwareComponent());
  EXPECT_FALSE(classless.MatchesDeviceGUID(""));
  EXPECT_TRUE(classless.ShouldWinnowWhenFirmwareDisabled(false));
  EXPECT_TRUE(classless.ShouldWinnowInPrerequisites(true));
  ManifestEntry morva;
  morva.DeviceClass = "2f317b9d-c9e3-4d76-bff6-b9d0d085a952";
  EXPECT_TRUE(morva.IsMorvaComponent());
  EXPECT_FALSE(morva.ShouldWinnowInPrerequisites(true));
  EXPECT_TRUE(morva.MatchesDeviceGUID("2F317B9D-C9E3-4D76-BFF6-B9D0D085A952"));
}

TEST(ManifestRulesTest, TargetsAndPciDevices) {
  ManifestEntry entry;
  entry.Files.resize(1);
  entry.Files[0].TargetGUIDs = {"F1", "", "F2"};
  EXPECT_EQ(entry.PopulateTargetGUIDs(), (std::vector<std::string>{"F1", "F2"}));
  entry.Devices.Device.resize(2);
  entry.Devices.Device[1].Target = "D2";
  EXPECT_EQ(entry.PopulateTargetGUIDs(), std::vector<std::string>{"D2"});
  entry.Devices.Device[1].Target.clear();
  EXPECT_TRUE(entry.PopulateTargetGUIDs().empty());

  ManifestEntry pci;
  EXPECT_TRUE(pci.HasPCIDeviceGUID({}));
  pci.SupportedDevices = {"E7A8B7DD-0000", "not pci"};
  EXPECT_FALSE(pci.HasPCIDeviceGUID({"E7A8B7DD-0000"}));
  pci.SupportedDevices.push_back(" a6b1a447-382a-5a4f-8086-1572 ");
  EXPECT_TRUE(pci.HasPCIDeviceGUID({"A6B1A447-382A-5A4F-8086-1572"}));
  EXPECT_FALSE(pci.HasPCIDeviceGUID({"A6B1A447-382A-5A4F-8086-1573"}));
  const std::unordered_set<std::string> set = {"A6B1A447-382A-5A4F-8086-1572"};
  EXPECT_TRUE(pci.HasPCIDeviceGUIDInSet(set));
  EXPECT_FALSE(pci.HasPCIDeviceGUIDInSet({}));
}

TEST(ManifestRulesTest, FileKindsAndVersions) {
  ManifestFile file;
  const std::pair<const char*, const char*> types[] = {
      {"a.RPM", "RPM"},     {"a.deb", "DEB"}, {"a.exe", "EXE"},
      {"a.fwpkg", "FWPKG"}, {"a.zip", "ZIP"}, {"a.msi", "Unknown"},
  };
  for (const auto& [name, type] : types) {
    file.Name = name;
    EXPECT_EQ(file.GetFileType(), type) << name;
  }
  const std::pair<const char*, int> extensions[] = {
      {"a.FWPKG", 0}, {"a.exe", 1},  {"a.rpm", 2}, {"a.zip", 3},
      {"a.deb", 4},   {"a.vib", -1}, {"", -1},
  };
  for (const auto& [name, expected] : extensions)
    EXPECT_EQ(GetFileExtension(name), expected) << name;

  file.Name = "pkg012345.zip";
  file.Version = "v 7.0.3";
  EXPECT_EQ(file.ExtractVersionFromString(), "7.0.3");
  file.Name = "esxi-8.0-driver.zip";
  EXPECT_EQ(file.ExtractVersionFromString(), "8.0");

  ManifestEntry esxi;
  esxi.Files.resize(3);
  esxi.Files[0].Name = "drv-7.0.3.zip";
  esxi.Files[1].Name = "drv2-7.0.3.zip";
  esxi.Files[2].Name = "none.zip";
  EXPECT_EQ(esxi.GetESXiSupportedVersions(), std::vector<std::string>{"7.0.3"});
  EXPECT_TRUE(esxi.IsESXiVersionCompatible("7.0"));
  EXPECT_FALSE(esxi.IsESXiVersionCompatible("8.0"));
  esxi.Files[0].Name = "drv-7.zip";
  esxi.Files[1].Name = "x.zip";
  EXPECT_TRUE(esxi.IsESXiVersionCompatible("7.0"));
  EXPECT_TRUE(ManifestEntry().IsESXiVersionCompatible("9.9"));
}

TEST(ManifestRulesTest, FilesAgainstTheHost) {
  const auto fileNamed = [](const std::string& name, std::vector<std::string> platforms = {}) {
    ManifestFile file;
    file.Name = name;
    for (const auto& platform : platforms)
      file.SoftwarePlatforms.emplace_back().text.assign(platform);
    return file;
  };
  HostOS linuxHost;
  linuxHost.OsName = "Red Hat Enterprise Linux";
  linuxHost.OsType = 40;
  HostOS suse;
  suse.OsName = "SUSE";
  HostOS ubuntu;
  ubuntu.OsName = "Ubuntu";
  HostOS windows;
  windows.OsName = "Windows Server";

  EXPECT_FALSE(fileNamed("a.exe", {"\"Windows\"", "\"Linux\""}).IsCompatibleWithHostOS(&linuxHost));
  EXPECT_TRUE(fileNamed("a.exe").IsCompatibleWithHostOS(&windows));
  EXPECT_TRUE(fileNamed("a.fwpkg", {"3", "{}"}).IsCompatibleWithHostOS(&windows));
  EXPECT_TRUE(fileNamed("a.fwpkg", {"\"RHEL linux\""}).IsCompatibleWithHostOS(&linuxHost));
  EXPECT_FALSE(fileNamed("a.fwpkg", {"\"linux\""}).IsCompatibleWithHostOS(&windows));
  EXPECT_TRUE(fileNamed("a.rpm").IsCompatibleWithHostOS(&suse));
  EXPECT_FALSE(fileNamed("a.rpm").IsCompatibleWithHostOS(&ubuntu));
  EXPECT_TRUE(fileNamed("a.deb").IsCompatibleWithHostOS(&ubuntu));
  EXPECT_TRUE(fileNamed("a.rpm").IsCompatibleWithHostOS(nullptr));
  EXPECT_FALSE(fileNamed("a.vib").IsCompatibleWithHostOS(&windows));

  ManifestEntry entry;
  entry.Files = {fileNamed("a.deb"), fileNamed("a.rpm")};
  EXPECT_EQ(entry.GetCompatibleFiles(&linuxHost).size(), 1u);
  CalculateISPayload request;
  request.Inventory.HostOS = ubuntu;
  EXPECT_EQ(entry.FindCompatibleFilename("other.rpm", request), "a.deb");
  EXPECT_EQ(entry.FindCompatibleFilename("other.exe", request), "other.exe");
  request.Inventory.RuntimeOS = std::make_shared<HostOS>(linuxHost);
  EXPECT_EQ(entry.FindCompatibleFilename("other.deb", request), "a.rpm");
  request.Inventory.RuntimeOS = std::make_shared<HostOS>(windows);
  EXPECT_EQ(entry.FindCompatibleFilename("other.deb", request), "other.deb");
}

TEST(ManifestRulesTest, FilesFilteredByTheHostVersion) {
  solver::testing::LogCapture capture;
  const auto files = [] {
    std::vector<ManifestFile> list(5);
    list[0].Name = "pkg-rhel8u6.rpm";
    list[1].Name = "pkg-sles15sp4.rpm";
    list[2].Name = "pkg-rhel8u6.linux.rpm";
    list[3].Name = "plain.rpm";
    list[4].Name = "";
    return list;
  }();
  const auto names = [](const std::vector<ManifestFile>& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& file : list) out.emplace_back(file.Name);
    return out;
  };
  HostOS rhel86;
  rhel86.OsName = "Red Hat Enterprise Linux";
  rhel86.OsType = 40;
  rhel86.OsVersion = "8.6";
  EXPECT_EQ(names(FilterFilesByOSVersion(files, &rhel86)),
            (std::vector<std::string>{"pkg-rhel8u6.rpm", "pkg-rhel8u6.linux.rpm", "plain.rpm"}));
  EXPECT_TRUE(capture.linesWith("File OS version mismatch").empty());
  HostOS rhel84 = rhel86;
  rhel84.OsVersion = "8.4";
  EXPECT_EQ(names(FilterFilesByOSVersion(files, &rhel84)),
            (std::vector<std::string>{"pkg-rhel8u6.linux.rpm", "plain.rpm"}));
  EXPECT_EQ(capture.linesWith("File OS version mismatch").size(), 1u);
  EXPECT_EQ(FilterFilesByOSVersion(files, nullptr).size(), 5u);
}

TEST(ManifestRulesTest, FindInstallableByFilename) {
  ManifestBundle bundle;
  bundle.Manifest.resize(2);
  bundle.Manifest[0].Name = "first.exe";
  bundle.Manifest[1].Name = "Component Two";
  bundle.Manifest[1].Files.resize(1);
  bundle.Manifest[1].Files[0].Name = "pkg012345.zip";
  bundle.Manifest[1].SWKeys.push_back({"swkey:1.0", "path"});
  bundle.Prerequisites.resize(1);
  bundle.Prerequisites[0].Name = "prereq.exe";

  auto found = bundle.FindInstallableByFilename("PKG012345.ZIP");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Filename, "pkg012345.zip");
  EXPECT_EQ(found->ComponentName, "Component Two");
  EXPECT_EQ(found->DeviceGuid, "swkey:1.0");
  EXPECT_EQ(bundle.FindInstallableByFilename("FIRST.EXE")->Filename, "first.exe");
  EXPECT_EQ(bundle.FindInstallableByFilename("prereq.exe"), nullptr);
  EXPECT_EQ(bundle.FindInstallableByFilename(""), nullptr);
}

}  // namespace
}  // namespace solver::payload
