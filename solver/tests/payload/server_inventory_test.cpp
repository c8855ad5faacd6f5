#include <gtest/gtest.h>

#include <memory>

#include "common/arena.hpp"

#include "lib/rules/common_rules.hpp"
#include "lib/constants/constants.hpp"
#include "lib/versionid/version_id.hpp"
#include "lib/payload/device_view.hpp"
#include "lib/payload/inventory.hpp"
#include "lib/payload/payload_json.hpp"
#include "support/log_capture.hpp"
#include "support/texts.hpp"

namespace solver::payload {
namespace {

const std::string kAdapter(constants::kAdapterDeviceClass);
const std::string kDrive(constants::kDriveDeviceClass);
const std::string kFixedController = "A6B1A447-382A-5A4F-1000-10E215900301";

FWInventoryItem item(std::string name, std::string deviceClass, std::vector<std::string> targets,
                     std::string version, std::string context = "") {
  FWInventoryItem made;
  made.Name = std::move(name);
  made.Oem.Qvx.DeviceClass = std::move(deviceClass);
  made.Oem.Qvx.Targets.assign(targets.begin(), targets.end());
  made.Version = std::move(version);
  made.Oem.Qvx.DeviceContext = std::move(context);
  made.Status.State = "Enabled";
  return made;
}

class ServerInventoryTest : public ::testing::Test {
 protected:
  solver::testing::LogCapture capture_{constants::LogLevel::kInfo};
};

// Only the inventory writes its lists: others read them, or set them whole with the inventory.
template <class Inventory>
concept WritesItsLists = requires(Inventory& inventory, const FWInventoryItem& item) {
  inventory.FWInventory.push_back(item);
}
|| requires(Inventory& inventory) { inventory.FWInventory[0].Name = "changed"; }
|| requires(Inventory& inventory, const Inventory& other) {
  inventory.SWInventory = other.SWInventory;
}
|| requires(Inventory& inventory) {
  inventory.PCIList = {};
};
static_assert(!WritesItsLists<ServerInventory>);
static_assert(WritesItsLists<common::zoltra::BasicServerInventory<FWInventoryItem, SWInventoryItem,
                                                                  RecordStorage>>);
static_assert(std::is_copy_assignable_v<ServerInventory> &&
              std::is_move_assignable_v<ServerInventory>);

// The same lists held writable, to read and write the same JSON through.
struct PlainInventory
    : common::zoltra::BasicServerInventory<FWInventoryItem, SWInventoryItem, RecordStorage> {};
OSTREL_JSON_FIELDS(PlainInventory, field("FWInventory", &PlainInventory::FWInventory),
                   field("SWInventory", &PlainInventory::SWInventory),
                   field("PCIList", &PlainInventory::PCIList))

TEST_F(ServerInventoryTest, ReadsAndWritesTheSameJsonAsPlainLists) {
  const std::string cases[] = {
      R"({"FWInventory":[{"Id":"1","Name":"nic","Oem":{"Qvx":{"Targets":["T1"]}}}],)"
      R"("SWInventory":[{"Name":"agent","Version":"2"}],"PCIList":["P"]})",
      R"({"FWInventory":null,"SWInventory":[],"PCIList":null})",
      R"({})",
      R"({"FWInventory":"one"})",
      R"({"FWInventory":[{"Name":1}]})",
      R"({"SWInventory":[null,{"Oem":{"Qvx":{"Targets":"T"}}}]})",
      R"({"PCIList":[1]})",
      R"({"PCIList":{}})",
  };
  for (const std::string& text : cases) {
    const auto plain = common::json::decode<PlainInventory>(text);
    const auto frozen = common::json::decode<ServerInventory>(text);
    ASSERT_EQ(frozen.ok(), plain.ok()) << text;
    if (plain.ok()) {
      EXPECT_EQ(common::json::encode(*frozen), common::json::encode(*plain)) << text;
    } else {
      EXPECT_EQ(frozen.error().text(), plain.error().text()) << text;
    }
    // Read from a parsed document, as a record's own codec reads its members.
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    PlainInventory plainRead;
    ServerInventory frozenRead;
    const common::Status plainStatus = common::json::decodeValue(document, plainRead);
    const common::Status frozenStatus = common::json::decodeValue(document, frozenRead);
    ASSERT_EQ(frozenStatus.ok(), plainStatus.ok()) << text;
    if (plainStatus.ok()) {
      EXPECT_EQ(common::json::encode(frozenRead), common::json::encode(plainRead)) << text;
    } else {
      EXPECT_EQ(frozenStatus.error().text(), plainStatus.error().text()) << text;
    }
  }
}

TEST_F(ServerInventoryTest, LookupsBeforeTheMapsAreBuiltFindNothing) {
  const ServerInventory inventory({item("nic", kAdapter, {"T1"}, "1.0")});
  EXPECT_FALSE(inventory.FindMatchingFWDevice(kAdapter + "$T1").has_value());
  EXPECT_FALSE(FindMatchingFWDeviceView(inventory, kAdapter + "$T1").has_value());
  EXPECT_FALSE(inventory.CheckDeviceExistsInInventory(kAdapter, "T1"));
  EXPECT_TRUE(inventory.GetPCIList().empty());
  EXPECT_FALSE(inventory.HasPciIdentifier("A6B1A447-382A-5A4F-8086-A1C815900000"));
  EXPECT_EQ(inventory.GetInstalledVersionByDeviceName("x"), "");
  EXPECT_TRUE(inventory.GetDevicesByContext("x").empty());
}

TEST_F(ServerInventoryTest, KeysClassFallbackAndVersionCleanUp) {
  List<FWInventoryItem> items = {
      item("nic", "79f0c163-0c13-4662-9dea-09235fef90cb", {" t1"}, "1.0"),
      item("classless", "", {"T2"}, "3.0"),
      item("controller", kAdapter, {kFixedController}, "5.32-0"),
      item("drive", kDrive, {kFixedController}, "5.32-0"),
      item("controller-3part", "", {kFixedController}, "1.2.3-4"),
  };
  items[3].Status.State = "StandbyOffline";
  items[0].Oem.Qvx.DeviceSlotLocation = "Slot=3";
  ServerInventory inventory(std::move(items));
  inventory.InitializeDeviceMaps("AuthenticAMD");

  auto nic = inventory.FindMatchingFWDevice(kAdapter + "$T1");
  ASSERT_TRUE(nic.has_value());
  EXPECT_EQ(nic->Name, "nic");
  EXPECT_EQ(nic->SlotLocation, "Slot 3");
  EXPECT_EQ(nic->HealthStatus, "");
  EXPECT_TRUE(
      inventory.CheckDeviceExistsInInventory("79f0c163-0c13-4662-9dea-09235fef90cb", " t1 "));

  auto classless = inventory.FindMatchingFWDevice("ANY-CLASS$T2");
  ASSERT_TRUE(classless.has_value());
  EXPECT_EQ(classless->Name, "classless");
  EXPECT_FALSE(inventory.FindMatchingFWDevice("A$B$T2").has_value());
  EXPECT_FALSE(inventory.FindMatchingFWDevice("T2").has_value());

  EXPECT_EQ(inventory.FindMatchingFWDevice(kAdapter + "$" + kFixedController)->Version, "5.32");
  EXPECT_EQ(inventory.FindMatchingFWDevice(kDrive + "$" + kFixedController)->Version, "5.32-0");
  EXPECT_EQ(inventory.FindMatchingFWDevice(kDrive + "$" + kFixedController)->HealthStatus,
            "StandbyOffline");
  EXPECT_EQ(inventory.FindMatchingFWDevice("NO-DEVICE-CLASS$" + kFixedController)->Version,
            "1.2.3-4");

  // The in-place look-up finds the same device for every key, or none where it finds none.
  const auto keyOf = [](std::string deviceClass, std::string_view target) {
    deviceClass += '$';
    deviceClass += target;
    return deviceClass;
  };
  for (const std::string& key :
       {keyOf(kAdapter, "T1"), keyOf("ANY-CLASS", "T2"), std::string("A$B$T2"), std::string("T2"),
        keyOf("ANY-CLASS", ""), keyOf(kAdapter, kFixedController), keyOf(kDrive, kFixedController),
        keyOf("NO-DEVICE-CLASS", kFixedController), keyOf(kAdapter, "T9")}) {
    const auto copied = inventory.FindMatchingFWDevice(key);
    const auto view = FindMatchingFWDeviceView(inventory, key);
    ASSERT_EQ(view.has_value(), copied.has_value()) << key;
    if (!view) continue;
    EXPECT_EQ(view->Name, copied->Name) << key;
    EXPECT_EQ(view->Version, copied->Version) << key;
    EXPECT_EQ(view->DeviceContext, copied->DeviceContext) << key;
  }
}

TEST_F(ServerInventoryTest, SeveralDevicesUnderOneKeyGiveTheLowestVersion) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"", "1.0"}, "1.0"},
      {{"1.0", ""}, "1.0"},
      {{"3.0", "", "2.0"}, "2.0"},
  };
  for (const auto& [versions, expected] : cases) {
    List<FWInventoryItem> items;
    for (const auto& version : versions) items.push_back(item("d", kAdapter, {"T"}, version));
    ServerInventory inventory(std::move(items));
    inventory.InitializeDeviceMaps("");
    EXPECT_EQ(inventory.FindMatchingFWDevice(kAdapter + "$T")->Version, expected);
  }
  ServerInventory inventory(
      {item("a", kAdapter, {"T"}, "2.10"), item("b", kAdapter, {"T"}, "2.9")});
  inventory.InitializeDeviceMaps("");
  auto compared = versionid::CompareVersions(kAdapter, "2.9", "2.10", "", {}, "", {});
  ASSERT_TRUE(compared.ok());
  EXPECT_EQ(inventory.FindMatchingFWDevice(kAdapter + "$T")->Version,
            *compared < 0 ? "2.9" : "2.10");
}

