#include "lib/core/calculate_installset/applicable_set.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/log_capture.hpp"
#include "support/inventories.hpp"

namespace solver::calculate_installset {
namespace {

constexpr const char* kPlain = "0A0B0C0D-1111-2222-3333-444455556666";

// Accepts every product with its file names and the type given per product name; rejects the rest.
class TableValidator final : public engine::ProductValidator {
 public:
  std::map<std::string, constants::ComponentType> accepted;
  std::map<std::string, std::string> rejected;

  engine::ValidationVerdict ValidateProductApplicability(const payload::ManifestEntry& entry,
                                                         const engine::EngineOptionsView*, bool,
                                                         const payload::Inventory&,
                                                         std::vector<std::string>& fileNames,
                                                         constants::ComponentType& type,
                                                         const payload::ZoltraOptions&) override {
    if (auto found = rejected.find(std::string(entry.Name)); found != rejected.end())
      return {found->second, false};
    auto found = accepted.find(std::string(entry.Name));
    if (found == accepted.end()) return {"not in table", false};
    for (const auto& file : entry.Files) fileNames.emplace_back(file.Name);
    type = found->second;
    return {"", true};
  }
};

class ApplicableSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    validator_ = std::make_shared<TableValidator>();
    set_.MainValidator = validator_;
  }

  // A product of one device (target = product name) per file, with the given versions.
  payload::ManifestEntry product(const std::string& name, std::vector<std::string> files,
                                 const std::string& version,
                                 constants::ComponentType type = constants::ComponentType::B,
                                 int64_t bundle = 0) {
    payload::ManifestEntry entry;
    entry.Name = name;
    entry.DeviceClass = kPlain;
    entry.BundleIndex = bundle;
    for (const auto& fileName : files) {
      payload::ManifestFile file;
      file.Name = fileName;
      file.Version = version;
      file.TargetGUIDs = {payload::Text("T-" + name)};
      entry.Files.push_back(file);
    }
    payload::DeviceEntry device;
    device.Target = "T-" + name;
    device.Version = version;
    entry.Devices.Device = {device};
    validator_->accepted[name] = type;
    return entry;
  }
  void installed(const std::string& target, const std::string& version, bool updateable = false) {
    payload::FWInventoryItem item;
    item.Name = "device " + target;
    item.Version = version;
    item.Updateable = updateable;
    item.Oem.Qvx.DeviceClass = kPlain;
    item.Oem.Qvx.Targets = {payload::Text(target)};
    solver::testing::AddFirmware(set_.Inventory.ServerInventory, item);
  }
  constants::ZoltraReturnCode create(const std::vector<payload::ManifestEntry>& entries) {
    set_.Inventory.ServerInventory.InitializeDeviceMaps("");
    return set_.CreateApplicableSet(entries, set_.ZoltraInstallable, "normal");
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& installable : set_.ZoltraInstallable) out.push_back(installable.Filename);
    return out;
  }

  std::shared_ptr<TableValidator> validator_;
  std::shared_ptr<engine::ZOLTRAEngineOptions> options_ =
      std::make_shared<engine::ZOLTRAEngineOptions>();
  ZOLTRAApplicableSet set_{options_};
};

TEST_F(ApplicableSetTest, AcceptedProductsGetTheirPositionAndStatus) {
  installed("T-one", "1.0");
  installed("T-two", "2.0");
  auto result = create({product("one", {"one.fwpkg"}, "2.0"),
                        product("two", {"two.fwpkg"}, "2.0", constants::ComponentType::D)});
  ASSERT_EQ(result, constants::ZoltraReturnCode::Success);
  ASSERT_EQ(set_.ZoltraInstallable.size(), 2u);
  const auto& one = set_.ZoltraInstallable[0];
  EXPECT_EQ(one.ManifestIndex, 0);
  EXPECT_EQ(one.ComponentType, "B");
  EXPECT_EQ(one.UpdateRequired, "UpdateRequired");
  EXPECT_TRUE(one.IsSelected);
  EXPECT_EQ(one.TypeOfUpdate, "1");
  const auto& two = set_.ZoltraInstallable[1];
  EXPECT_EQ(two.ManifestIndex, 1);
  EXPECT_EQ(two.ComponentType, "D");
  EXPECT_EQ(two.UpdateRequired, "AlreadyUptoDate");
  EXPECT_EQ(set_.componentList, (std::vector<std::string>{"one.fwpkg", "two.fwpkg"}));
  EXPECT_EQ(create({}), constants::ZoltraReturnCode::InvalidSoftwarePackageData);
}

