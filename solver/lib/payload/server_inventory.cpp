// Look-ups over the server inventory: built once per request, read for every component and target.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/rules/common_rules.hpp"
#include "lib/common/flat_map.hpp"
#include "lib/constants/constants.hpp"
#include "lib/versionid/class_version_order.hpp"
#include "lib/versionid/version_id.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/device_view.hpp"
#include "lib/payload/inventory.hpp"
#include "lib/payload/payload_json.hpp"
#include "lib/payload/upper_key.hpp"
#include "common/arena.hpp"
#include "common/json_arena.hpp"

namespace solver::payload {

// Texts written one after another into blocks that never move, so that the views handed out stay
// valid with no need to size the store up front (which would take a pass over the inventory).
class TextStore {
 public:
  std::string_view append(std::initializer_list<std::string_view> parts) {
    size_t size = 0;
    for (auto part : parts) size += part.size();
    if (blocks_.empty() || used_ + size > capacity_) addBlock(size);
    char* const start = blocks_.back().get() + used_;
    char* out = start;
    for (auto part : parts) {
      if (!part.empty()) out = std::copy(part.begin(), part.end(), out);
    }
    used_ += size;
    return {start, size};
  }
  // `text` with every `from` written as `to`.
  std::string_view appendReplacing(std::string_view text, char from, char to) {
    const std::string_view stored = append({text});
    char* const start = blocks_.back().get() + used_ - stored.size();
    std::replace(start, start + stored.size(), from, to);
    return stored;
  }
  // Takes back the last text appended (a key that was known already).
  void drop(std::string_view last) { used_ -= last.size(); }

 private:
  static constexpr size_t kBlockBytes = size_t{32} * 1024;

  void addBlock(size_t atLeast) {
    capacity_ = std::max(kBlockBytes, atLeast);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
    used_ = 0;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t capacity_ = 0;
  size_t used_ = 0;
};

// Lists of positions, one per group, laid out one after another once every (group, position) pair
// is known. Adding to a list while the items are read would touch the list's end, which is long out
// of the cache when a much later item joins the group.
class PositionLists {
 public:
  struct Pair {
    uint32_t group;
    uint32_t position;
  };

  // Each list keeps its positions in the order of `pairs`.
  void build(const std::vector<Pair>& pairs, size_t groups) {
    starts_.assign(groups + 1, 0);
    for (const Pair& pair : pairs) ++starts_[pair.group];
    uint32_t start = 0;
    for (uint32_t& entry : starts_) start += std::exchange(entry, start);
    positions_.resize(pairs.size());
    // Each start moves to its list's end, which is where the next list starts.
    for (const Pair& pair : pairs) positions_[starts_[pair.group]++] = pair.position;
    std::copy_backward(starts_.begin(), starts_.end() - 1, starts_.end());
    starts_.front() = 0;
  }
  std::span<const uint32_t> of(uint32_t group) const {
    if (group + size_t{1} >= starts_.size()) return {};
    return {positions_.data() + starts_[group], positions_.data() + starts_[group + 1]};
  }

 private:
  std::vector<uint32_t> starts_;
  std::vector<uint32_t> positions_;
};

// A class id and a target id as one key.
struct PairHash {
  size_t operator()(uint64_t pair) const {
    pair ^= pair >> 29;
    pair *= 0xBF58476D1CE4E5B9;
    return pair ^ (pair >> 32);
  }
};

// Texts hashed eight bytes at a time: the maps' keys are mostly GUIDs of 36 bytes, on which the
// library's byte-wise string hash costs several times as much, once per look-up.
struct WordHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const {
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
    const char* at = text.data();
    size_t left = text.size();
    uint64_t hash = left * kMultiplier;
    for (; left > sizeof(uint64_t); left -= sizeof(uint64_t), at += sizeof(uint64_t)) {
      uint64_t word = 0;
      std::memcpy(&word, at, sizeof word);
      hash = (hash ^ word) * kMultiplier;
      hash ^= hash >> 29;
    }
    // The last bytes, read as one word that may overlap the one before.
    uint64_t last = 0;
    if (text.size() >= sizeof(uint64_t)) {
      std::memcpy(&last, text.data() + text.size() - sizeof last, sizeof last);
    } else if (left >= sizeof(uint32_t)) {
      uint32_t first = 0;
      uint32_t end = 0;
      std::memcpy(&first, at, sizeof first);
      std::memcpy(&end, at + left - sizeof end, sizeof end);
      last = (uint64_t{first} << 32) | end;
    } else if (left > 0) {
      last = (uint64_t{static_cast<unsigned char>(at[0])} << 16) |
             (uint64_t{static_cast<unsigned char>(at[left / 2])} << 8) |
             static_cast<unsigned char>(at[left - 1]);
    }
    hash = (hash ^ last) * kMultiplier;
    hash ^= hash >> 32;
    hash *= 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 33;
    return static_cast<size_t>(hash);
  }
};
template <class Value> using TextMap = FlatMap<std::string_view, Value, WordHash>;

// Every device is stored once, at its item's position; the groups and lists hold positions. Texts
// are views into `text`. A firmware key "CLASS$TARGET" is held as the ids of its class and target,
// so building the maps writes no key text and compares none: only keys whose class or target holds
// a "$" of its own (their text could be split more than one way) are held as text.
struct DeviceMaps {
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  struct FirmwareGroup {
    // The device standing for the key: the lowest version, settled as devices are added.
    uint32_t lowest = kNone;
    // kNone for a key held as text, whose place in `textKeys` is `target`.
    uint32_t classId = kNone;
    uint32_t target = kNone;
    // Where the lowest version is kept as read while the maps are built (kNone: not read yet).
    uint32_t lowestRead = kNone;
    // The lowest device's version, kept here so that comparing against it touches no other device.
    std::string_view lowestVersion;
  };
  // The group a target last joined and its class: an item's class usually repeats with its target,
  // and then the group is known without a look-up.
  struct Target {
    uint32_t lastClass = kNone;
    uint32_t lastGroup = kNone;
  };
  using TargetEntry = TextMap<Target>::Entry;
  // A device as the look-ups return it (DeviceInfo), its texts kept in `text`. The maps belong to
  // every copy of the inventory, so they cannot point into the inventory's own strings.
  struct Device {
    std::string_view name;
    std::string_view version;
    std::string_view context;
    std::string_view slotLocation;
    std::string_view healthStatus;
    std::string_view description;
    uint32_t firstTarget = 0;  // in `targets`
    uint32_t targetCount = 0;
    bool updateable = false;
  };

  DeviceMaps() = default;
  DeviceMaps(const DeviceMaps&) = delete;
  DeviceMaps& operator=(const DeviceMaps&) = delete;