// Enough keys and contexts that the look-up tables grow several times while they are built, and
// shared keys whose lowest version is settled across many devices.
TEST_F(ServerInventoryTest, ManyKeysAndContextsAreAllFound) {
  constexpr int kItems = 300;
  constexpr int kShared = 7;
  List<FWInventoryItem> items;
  for (int i = kItems - 1; i >= 0; --i) {
    items.push_back(item("d" + std::to_string(i), kAdapter,
                         {"T" + std::to_string(i), "S" + std::to_string(i % kShared)},
                         "1." + std::to_string(i), "Slot " + std::to_string(i)));
  }
  // A target holding "$" makes a key compared by no class.
  items.push_back(item("x", kAdapter, {"X$Y"}, "2.0"));
  items.push_back(item("y", kAdapter, {"X$Y"}, "1.0"));
  ServerInventory inventory(std::move(items));
  inventory.InitializeDeviceMaps("");
  for (int i = 0; i < kItems; ++i) {
    const auto device = inventory.FindMatchingFWDevice(kAdapter + "$T" + std::to_string(i));
    ASSERT_TRUE(device.has_value()) << i;
    EXPECT_EQ(device->Name, "d" + std::to_string(i));
    EXPECT_EQ(inventory.GetDevicesByContext("SLOT " + std::to_string(i)).size(), 1u) << i;
  }
  for (int k = 0; k < kShared; ++k) {
    const std::string target = "S" + std::to_string(k);
    EXPECT_EQ(inventory.FindMatchingFWDevice(kAdapter + "$S" + std::to_string(k))->Version,
              "1." + std::to_string(k));
    EXPECT_EQ(inventory.GetMatchingFWDeviceCount(kAdapter, target),
              (kItems - k + kShared - 1) / kShared);
  }
  EXPECT_EQ(inventory.FindMatchingFWDevice(kAdapter + "$X$Y")->Name, "y");
  EXPECT_FALSE(inventory.FindMatchingFWDevice(kAdapter + "$T" + std::to_string(kItems)));
  EXPECT_TRUE(inventory.GetDevicesByContext("SLOT " + std::to_string(kItems)).empty());
}