TEST_F(ApplicableSetTest, ComponentListAndValidatorRejectionsAreNotWinnowedOut) {
  installed("T-one", "1.0");
  set_.ComponentList = {{"other.fwpkg", "1.0"}};
  ASSERT_EQ(create({product("one", {"one.fwpkg"}, "2.0")}), constants::ZoltraReturnCode::Success);
  EXPECT_TRUE(set_.ZoltraInstallable.empty());
  EXPECT_TRUE(set_.WinnowedOutComponentList.empty());
}

TEST_F(ApplicableSetTest, OfflineSoftwareRejectionIsRemembered) {
  for (const auto& [mode, flagged] :
       std::vector<std::pair<std::string, bool>>{{"offline", true}, {"Online", false}}) {
    options_->UpdateMode = mode;
    options_->SoftwareWinnowedInOfflineMode = false;
    payload::ManifestEntry entry;
    entry.Name = "tool";
    entry.DeviceClass = "e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b";
    validator_->rejected["tool"] = "Software component in offline mode or Software is set to false";
    std::vector<payload::Installable> list;
    EXPECT_FALSE(set_.CheckApplicabilityOfProduct(entry, list, false, nullptr));
    EXPECT_EQ(options_->SoftwareWinnowedInOfflineMode, flagged) << mode;
  }
}

TEST_F(ApplicableSetTest, EmptyDeviceVersionsWinnowTheWholeProduct) {
  installed("T-one", "N/A");
  auto entry = product("one", {"a.fwpkg", "b.fwpkg"}, "2.0");
  std::vector<payload::Installable> list;
  set_.Inventory.ServerInventory.InitializeDeviceMaps("");
  EXPECT_FALSE(set_.CheckApplicabilityOfProduct(entry, list, false, nullptr));
  EXPECT_EQ(set_.WinnowedOutComponentList, std::vector<std::string>{"a.fwpkg"});
  EXPECT_TRUE(list.empty());
}

TEST_F(ApplicableSetTest, SelfDependencyNeedsAMinimumVersionAndAnotherTypeThanBPlus) {
  const std::tuple<const char*, constants::ComponentType, bool> cases[] = {
      {" 1.5 ", constants::ComponentType::B, true},
      {" 1.5 ", constants::ComponentType::BPlus, false},
      {"   ", constants::ComponentType::B, false},
  };
  for (const auto& [minimum, type, expected] : cases) {
    ZOLTRAApplicableSet set(options_);
    set.MainValidator = validator_;
    auto entry = product("one", {"one.fwpkg"}, "2.0", type);
    entry.MinimumActiveVersion = minimum;
    payload::FWInventoryItem item;
    item.Version = "1.0";
    item.Oem.Qvx.DeviceClass = kPlain;
    item.Oem.Qvx.Targets = {"T-one"};
    solver::testing::SetFirmware(set.Inventory.ServerInventory, {item});
    set.Inventory.ServerInventory.InitializeDeviceMaps("");
    ASSERT_TRUE(set.CheckApplicabilityOfProduct(entry, set.ZoltraInstallable, false, nullptr));
    EXPECT_EQ(set.ZoltraInstallable.back().HasSelfDependency, expected) << minimum;
  }
}

TEST_F(ApplicableSetTest, PldmComponentsWithoutUpdateableDevices) {
  payload::FirmwareImage pldm;
  pldm.FileName = "image.bin";
  pldm.PLDMImage = true;
  struct Case {
    const char* label;
    const char* minimum;
    const char* installedVersion;
    bool accepted;
    bool winnowedOut;
  };
  const Case cases[] = {
      {"block 1: installed at the minimum", "1.0", "1.0", false, true},
      {"below the minimum: kept unselected", "1.5", "1.0", true, true},
      {"block 2: no minimum", "", "1.0", false, true},
  };
  for (const auto& c : cases) {
    ZOLTRAApplicableSet set(options_);
    set.MainValidator = validator_;
    auto entry = product("pl", {"pl.fwpkg"}, "2.0");
    entry.MinimumActiveVersion = c.minimum;
    entry.Devices.Device[0].FirmwareImages = {pldm};
    payload::FWInventoryItem item;
    item.Version = c.installedVersion;
    item.Oem.Qvx.DeviceClass = kPlain;
    item.Oem.Qvx.Targets = {"T-pl"};
    solver::testing::SetFirmware(set.Inventory.ServerInventory, {item});
    set.Inventory.ServerInventory.InitializeDeviceMaps("");
    EXPECT_EQ(set.CheckApplicabilityOfProduct(entry, set.ZoltraInstallable, false, nullptr),
              c.accepted)
        << c.label;
    EXPECT_EQ(set.WinnowedOutComponentList.size(), c.winnowedOut ? 1u : 0u) << c.label;
    if (c.accepted) {
      EXPECT_FALSE(set.ZoltraInstallable.back().IsSelected) << c.label;
    }
  }
}