  static uint64_t pair(uint32_t classId, uint32_t target) {
    return (uint64_t{classId} << 32) | target;
  }
  // Stores the device's targets and sets their range in `device`.
  void storeTargets(Device& device, TextsView deviceTargets) {
    device.firstTarget = static_cast<uint32_t>(targets.size());
    device.targetCount = static_cast<uint32_t>(deviceTargets.size());
    for (const auto& target : deviceTargets) targets.push_back(text.append({target}));
  }
  // The entry of an upper-cased target, made if there is none; `stored` is a view of the same text
  // in `text` if there is one. The pointer holds until the next target is made.
  TargetEntry* target(std::string_view upper, std::string_view stored) {
    const bool copy = stored != upper;
    const std::string_view key = copy ? text.append({upper}) : stored;
    auto [found, added] = targetIds.try_emplace(key);
    if (!added && copy) text.drop(key);
    return found;
  }
  // An entry keeps its place among the entries, so the place is the target's id.
  uint32_t targetId(const TargetEntry* entry) const {
    return static_cast<uint32_t>(entry - targetIds.entries().data());
  }
  // The group standing for a firmware key, falling back to the key's target under no class: the
  // key is split and its target looked up once for both.
  const FirmwareGroup* matchingGroup(std::string_view key) const {
    const size_t dollar = key.find('$');
    if (dollar == std::string_view::npos || key.find('$', dollar + 1) != std::string_view::npos) {
      const auto* found = groupByText.find(key);
      return found == nullptr ? nullptr : &groups[found->second];
    }
    const std::string_view target = key.substr(dollar + 1);
    const auto* targetEntry = targetIds.find(target);
    if (targetEntry == nullptr) return nullptr;
    const uint32_t targetId = this->targetId(targetEntry);
    if (const auto* classId = classIds.find(key.substr(0, dollar))) {
      if (const auto* found = groupByPair.find(pair(classId->second, targetId)))
        return &groups[found->second];
    }
    if (target.empty() || noClassId == kNone) return nullptr;
    const auto* fallback = groupByPair.find(pair(noClassId, targetId));
    return fallback == nullptr ? nullptr : &groups[fallback->second];
  }
  std::string keyText(const FirmwareGroup& group) const {
    if (group.classId == kNone) return std::string(textKeys[group.target]);
    return std::string(classTexts[group.classId]) + "$" +
           std::string(targetIds.entries()[group.target].first);
  }
  DeviceInfo info(const Device& device) const {
    DeviceInfo out;
    out.Name = device.name;
    out.Version = device.version;
    out.DeviceContext = device.context;
    out.SlotLocation = device.slotLocation;
    out.HealthStatus = device.healthStatus;
    const auto first = targets.begin() + device.firstTarget;
    out.Targets.assign(first, first + device.targetCount);
    out.Description = device.description;
    out.Updateable = device.updateable;
    return out;
  }

  TextStore text;
  std::vector<std::string_view> targets;
  // One per FWInventory item, at the item's position.
  std::vector<Device> firmwareDevices;
  std::vector<Device> softwareDevices;
  // Upper-cased, trimmed device classes (or the no-class name) to ids.
  TextMap<uint32_t> classIds;
  uint32_t noClassId = kNone;  // the no-class name's, once an item has no class
  std::vector<std::string_view> classTexts;
  // Upper-cased targets, as given and trimmed; an entry's place is the target's id.
  TextMap<Target> targetIds;
  // The firmware keys: class and trimmed target ids, or the text of a key with several "$".
  FlatMap<uint64_t, uint32_t, PairHash> groupByPair;
  TextMap<uint32_t> groupByText;
  std::vector<std::string_view> textKeys;
  std::vector<FirmwareGroup> groups;
  // Each group's devices in inventory order.
  PositionLists groupDevices;
  // By target id, for targets as given: each item once per target, in inventory order. The
  // per-component look-ups read it instead of walking the whole inventory.
  PositionLists targetItems;
  // Upper-cased, trimmed device contexts, and their items.
  TextMap<uint32_t> contextIds;
  PositionLists contextItems;
  // "CLASS$TARGET" to a position in softwareDevices; the last item wins.
  TextMap<uint32_t> softwareByKey;
  std::unordered_map<std::string, std::string> softwareVersionByName;
  // PCIList trimmed and upper-cased, for membership tests per catalogue entry; views of texts in
  // `text` and in the table of targets.
  TextMap<bool> pciIds;
  // The same as a set of strings, made only if asked for.
  mutable std::once_flag pciSetMade;
  mutable std::unordered_set<std::string> pciSet;
  // The upper-cased targets of the items in one slot, in inventory order, keyed by ROM family and
  // slot; filled as downstream devices ask, since every component behind a slot asks again.
  mutable std::mutex slotControllersLock;
  // Holds the slot items' upper-cased texts and target lists, and the texts of the controller lists
  // below, which go before it; written under slotControllersLock.
  mutable common::Arena slotArena;
  // Installables share these lists, and lists merged from several slots sit under the slots' keys
  // joined by '\1'; a key's list is at its place in controllerLists, whose lists never move.
  mutable std::unordered_map<std::string, uint32_t, WordHash, TextEqual> slotControllers;
  mutable std::deque<std::vector<Text>> controllerLists;
  // Each FWInventory item as the slot scans read it, at the item's position: its context and
  // targets upper-cased, and whether the context names an OCP position (whose slot depends on the
  // ROM family). Made at the first scan, under slotControllersLock.
  struct SlotItem {
    std::string_view upperContext;
    bool ocp = false;
    std::span<const std::string_view> upperTargets;
    // The same for items with the same upper-cased context: whether such an item stands in a slot
    // (unless it names an OCP position) is settled once per context.
    uint32_t context = 0;
  };
  mutable std::optional<std::vector<SlotItem>> slotItems;
  mutable uint32_t slotContexts = 0;
  // The firmware items of one upper-cased class and target list, keyed by the class and targets
  // joined by '\1', at the key's place in deviceLists: an array of pointers to the items, in
  // devicesArena with the keys. A list is handed out sharing the ownership of the maps.
  struct ItemRefs {
    const FWInventoryItem** items;
    uint32_t count;
  };
  mutable std::mutex devicesLock;
  mutable common::Arena devicesArena;
  mutable TextMap<uint32_t> devicesByClassAndTargets;
  mutable std::vector<ItemRefs> deviceLists;
  // The lists point at the FWInventory items of one copy of the inventory, in place: the first
  // copy to ask, whose items these are (null: none yet). When that copy is assigned over or goes,
  // the items the lists point at are copied into itemCopies and the lists pointed at the copies.
  // Another copy's items are copied for its lists at once. The copies' texts are in devicesArena,
  // declared first so that it outlives them.
  mutable const FWInventoryItem* listedItems = nullptr;
  mutable size_t listedCount = 0;
  mutable std::deque<FWInventoryItem> itemCopies;
  // Scratch lists of the look-ups, kept for the next one; under devicesLock.
  mutable std::vector<std::string_view> wantedTargets;
  mutable std::vector<size_t> wantedPositions;
  // Drive devices, under their callers' keys.
  mutable std::mutex driveDevicesLock;
  mutable std::unordered_map<std::string, std::shared_ptr<std::vector<DeviceInfo>>, WordHash,
                             TextEqual>
      driveDevices;
  // Retargeted catalogue files by their source file, which each entry holds; under
  // driveDevicesLock.
  struct RetargetedFile {
    std::shared_ptr<const ManifestFile> source;
    std::shared_ptr<const ManifestFile> file;
  };
  mutable std::unordered_map<const ManifestFile*, RetargetedFile> retargetedFiles;
};

namespace {

using commonrules::ContainsIgnoreCase;
using commonrules::EqualFold;
using commonrules::ToUpper;
using commonrules::TrimSpace;

// Storage controllers whose firmware reports a build suffix that the solver drops: one controller
// family (vendor 1000, device 10E2) with this maker's subsystem ids.
constexpr std::array<std::string_view, 13> kBuildSuffixControllerTargets = {
    "A6B1A447-382A-5A4F-1000-10E215900301", "A6B1A447-382A-5A4F-1000-10E215900302",
    "A6B1A447-382A-5A4F-1000-10E215900303", "A6B1A447-382A-5A4F-1000-10E215900304",
    "A6B1A447-382A-5A4F-1000-10E215900305", "A6B1A447-382A-5A4F-1000-10E215900306",
    "A6B1A447-382A-5A4F-1000-10E215900307", "A6B1A447-382A-5A4F-1000-10E215900308",
    "A6B1A447-382A-5A4F-1000-10E215900309", "A6B1A447-382A-5A4F-1000-10E21590030A",
    "A6B1A447-382A-5A4F-1000-10E21590030B", "A6B1A447-382A-5A4F-1000-10E21590030C",
    "A6B1A447-382A-5A4F-1000-10E21590030D",
};

// PCI functions every server has: two of the management controller, its video controller, and the
// platform controller hub of Intel servers.
constexpr std::array<std::string_view, 3> kFixedPciIdentifiers = {
    "a6b1a447-382a-5a4f-1590-00e415900000",
    "a6b1a447-382a-5a4f-1590-00e515900000",
    "a6b1a447-382a-5a4f-102b-053815900000",
};
constexpr std::string_view kIntelPlatformPciIdentifier = "a6b1a447-382a-5a4f-8086-a1c815900000";

struct SlotPair {
  std::string_view slotA;
  std::string_view slotB;
};

struct OcpSlotRow {
  std::vector<std::string_view> families;
  SlotPair first;
  std::optional<SlotPair> second;
};

const std::vector<OcpSlotRow>& ocpSlotTable() {
  static const std::vector<OcpSlotRow> table = {
      {{"R7M", "R7P"}, {"Slot 20", "Slot 21"}, std::nullopt},
      {{"W3J"}, {"Slot 27", "Slot 28"}, SlotPair{"Slot 13", "Slot 14"}},
  };
  return table;
}

std::string_view removeBuildNumber(std::string_view version) {
  const size_t firstDot = version.find('.');
  const bool twoParts = firstDot != std::string_view::npos &&
                        version.find('.', firstDot + 1) == std::string_view::npos;
  const size_t dash = version.find('-');
  if (twoParts && dash != std::string_view::npos) return version.substr(0, dash);
  return version;
}

// Upper-cases (ASCII, as ToUpper) into `out`, reusing its storage.
void assignUpper(std::string& out, std::string_view text) {
  out.clear();
  commonrules::AppendUpper(out, text);
}

// The class part of a device key, from the upper-cased class.
std::string_view classKey(std::string_view upperClass) {
  const std::string_view trimmed = TrimSpace(upperClass);
  return trimmed.empty() ? constants::kNoDeviceClass : trimmed;
}

std::string slotText(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '=', ' ');
  return out;
}

static_assert(std::is_sorted(kBuildSuffixControllerTargets.begin(),
                             kBuildSuffixControllerTargets.end()));

// All but the last byte of every target in the list, which lets most targets skip the search.
constexpr std::string_view kBuildSuffixControllerPrefix = "A6B1A447-382A-5A4F-1000-10E21590030";
static_assert(std::all_of(kBuildSuffixControllerTargets.begin(),
                          kBuildSuffixControllerTargets.end(), [](std::string_view target) {
                            return target.size() == kBuildSuffixControllerPrefix.size() + 1 &&
                                   target.starts_with(kBuildSuffixControllerPrefix);
                          }));

bool hasFixedControllerTarget(const std::vector<std::string_view>& upperTargets) {
  return std::any_of(upperTargets.begin(), upperTargets.end(), [](std::string_view target) {
    return target.size() == kBuildSuffixControllerPrefix.size() + 1 &&
           target.starts_with(kBuildSuffixControllerPrefix) &&
           std::binary_search(kBuildSuffixControllerTargets.begin(),
                              kBuildSuffixControllerTargets.end(), target);
  });
}

// The class a device key compares its versions by: the part before its only "$".
std::string_view keyClass(std::string_view key) {
  const size_t dollar = key.find('$');
  if (dollar == std::string_view::npos || key.find('$', dollar + 1) != std::string_view::npos)
    return {};
  return key.substr(0, dollar);
}

// The device standing for a group under one key is the lowest version, compared by the key's
// class, taking the devices in order: an empty version never replaces the choice; a failed
// comparison keeps it. Returns whether `later` replaces `chosen`.
bool replacesLowest(std::string_view key, std::string_view chosen, std::string_view later) {
  if (later.empty()) return false;
  if (chosen.empty()) return true;
  auto result = versionid::CompareVersions(keyClass(key), later, chosen, "", {}, "", {});
  return result.ok() && *result < 0;
}

// replacesLowest for an item against the groups of its own class held as ids. The item's version is
// read once whatever the number of its keys, and a group keeps its lowest version as read, so a
// lowest device that stands against many later ones is read once.
class LowestByClass {
 public:
  explicit LowestByClass(size_t devices) : devices_(devices) {}