TEST_F(ServerInventoryTest, SoftwareAndFixedPciIdentifiers) {
  SWInventoryItem first;
  first.Name = " Agent ";
  first.Version = "1.0";
  first.Oem.Qvx.DeviceClass = "C";
  first.Oem.Qvx.Targets = {"T"};
  SWInventoryItem second = first;
  second.Name = "agent";
  second.Version = "2.0";
  const auto made = [&] {
    return ServerInventory(
        {item("nic", kAdapter, {"a6b1a447-382a-5a4f-8086-1572103c0000", "OTHER"}, "1.0")},
        {first, second}, {"sent by the request"});
  };
  ServerInventory inventory = made();
  inventory.InitializeDeviceMaps("GenuineIntel");
  EXPECT_EQ(inventory.FindMatchingSWDevice("C$T")->Version, "2.0");
  EXPECT_FALSE(inventory.FindMatchingSWDevice("NO-DEVICE-CLASS$T").has_value());
  EXPECT_EQ(inventory.GetInstalledVersionByDeviceName("AGENT "), "2.0");
  ASSERT_EQ(inventory.GetPCIList().size(), 5u);
  EXPECT_EQ(inventory.GetPCIList()[0], "A6B1A447-382A-5A4F-8086-1572103C0000");
  EXPECT_EQ(inventory.GetPCISet().count("A6B1A447-382A-5A4F-8086-A1C815900000"), 1u);
  // The identifier test answers as the set does, for the inventory's and the fixed identifiers.
  EXPECT_EQ(inventory.GetPCISet().size(), 5u);
  for (const auto& identifier : inventory.GetPCISet())
    EXPECT_TRUE(inventory.HasPciIdentifier(identifier));
  EXPECT_FALSE(inventory.HasPciIdentifier("a6b1a447-382a-5a4f-8086-1572103c0000"));
  EXPECT_FALSE(inventory.HasPciIdentifier("OTHER"));

  ServerInventory amd = made();
  amd.InitializeDeviceMaps("AuthenticAMD");
  EXPECT_EQ(amd.GetPCIList().size(), 4u);
  EXPECT_FALSE(amd.HasPciIdentifier("A6B1A447-382A-5A4F-8086-A1C815900000"));
  EXPECT_EQ(amd.GetPCISet().size(), 4u);
}