TEST_F(ApplicableSetTest, PatchReplacesBaseButNotTheOtherWayRound) {
  installed("T-base", "1.0");
  installed("T-patch", "1.0");
  auto base = product("base", {"nic.fwpkg"}, "2.0", constants::ComponentType::B, 0);
  auto patch = product("patch", {"NIC.fwpkg"}, "2.1", constants::ComponentType::B, 1);
  ASSERT_EQ(create({base, patch}), constants::ZoltraReturnCode::Success);
  EXPECT_EQ(files(), std::vector<std::string>{"NIC.fwpkg"});
  EXPECT_EQ(set_.componentList, std::vector<std::string>{"NIC.fwpkg"});

  ZOLTRAApplicableSet other(options_);
  other.MainValidator = validator_;
  other.Inventory = set_.Inventory;
  auto laterBase = product("base", {"nic.fwpkg"}, "2.0", constants::ComponentType::B, 0);
  ASSERT_EQ(other.CreateApplicableSet({patch, laterBase}, other.ZoltraInstallable, "normal"),
            constants::ZoltraReturnCode::Success);
  ASSERT_EQ(other.ZoltraInstallable.size(), 1u);
  EXPECT_EQ(other.ZoltraInstallable[0].Filename, "NIC.fwpkg");
}

// The registry is filled with the list's own installables; the list gets them back, as it held
// them, before the set reads or changes it again.
TEST_F(ApplicableSetTest, HandedOverInstallablesComeBackBeforeTheListChanges) {
  installed("T-base", "1.0");
  installed("T-gated", "1.0");
  installed("T-patch", "1.0");
  auto gated = product("gated", {"gated.fwpkg"}, "2.0");
  gated.MinimumActiveVersion = "1.5";
  ASSERT_EQ(create({product("base", {"nic.fwpkg"}, "2.0"), gated}),
            constants::ZoltraReturnCode::Success);
  const auto records = set_.HandOverMarkingNormal();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(set_.ZoltraInstallable.empty());
  EXPECT_TRUE(records[0]->IsNormal);  // no minimum version
  EXPECT_FALSE(records[1]->IsNormal);
  registry::Registry registry;
  ASSERT_TRUE(registry.PopulateRegistryWithRecords(records).ok());
  EXPECT_EQ(registry.FindComponentByName(records[0]->ComponentName), records[0]);

  // A patch judged after the filing replaces the base in the list, not in the registry.
  auto patch = product("patch", {"NIC.fwpkg"}, "2.1", constants::ComponentType::B, 1);
  std::vector<payload::Installable> none;
  EXPECT_TRUE(set_.CheckApplicabilityOfProduct(patch, none, false, &registry));
  EXPECT_EQ(files(), std::vector<std::string>{"gated.fwpkg"});
  EXPECT_EQ(records[0]->Filename, "nic.fwpkg");
  EXPECT_TRUE(records[0]->IsNormal);
  EXPECT_NE(registry.FindComponentByName(records[0]->ComponentName), nullptr);

  // Handed over again with no record kept: the list comes back all the same.
  (void)set_.HandOverMarkingNormal();
  set_.GiveBack();
  EXPECT_EQ(files(), std::vector<std::string>{"gated.fwpkg"});
  EXPECT_FALSE(set_.ZoltraInstallable[0].IsNormal);
}

TEST_F(ApplicableSetTest, ManyComponentsStayUniqueIgnoringCaseAsTheListsGrow) {
  // Enough names that the name indexes grow several times while the lists fill.
  std::vector<payload::ManifestEntry> entries;
  std::vector<std::string> expected;
  for (int i = 0; i < 70; ++i) {
    const std::string name = "p" + std::to_string(i);
    installed("T-" + name, "1.0");
    entries.push_back(product(name, {"file" + std::to_string(i) + ".bin"}, "2.0"));
    expected.push_back("file" + std::to_string(i) + ".bin");
  }
  for (const int i : {0, 17, 69}) {
    const std::string name = "again" + std::to_string(i);
    installed("T-" + name, "1.0");
    entries.push_back(product(name, {"FILE" + std::to_string(i) + ".BIN"}, "2.0"));
  }
  ASSERT_EQ(create(entries), constants::ZoltraReturnCode::Success);
  EXPECT_EQ(files(), expected);
  EXPECT_EQ(set_.componentList, expected);
}

