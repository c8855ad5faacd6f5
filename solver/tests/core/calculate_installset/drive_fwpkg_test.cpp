#include "lib/core/calculate_installset/drive_fwpkg.hpp"

#include <gtest/gtest.h>

#include "support/texts.hpp"
#include "support/inventories.hpp"

namespace solver::calculate_installset {
namespace {

using solver::testing::Strings;

constexpr const char* kDriveClass = "F6DE0320-2E0F-489A-B238-6DD8AE7C3811";
constexpr const char* kController = "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952";

payload::FWInventoryItem drive(const std::string& target, const std::string& context,
                               bool updateable, const std::string& version = "1.0") {
  payload::FWInventoryItem item;
  item.Name = "drive " + target;
  item.Version = version;
  item.Updateable = updateable;
  item.Oem.Qvx.DeviceClass = kDriveClass;
  item.Oem.Qvx.DeviceContext = context;
  item.Oem.Qvx.Targets = {payload::Text(target)};
  return item;
}

payload::FWInventoryItem controller(const std::string& name, const std::string& version) {
  payload::FWInventoryItem item;
  item.Name = name;
  item.Version = version;
  item.Oem.Qvx.DeviceClass = kController;
  item.Oem.Qvx.Targets = {"MORVA"};
  return item;
}

payload::Installable package(const std::vector<payload::FWInventoryItem>& devices,
                             const std::string& version = "2.0") {
  payload::Installable installable;
  installable.ComponentName = "SSD.FWPKG";
  installable.Filename = "SSD.FWPKG";
  installable.DeviceGuid = kDriveClass;
  installable.ComponentVersion = version;
  installable.ComponentType = "B+";
  installable.SWKeysExpectedPaths = {"Firmware:SD:NvMe:model"};
  installable.Devices = devices;
  return installable;
}

struct Outcome {
  std::vector<payload::Installable> list;
};

Outcome run(std::vector<payload::Installable> list,
            const std::vector<payload::FWInventoryItem>& items,
            const payload::ZoltraOptions& options = {}, bool deviceMaps = false) {
  payload::Inventory inventory;
  inventory.ServerInventory =
      payload::ServerInventory(payload::List<payload::FWInventoryItem>(items.begin(), items.end()));
  if (deviceMaps) inventory.ServerInventory.InitializeDeviceMaps("");
  UpdateDriveFwpkgInstallableTypeClass pass;
  EXPECT_EQ(pass.UpdateDriveFwpkgInstallableType(&list, inventory, options),
            constants::ZoltraReturnCode::Success);
  return {list};
}

TEST(DriveFwpkgTest, DrivePackagesNeedTheExpectedPathMarker) {
  UpdateDriveFwpkgInstallableTypeClass pass;
  auto installable = package({});
  EXPECT_TRUE(pass.isDriveFwpkgComponent(installable));
  installable.SWKeysExpectedPaths = {"firmware:nic"};
  EXPECT_FALSE(pass.isDriveFwpkgComponent(installable));
  installable.SWKeysExpectedPaths = {"firmware:sd:sas"};
  installable.ComponentName = "ssd.bin";
  EXPECT_FALSE(pass.isDriveFwpkgComponent(installable));
}

TEST(DriveFwpkgTest, DirectlyAttachedDrivesFollowTheControllerGeneration) {
  struct Case {
    const char* controllerName;
    const char* controllerVersion;
    bool updateable;
    const char* type;
  };
  const Case cases[] = {
      {"Morva 6", "1.70", true, "C"},
      {"Morva 6", "1.71", true, "B+"},
      {"Morva 6", "1.71", false, "C"},
      {"Morva 5", "9.99", true, "C"},
  };
  for (const auto& c : cases) {
    const auto direct = drive("D1", "Embedded NVMe Bay 1", c.updateable);
    auto outcome =
        run({package({direct})}, {direct, controller(c.controllerName, c.controllerVersion)});
    ASSERT_EQ(outcome.list.size(), 1u);
    EXPECT_EQ(outcome.list[0].ComponentType, c.type)
        << c.controllerName << " " << c.controllerVersion;
    EXPECT_EQ(Strings(outcome.list[0].ManifestEntry->UpdatableBy),
              std::vector<std::string>{std::string(c.type) == "C" ? "Uefi" : "Bmc"});
  }
}

TEST(DriveFwpkgTest, ControllerPackageInTheListDecidesOverTheInventory) {
  const auto direct = drive("D1", "Embedded NVMe Bay 1", true);
  payload::Installable controllerPackage;
  controllerPackage.ComponentName = "morva7.fwpkg";
  controllerPackage.DeviceName = "Morva 7";
  controllerPackage.ComponentVersion = "1.20.00";
  auto outcome =
      run({controllerPackage, package({direct})}, {direct, controller("Morva 7", "1.10.00")});
  EXPECT_EQ(outcome.list[1].ComponentType, "B+");
}

TEST(DriveFwpkgTest, MixedDrivesSplitIntoControllerAndBootCopies) {
  const auto behind = drive("B1", "Slot 3:Port 1", true);
  const auto direct = drive("D1", "Embedded Bay 2", false);
  auto outcome = run({package({behind, direct})}, {behind, direct, controller("Morva 5", "3.0")});
  ASSERT_EQ(outcome.list.size(), 2u);
  EXPECT_EQ(outcome.list[0].ComponentType, "B+");
  EXPECT_EQ(Strings(outcome.list[0].ManifestFile->TargetGUIDs), std::vector<std::string>{"B1"});
  ASSERT_EQ(outcome.list[0].DriveDevices.size(), 1u);
  EXPECT_EQ(outcome.list[1].ComponentType, "C");
  EXPECT_EQ(Strings(outcome.list[1].ManifestFile->TargetGUIDs), std::vector<std::string>{"D1"});
  // The boot copy starts from the controller half's records, so each must end with its own.
  EXPECT_EQ(Strings(outcome.list[0].ManifestEntry->UpdatableBy), std::vector<std::string>{"Bmc"});
  EXPECT_EQ(Strings(outcome.list[1].ManifestEntry->UpdatableBy), std::vector<std::string>{"Uefi"});
  EXPECT_TRUE(outcome.list[1].IsSelected);
  EXPECT_EQ(outcome.list[1].DriveDevices.size(), 1u);
}

TEST(DriveFwpkgTest, ComplianceOverTheDrives) {
  struct Case {
    const char* label;
    std::vector<std::string> versions;
    bool downgrade;
    const char* status;
    bool selected;
  };
  const Case cases[] = {
      {"no version reported", {""}, false, "UpdateRequired", true},
      {"older and newer drive", {"1.0", "3.0"}, false, "AboveBaseline", false},
      {"older and newer drive, downgrade allowed", {"1.0", "3.0"}, true, "AboveBaseline", true},
      {"all at the package version", {"2.0"}, false, "AlreadyUptoDate", false},
  };
  for (const auto& c : cases) {
    std::vector<payload::FWInventoryItem> drives;
    for (size_t i = 0; i < c.versions.size(); ++i) {
      drives.push_back(
          drive("B" + std::to_string(i), "Slot 1:Port " + std::to_string(i), true, c.versions[i]));
    }
    payload::ZoltraOptions options;
    options.InstallationOptions.Downgrade = c.downgrade;
    auto outcome = run({package(drives)}, drives, options);
    EXPECT_EQ(outcome.list[0].UpdateRequired, c.status) << c.label;
    EXPECT_EQ(outcome.list[0].IsSelected, c.selected) << c.label;
  }
  auto none = run({package({})}, {});
  EXPECT_EQ(none.list[0].ComponentType, "B+");  // no targets at all: left as it was
}

// A request's inventory has its maps, which the drives are read from; an inventory without them
// is indexed by the pass itself. Both find the same drives, matching targets ignoring case.
TEST(DriveFwpkgTest, DrivesAreFoundAlikeWithAndWithoutTheInventoryMaps) {
  auto twice = drive("b2", "Slot 3:Port 2", true, "1.5");
  twice.Oem.Qvx.Targets = {"b2", "B2"};
  const std::vector<payload::FWInventoryItem> items = {
      drive("B1", "Slot 3:Port 1", true), drive("D1", "Embedded Bay 2", false), twice,
      drive("b1", "Slot 4:Port 1", true, "1.2"), controller("Morva 5", "3.0")};
  auto names = [&](bool deviceMaps) {
    auto outcome = run({package({items[0], items[1], items[2]})}, items, {}, deviceMaps);
    std::vector<std::string> found;
    for (const auto& installable : outcome.list) {
      found.push_back(installable.ComponentType + ":");
      for (const auto& device : installable.DriveDevices)
        found.push_back(device.Name + "@" + device.Version);
    }
    return found;
  };
  const auto indexedHere = names(false);
  EXPECT_EQ(indexedHere, (std::vector<std::string>{"B+:", "drive B1@1.0", "drive b1@1.2",
                                                   "drive b2@1.5", "C:", "drive D1@1.0"}));
  EXPECT_EQ(names(true), indexedHere);
}

// The pass goes through a list of drive packages: each gets the targets of its own drives only.
TEST(DriveFwpkgTest, EachPackageOfAListGetsItsOwnTargets) {
  const auto behind = drive("B1", "Slot 3:Port 1", true);
  const auto direct = drive("D1", "Embedded Bay 2", false);
  const auto other = drive("D2", "Embedded Bay 3", false);
  auto outcome = run({package({behind, direct}), package({other})},
                     {behind, direct, other, controller("Morva 5", "3.0")});
  ASSERT_EQ(outcome.list.size(), 3u);
  EXPECT_EQ(Strings(outcome.list[0].ManifestFile->TargetGUIDs), std::vector<std::string>{"B1"});
  EXPECT_EQ(outcome.list[1].ComponentType, "C");
  EXPECT_EQ(Strings(outcome.list[1].ManifestFile->TargetGUIDs), std::vector<std::string>{"D2"});
  ASSERT_EQ(outcome.list[1].DriveDevices.size(), 1u);
  EXPECT_EQ(outcome.list[1].DriveDevices[0].Name, "drive D2");
  EXPECT_EQ(Strings(outcome.list[2].ManifestFile->TargetGUIDs), std::vector<std::string>{"D1"});
}

// Every run of a request asks for the same drives: with the inventory's maps, a later run shares
// the lists the first one made, and the same targets under the other install type have their own.
TEST(DriveFwpkgTest, LaterRunsShareTheDrivesOfTheFirst) {
  const auto behind = drive("B1", "Slot 3:Port 1", true);
  const auto direct = drive("D1", "Embedded Bay 2", false);
  const auto hidden = drive("H1", "Slot 3:Port 2", false);  // not updateable, behind a controller
  payload::Inventory inventory;
  solver::testing::SetFirmware(inventory.ServerInventory,
                               {behind, direct, hidden, controller("Morva 5", "3.0")});
  inventory.ServerInventory.InitializeDeviceMaps("");
  UpdateDriveFwpkgInstallableTypeClass drives;
  const auto pass = [&](const std::vector<payload::FWInventoryItem>& devices) {
    std::vector<payload::Installable> list{package(devices)};
    EXPECT_EQ(drives.UpdateDriveFwpkgInstallableType(&list, inventory, {}),
              constants::ZoltraReturnCode::Success);
    return list;
  };
  const auto first = pass({behind, direct});
  const auto second = pass({behind, direct});
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  for (size_t at = 0; at < first.size(); ++at) {
    ASSERT_EQ(first[at].DriveDevices.size(), 1u);
    EXPECT_EQ(&first[at].DriveDevices.get(), &second[at].DriveDevices.get());
    // The file given the same targets from the same one is shared too.
    EXPECT_TRUE(first[at].ManifestFile.sharesWith(second[at].ManifestFile));
  }
  EXPECT_EQ(first[0].DriveDevices[0].Name, "drive B1");
  EXPECT_EQ(first[1].DriveDevices[0].Name, "drive D1");
  EXPECT_EQ(Strings(first[0].ManifestFile->TargetGUIDs), (std::vector<std::string>{"B1"}));
  EXPECT_EQ(Strings(first[1].ManifestFile->TargetGUIDs), (std::vector<std::string>{"D1"}));
  // The same file given other targets than those kept gets its own.
  const auto other = pass({direct});
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(Strings(other[0].ManifestFile->TargetGUIDs), (std::vector<std::string>{"D1"}));
  EXPECT_EQ(other[0].ComponentType, "C");

  for (const std::string_view type : {"C", "B+", "C"}) {
    auto installable = package({hidden});
    installable.ComponentType = type;
    installable.ManifestFile.mutate().TargetGUIDs = {"H1"};
    drives.checkComplianceLevel(installable);
    EXPECT_EQ(installable.DriveDevices.size(), type == "B+" ? 1u : 0u) << type;
  }
}

}  // namespace
}  // namespace solver::calculate_installset