TEST_F(ServerInventoryTest, DevicesCountsAndContexts) {
  ServerInventory inventory({
      item("a", kAdapter, {"T1", "T2"}, "1", "Slot 1"),
      item("b", "", {"t1"}, "1", " slot 1 "),
      item("c", kDrive, {"T1"}, "1"),
      item("d", kAdapter, {"T9"}, "1"),
  });
  for (bool indexed : {false, true}) {
    if (indexed) inventory.InitializeDeviceMaps("");
    const auto devices = inventory.GetDevices("79f0c163-0c13-4662-9dea-09235fef90cb", {"t1", "t2"});
    ASSERT_EQ(devices.size(), 2u) << indexed;
    EXPECT_EQ(devices[0].Name, "a");
    EXPECT_EQ(devices[1].Name, "b");
    EXPECT_EQ(inventory.GetMatchingFWDeviceCount(kAdapter, "t1"), 2) << indexed;
    EXPECT_EQ(inventory.GetMatchingFWDeviceCount("UNLISTED", "T1"), 1)
        << indexed;  // the classless one
    EXPECT_EQ(inventory.GetMatchingFWDeviceCount(kAdapter, "none"), 0) << indexed;
  }
  EXPECT_EQ(inventory.GetDevicesByContext("SLOT 1").size(), 2u);
}