TEST_F(ApplicableSetTest, MultiFileProductsAddTheFurtherFilesFirst) {
  installed("T-multi", "1.0");
  auto entry = product("multi", {"f1.fwpkg", "f2.fwpkg", "f3.fwpkg"}, "2.0");
  set_.Inventory.ServerInventory.InitializeDeviceMaps("");
  EXPECT_FALSE(set_.CheckApplicabilityOfProduct(entry, set_.ZoltraInstallable, false, nullptr));
  EXPECT_EQ(files(), (std::vector<std::string>{"f2.fwpkg", "f3.fwpkg", "f1.fwpkg"}));
  for (const auto& installable : set_.ZoltraInstallable) {
    EXPECT_EQ(installable.MultiComponents,
              (std::vector<std::string>{"f1.fwpkg", "f2.fwpkg", "f3.fwpkg"}));
  }
}

TEST_F(ApplicableSetTest, LaterBundleSupersedesOlderSimilarBaseComponents) {
  for (const auto& [baseVersion, kept] :
       std::vector<std::pair<std::string, size_t>>{{"1.0", 1}, {"2.0", 2}, {"3.0", 2}}) {
    ZOLTRAApplicableSet set(options_);
    set.MainValidator = validator_;
    payload::FWInventoryItem item;
    item.Version = "0.5";
    item.Oem.Qvx.DeviceClass = kPlain;
    item.Oem.Qvx.Targets = {"T-shared"};
    solver::testing::SetFirmware(set.Inventory.ServerInventory, {item});
    auto base = product("base", {"old.fwpkg"}, baseVersion, constants::ComponentType::B, 0);
    auto hotfix = product("hotfix", {"new.fwpkg"}, "2.0", constants::ComponentType::B, 1);
    for (auto* entry : {&base, &hotfix}) {
      entry->Devices.Device[0].Target = "T-shared";
      entry->Files[0].TargetGUIDs = {"T-shared"};
    }
    set.Inventory.ServerInventory.InitializeDeviceMaps("");
    ASSERT_EQ(set.CreateApplicableSet({base, hotfix}, set.ZoltraInstallable, "normal"),
              constants::ZoltraReturnCode::Success);
    EXPECT_EQ(set.ZoltraInstallable.size(), kept) << baseVersion;
    EXPECT_EQ(set.componentList.size(), kept) << baseVersion;
    EXPECT_EQ(set.ZoltraInstallable.back().Filename, "new.fwpkg");
  }
}

// Nothing injected: the standard rules judge, rather than every product being turned away.
TEST_F(ApplicableSetTest, WithoutInjectedValidatorTheStandardRulesJudge) {
  set_.MainValidator = nullptr;
  set_.ZoltraOptions.InstallationOptions.Firmware = true;

  installed("T-one", "1.0");
  // Flashed directly by the controller (type A): no host OS check applies.
  auto direct = [](payload::ManifestEntry entry) {
    payload::FirmwareImage image;
    image.DirectFlashOk = true;
    image.FileName = entry.Files.front().Name;
    entry.Devices.Device.front().FirmwareImages = {image};
    entry.Type = "Firmware";
    return entry;
  };
  ASSERT_EQ(create({direct(product("one", {"one.fwpkg"}, "2.0")),
                    direct(product("gone", {"gone.fwpkg"}, "2.0"))}),
            constants::ZoltraReturnCode::Success);
  EXPECT_EQ(files(), std::vector<std::string>{"one.fwpkg"});
}

TEST_F(ApplicableSetTest, RegistryReceivesAcceptedComponentsInsteadOfTheList) {
  installed("T-one", "1.0");
  set_.Inventory.ServerInventory.InitializeDeviceMaps("");
  registry::Registry registry;
  std::vector<payload::Installable> list;
  EXPECT_TRUE(set_.CheckApplicabilityOfProduct(product("one", {"one.fwpkg"}, "2.0"), list, true,
                                               &registry));
  EXPECT_TRUE(list.empty());
  ASSERT_NE(registry.FindComponentByName("one.fwpkg"), nullptr);
  EXPECT_TRUE(registry.FindComponentByName("one.fwpkg")->IsPreReqComponent);
}

}  // namespace
}  // namespace solver::calculate_installset
