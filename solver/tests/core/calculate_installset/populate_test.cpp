#include "lib/core/calculate_installset/populate.hpp"

#include <gtest/gtest.h>

#include "dependency/component_fixtures.hpp"

namespace solver::calculate_installset {
namespace {

constexpr const char* kPlain = testing::kPlainFirmwareClass;
constexpr const char* kSoftware = testing::kSoftwareClass;
constexpr const char* kMRTarget = "A6B1A447-382A-5A4F-1000-10E2159002A1";

payload::ManifestFile file(std::string name, std::string version,
                           std::vector<std::string> targets = {}) {
  payload::ManifestFile out;
  out.Name = std::move(name);
  out.Version = std::move(version);
  out.TargetGUIDs = std::move(targets);
  return out;
}

payload::DeviceEntry device(std::string target, std::string version,
                            std::vector<payload::FirmwareImage> images = {}) {
  payload::DeviceEntry out;
  out.DeviceName = "dev";
  out.Target = std::move(target);
  out.Version = std::move(version);
  out.FirmwareImages = std::move(images);
  return out;
}

payload::FWInventoryItem fwItem(std::string name, std::string version, std::string deviceClass,
                                std::string target, std::string description = "") {
  payload::FWInventoryItem item;
  item.Name = std::move(name);
  item.Version = std::move(version);
  item.Description = std::move(description);
  item.Oem.Qvx.DeviceClass = std::move(deviceClass);
  item.Oem.Qvx.Targets = {std::move(target)};
  return item;
}

struct Population {
  payload::ManifestEntry entry;
  payload::Inventory inventory;
  payload::ZoltraOptions options;
  engine::ZOLTRAEngineOptions engineOptions;
  payload::Installable installable;
  bool withInventory = true;

