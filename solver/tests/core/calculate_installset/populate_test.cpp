#include "lib/core/calculate_installset/populate.hpp"

#include <gtest/gtest.h>

#include "dependency/component_fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/texts.hpp"
#include "support/inventories.hpp"

namespace solver::calculate_installset {
namespace {

using solver::testing::Strings;

constexpr const char* kPlain = testing::kPlainFirmwareClass;
constexpr const char* kSoftware = testing::kSoftwareClass;
constexpr const char* kMRTarget = "A6B1A447-382A-5A4F-1000-10E2159002A1";

payload::ManifestFile file(std::string name, std::string version,
                           std::vector<std::string> targets = {}) {
  payload::ManifestFile out;
  out.Name = std::move(name);
  out.Version = std::move(version);
  out.TargetGUIDs.assign(targets.begin(), targets.end());
  return out;
}

payload::DeviceEntry device(std::string target, std::string version,
                            std::vector<payload::FirmwareImage> images = {}) {
  payload::DeviceEntry out;
  out.DeviceName = "dev";
  out.Target = std::move(target);
  out.Version = std::move(version);
  out.FirmwareImages.assign(images.begin(), images.end());
  return out;
}

payload::FWInventoryItem fwItem(std::string name, std::string version, std::string deviceClass,
                                std::string target, std::string description = "") {
  payload::FWInventoryItem item;
  item.Name = std::move(name);
  item.Version = std::move(version);
  item.Description = std::move(description);
  item.Oem.Qvx.DeviceClass = std::move(deviceClass);
  item.Oem.Qvx.Targets = {payload::Text(target)};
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

TEST(PopulateBasicsTest, ControllerTargetsMatchWholeAndWithoutCase) {
  const std::pair<const char*, bool> cases[] = {
      {"A6B1A447-382A-5A4F-1000-10E2159002A1", true},
      {"a6b1a447-382a-5a4f-1000-00b3159002c1", true},
      {"a6b1a447-382a-5a4f-1000-10e2159002c1", false},  // both halves listed, not together
      {"a6b1a447-382a-5a4f-1000-10e2159002a1 ", false},
      {"a6b1a447-382a-5a4f-1000-", false},
      {"", false},
  };
  for (const auto& [target, expected] : cases) {
    EXPECT_EQ(IsMRControllerTarget(target), expected) << target;
  }
}

TEST(PopulateBasicsTest, RepeatedTargetGivesOneMatchingDevice) {
  Population p;
  p.entry.Devices.Device = {device("T1", "2.0"), device("T1", "2.0"), device("T2", "2.0")};
  solver::testing::SetFirmware(p.inventory.ServerInventory, {fwItem("one", "1.0", kPlain, "T1"),
                                                             fwItem("two", "1.0", kPlain, "T2")});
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
    EXPECT_EQ(Strings(out.ManifestEntry->UpdatableBy), c.by) << c.type << " " << c.os;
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
    p.entry.Files[0].CompsigList.assign(c.existing.begin(), c.existing.end());
    EXPECT_EQ(Strings(p.run(c.name).ManifestFile->CompsigList), c.expected) << c.name;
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
      solver::testing::AddFirmware(p.inventory.ServerInventory, item);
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

// Each firmware target held reads the same devices; the installable names the last one matched,
// unless a lower version ended the search first.
TEST(PopulateDeviceDataTest, SeveralFirmwareTargetsNameTheLastMatched) {
  struct Case {
    const char* label;
    std::vector<std::pair<const char*, const char*>> installed;  // target, version
    const char* status;
    const char* target;
    const char* deviceName;
  };
  const Case cases[] = {
      {"both equal", {{"T1", "1.20"}, {"T2", "1.20"}}, "AlreadyUptoDate", "T2", "dev1"},
      {"lower first stops", {{"T1", "1.10"}, {"T2", "1.20"}}, "UpdateRequired", "T1", "dev0"},
      {"lower second", {{"T1", "1.20"}, {"T2", "1.10"}}, "UpdateRequired", "T1", "dev1"},
      {"second not held", {{"T1", "1.30"}}, "AboveBaseline", "T1", "dev0"},
  };
  for (const auto& c : cases) {
    Population p;
    p.entry.Devices.Device = {device("T1", "1.20"), device("T2", "1.20")};
    for (size_t i = 0; i < c.installed.size(); ++i) {
      solver::testing::AddFirmware(
          p.inventory.ServerInventory,
          fwItem("dev" + std::to_string(i), c.installed[i].second, kPlain, c.installed[i].first));
    }
    auto& out = p.run("x.fwpkg");
    EXPECT_EQ(out.UpdateRequired, c.status) << c.label;
    EXPECT_EQ(out.SingleTargetGuid, c.target) << c.label;
    EXPECT_EQ(out.DeviceName, c.deviceName) << c.label;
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
    solver::testing::SetSoftware(p.inventory.ServerInventory, {item});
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
    solver::testing::SetFirmware(p.inventory.ServerInventory, {fwItem("dev", "1.0", kPlain, "T1")});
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
    solver::testing::SetFirmware(p.inventory.ServerInventory, {controller});
    EXPECT_EQ(p.run("morva7_x.fwpkg", list).Filename, expected);
  }
}

TEST(PopulateDeviceDataTest, UnreadableDescriptionsGiveWayToTheDeviceName) {
  const std::pair<const char*, const char*> cases[] = {
      {"1A2B3C4D5E", "port"}, {"Ethernet 10Gb 2-port Adapter", "Ethernet 10Gb 2-port Adapter"}};
  for (const auto& [description, expected] : cases) {
    Population p;
    p.entry.Devices.Device = {device("T1", "2.0")};
    solver::testing::SetFirmware(p.inventory.ServerInventory,
                                 {fwItem("port", "1.0", kPlain, "T1", description)});
    EXPECT_EQ(p.run("x.fwpkg").DeviceDesc, expected) << description;
  }
  Population bare;
  bare.withInventory = false;
  EXPECT_EQ(bare.run("x.fwpkg").DeviceDesc, "Product");
}

TEST(EntryFillMemoTest, FileSharedInPlaceKeepsTheCatalogueAlive) {
  auto catalogue = std::make_shared<payload::PackagesInfo>();
  catalogue->Manifests.resize(1);
  catalogue->Manifests[0].Manifest.resize(1);
  auto& entry = catalogue->Manifests[0].Manifest[0];
  entry.Name = "Adapter Firmware";
  entry.DeviceClass = kPlain;
  entry.Files = {file("fw.fwpkg", "2.0", {"T1"})};
  payload::Inventory inventory;
  inventory.ServerInventory.InitializeDeviceMaps("");
  payload::ZoltraOptions options;
  engine::ZOLTRAEngineOptions engineOptions;
  payload::Installable out;
  out.ComponentType = "B";
  out.SWPkgs = catalogue;
  {
    EntryFillMemo memo;
    PopulateInternalData(entry, out, "fw.fwpkg", &inventory, &options, &engineOptions, nullptr,
                         &memo);
  }
  EXPECT_EQ(out.ManifestFile.shared().get(), &entry.Files[0]);
  // The installable outlives the memo and every other handle of the catalogue.
  const std::weak_ptr<payload::PackagesInfo> held = catalogue;
  out.SWPkgs.reset();
  catalogue.reset();
  EXPECT_FALSE(held.expired());
  EXPECT_EQ(std::string_view(out.ManifestFile->Name), "fw.fwpkg");
  EXPECT_EQ(std::string_view(out.ManifestFile->Version), "2.0");
}

// The memo keeps its records and device lists, and the device maps their shared lists, in arenas
// of their own: an installable must read them after the memo, the inventory and the catalogue go.
TEST(EntryFillMemoTest, RecordsAndDeviceListsOutliveTheMemoAndTheInventory) {
  const std::string longName(40, 'n');
  const std::string longText(40, 'x');
  auto catalogue = std::make_shared<payload::PackagesInfo>();
  catalogue->Manifests.resize(1);
  catalogue->Manifests[0].Manifest.resize(1);
  auto& entry = catalogue->Manifests[0].Manifest[0];
  entry.Name = "Adapter Firmware";
  entry.DeviceClass = kPlain;
  entry.Fixes = longText;
  entry.InstallationDependency.DependencyRequirement.resize(1);
  entry.InstallationDependency.DependencyRequirement[0].ListConditional = longText;
  entry.Devices.Device = {device("T1", "2.0")};
  entry.Files = {file("fw.fwpkg", "2.0", {"T1"})};
  auto inventory = std::make_unique<payload::Inventory>();
  auto item = fwItem(longName, "1.0", kPlain, "T1", longText);
  item.Oem.Qvx.DeviceContext = longText;
  solver::testing::SetFirmware(inventory->ServerInventory, {item});
  inventory->ServerInventory.InitializeDeviceMaps("");
  payload::ZoltraOptions options;
  engine::ZOLTRAEngineOptions engineOptions;
  payload::Installable out;
  out.ComponentType = "B";
  out.SWPkgs = catalogue;
  {
    EntryFillMemo memo;
    PopulateInternalData(entry, out, "fw.fwpkg", inventory.get(), &options, &engineOptions, nullptr,
                         &memo);
  }
  inventory.reset();
  out.SWPkgs.reset();
  catalogue.reset();
  ASSERT_EQ(out.PayloadDevices.size(), 1U);
  ASSERT_EQ(out.MatchingDevices.size(), 1U);
  ASSERT_EQ(out.Devices.size(), 1U);
  EXPECT_EQ(std::string_view(out.PayloadDevices[0].Name), longName);
  EXPECT_EQ(std::string_view(out.MatchingDevices[0].Oem.Qvx.DeviceContext), longText);
  EXPECT_EQ(std::string_view(out.Devices.front().Description), longText);
  EXPECT_EQ(std::string_view(out.ManifestEntry->Fixes), longText);
  ASSERT_TRUE(out.DependencyReqArray);
  ASSERT_EQ(out.DependencyReqArray->size(), 1U);
  EXPECT_EQ(std::string_view(out.DependencyReqArray->front().ListConditional), longText);
  // A copy taken to change a list is the installable's own.
  out.Devices.mutate().front().Name = "changed";
  EXPECT_EQ(std::string_view(out.Devices.front().Name), "changed");
}

}  // namespace
}  // namespace solver::calculate_installset

namespace solver::calculate_installset {
namespace {

// Every field the fill writes, as one text, so a filling through the memo can be held against a
// fresh one.
std::string describe(const payload::Installable& out) {
  std::string text;
  const auto add = [&text](std::string_view name, std::string_view value) {
    text.append(name).append("=").append(value).append(";");
  };
  const auto list = [](payload::TextsView items) {
    std::string joined;
    for (const std::string_view item : items) (joined += item) += ",";
    return joined;
  };
  const auto devices = [](const payload::DeviceList& items) {
    std::string joined;
    for (const auto& item : items)
      joined += item.Name + "/" + item.Version + "/" + item.Oem.Qvx.DeviceContext + ",";
    return joined;
  };
  add("name", out.Name);
  add("category", out.ComponentCategory);
  add("file", out.Filename);
  add("type", out.ComponentType);
  add("version", out.ComponentVersion);
  add("installed", out.InstalledVersion);
  add("status", out.UpdateRequired);
  add("device", out.DeviceName + "|" + out.DeviceDesc + "|" + out.SingleTargetGuid);
  add("flags", std::to_string(out.IsValid) + std::to_string(out.IsSelected) +
                   std::to_string(out.IsMRControllerFWPkgComponent) +
                   std::to_string(out.RebootRequired));
  add("timeouts", out.ExecutionTimeoutInMinutes + "/" + out.EstimatedTimeoutsInMinutes);
  add("targets", list(out.TargetGUIDs));
  add("updatableBy", list(out.ManifestEntry->UpdatableBy));
  add("entry", std::string(out.ManifestEntry->Name) + "|" + std::string(out.ManifestEntry->Fixes) +
                   "|" + std::to_string(out.ManifestEntry->SWKeys.size()) + "|" +
                   std::to_string(out.ManifestEntry->BundleIndex));
  add("dependencies", std::to_string(out.DependencyReqArray ? out.DependencyReqArray->size() : 0));
  add("manifestFile",
      std::string(out.ManifestFile->Name) + "|" + std::string(out.ManifestFile->SHA256Sum) + "|" +
          list(out.ManifestFile->TargetGUIDs) + "|" + list(out.ManifestFile->CompsigList));
  add("payloadDevices", devices(out.PayloadDevices));
  add("matchingDevices", devices(out.MatchingDevices));
  add("devices", devices(out.Devices));
  add("controllers", list(out.ControllerTargetGUIDS));
  return text;
}

// The runs of one request fill through one memo. Each fill, in any order and with whatever type
// and options the run has, must equal a fresh fill without it, and write the same debug lines.
TEST(EntryFillMemoTest, FillsThroughTheMemoEqualFreshFills) {
  auto catalogue = std::make_shared<payload::PackagesInfo>();
  catalogue->Manifests.resize(1);
  auto& entries = catalogue->Manifests[0].Manifest;
  entries.resize(4);
  // A firmware package for two listed devices, one installed older.
  entries[0].Name = "Online ROM Flash Component for Linux - Adapter Firmware";
  entries[0].DeviceClass = kPlain;
  entries[0].Fixes = "fixed";
  entries[0].CompsigCount = 2;
  entries[0].Devices.Device = {device("T1", "2.0"), device(kMRTarget, "2.0")};
  entries[0].Files = {file("fw.fwpkg", "2.0", {"T1"})};
  entries[0].Files[0].SHA256Sum = "sum";
  entries[0].InstallationDependency.DependencyRequirement.resize(2);
  // A package for downstream drives behind a controller in slot 3.
  entries[1].Name = "Drive Firmware";
  entries[1].DeviceClass = std::string(constants::kDownstreamDeviceClassA);
  entries[1].Files = {file("drive.exe", "3.0", {"D1"}), file("drive.rpm", "3.0", {"D1"})};
  // The agent itself, installed only through the agent's service version.
  entries[2].Name = "Agent";
  entries[2].DeviceClass = kSoftware;
  entries[2].SWKeys = {{"KeldAgent", ""}};
  entries[2].Files = {file("agent.exe", "2.0.0.0", {"AGENT-T"})};
  // Devices the inventory lacks, lists without a target, lists twice or holds as software: the
  // device look-ups the first fill shares with its later steps must line up with the targets.
  entries[3].Name = "Mixed Devices";
  entries[3].DeviceClass = kPlain;
  entries[3].Devices.Device = {device("MISSING", "1.0"), device("", "1.0"),
                               device("T1", "3.0"),      device("SW-T", "1.0"),
                               device("T1", "3.0"),      device("CTRL-T", "1.0")};
  entries[3].Files = {file("mixed.fwpkg", "3.0", {"T1"})};

  payload::Inventory inventory;
  inventory.Bios.Family = "U30";
  inventory.HostOS.OsName = "Windows";
  inventory.Keld.Mode = "AutoDeploy";
  inventory.Keld.ServiceVersion = "1.0.0.0";
  auto older = fwItem("adapter", "1.0", kPlain, "T1", "Adapter");
  older.Oem.Qvx.DeviceContext = "Slot 3";
  auto drive = fwItem("drive", "2.0", std::string(constants::kDownstreamDeviceClassA), "D1");
  drive.Oem.Qvx.DeviceContext = "Slot 3:Bay 1";
  auto controller = fwItem("ctrl", "5.0", kPlain, "CTRL-T", "Slot 3");
  controller.Oem.Qvx.DeviceContext = "Slot 3";
  solver::testing::SetFirmware(inventory.ServerInventory, {older, drive, controller});
  payload::SWInventoryItem software;
  software.Name = "tool";
  software.Version = "0.9";
  software.Oem.Qvx.DeviceClass = kPlain;
  software.Oem.Qvx.Targets = {"SW-T"};
  solver::testing::SetSoftware(inventory.ServerInventory, {software});
  inventory.ServerInventory.InitializeDeviceMaps("");

  struct Fill {
    size_t entry;
    const char* file;
    const char* type;
    bool excluded;
  };
  // Each entry twice or more, as the main run and the dry run fill it, with other types and
  // options the second time.
  const Fill fills[] = {
      {0, "fw.fwpkg", "B", false},    {1, "drive.exe", "CD", false}, {2, "agent.exe", "D", false},
      {0, "fw.fwpkg", "B", true},     {1, "drive.exe", "CD", true},  {1, "drive.rpm", "D", false},
      {2, "agent.exe", "D", true},    {0, "FW.FWPKG", "C", false},   {1, "drive.exe", "CD", false},
      {3, "mixed.fwpkg", "B", false}, {3, "mixed.fwpkg", "C", true},
  };
  EntryFillMemo memo;
  payload::ZoltraOptions options;
  const testing::LogCapture capture(constants::LogLevel::kDebug);
  const auto fill = [&](const payload::ManifestEntry& entry, const payload::Inventory& from,
                        const Fill& f, EntryFillMemo* with) {
    engine::ZOLTRAEngineOptions engineOptions;
    engineOptions.ExcludeRuntimeAgentUpdatable = f.excluded;
    payload::Installable out;
    out.ComponentType = f.type;
    out.SWPkgs = catalogue;
    const size_t before = capture.lines().size();
    PopulateInternalData(entry, out, f.file, &from, &options, &engineOptions, nullptr, with);
    std::string text = describe(out);
    const auto lines = capture.lines();
    for (size_t at = before; at < lines.size(); ++at) {
      const auto line = testing::ParseLine(lines[at]);
      text += line.level + " " + line.rest + "\n";
    }
    return text;
  };
  for (const auto& f : fills) {
    SCOPED_TRACE(std::string(f.file) + " " + f.type + (f.excluded ? " excluded" : ""));
    EXPECT_EQ(fill(entries[f.entry], inventory, f, &memo),
              fill(entries[f.entry], inventory, f, nullptr));
  }

  // Another inventory's devices, or an entry outside the memo's catalogue, are filled without it.
  payload::Inventory other = inventory;
  payload::List<payload::FWInventoryItem> changed = other.ServerInventory.Firmware();
  changed.front().Version = "3.0";
  solver::testing::SetFirmware(other.ServerInventory, std::move(changed));
  other.ServerInventory.InitializeDeviceMaps("");
  const payload::ManifestEntry loose = entries[0];
  const Fill again{0, "fw.fwpkg", "B", false};
  const std::string withOther = fill(entries[0], other, again, &memo);
  EXPECT_EQ(withOther, fill(entries[0], other, again, nullptr));
  EXPECT_NE(withOther, fill(entries[0], inventory, again, &memo));
  EXPECT_EQ(fill(loose, inventory, again, &memo), fill(loose, inventory, again, nullptr));
}

}  // namespace
}  // namespace solver::calculate_installset
