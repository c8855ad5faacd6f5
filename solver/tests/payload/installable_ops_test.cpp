/*
 * Checks the decisions an Installable makes about itself: whether the agent's mode allows it,
 * which VIBs need an update, which devices and versions count, how its name is shortened and how
 * several of them are grouped. A test fills in only the fields its rule reads and then calls one
 * operation. PopulateVIBList joins three sources, namely the manifest entry, the installed
 * software and the Installable's own earlier state, so the builders below supply the first two.
 */
#include <gtest/gtest.h>

#include "lib/versionid/version_id.hpp"
#include "lib/payload/installable.hpp"
#include "support/log_capture.hpp"

namespace solver::payload {
namespace {

class InstallableOpsTest : public ::testing::Test {
 protected:
  solver::testing::LogCapture capture_{constants::LogLevel::kInfo};
};

// Only the exact type "D" depends on the agent; "CD" and a lower-case "d" pass whatever its state.
// The mode is compared without regard to case, and OnDemand or an empty mode always refuses in
// these rows. AutoStage passes only when no reboot is required. AutoDeploy passes with a reboot if
// either the activate or the pending flag is set, but a stopped agent is refused despite both.
TEST_F(InstallableOpsTest, AgentModeDecidesTypeD) {
  struct Case {
    const char* type;
    const char* mode;
    bool running;
    bool activate;
    bool pending;
    bool reboot;
    bool expected;
  };
  const Case cases[] = {
      {"D", "autodeployreboot", true, false, false, true, true},
      {"D", "AutoDeployReboot", false, true, true, false, false},
      {"D", "OnDemand", true, true, true, false, false},
      {"D", "", true, true, true, false, false},
      {"CD", "", false, false, false, true, true},
      {"d", "", false, false, false, true, true},
      {"D", "AutoStage", true, false, false, true, false},
      {"D", "AutoStage", true, false, false, false, true},
      {"D", "autodeploy", true, true, false, true, true},
      {"D", "AutoDeploy", true, false, true, true, true},
      {"D", "AutoDeploy", false, true, true, false, false},
  };
  for (const auto& c : cases) {
    Installable installable;
    installable.ComponentType = c.type;
    installable.RebootRequired = c.reboot;
    // A reason set beforehand shows both effects: it survives when the component is allowed and is
    // replaced when it is refused.
    installable.IsInstallableReason = "earlier";
    installable.UpdateIsInstallable(c.mode, c.running, c.activate, c.pending);
    EXPECT_EQ(installable.IsInstallable, c.expected) << c.type << " " << c.mode;
    EXPECT_EQ(installable.IsInstallableReason, c.expected ? "earlier" : "KeldUnDesiredState")
        << c.mode;
  }
}

// Makes a manifest entry with one zip file. The keys have the form "name:version" paired with a
// path, and the number of VIBs is independent of them, so a test can list keys without VIBs or
// more VIBs than keys.
ManifestEntry vibEntry(std::vector<std::pair<std::string, std::string>> keys, size_t vibs) {
  ManifestEntry entry;
  for (auto& [name, path] : keys) entry.SWKeys.push_back({Text(name), Text(path)});
  ManifestFile file;
  file.Name = "VMW-esx-driver.zip";
  for (size_t i = 0; i < vibs; ++i)
    file.VIBList.push_back({Text("vib" + std::to_string(i)), "9.9"});
  entry.Files.push_back(file);
  return entry;
}

// The items are handed to the inventory first and its device maps are initialised afterwards, so
// the inventory is ready for lookups when it is returned.
ServerInventory softwareInventory(std::vector<std::pair<std::string, std::string>> installed) {
  List<SWInventoryItem> items;
  for (auto& [name, version] : installed) {
    SWInventoryItem item;
    item.Name = name;
    item.Version = version;
    items.push_back(item);
  }
  ServerInventory inventory({}, std::move(items));
  inventory.InitializeDeviceMaps("");
  return inventory;
}

TEST_F(InstallableOpsTest, VibStates) {
  const std::string software(constants::kSoftwareDeviceClass);
  {
    // VIBs listed but nothing installed: the package is needed.
    Installable installable;
    installable.ComponentName = "VMW-esx-driver.zip";
    installable.DeviceGuid = software;
    // The leftover value must be cleared: with nothing installed, the version ends up empty
    // instead of "old".
    installable.InstalledVersion = "old";
    const auto inventory = softwareInventory({});
    installable.PopulateVIBList(vibEntry({{"drv:2.0", "p"}}, 2), "vmw-esx", &inventory);
    EXPECT_EQ(installable.UpdateRequired, "UpdateRequired");
    EXPECT_TRUE(installable.IsSelected);
    EXPECT_EQ(installable.VIBList.size(), 2u);
    EXPECT_EQ(installable.InstalledVersion, "");
  }
  {
    // A file without VIBs changes nothing but selection.
    Installable installable;
    installable.UpdateRequired = "AlreadyUptoDate";
    installable.IsSelected = true;
    // With no VIBs in the file a null inventory is accepted. The earlier UpdateRequired stays, but
    // the selection is taken back.
    installable.PopulateVIBList(vibEntry({}, 0), "vmw", nullptr);
    EXPECT_EQ(installable.UpdateRequired, "AlreadyUptoDate");
    EXPECT_FALSE(installable.IsSelected);
  }
  {
    // Installed version found; a key without ":" offers an empty available version.
    Installable installable;
    installable.ComponentName = "a.zip";
    installable.DeviceGuid = software;
    const auto inventory = softwareInventory({{"drv", "1.0"}});
    // The first key names software that isn't installed, so the version comes from the second key,
    // "drv".
    installable.PopulateVIBList(vibEntry({{"missing:3.0", "p"}, {"drv", "p"}}, 1), "VMW",
                                &inventory);
    // This stops the test if the list has another size, because the next lines read element 0.
    ASSERT_EQ(installable.VIBList.size(), 1u);
    EXPECT_EQ(installable.VIBList[0].InstalledVersion, "1.0");
    EXPECT_EQ(installable.VIBList[0].AvailableVersion, "");
  }
  {
    Installable installable;
    installable.ComponentName = "a.zip";
    installable.DeviceGuid = software;
    installable.IsSelected = true;
    const auto inventory = softwareInventory({{"drv", "1.0"}});
    // Installed 1.0 against offered 2.0 for the same key calls for an update.
    installable.PopulateVIBList(vibEntry({{"drv:2.0", "p"}}, 2), "VMW", &inventory);
    EXPECT_EQ(installable.UpdateRequired, "UpdateRequired");
    EXPECT_TRUE(installable.IsSelected);  // kept as it was
  }
}

TEST_F(InstallableOpsTest, DevicesVersionsAndKinds) {
  Installable software;
  software.DeviceGuid = "e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b";
  // With this DeviceGuid the answer is yes even though there are no devices and no inventory.
  EXPECT_TRUE(software.CheckIfAnyOneDeviceHasNonEmptyVersion(nullptr));

  Installable firmware;
  firmware.DeviceGuid = "CLASS";
  firmware.PayloadDevices.resize(2);
  // "N/A" and a blank string both count as no version, so two devices are still not enough until
  // one has a real value.
  firmware.PayloadDevices[0].Version = "N/A";
  firmware.PayloadDevices[1].Version = " ";
  EXPECT_FALSE(firmware.CheckIfAnyOneDeviceHasNonEmptyVersion(nullptr));
  firmware.PayloadDevices[1].Version = "1.0";
  EXPECT_TRUE(firmware.CheckIfAnyOneDeviceHasNonEmptyVersion(nullptr));

  FWInventoryItem item;
  item.Oem.Qvx.DeviceClass = "CLASS";
  item.Oem.Qvx.Targets = {"T"};
  // The second device still carries "1.0" from above, but once an inventory is given its version
  // decides. " n/a " counts as empty despite the spaces and lower case, so the result turns to
  // false.
  item.Version = " n/a ";
  ServerInventory inventory({item});
  inventory.InitializeDeviceMaps("");
  firmware.PayloadDevices[1].Oem.Qvx.Targets = {" t "};
  firmware.PayloadDevices[0].Oem.Qvx.Targets = {"t"};
  EXPECT_FALSE(firmware.CheckIfAnyOneDeviceHasNonEmptyVersion(&inventory));

  // Names that differ only in case give one controller, returned in upper case, and the unnamed
  // third device adds nothing. One updateable device makes the whole component updateable; having
  // no devices makes it not so.
  Installable drives;
  drives.Devices.resize(3);
  drives.Devices[0].Name = "ctrl-a";
  drives.Devices[1].Name = "CTRL-A";
  drives.Devices[2].Updateable = true;
  EXPECT_EQ(drives.GetControllerGuidsForDownstreamDevices(), std::vector<std::string>{"CTRL-A"});
  EXPECT_TRUE(drives.IsComponentUpdateable());
  EXPECT_FALSE(Installable().IsComponentUpdateable());

  drives.Filename = "drive.FWPKG";
  // One matching path among several is enough, and the extension may be in upper case.
  drives.SWKeysExpectedPaths = {"x", "Firmware:SD:NVMe"};
  EXPECT_TRUE(drives.IsDriveFwpkgComponent());

  Installable broadcom;
  broadcom.Filename = "nic.EXE";
  ManifestEntry entry;
  entry.SWKeys.push_back({"BCMNICFWUPG.exe", ""});
  broadcom.ManifestEntry = entry;
  EXPECT_TRUE(broadcom.IsBroadcomWindowsEXE());
  // The manifest key is still there, so this shows that the file extension is required as well.
  broadcom.Filename = "nic.zip";
  EXPECT_FALSE(broadcom.IsBroadcomWindowsEXE());

  ManifestEntry vmw;
  vmw.Files.resize(1);
  // The matching name is second in the list, so the search has to go past the first file. An entry
  // with no files gives false.
  vmw.Files[0].FileList = {"a.txt", "driver-vmw.zip"};
  EXPECT_TRUE(Installable().CheckForFirmwareVIB(vmw));
  EXPECT_FALSE(Installable().CheckForFirmwareVIB(ManifestEntry()));

  Installable minimum;
  minimum.MinimumActiveVersion = "  ";
  EXPECT_FALSE(minimum.HasMinimumActiveVersion());
  minimum.MinimumActiveVersion = "1.0";
  EXPECT_TRUE(minimum.HasMinimumActiveVersion());
}

// A recognised phrase and any text before it give way to "FW for", followed by the part after the
// platform. Without a " - " part the name stays as it is, and trailing blanks are trimmed. Up to
// 64 bytes are kept whole, while a longer name is cut to 63 bytes, or fewer if the cut would split
// a UTF-8 character: 61 letters plus the two-byte "é" make exactly 63 and stay.
TEST_F(InstallableOpsTest, ComponentNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Online ROM Flash Component for Windows x64 - System ROM", "FW for System ROM"},
      {"Online ROM Flash Component for Linux", "Online ROM Flash Component for Linux"},
      {"Vendor Online ROM Flash for Linux - NIC", "FW for NIC"},
      {"Online ROM Flash Component for Linux - NIC \t", "FW for NIC"},
      {"Online ROM Flash Component for Linux -  ", "FW for"},
      {"Online Firmware Upgrade Utility for ESXi - Drive", "FW for ESXi - Drive"},
      {"ROM Flash Firmware Package - Power", "FW for Power"},
      {std::string(64, 'x'), std::string(64, 'x')},
      {std::string(65, 'x'), std::string(63, 'x')},
      // "é" takes bytes 63 and 64: cutting at 63 would split it.
      {std::string(62, 'x') + "\xC3\xA9" + "yz", std::string(62, 'x')},
      {std::string(61, 'x') + "\xC3\xA9" + "yz", std::string(61, 'x') + "\xC3\xA9"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(UpdateCompName(name), expected) << name;
}

TEST_F(InstallableOpsTest, GroupingByTypeTargetAndFile) {
  const auto make = [](std::string type, std::string file, std::vector<std::string> targets,
                       std::string single = "") {
    Installable installable;
    installable.ComponentType = std::move(type);
    installable.Filename = std::move(file);
    ManifestFile manifestFile;
    manifestFile.Name = "file-name.fwpkg";
    manifestFile.TargetGUIDs.assign(targets.begin(), targets.end());
    installable.ManifestFile = manifestFile;
    installable.SingleTargetGuid = std::move(single);
    // Every item has this target of its own, yet it never becomes a group: the item without
    // manifest targets goes under "default" instead.
    installable.TargetGUIDs = {"own-target"};
    return installable;
  };
  std::vector<Installable> list = {
      make("", "skipped.fwpkg", {"T"}),     make("A", "a.fwpkg", {"T1", "T2"}), make("A", "", {}),
      make("B", "b.fwpkg", {"T1"}, "ONLY"), make("A", "a.fwpkg", {"T1"}),
  };
  // Marks the last item so it can be told from the second, which has the same type and file. It
  // replaces that one under T1, while under T2 the earlier item remains with its empty version.
  list[4].ComponentVersion = "later";
  const auto grouped = GroupInstallablesByType(list);
  // Only A and B remain, since the item without a type is skipped. The nesting is type, then
  // target, then file name.
  EXPECT_EQ(grouped.size(), 2u);
  EXPECT_EQ(grouped.at("A").at("T1").at("a.fwpkg").ComponentVersion, "later");
  EXPECT_EQ(grouped.at("A").at("T2").at("a.fwpkg").ComponentVersion, "");
  // An empty Filename falls back to the name in the manifest file.
  EXPECT_TRUE(grouped.at("A").at("default").count("file-name.fwpkg"));
  // The single target takes the place of the manifest's T1 instead of being added to it, so B has
  // just one group.
  EXPECT_EQ(grouped.at("B").size(), 1u);
  EXPECT_TRUE(grouped.at("B").at("ONLY").count("b.fwpkg"));
}

}  // namespace
}  // namespace solver::payload