  explicit Population(std::string deviceClass = kPlain) {
    entry.Name = "Product";
    entry.DeviceClass = std::move(deviceClass);
    installable.ComponentType = "B";
  }
  payload::Installable& run(const std::string& fileName,
                            const payload::ComponentList* list = nullptr) {
    inventory.ServerInventory.InitializeDeviceMaps("");
    PopulateInternalData(entry, installable, fileName, withInventory ? &inventory : nullptr,
                         &options, &engineOptions, list);
    return installable;
  }
};

TEST(PopulateBasicsTest, TargetsVersionsAndChecksums) {
  Population p;
  p.entry.BundleIndex = 2;
  p.entry.Devices.Device = {device("", "1.0"), device("", "1.0")};
  p.entry.Files = {file("a.fwpkg", "", {"FILE-T"}), file("other.bin", "2.0")};
  p.entry.Files[0].SHA1Sum = "sha1-a";
  p.entry.Files[0].SHA256Sum = "sha256-a";
  auto& out = p.run("A.FWPKG");
  EXPECT_TRUE(out.TargetGUIDs.empty());  // devices without targets: the files' targets are not used
  EXPECT_EQ(out.ManifestFile->Name, "other.bin");
  EXPECT_EQ(out.ComponentVersion, "2.0");
  EXPECT_EQ(out.ManifestFile->SHA1Sum, "sha1-a");
  EXPECT_EQ(out.ManifestFile->SHA256Sum, "sha256-a");
  EXPECT_EQ(out.ComponentName, "A.FWPKG");
  EXPECT_EQ(out.GetBundleIndex(), 2);
  EXPECT_EQ(out.Command, "ApplyUpdate");
  EXPECT_TRUE(out.IsValid);
}

TEST(PopulateBasicsTest, ControllerPackagesAreFwpkgFilesForListedTargets) {
  const std::pair<const char*, bool> cases[] = {{"NIC-Firmware.FWPKG", true},
                                                {"NIC-Firmware.zip", false}};
  for (const auto& [name, expected] : cases) {
    Population p;
    p.entry.Files = {file(name, "1.0", {kMRTarget})};
    EXPECT_EQ(p.run(name).IsMRControllerFWPkgComponent, expected) << name;
  }
}

TEST(PopulateBasicsTest, RepeatedTargetGivesOneMatchingDevice) {
  Population p;
  p.entry.Devices.Device = {device("T1", "2.0"), device("T1", "2.0"), device("T2", "2.0")};
  p.inventory.ServerInventory.FWInventory = {fwItem("one", "1.0", kPlain, "T1"),
                                             fwItem("two", "1.0", kPlain, "T2")};
  auto& out = p.run("x.fwpkg");
  ASSERT_EQ(out.MatchingDevices.size(), 2u);
  EXPECT_EQ(out.MatchingDevices[1].Name, "two");
}

TEST(PopulateConfigTest, UpdatableByFollowsTypeHostAndExclusion) {
  struct Case {
    const char* type;
    const char* os;
    bool excluded;
    const char* typeAfter;
    std::vector<std::string> by;
  };
  const Case cases[] = {
      {"CD", "Windows", false, "CD", {"Uefi", "RuntimeAgent"}},
      {"CD", "Windows", true, "C", {"Uefi"}},
      {"CD", "linux", false, "C", {"Uefi"}},
      {"B-", "linux", false, "B-", {"Bmc"}},
      {"C", "linux", false, "C", {"Uefi"}},
      {"D", "linux", false, "D", {"RuntimeAgent"}},
      {"", "linux", false, "", {"RuntimeAgent"}},
  };
  for (const auto& c : cases) {
    Population p;
    p.installable.ComponentType = c.type;
    p.inventory.HostOS.OsName = c.os;
    p.engineOptions.ExcludeRuntimeAgentUpdatable = c.excluded;
    p.entry.UpdatableBy = {"Bmc"};
    auto& out = p.run("setup.exe");
    EXPECT_EQ(out.ComponentType, c.typeAfter) << c.type << " " << c.os;
    EXPECT_EQ(out.ManifestEntry->UpdatableBy, c.by) << c.type << " " << c.os;
  }
}

TEST(PopulateConfigTest, SignatureFileNames) {
  struct Case {
    const char* name;
    int64_t count;
    std::vector<std::string> existing;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"Foo.FWPKG", 3, {}, {"foo.compsig", "foo_1.compsig", "foo_2.compsig"}},
      {"Foo.fwpkg", 1, {"given.compsig"}, {"given.compsig"}},
      {"tool.exe", 2, {}, {}},
  };
  for (const auto& c : cases) {
    Population p;
    p.entry.CompsigCount = c.count;
    p.entry.Files = {file(c.name, "1.0")};
    p.entry.Files[0].CompsigList = c.existing;
    EXPECT_EQ(p.run(c.name).ManifestFile->CompsigList, c.expected) << c.name;
  }
}

TEST(PopulateConfigTest, TimeoutsRebootAndInstallability) {
  Population p(kSoftware);
  p.entry.RebootRequired = "YES";
  p.entry.Files = {file("agent.exe", "1.0")};
  p.inventory.Keld.Mode = "AutoDeploy";
  p.installable.ComponentType = "D";
  p.options.InstallationOptions.ActivateInstalledImmediately = false;
  auto& out = p.run("agent.exe");
  EXPECT_EQ(out.ExecutionTimeoutInMinutes, "0");
  EXPECT_EQ(out.EstimatedTimeoutsInMinutes, "1");
  EXPECT_TRUE(out.RebootRequired);
  // Agent not running, type D: the agent's state keeps it from installing now.
  EXPECT_FALSE(out.IsInstallable);
  EXPECT_EQ(out.IsInstallableReason, "KeldUnDesiredState");

  Population q;
  q.entry.RebootRequired = "no";
  q.installable.RebootRequired = true;
  EXPECT_TRUE(q.run("x.fwpkg").RebootRequired);
}

struct VersionCase {
  const char* label;
  std::vector<std::string> installed;  // one inventory device per version, in order
  const char* status;
  bool selected;
  const char* installedAfter;
};

TEST(PopulateDeviceDataTest, InstalledVersionAndStatusFromPairedDevices) {
  const VersionCase cases[] = {
      {"lower first stops the search", {"1.10", "1.20"}, "UpdateRequired", true, "1.10"},
      {"lower second still wins", {"1.20", "1.10"}, "UpdateRequired", true, "1.10"},
      {"all equal", {"1.20", "1.20"}, "AlreadyUptoDate", false, "1.20"},
      {"newer installed", {"1.30"}, "AboveBaseline", false, "1.30"},
      {"no device", {}, "UpdateRequired", true, ""},
  };
  for (const auto& c : cases) {
    Population p;
    p.entry.Devices.Device = {device("T1", "1.20")};
    for (size_t i = 0; i < c.installed.size(); ++i) {
      auto item = fwItem("dev" + std::to_string(i), c.installed[i], kPlain, "T1");
      p.inventory.ServerInventory.FWInventory.push_back(item);
    }
    auto& out = p.run("x.fwpkg");
    EXPECT_EQ(out.UpdateRequired, c.status) << c.label;
    EXPECT_EQ(out.IsSelected, c.selected) << c.label;
    EXPECT_EQ(out.InstalledVersion, c.installedAfter) << c.label;
    if (!c.installed.empty()) {
      EXPECT_EQ(out.SingleTargetGuid, "T1") << c.label;
    }
  }
}

TEST(PopulateDeviceDataTest, SoftwareVersionsLoseTheirBuildSuffixOnlyForPackages) {
  const std::pair<const char*, const char*> cases[] = {{"tool.rpm", "2.4.1"},
                                                       {"tool.exe", "2.4.1_el9"}};
  for (const auto& [name, expected] : cases) {
    Population p(kSoftware);
    p.entry.Files = {file(name, "2.5.0", {"SW-T"})};
    payload::SWInventoryItem item;
    item.Name = "tool";
    item.Version = "2.4.1_el9";
    item.Oem.Qvx.DeviceClass = kSoftware;
    item.Oem.Qvx.Targets = {"SW-T"};
    p.inventory.ServerInventory.SWInventory = {item};
    auto& out = p.run(name);
    EXPECT_EQ(out.InstalledVersion, expected) << name;
    EXPECT_EQ(out.DeviceName, "tool") << name;
  }
}

TEST(PopulateDeviceDataTest, AgentFallbackUsesTheServiceVersionOrDropsTheComponent) {
  struct Case {
    const char* mode;
    const char* serviceVersion;
    bool stale;
    bool valid;
    bool selected;
  };
  const Case cases[] = {
      {"autodeploy", "1.0.0.0", false, true, true},
      {"AutoDeploy", "2.0.0.0", false, false, false},
      {"AutoStage", "1.0.0.0", false, false, false},
      {"AutoDeploy", "1.0.0.0", true, false, false},
  };
  for (const auto& c : cases) {
    Population p(kSoftware);
    p.entry.SWKeys = {{"KeldAgent", ""}};
    p.entry.Files = {file("agent.exe", "2.0.0.0", {"AGENT-T"})};
    p.inventory.Keld.Mode = c.mode;
    p.inventory.Keld.ServiceVersion = c.serviceVersion;
    p.engineOptions.IsKeldStaleDataExists = c.stale;
    auto& out = p.run("agent.exe");
    EXPECT_EQ(out.IsValid, c.valid) << c.mode << c.serviceVersion;
    EXPECT_EQ(out.IsSelected, c.selected) << c.mode << c.serviceVersion;
    EXPECT_EQ(out.UpdateRequired, "UpdateRequired");
  }
}

TEST(PopulateDeviceDataTest, FirmwareImageChoiceAndPackageNames) {
  payload::FirmwareImage plain;
  plain.FileName = "first.bin";
  plain.PLDMImage = true;
  payload::FirmwareImage restricted;
  restricted.FileName = "second.bin";
  restricted.Type = "< 9.0";
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"B", "x.fwpkg", "second.bin"}, {"C", "x.fwpkg", "x.fwpkg"}, {"D", "x.fwpkg", "x.fwpkg"}};
  for (const auto& [type, name, expected] : cases) {
    Population p;
    p.installable.ComponentType = type;
    p.entry.Devices.Device = {device("T1", "2.0", {plain, restricted})};
    p.inventory.ServerInventory.FWInventory = {fwItem("dev", "1.0", kPlain, "T1")};
    auto& out = p.run(name);
    EXPECT_EQ(out.Filename, expected) << type;
    EXPECT_EQ(out.IsPLDM, std::string(type) == "B") << type;
  }
}