TEST_F(ServerInventoryTest, ControllersBehindDownstreamDevices) {
  List<FWInventoryItem> items = {
      item("ctrl-slot3", kAdapter, {"c3a", "c3b"}, "1", "Slot 3"),
      item("ocp-a", kAdapter, {"ocpa"}, "1", "OCP Slot A"),
      item("ocp-b", kAdapter, {"ocpb"}, "1", "OCP Slot B"),
      item("ocp-located", kAdapter, {"ocpl"}, "1", "OCP 3"),
      item("other", kAdapter, {"x"}, "1", "Embedded"),
      item("ctrl-lower", kAdapter, {"c7", "C3A"}, "1", "pcie slot 7"),
      // The first slot's context again, in another case: it stands in the same slots.
      item("ctrl-slot3-again", kAdapter, {"c3c"}, "1", "SLOT 3"),
  };
  items[3].Oem.Qvx.DeviceSlotLocation = "Slot=21";
  ServerInventory inventory(std::move(items));
  const auto drive = [](const std::string& context) {
    FWInventoryItem made;
    made.Oem.Qvx.DeviceContext = context;
    return made;
  };
  struct Case {
    std::vector<FWInventoryItem> devices;
    const char* family;
    std::vector<std::string> controllers;
  };
  const std::vector<Case> cases = {
      {{drive("Slot=3:Port=1I"), drive("Slot 3")}, "R7M", {"C3A", "C3B", "C3C"}},
      {{drive("Slot 20:Bay 1")}, "r7m01", {"OCPA"}},
      {{drive("Slot 21:Bay 1")}, "R7P", {"OCPB", "OCPL"}},
      {{drive("Slot 13")}, "W3J", {"OCPA"}},
      {{drive("Slot 21")}, "UNKNOWN", {"OCPL"}},
      // The same slot under another family maps OCP positions anew; order follows the devices.
      {{drive("Slot 21"), drive("Slot 3"), drive("Slot 21")},
       "R7P",
       {"OCPB", "OCPL", "C3A", "C3B", "C3C"}},
      {{drive("Bay 4")}, "R7M", {}},
      // A slot is found in a context in any case; a target seen in another slot comes once.
      {{drive("SLOT 7:Bay 2")}, "R7M", {"C7", "C3A"}},
      {{drive("Slot 3"), drive("Slot 7")}, "R7M", {"C3A", "C3B", "C3C", "C7"}},
  };
  // Twice on the look-up maps: the second round answers from the slots already seen.
  for (int round = 0; round < 3; ++round) {
    if (round == 1) inventory.InitializeDeviceMaps("");
    for (const auto& c : cases) {
      EXPECT_EQ(inventory.GetControllerGuidsForDownstreamDevices(c.devices, c.family),
                c.controllers)
          << "round " << round << " family " << c.family;
    }
  }
}

// The device and controller lists handed out are shared with the maps: a component that changes
// its own list must leave the next component's answer as it was.
TEST_F(ServerInventoryTest, SharedListsCopyOnTheirFirstWrite) {
  ServerInventory inventory({
      item("ctrl-slot3", kAdapter, {"c3a", "c3b"}, "1", "Slot 3"),
      item("ctrl-slot4", kAdapter, {"c4"}, "1", "Slot 4"),
  });
  inventory.InitializeDeviceMaps("");
  FWInventoryItem behind3;
  behind3.Oem.Qvx.DeviceContext = "Slot 3";
  FWInventoryItem behind4;
  behind4.Oem.Qvx.DeviceContext = "Slot 4";
  for (const auto& devices :
       {std::vector<FWInventoryItem>{behind3}, std::vector<FWInventoryItem>{behind3, behind4}}) {
    const auto expected = inventory.GetControllerGuidsForDownstreamDevices(devices, "R7M");
    SharedList<Text> changed = inventory.SharedControllerGuidsForDownstreamDevices(devices, "R7M");
    const SharedList<Text> kept = changed;
    changed.mutate().clear();
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.end()), expected);
    EXPECT_EQ(inventory.GetControllerGuidsForDownstreamDevices(devices, "R7M"), expected);
  }
  EXPECT_EQ(inventory.GetControllerGuidsForDownstreamDevices({behind3, behind4}, "R7M"),
            (std::vector<std::string>{"C3A", "C3B", "C4"}));

  DeviceList devices = inventory.SharedDevices(kAdapter, {"C3A"});
  ASSERT_EQ(devices.size(), 1u);
  devices.mutate().front().Name = "changed";
  EXPECT_EQ(inventory.GetDevices(kAdapter, {"c3a"}).front().Name, "ctrl-slot3");
  EXPECT_EQ(inventory.SharedDevices(kAdapter, {"C3A"}).front().Name, "ctrl-slot3");
}