  // The next item's class and version.
  void setItem(uint32_t classId, std::string_view deviceClass, std::string_view version) {
    classId_ = classId;
    deviceClass_ = deviceClass;
    version_ = version;
    order_ = nullptr;
    itemRead_ = false;
    lastChosen_ = DeviceMaps::kNone;
  }
  // Whether the item replaces the lowest device of `group`.
  bool replaces(DeviceMaps::FirmwareGroup& group) {
    // An item's targets often meet the same earlier device under each key: one answer serves.
    if (group.lowest == lastChosen_) return lastAnswer_;
    lastChosen_ = group.lowest;
    lastAnswer_ = compare(group);
    return lastAnswer_;
  }

 private:
  bool compare(DeviceMaps::FirmwareGroup& group) {
    if (version_.empty()) return false;
    if (group.lowestVersion.empty()) return true;
    const versionid::ClassVersionOrder& order = orderOfClass();
    if (!itemRead_) {
      item_ = order.Parse(version_);
      itemRead_ = true;
    }
    if (group.lowestRead == DeviceMaps::kNone) {
      // Sized at the first read: growing it inside the item loop slowed the loop.
      if (read_.empty()) read_.reserve(devices_);
      group.lowestRead = static_cast<uint32_t>(read_.size());
      read_.push_back(order.Parse(group.lowestVersion));
    }
    auto result = order.Compare(item_, read_[group.lowestRead]);
    return result && *result < 0;
  }

  const versionid::ClassVersionOrder& orderOfClass() {
    if (order_ == nullptr) {
      if (classId_ >= orders_.size()) orders_.resize(classId_ + size_t{1});
      if (!orders_[classId_]) orders_[classId_].emplace(deviceClass_);
      order_ = &*orders_[classId_];
    }
    return *order_;
  }