TEST(PopulateDeviceDataTest, SecondPackageFormatKeepsTheImageOnlyForNamedMorva7Packages) {
  payload::FirmwareImage image;
  image.FileName = "image.bin";
  auto controller = fwItem("Morva 7", "1.10", "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952", "MT");
  payload::ComponentList named{{"morva7_y.fwpkg", "1.2"}};
  payload::ComponentList other{{"rom.fwpkg", "1.2"}};
  const std::pair<const payload::ComponentList*, const char*> cases[] = {
      {&named, "image.bin"}, {&other, "morva7_x.fwpkg"}};
  for (const auto& [list, expected] : cases) {
    Population p("2F317B9D-C9E3-4D76-BFF6-B9D0D085A952");
    p.entry.PackageFormat = "fwpkg-V2";
    p.inventory.Capabilities.UpdateFWPKG = true;
    p.entry.Devices.Device = {device("MT", "1.20", {image})};
    p.inventory.ServerInventory.FWInventory = {controller};
    EXPECT_EQ(p.run("morva7_x.fwpkg", list).Filename, expected);
  }
}

TEST(PopulateDeviceDataTest, UnreadableDescriptionsGiveWayToTheDeviceName) {
  const std::pair<const char*, const char*> cases[] = {
      {"1A2B3C4D5E", "port"}, {"Ethernet 10Gb 2-port Adapter", "Ethernet 10Gb 2-port Adapter"}};
  for (const auto& [description, expected] : cases) {
    Population p;
    p.entry.Devices.Device = {device("T1", "2.0")};
    p.inventory.ServerInventory.FWInventory = {fwItem("port", "1.0", kPlain, "T1", description)};
    EXPECT_EQ(p.run("x.fwpkg").DeviceDesc, expected) << description;
  }
  Population bare;
  bare.withInventory = false;
  EXPECT_EQ(bare.run("x.fwpkg").DeviceDesc, "Product");
}

}  // namespace
}  // namespace solver::calculate_installset