// Each class and target list keeps its own list however many are asked for, found again ignoring
// case, and keys longer than a short buffer included.
TEST_F(ServerInventoryTest, KeptDeviceListsAnswerEachKey) {
  constexpr int kItems = 300;
  std::vector<std::string> allTargets;
  List<FWInventoryItem> items;
  for (int i = 0; i < kItems; ++i) {
    allTargets.push_back("target-" + std::to_string(i));
    items.push_back(item("device " + std::to_string(i), kAdapter, {allTargets.back()}, "1"));
  }
  ServerInventory inventory(std::move(items));
  inventory.InitializeDeviceMaps("");
  std::vector<DeviceList> first;
  for (int i = 0; i < kItems; ++i) {
    const auto devices = inventory.SharedDevices(kAdapter, {allTargets[i]});
    ASSERT_EQ(devices.size(), 1u) << i;
    EXPECT_EQ(devices.front().Name, "device " + std::to_string(i));
    first.push_back(devices);
  }
  for (int i = 0; i < kItems; ++i) {
    EXPECT_TRUE(inventory.SharedDevices(kAdapter, {commonrules::ToUpper(allTargets[i])})
                    .sharesWith(first[i]))
        << i;
  }
  const auto all = inventory.SharedDevices(kAdapter, allTargets);
  ASSERT_EQ(all.size(), static_cast<size_t>(kItems));
  EXPECT_EQ(all.back().Name, "device " + std::to_string(kItems - 1));
  EXPECT_TRUE(inventory.SharedDevices(kAdapter, allTargets).sharesWith(all));
}

// The kept lists read the inventory's own items in place; when that inventory is assigned over or
// goes, its lists read copies, and a copy of the inventory asking for a new list gets copies too.
TEST_F(ServerInventoryTest, KeptDeviceListsOutliveTheInventoryTheyRead) {
  auto inventory = std::make_unique<ServerInventory>(List<FWInventoryItem>{
      item("first", kAdapter, {"T1"}, "1"), item("second", kAdapter, {"T2"}, "2")});
  inventory->InitializeDeviceMaps("");
  const DeviceList first = inventory->SharedDevices(kAdapter, {"T1"});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(&first.front(), &inventory->Firmware()[0]);
  ServerInventory copy = *inventory;
  const DeviceList second = copy.SharedDevices(kAdapter, {"t2"});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(&second.front(), &copy.Firmware()[1]);
  *inventory = ServerInventory();
  EXPECT_EQ(first.front().Name, "first");
  EXPECT_TRUE(copy.SharedDevices(kAdapter, {"T1"}).sharesWith(first));
  inventory.reset();
  const DeviceList both = copy.SharedDevices(kAdapter, {"T1", "T2"});
  copy = ServerInventory();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both.back().Version, "2");
  EXPECT_EQ(first.front().Name, "first");
  EXPECT_EQ(second.front().Name, "second");

  // The maps are built once: asking again, under another vendor too, keeps them and the PCI list,
  // and the lists handed out still read the items in place.
  ServerInventory built({item("third", kAdapter, {"T3"}, "3")});
  built.InitializeDeviceMaps("");
  const DeviceList third = built.SharedDevices(kAdapter, {"T3"});
  const auto* maps = built.deviceMaps();
  const auto pciList = solver::testing::Strings(built.GetPCIList());
  built.InitializeDeviceMaps("GenuineIntel");
  EXPECT_EQ(built.deviceMaps(), maps);
  EXPECT_EQ(solver::testing::Strings(built.GetPCIList()), pciList);
  EXPECT_EQ(&third.front(), &built.Firmware()[0]);
  built = ServerInventory();
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third.front().Name, "third");
}

// An inventory made in an arena leaves its lists to the arena: an inventory moved in from the heap
// is copied into the arena first, and lists still reading its items get copies before it goes.
TEST_F(ServerInventoryTest, AnInventoryInAnArenaLeavesItsListsToTheArena) {
  const std::string name = "an adapter whose name is longer than any short text";
  DeviceList kept;
  auto arena = std::make_unique<common::Arena>();
  auto inArena =
      std::make_unique<ServerInventory>(common::emptyInArena<ServerInventory>(arena.get()));
  ServerInventory fromHeap({item(name, kAdapter, {"T1"}, "1")}, {},
                           {"a pci identifier longer than any short text"});
  *inArena = std::move(fromHeap);
  ASSERT_EQ(inArena->Firmware().size(), 1u);
  EXPECT_EQ(inArena->Firmware()[0].Name, name);
  EXPECT_EQ(inArena->Firmware()[0].Name.get_allocator().arena(), arena.get());
  inArena->InitializeDeviceMaps("");
  kept = inArena->SharedDevices(kAdapter, {"T1"});
  EXPECT_EQ(&kept.front(), &inArena->Firmware()[0]);
  inArena.reset();
  arena.reset();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.front().Name, name);
}

}  // namespace
}  // namespace solver::payload