  size_t devices_;
  uint32_t classId_ = 0;
  std::string_view deviceClass_;
  std::string_view version_;
  const versionid::ClassVersionOrder* order_ = nullptr;
  versionid::ParsedVersion item_;
  bool itemRead_ = false;
  // The item's last comparison: the earlier device and the answer.
  uint32_t lastChosen_ = DeviceMaps::kNone;
  bool lastAnswer_ = false;
  // By class id; grows only while order_ is unset, so order_ never dangles.
  std::vector<std::optional<versionid::ClassVersionOrder>> orders_;
  // The groups' lowest versions as read.
  std::vector<versionid::ParsedVersion> read_;
};

// The firmware groups as lists of devices, for the debug log.
std::unordered_map<std::string, std::vector<DeviceInfo>> firmwareGroups(const DeviceMaps& maps) {
  std::unordered_map<std::string, std::vector<DeviceInfo>> groups;
  for (uint32_t id = 0; id < maps.groups.size(); ++id) {
    auto& devices = groups[maps.keyText(maps.groups[id])];
    for (uint32_t position : maps.groupDevices.of(id))
      devices.push_back(maps.info(maps.firmwareDevices[position]));
  }
  return groups;
}

std::string mapWithPair(std::string_view context, const SlotPair& pair) {
  const std::string upper = ToUpper(context);
  if (upper.find("SLOT A") != std::string::npos) return std::string(pair.slotA);
  if (upper.find("SLOT B") != std::string::npos) return std::string(pair.slotB);
  return std::string(context);
}

// The slot an OCP adapter position stands for on this ROM family.
std::string mappedOcpSlot(const FWInventoryItem& item, std::string_view upperFamily,
                          std::string_view wantedSlot) {
  if (!item.Oem.Qvx.DeviceSlotLocation.empty()) return slotText(item.Oem.Qvx.DeviceSlotLocation);
  std::string_view context = item.Oem.Qvx.DeviceContext;
  for (const auto& row : ocpSlotTable()) {
    const bool applies =
        std::any_of(row.families.begin(), row.families.end(), [&](std::string_view family) {
          return ContainsIgnoreCase(upperFamily, family);
        });
    if (!applies) continue;
    std::string mapped = mapWithPair(context, row.first);
    if (row.second && !ContainsIgnoreCase(mapped, wantedSlot))
      mapped = mapWithPair(context, *row.second);
    return mapped;
  }
  return std::string(context);
}

// Items that count for a key: the key holds the item's class (an item without one fits every key)
// and one of the item's targets is the target.
int64_t countMatching(const ServerInventory& inventory, std::string_view upperKey,
                      std::string_view target) {
  const auto fits = [&](const FWInventoryItem& item) {
    return ContainsUpperOf(upperKey, item.Oem.Qvx.DeviceClass);
  };
  int64_t count = 0;
  if (const DeviceMaps* maps = inventory.deviceMaps()) {
    // One target's items are listed once each, in inventory order.
    const auto* found = maps->targetIds.find(UpperKey(target).view());
    if (found == nullptr) return 0;
    for (const uint32_t position : maps->targetItems.of(maps->targetId(found))) {
      // The lists may have changed since the maps were built; never read past them.
      if (position >= inventory.Firmware().size()) break;
      if (fits(inventory.Firmware()[position])) ++count;
    }
    return count;
  }
  for (const auto& item : inventory.Firmware()) {
    const auto& targets = item.Oem.Qvx.Targets;
    const bool hasTarget = std::any_of(targets.begin(), targets.end(),
                                       [&](std::string_view t) { return EqualFold(t, target); });
    if (hasTarget && fits(item)) ++count;
  }
  return count;
}

}  // namespace

void ServerInventory::InitializeDeviceMaps(std::string_view processorVendor) {
  // Built once: the lists the maps have handed out read this inventory's items in place.
  if (maps_ != nullptr) return;
  auto maps = std::make_shared<DeviceMaps>();
  List<Text>& pciList = PCIList;
  pciList.clear();
  logger::Debug("Initializing ServerInventory device maps");

  // The tables are sized for every target up front.
  size_t firmwareTargets = 0;
  for (const auto& item : FWInventory) firmwareTargets += item.Oem.Qvx.Targets.size();
  size_t softwareTargets = 0;
  for (const auto& item : SWInventory) softwareTargets += item.Oem.Qvx.Targets.size();
  pciList.reserve(firmwareTargets + kFixedPciIdentifiers.size() + 1);
  maps->pciIds.reserve(pciList.capacity());
  maps->targets.reserve(firmwareTargets + softwareTargets);
  maps->firmwareDevices.reserve(FWInventory.size());
  maps->targetIds.reserve(firmwareTargets);
  maps->groupByPair.reserve(firmwareTargets);
  maps->groups.reserve(firmwareTargets);
  maps->softwareDevices.reserve(SWInventory.size());
  maps->softwareByKey.reserve(softwareTargets);

  std::string upperClass;
  // An item's targets upper-cased, as views of `upperText`, which is sized once for the longest
  // item.
  std::vector<std::string_view> upperTargets;
  std::vector<char> upperText;
  {
    size_t longest = 0;
    for (const auto& item : FWInventory) {
      size_t size = 0;
      for (const auto& target : item.Oem.Qvx.Targets) size += target.size();
      longest = std::max(longest, size);
    }
    upperText.resize(longest);
  }
  std::vector<uint32_t> seenTargets;
  std::vector<PositionLists::Pair> groupDevices;
  std::vector<PositionLists::Pair> targetItems;
  std::vector<PositionLists::Pair> contextItems;
  groupDevices.reserve(firmwareTargets);
  targetItems.reserve(firmwareTargets);
  contextItems.reserve(FWInventory.size());
  // PCIList's entries, as views of the stored targets: copied after the loop, whose allocations
  // inside the loop slowed it.
  std::vector<std::string_view> pciTargets;
  pciTargets.reserve(firmwareTargets);
  // Whether a group is in groupByPair yet. A target's first group goes there after the loop, unless
  // the target meets another class first: most targets have one class, so the loop rarely probes
  // that table, whose slots are spread over memory that has gone cold in a large inventory.
  std::vector<uint8_t> inTable;
  inTable.reserve(firmwareTargets);
  LowestByClass lowestByClass(FWInventory.size());
  // What an item's class text settles, by the text as the item gives it (a view of the item's own
  // text, which holds while the maps are built): a few classes stand for the whole inventory.
  struct ItemClass {
    uint32_t id = 0;
    bool adapter = false;  // no class, or the class holds the adapter class
    bool drive = false;
  };
  TextMap<ItemClass> itemClasses;
  // The same for an item's context: its id among the upper-cased, trimmed contexts.
  TextMap<uint32_t> itemContexts;
  for (size_t position = 0; position < FWInventory.size(); ++position) {
    const FWInventoryItem& item = FWInventory[position];
    const Qvx& qvx = item.Oem.Qvx;
    const auto at = static_cast<uint32_t>(position);
    auto [itemClass, newItemClass] = itemClasses.try_emplace(qvx.DeviceClass);
    if (newItemClass) {
      assignUpper(upperClass, qvx.DeviceClass);
      const std::string_view classText = maps->text.append({classKey(upperClass)});
      auto [classEntry, newClass] =
          maps->classIds.try_emplace(classText, static_cast<uint32_t>(maps->classTexts.size()));
      if (newClass) {
        maps->classTexts.push_back(classText);
      } else {
        maps->text.drop(classText);
      }
      itemClass->second = {classEntry->second,
                           qvx.DeviceClass.empty() ||
                               upperClass.find(constants::kAdapterDeviceClass) != std::string::npos,
                           EqualFold(qvx.DeviceClass, constants::kDriveDeviceClass)};
    }
    const ItemClass known = itemClass->second;
    upperTargets.clear();
    for (size_t i = 0, used = 0; i < qvx.Targets.size(); ++i) {
      const std::string_view target = qvx.Targets[i];
      UpperAsciiInto(upperText.data() + used, target);
      upperTargets.emplace_back(upperText.data() + used, target.size());
      used += target.size();
    }
    DeviceMaps::Device& device = maps->firmwareDevices.emplace_back();
    device.name = maps->text.append({item.Name});
    if (known.adapter && hasFixedControllerTarget(upperTargets)) {
      device.version = maps->text.append({removeBuildNumber(item.Version)});
    } else {
      device.version = maps->text.append({item.Version});
    }
    device.context = maps->text.append({qvx.DeviceContext});
    // The slot's "=" reads as a space.
    device.slotLocation = maps->text.appendReplacing(qvx.DeviceSlotLocation, '=', ' ');
    if (known.drive) device.healthStatus = maps->text.append({item.Status.State});
    maps->storeTargets(device, qvx.Targets);
    device.description = maps->text.append({item.Description});
    device.updateable = item.Updateable;

    const uint32_t classId = known.id;
    const std::string_view deviceClass = maps->classTexts[classId];
    const bool classHasDollar = deviceClass.find('$') != std::string_view::npos;
    lowestByClass.setItem(classId, deviceClass, device.version);
    seenTargets.clear();
    for (size_t i = 0; i < upperTargets.size(); ++i) {
      DeviceMaps::TargetEntry* const entry =
          maps->target(upperTargets[i], maps->targets[device.firstTarget + i]);
      const uint32_t target = maps->targetId(entry);
      if (std::find(seenTargets.begin(), seenTargets.end(), target) == seenTargets.end()) {
        seenTargets.push_back(target);
        targetItems.push_back({target, at});
      }
      const std::string_view upperTarget = entry->first;
      const std::string_view trimmedTarget = TrimSpace(upperTarget);
      if (upperTarget.find(constants::kPciTargetPrefix) != std::string_view::npos)
        pciTargets.push_back(trimmedTarget);

      uint32_t groupId = 0;
      bool lower = false;
      if (classHasDollar || trimmedTarget.find('$') != std::string_view::npos) {
        const std::string_view key = maps->text.append({deviceClass, "$", trimmedTarget});
        auto [found, added] =
            maps->groupByText.try_emplace(key, static_cast<uint32_t>(maps->groups.size()));
        if (added) {
          maps->groups.push_back({DeviceMaps::kNone,
                                  DeviceMaps::kNone,
                                  static_cast<uint32_t>(maps->textKeys.size()),
                                  DeviceMaps::kNone,
                                  {}});
          maps->textKeys.push_back(key);
          inTable.push_back(1);
        } else {
          maps->text.drop(key);
        }
        groupId = found->second;
        const DeviceMaps::FirmwareGroup& group = maps->groups[groupId];
        lower = group.lowest == DeviceMaps::kNone ||
                replacesLowest(maps->textKeys[group.target], group.lowestVersion, device.version);
      } else {
        // Made after `entry` was read: it may move the entries.
        DeviceMaps::TargetEntry* const trimmedEntry =
            trimmedTarget.size() == upperTarget.size() ? entry
                                                       : maps->target(trimmedTarget, trimmedTarget);
        const uint32_t trimmed = maps->targetId(trimmedEntry);
        DeviceMaps::Target& known = trimmedEntry->second;
        if (known.lastClass != classId) {
          const auto next = static_cast<uint32_t>(maps->groups.size());
          // A target met with a second class has every group of it in the table from then on.
          const bool secondClass = known.lastClass != DeviceMaps::kNone;
          if (!secondClass) {
            known.lastGroup = next;
          } else {
            if (inTable[known.lastGroup] == 0) {
              maps->groupByPair.try_emplace(DeviceMaps::pair(known.lastClass, trimmed),
                                            known.lastGroup);
              inTable[known.lastGroup] = 1;
            }
            known.lastGroup =
                maps->groupByPair.try_emplace(DeviceMaps::pair(classId, trimmed), next)
                    .first->second;
          }
          if (known.lastGroup == next) {
            maps->groups.push_back({DeviceMaps::kNone, classId, trimmed, DeviceMaps::kNone, {}});
            inTable.push_back(secondClass ? 1 : 0);
          }
          known.lastClass = classId;
        }
        groupId = known.lastGroup;
        DeviceMaps::FirmwareGroup& group = maps->groups[groupId];
        lower = group.lowest == DeviceMaps::kNone || lowestByClass.replaces(group);
      }
      if (lower) {
        DeviceMaps::FirmwareGroup& group = maps->groups[groupId];
        group.lowest = at;
        group.lowestRead = DeviceMaps::kNone;
        group.lowestVersion = device.version;
      }
      groupDevices.push_back({groupId, at});
    }
    if (!qvx.DeviceContext.empty()) {
      auto [itemContext, newItemContext] = itemContexts.try_emplace(qvx.DeviceContext);
      if (newItemContext) {
        const UpperKey upperContext(TrimSpace(qvx.DeviceContext));
        const std::string_view key = maps->text.append({upperContext.view()});
        auto [context, added] =
            maps->contextIds.try_emplace(key, static_cast<uint32_t>(maps->contextIds.size()));
        if (!added) maps->text.drop(key);
        itemContext->second = context->second;
      }
      contextItems.push_back({itemContext->second, at});
    }
  }
  if (const auto* noClass = maps->classIds.find(constants::kNoDeviceClass))
    maps->noClassId = noClass->second;
  for (uint32_t id = 0; id < maps->groups.size(); ++id) {
    const DeviceMaps::FirmwareGroup& group = maps->groups[id];
    if (inTable[id] == 0)
      maps->groupByPair.try_emplace(DeviceMaps::pair(group.classId, group.target), id);
  }
  maps->groupDevices.build(groupDevices, maps->groups.size());
  maps->targetItems.build(targetItems, maps->targetIds.size());
  maps->contextItems.build(contextItems, maps->contextIds.size());
  if (logger::DebugEnabled()) logger::Debug("fwmap", "fwmap", firmwareGroups(*maps));

  for (const auto& item : SWInventory) {
    const Qvx& qvx = item.Oem.Qvx;
    const auto at = static_cast<uint32_t>(maps->softwareDevices.size());
    DeviceMaps::Device& device = maps->softwareDevices.emplace_back();
    device.name = maps->text.append({item.Name});
    device.version = maps->text.append({item.Version});
    device.context = maps->text.append({qvx.DeviceContext});
    maps->storeTargets(device, qvx.Targets);
    device.description = maps->text.append({item.Description});
    device.updateable = item.Updateable;
    const UpperKey upperClass(qvx.DeviceClass);
    for (const auto& target : qvx.Targets) {
      const UpperKey upper(TrimSpace(target));
      const std::string_view key =
          maps->text.append({classKey(upperClass.view()), "$", upper.view()});
      auto [found, added] = maps->softwareByKey.try_emplace(key, at);
      if (!added) {
        maps->text.drop(key);
        found->second = at;
      }
    }
    if (!item.Name.empty()) {
      maps->softwareVersionByName.insert_or_assign(commonrules::ToLower(TrimSpace(item.Name)),
                                                   item.Version);
    }
  }

  for (auto target : pciTargets) pciList.emplace_back(target);
  // The set gets each distinct target once, here: its node allocations inside the loop slowed it.
  for (uint32_t target = 0; target < maps->targetIds.size(); ++target) {
    const std::string_view upperTarget = maps->targetIds.entries()[target].first;
    if (!maps->targetItems.of(target).empty() &&
        upperTarget.find(constants::kPciTargetPrefix) != std::string_view::npos)
      maps->pciIds.try_emplace(TrimSpace(upperTarget));
  }
  const auto addPci = [&](std::string_view identifier) {
    pciList.emplace_back(identifier);
    const UpperKey upper(TrimSpace(identifier));
    const std::string_view key = maps->text.append({upper.view()});
    if (!maps->pciIds.try_emplace(key).second) maps->text.drop(key);
  };
  for (auto identifier : kFixedPciIdentifiers) addPci(identifier);
  if (ToUpper(processorVendor).find("INTEL") != std::string::npos)
    addPci(kIntelPlatformPciIdentifier);
  maps_ = std::move(maps);
}

const std::unordered_set<std::string>& ServerInventory::GetPCISet() const {
  static const std::unordered_set<std::string> kEmpty;
  if (!maps_) return kEmpty;
  std::call_once(maps_->pciSetMade, [this] {
    for (const auto& entry : maps_->pciIds.entries()) maps_->pciSet.emplace(entry.first);
  });
  return maps_->pciSet;
}

bool ServerInventory::HasPciIdentifier(std::string_view upperIdentifier) const {
  return maps_ && maps_->pciIds.find(upperIdentifier) != nullptr;
}

namespace {

// ServerInventory::firmwareItemsWithTargets into `positions`, which it clears first.
void firmwareItemsWithTargetsInto(const DeviceMaps& maps, size_t items, TextsView upperTargets,
                                  std::vector<size_t>& positions) {
  positions.clear();
  for (const auto& target : upperTargets) {
    const auto* found = maps.targetIds.find(target);
    if (found == nullptr) continue;
    const auto listed = maps.targetItems.of(maps.targetId(found));
    positions.insert(positions.end(), listed.begin(), listed.end());
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  // The lists may have changed since the maps were built; never read past them.
  while (!positions.empty() && positions.back() >= items) positions.pop_back();
}

}  // namespace

std::vector<size_t> ServerInventory::firmwareItemsWithTargets(TextsView upperTargets) const {
  std::vector<size_t> positions;
  if (maps_) firmwareItemsWithTargetsInto(*maps_, FWInventory.size(), upperTargets, positions);
  return positions;
}

namespace {

// The device standing for a firmware key, falling back to the key's target under no class.
const DeviceMaps::Device* matchingFirmwareDevice(const DeviceMaps& maps, std::string_view key) {
  const DeviceMaps::FirmwareGroup* found = maps.matchingGroup(key);
  return found == nullptr ? nullptr : &maps.firmwareDevices[found->lowest];
}

}  // namespace

std::optional<DeviceInfo> ServerInventory::FindMatchingFWDevice(std::string_view key) const {
  if (!maps_) return std::nullopt;
  const DeviceMaps::Device* device = matchingFirmwareDevice(*maps_, key);
  if (device == nullptr) return std::nullopt;
  return maps_->info(*device);
}

std::optional<DeviceView> FindMatchingFWDeviceView(const ServerInventory& inventory,
                                                   std::string_view key) {
  const DeviceMaps* maps = inventory.deviceMaps();
  if (maps == nullptr) return std::nullopt;
  const DeviceMaps::Device* device = matchingFirmwareDevice(*maps, key);
  if (device == nullptr) return std::nullopt;
  return DeviceView{device->name, device->version, device->context};
}

bool ServerInventory::HasMatchingFWDevice(std::string_view key) const {
  return maps_ && maps_->matchingGroup(key) != nullptr;
}

bool ServerInventory::CheckDeviceExistsInInventory(std::string_view deviceClass,
                                                   std::string_view target) const {
  UpperKey key(deviceClass);
  key.append("$").append(TrimSpace(target));
  return HasMatchingFWDevice(key);
}

std::optional<DeviceInfo> ServerInventory::FindMatchingSWDevice(std::string_view key) const {
  if (!maps_) return std::nullopt;
  auto found = maps_->softwareByKey.find(key);
  if (found == nullptr) return std::nullopt;
  return maps_->info(maps_->softwareDevices[found->second]);
}

std::vector<size_t> ServerInventory::firmwareItemsWithTarget(std::string_view target) const {
  std::vector<size_t> positions;
  if (!maps_) return positions;
  const auto* found = maps_->targetIds.find(UpperKey(target).view());
  if (found == nullptr) return positions;
  // One target's items are listed once each, in inventory order.
  const auto items = maps_->targetItems.of(maps_->targetId(found));
  positions.reserve(items.size());
  for (const uint32_t position : items) {
    // The lists may have changed since the maps were built; never read past them.
    if (position >= FWInventory.size()) break;
    positions.push_back(position);
  }
  return positions;
}

bool ServerInventory::HasMatchingSWDevice(std::string_view key) const {
  return maps_ && maps_->softwareByKey.find(key) != nullptr;
}

std::vector<DeviceInfo> ServerInventory::GetDevicesByContext(std::string_view deviceContext) const {
  if (!maps_) return {};
  const auto* found = maps_->contextIds.find(ToUpper(TrimSpace(deviceContext)));
  std::vector<DeviceInfo> devices;
  if (found == nullptr) return devices;
  for (uint32_t position : maps_->contextItems.of(found->second))
    devices.push_back(maps_->info(maps_->firmwareDevices[position]));
  return devices;
}

std::string ServerInventory::GetInstalledVersionByDeviceName(std::string_view softwareName) const {
  if (!maps_) return {};
  auto found = maps_->softwareVersionByName.find(commonrules::ToLower(TrimSpace(softwareName)));
  return found == maps_->softwareVersionByName.end() ? std::string() : found->second;
}

std::vector<FWInventoryItem>
ServerInventory::GetDevices(std::string_view deviceClass,
                            const std::vector<std::string>& targets) const {
  const DeviceList devices = SharedDevices(deviceClass, targets);
  return {devices.begin(), devices.end()};
}

DeviceList ServerInventory::SharedDevices(std::string_view deviceClass,
                                          const std::vector<std::string>& targets) const {
  const auto classMatches = [](const FWInventoryItem& item, std::string_view wantedClass) {
    return item.Oem.Qvx.DeviceClass.empty() ||
           ContainsUpperOf(wantedClass, item.Oem.Qvx.DeviceClass);
  };
  DeviceList devices;
  if (maps_) {
    // Every run of the request asks again for the same entries, so the lists are kept and shared.
    // The key is the class and the targets upper-cased, joined by '\1'; the look-up reads the
    // upper-cased class and targets out of it.
    UpperKey key(deviceClass);
    for (const auto& target : targets) key.append("\1").append(target);
    std::lock_guard<std::mutex> guard(maps_->devicesLock);
    uint32_t list = 0;
    if (const auto* found = maps_->devicesByClassAndTargets.find(key.view())) {
      list = found->second;
    } else {
      common::Arena& arena = maps_->devicesArena;
      // Only a new key's text is kept, in the arena the lists are in.
      const std::string_view stored = [&] {
        const std::string_view text = key.view();
        if (text.empty()) return text;
        char* copy = static_cast<char*>(arena.allocate(text.size(), 1));
        std::memcpy(copy, text.data(), text.size());
        return std::string_view(copy, text.size());
      }();
      const std::string_view wantedClass = stored.substr(0, deviceClass.size());
      auto& wantedTargets = maps_->wantedTargets;
      wantedTargets.clear();
      for (size_t at = deviceClass.size() + 1; const auto& target : targets) {
        wantedTargets.push_back(stored.substr(at, target.size()));
        at += target.size() + 1;
      }
      auto& positions = maps_->wantedPositions;
      firmwareItemsWithTargetsInto(*maps_, FWInventory.size(), wantedTargets, positions);
      std::erase_if(positions, [&](size_t position) {
        return !classMatches(FWInventory[position], wantedClass);
      });
      if (maps_->listedItems == nullptr && !FWInventory.empty()) {
        maps_->listedItems = FWInventory.data();
        maps_->listedCount = FWInventory.size();
      }
      const bool listed = FWInventory.data() == maps_->listedItems;
      auto** items = static_cast<const FWInventoryItem**>(
          arena.allocate(positions.size() * sizeof(const void*), alignof(const void*)));
      for (size_t at = 0; at < positions.size(); ++at) {
        const FWInventoryItem& item = FWInventory[positions[at]];
        if (listed) {
          items[at] = &item;
          continue;
        }
        // Copied without a heap call per text: the arena is only written under devicesLock.
        items[at] = &maps_->itemCopies.emplace_back(FWInventoryItemIn(&arena, item));
      }
      list = static_cast<uint32_t>(maps_->deviceLists.size());
      maps_->deviceLists.push_back({items, static_cast<uint32_t>(positions.size())});
      maps_->devicesByClassAndTargets.try_emplace(stored, list);
    }
    const DeviceMaps::ItemRefs& refs = maps_->deviceLists[list];
    devices = DeviceList(maps_, refs.items, refs.count);
  } else {
    const std::string wantedClass = ToUpper(deviceClass);
    const std::vector<std::string> wantedTargets = commonrules::ToUpperSlice(targets);
    std::vector<FWInventoryItem> found;
    for (const auto& item : FWInventory) {
      const bool hasTarget = std::any_of(
          item.Oem.Qvx.Targets.begin(), item.Oem.Qvx.Targets.end(), [&](std::string_view t) {
            return std::find(wantedTargets.begin(), wantedTargets.end(), ToUpper(t)) !=
                   wantedTargets.end();
          });
      if (hasTarget && classMatches(item, wantedClass)) found.push_back(item);
    }
    devices = std::move(found);
  }
  logger::Debug("Total number of devices available", "deviceGUID", deviceClass, "count",
                devices.size());
  return devices;
}

FWInventoryItem FWInventoryItemIn(common::Arena* arena) {
  const common::ArenaAllocator<char> in(arena);
  return FWInventoryItem{.Id = Text(in),
                         .Oem = {.Qvx = {.Targets = List<Text>(common::ArenaAllocator<Text>(arena)),
                                         .OdataType = Text(in),
                                         .DeviceClass = Text(in),
                                         .DeviceContext = Text(in),
                                         .OdataContext = Text(in),
                                         .DeviceInstance = Text(in),
                                         .DeviceSlotLocation = Text(in)}},
                         .Name = Text(in),
                         .Status = {.State = Text(in), .Health = Text(in)},
                         .Version = Text(in),
                         .OdataId = Text(in),
                         .Updateable = false,
                         .OdataType = Text(in),
                         .Description = Text(in),
                         .OdataContext = Text(in)};
}

FWInventoryItem FWInventoryItemIn(common::Arena* arena, const FWInventoryItem& from) {
  FWInventoryItem copy = FWInventoryItemIn(arena);
  copy = from;  // assigning keeps each text's and list's own arena
  return copy;
}

void ServerInventory::releaseListedItems() noexcept {
  if (!maps_ || maps_->listedItems == nullptr || maps_->listedItems != FWInventory.data()) return;
  std::lock_guard<std::mutex> guard(maps_->devicesLock);
  const FWInventoryItem* const first = maps_->listedItems;
  const size_t count = maps_->listedCount;
  maps_->listedItems = nullptr;
  maps_->listedCount = 0;
  // Held by this inventory alone, the maps and their lists go with it.
  if (maps_.use_count() == 1) return;
  std::vector<const FWInventoryItem*> copies(count, nullptr);
  for (const DeviceMaps::ItemRefs& refs : maps_->deviceLists) {
    for (uint32_t at = 0; at < refs.count; ++at) {
      const FWInventoryItem*& item = refs.items[at];
      if (item < first || item >= first + count) continue;
      const FWInventoryItem*& copy = copies[static_cast<size_t>(item - first)];
      if (copy == nullptr)
        copy = &maps_->itemCopies.emplace_back(FWInventoryItemIn(&maps_->devicesArena, *item));
      item = copy;
    }
  }
}

ServerInventory::ServerInventory(List<FWInventoryItem> firmware, List<SWInventoryItem> software,
                                 List<Text> pciList) {
  FWInventory = std::move(firmware);
  SWInventory = std::move(software);
  PCIList = std::move(pciList);
}

ServerInventory& ServerInventory::operator=(const ServerInventory& other) {
  if (this == &other) return *this;
  releaseListedItems();
  ServerInventoryLists::operator=(other);
  maps_ = other.maps_;
  return *this;
}

// Not noexcept: lists still reading this inventory's items get copies of them first.
ServerInventory& ServerInventory::operator=(ServerInventory&& other) {  // NOLINT
  if (this == &other) return *this;
  releaseListedItems();
  // Between arenas the items are copied, as moving them one by one would leave other's items empty
  // under the lists that read them, and would bring texts of other's arena (or of the heap) into
  // these lists, which go with their own arena.
  if (FWInventory.get_allocator() != other.FWInventory.get_allocator() ||
      SWInventory.get_allocator() != other.SWInventory.get_allocator() ||
      PCIList.get_allocator() != other.PCIList.get_allocator()) {
    other.releaseListedItems();
    ServerInventoryLists::operator=(static_cast<const ServerInventoryLists&>(other));
    maps_ = std::move(other.maps_);
    return *this;
  }
  maps_ = std::move(other.maps_);
  ServerInventoryLists::operator=(std::move(other));
  return *this;
}

ServerInventory::~ServerInventory() {
  releaseListedItems();
  // A decoded inventory's lists lie wholly in the request's arena (only the inventory writes
  // them), which frees them at once: their items go unwalked.
  common::json::releaseToArena(FWInventory);
  common::json::releaseToArena(SWInventory);
  common::json::releaseToArena(PCIList);
}

void ServerInventory::controllerTargetsInSlot(std::string_view upperFamily,
                                              const std::string& wantedSlot,
                                              std::vector<Text>& targets) const {
  if (maps_) {
    // Every slot asked for scans the whole inventory, so each item's texts are folded once.
    auto& items = maps_->slotItems;
    if (!items) {
      common::Arena& arena = maps_->slotArena;
      const auto upperCopy = [&arena](std::string_view text) {
        char* copy = static_cast<char*>(arena.allocate(text.size(), 1));
        UpperAsciiInto(copy, text);
        return std::string_view(copy, text.size());
      };
      items.emplace();
      items->reserve(FWInventory.size());
      TextMap<uint32_t> contexts;
      contexts.reserve(FWInventory.size());
      for (const auto& item : FWInventory) {
        std::string_view context = item.Oem.Qvx.DeviceContext;
        const auto& itemTargets = item.Oem.Qvx.Targets;
        auto* upperTargets = static_cast<std::string_view*>(arena.allocate(
            itemTargets.size() * sizeof(std::string_view), alignof(std::string_view)));
        for (size_t at = 0; at < itemTargets.size(); ++at)
          std::construct_at(upperTargets + at, upperCopy(itemTargets[at]));
        const std::string_view upperContext = upperCopy(context);
        const auto next = static_cast<uint32_t>(contexts.size());
        items->push_back({upperContext,
                          upperContext.find("OCP") != std::string_view::npos,
                          {upperTargets, itemTargets.size()},
                          contexts.try_emplace(upperContext, next).first->second});
      }
      maps_->slotContexts = static_cast<uint32_t>(contexts.size());
    }
    const UpperKey upperSlot(wantedSlot);
    // The items in the slot first, so that the table of targets seen is sized once.
    std::vector<const DeviceMaps::SlotItem*> inSlot;
    size_t targetCount = 0;
    // By context: 0 not settled yet, 1 in the slot, 2 not.
    std::vector<uint8_t> contextInSlot(maps_->slotContexts, 0);
    for (size_t at = 0; at < items->size() && at < FWInventory.size(); ++at) {
      const DeviceMaps::SlotItem& item = (*items)[at];
      bool within = false;
      if (item.ocp) {
        within =
            ContainsIgnoreCase(mappedOcpSlot(FWInventory[at], upperFamily, wantedSlot), wantedSlot);
      } else {
        uint8_t& known = contextInSlot[item.context];
        if (known == 0)
          known = item.upperContext.find(upperSlot.view()) != std::string_view::npos ? 1 : 2;
        within = known == 1;
      }
      if (!within) continue;
      inSlot.push_back(&item);
      targetCount += item.upperTargets.size();
    }
    TextMap<bool> seen;
    seen.reserve(targetCount);
    targets.reserve(targetCount);
    // The list's texts go into the slot arena with the items' upper-cased ones.
    const common::ArenaAllocator<char> inSlotArena(&maps_->slotArena);
    for (const DeviceMaps::SlotItem* item : inSlot) {
      for (const auto upper : item->upperTargets) {
        if (seen.try_emplace(upper).second) targets.emplace_back(upper, inSlotArena);
      }
    }
    return;
  }
  std::unordered_set<std::string> seen;
  for (const auto& item : FWInventory) {
    std::string mapped;
    std::string_view context = item.Oem.Qvx.DeviceContext;
    if (ContainsIgnoreCase(context, "OCP"))
      context = mapped = mappedOcpSlot(item, upperFamily, wantedSlot);
    if (!ContainsIgnoreCase(context, wantedSlot)) continue;
    for (const auto& target : item.Oem.Qvx.Targets) {
      std::string upper = ToUpper(target);
      if (seen.insert(upper).second) targets.emplace_back(upper, common::ArenaAllocator<char>());
    }
  }
}

std::vector<std::string>
ServerInventory::GetControllerGuidsForDownstreamDevices(const std::vector<FWInventoryItem>& devices,
                                                        std::string_view romFamily) const {
  const SharedList<Text> controllers =
      SharedControllerGuidsForDownstreamDevices(devices, romFamily);
  return {controllers.begin(), controllers.end()};
}

SharedList<Text>
ServerInventory::SharedControllerGuidsForDownstreamDevices(const DeviceList& devices,
                                                           std::string_view romFamily) const {
  const std::string upperFamily = ToUpper(romFamily);
  // Each slot's list is already free of repeats, so only lists of two or more slots are merged.
  std::vector<const std::vector<Text>*> slotLists;
  const auto merge = [&slotLists](std::vector<Text>& merged, common::Arena* arena) {
    const common::ArenaAllocator<char> in(arena);
    size_t targetCount = 0;
    for (const auto* list : slotLists) targetCount += list->size();
    TextMap<bool> seen;
    seen.reserve(targetCount);
    merged.reserve(targetCount);
    for (const auto* list : slotLists) {
      for (const auto& target : *list) {
        if (seen.try_emplace(target).second) merged.emplace_back(std::string_view(target), in);
      }
    }
  };
  SharedList<Text> controllers;
  if (!maps_) {
    // Kept by the caller, the lists' texts go on the heap.
    std::deque<std::vector<Text>> made;
    for (const auto& device : devices) {
      if (!ContainsIgnoreCase(device.Oem.Qvx.DeviceContext, "Slot")) continue;
      controllerTargetsInSlot(upperFamily,
                              commonrules::ExtractSlotFromContext(device.Oem.Qvx.DeviceContext),
                              made.emplace_back());
      slotLists.push_back(&made.back());
    }
    if (slotLists.size() == 1) {
      controllers = std::move(made.front());
    } else if (slotLists.size() > 1) {
      std::vector<Text> merged;
      merge(merged, nullptr);
      controllers = std::move(merged);
    }
  } else {
    std::lock_guard<std::mutex> guard(maps_->slotControllersLock);
    auto& lists = maps_->controllerLists;
    std::string mergedKey;
    std::string key;
    for (const auto& device : devices) {
      if (!ContainsIgnoreCase(device.Oem.Qvx.DeviceContext, "Slot")) continue;
      const std::string wantedSlot =
          commonrules::ExtractSlotFromContext(device.Oem.Qvx.DeviceContext);
      key = upperFamily;
      key.push_back('\0');
      key += wantedSlot;
      auto found = maps_->slotControllers.find(key);
      if (found == maps_->slotControllers.end()) {
        const auto list = static_cast<uint32_t>(lists.size());
        controllerTargetsInSlot(upperFamily, wantedSlot, lists.emplace_back());
        found = maps_->slotControllers.emplace(key, list).first;
      }
      const std::vector<Text>* list = &lists[found->second];
      if (std::find(slotLists.begin(), slotLists.end(), list) != slotLists.end()) continue;
      slotLists.push_back(list);
      if (!mergedKey.empty()) mergedKey.push_back('\1');
      mergedKey += key;
    }
    uint32_t list = DeviceMaps::kNone;
    if (slotLists.size() == 1) {
      list = maps_->slotControllers.find(mergedKey)->second;
    } else if (slotLists.size() > 1) {
      auto found = maps_->slotControllers.find(mergedKey);
      if (found == maps_->slotControllers.end()) {
        const auto merged = static_cast<uint32_t>(lists.size());
        merge(lists.emplace_back(), &maps_->slotArena);
        found = maps_->slotControllers.emplace(std::move(mergedKey), merged).first;
      }
      list = found->second;
    }
    if (list != DeviceMaps::kNone)
      controllers = SharedList<Text>(std::shared_ptr<std::vector<Text>>(maps_, &lists[list]));
  }
  logger::Debug("Total number of controllers behind which downstream devices are attached", "count",
                controllers.size());
  return controllers;
}

std::optional<SharedList<DeviceInfo>>
ServerInventory::KeptDriveDevices(std::string_view key) const {
  if (!maps_) return std::nullopt;
  std::lock_guard<std::mutex> guard(maps_->driveDevicesLock);
  const auto found = maps_->driveDevices.find(key);
  if (found == maps_->driveDevices.end()) return std::nullopt;
  return SharedList<DeviceInfo>(found->second);
}

SharedList<DeviceInfo> ServerInventory::KeepDriveDevices(std::string key,
                                                         std::vector<DeviceInfo> devices) const {
  if (!maps_) return SharedList<DeviceInfo>(std::move(devices));
  std::lock_guard<std::mutex> guard(maps_->driveDevicesLock);
  auto found = maps_->driveDevices.find(key);
  if (found == maps_->driveDevices.end()) {
    found =
        maps_->driveDevices
            .emplace(std::move(key), std::make_shared<std::vector<DeviceInfo>>(std::move(devices)))
            .first;
  }
  return SharedList<DeviceInfo>(found->second);
}

std::shared_ptr<const ManifestFile>
ServerInventory::KeptRetargetedFile(const ManifestFile* source) const {
  if (!maps_) return nullptr;
  std::lock_guard<std::mutex> guard(maps_->driveDevicesLock);
  const auto found = maps_->retargetedFiles.find(source);
  return found == maps_->retargetedFiles.end() ? nullptr : found->second.file;
}

std::shared_ptr<const ManifestFile>
ServerInventory::KeepRetargetedFile(std::shared_ptr<const ManifestFile> source,
                                    std::shared_ptr<const ManifestFile> file) const {
  if (!maps_ || !source) return file;
  std::lock_guard<std::mutex> guard(maps_->driveDevicesLock);
  const ManifestFile* const key = source.get();
  return maps_->retargetedFiles
      .try_emplace(key, DeviceMaps::RetargetedFile{std::move(source), std::move(file)})
      .first->second.file;
}

int64_t ServerInventory::GetMatchingFWDeviceCount(std::string_view deviceClass,
                                                  std::string_view target) const {
  UpperKey key(deviceClass);
  key.append("$").append(target);
  const int64_t count = countMatching(*this, key, target);
  logger::Debug("Count of FW device with unique GUID", "count", count, "uniqueGUID", key.view());
  if (count > 0) return count;
  UpperKey fallbackKey(constants::kNoDeviceClass);
  fallbackKey.append("$").append(target);
  const int64_t fallbackCount = countMatching(*this, fallbackKey, target);
  logger::Debug("Count of FW device with unique GUID", "count", fallbackCount, "uniqueGUID",
                fallbackKey.view());
  return fallbackCount;
}

void ServerInventory::PrintFWDeviceTargetGUIDMap() const {
  if (!maps_) {
    logger::Debug("fwDeviceTargetGUIDMap is nil");
    return;
  }
  logger::Debug("fwDeviceTargetGUIDMap contents", "total_keys", maps_->groups.size());
  if (!logger::DebugEnabled()) return;
  for (const auto& [key, devices] : firmwareGroups(*maps_)) {
    logger::Debug("Device entry", "uniqueGUID", key, "device_count", devices.size(), "devices",
                  devices);
  }
}

}  // namespace solver::payload
