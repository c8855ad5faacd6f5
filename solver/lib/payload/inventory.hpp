// The server as its management controller reports it, with the look-up maps built over it.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/arena.hpp"
#include "common/solver_request_records.hpp"
#include "lib/payload/flex_types.hpp"
#include "lib/payload/shared_record.hpp"
#include "lib/common/text.hpp"

namespace solver::payload {

struct HostOS {
  Text OsName;
  int64_t OsType = 0;
  Text OsVersion;
  Text OsSysDescription;
};

using Bios = common::zoltra::BasicBios<Text>;

struct Capabilities {
  bool PLDMFirmwareUpdate = false;
  bool UpdateFWPKG = false;
  Text OfflineRuntimeBundleUpdate;
  bool BundleDowngradeSupport = false;
  bool BrantisVCSupport = false;
  bool BrantisBootToUefiShellSupport = false;
  bool HostPoweroffSupport = false;
  std::optional<bool> BrantisHostPoweroffSupport;
  std::optional<bool> StageBundleUpdateSupport;
};

struct Qvx {
  List<Text> Targets;
  Text OdataType;
  Text DeviceClass;
  Text DeviceContext;
  Text OdataContext;
  Text DeviceInstance;
  Text DeviceSlotLocation;
};

struct Oem {
  payload::Qvx Qvx;
};

struct ItemStatus {
  Text State;
  Text Health;
};

struct FWInventoryItem {
  Text Id;
  payload::Oem Oem;
  Text Name;
  ItemStatus Status;
  Text Version;
  Text OdataId;
  bool Updateable = false;
  Text OdataType;
  Text Description;
  Text OdataContext;
};

// An item whose texts and lists are made in `arena` (null: the heap), empty.
FWInventoryItem FWInventoryItemIn(common::Arena* arena);
// A copy of `from` whose texts and lists are made in `arena` (null: the heap).
FWInventoryItem FWInventoryItemIn(common::Arena* arena, const FWInventoryItem& from);

// An installable's firmware devices: a list of its own, or the inventory's items read in place
// through the look-up maps (see ServerInventory::SharedDevices). Copies share either; the first
// write gives the list its own copy of the items. Reads see `const FWInventoryItem&` both ways.
class DeviceList {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = FWInventoryItem;
    using difference_type = std::ptrdiff_t;
    using pointer = const FWInventoryItem*;
    using reference = const FWInventoryItem&;

    iterator() = default;
    iterator(const DeviceList* list, size_t at) : list_(list), at_(at) {}
    reference operator*() const { return (*list_)[at_]; }
    pointer operator->() const { return &(*list_)[at_]; }
    reference operator[](difference_type offset) const { return (*list_)[at_ + offset]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++at_;
      return before;
    }
    iterator& operator--() {
      --at_;
      return *this;
    }
    iterator operator--(int) {
      iterator before = *this;
      --at_;
      return before;
    }
    iterator& operator+=(difference_type offset) {
      at_ += offset;
      return *this;
    }
    iterator& operator-=(difference_type offset) {
      at_ -= offset;
      return *this;
    }
    friend iterator operator+(iterator at, difference_type offset) { return at += offset; }
    friend iterator operator+(difference_type offset, iterator at) { return at += offset; }
    friend iterator operator-(iterator at, difference_type offset) { return at -= offset; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.at_ <=> b.at_; }

   private:
    const DeviceList* list_ = nullptr;
    size_t at_ = 0;
  };
  using const_iterator = iterator;
  using value_type = FWInventoryItem;
  using size_type = std::size_t;

  DeviceList() = default;
  DeviceList(std::vector<FWInventoryItem> items) : own_(std::move(items)) {}  // NOLINT: implicit
  DeviceList(std::initializer_list<FWInventoryItem> items) : own_(items) {}
  DeviceList(SharedList<FWInventoryItem> items) : own_(std::move(items)) {}  // NOLINT: implicit
  // The items `refs` points at, read in place; `keep` holds the array (see SharedDevices for the
  // items).
  DeviceList(std::shared_ptr<const void> keep, const FWInventoryItem* const* refs, size_t count)
      : keep_(count == 0 ? nullptr : std::move(keep)), refs_(refs), count_(count) {}
  DeviceList& operator=(std::vector<FWInventoryItem> items) {
    *this = DeviceList(std::move(items));
    return *this;
  }
  DeviceList& operator=(std::initializer_list<FWInventoryItem> items) {
    *this = DeviceList(items);
    return *this;
  }

  size_type size() const { return keep_ ? count_ : own_.size(); }
  bool empty() const { return size() == 0; }
  const FWInventoryItem& operator[](size_type at) const { return keep_ ? *refs_[at] : own_[at]; }
  FWInventoryItem& operator[](size_type at) { return mutate()[at]; }
  const FWInventoryItem& front() const { return (*this)[0]; }
  const FWInventoryItem& back() const { return (*this)[size() - 1]; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

  // A private copy to change; the items are copied only while the list is shared or read in place.
  std::vector<FWInventoryItem>& mutate() {
    if (keep_) {
      std::vector<FWInventoryItem> items;
      items.reserve(count_);
      for (size_t at = 0; at < count_; ++at) items.push_back(*refs_[at]);
      *this = DeviceList(std::move(items));
    }
    return own_.mutate();
  }
  void clear() { *this = DeviceList(); }
  void push_back(FWInventoryItem item) { mutate().push_back(std::move(item)); }
  template <class... Args> FWInventoryItem& emplace_back(Args&&... args) {
    return mutate().emplace_back(std::forward<Args>(args)...);
  }
  void resize(size_type count) { mutate().resize(count); }
  void reserve(size_type count) { mutate().reserve(count); }

  // Whether both read the same list, in place or shared.
  bool sharesWith(const DeviceList& other) const {
    if (keep_ || other.keep_) return refs_ == other.refs_ && count_ == other.count_;
    return !own_.empty() && own_.data() == other.own_.data();
  }

 private:
  SharedList<FWInventoryItem> own_;  // read while keep_ is null
  std::shared_ptr<const void> keep_;
  const FWInventoryItem* const* refs_ = nullptr;
  size_t count_ = 0;
};

struct SWInventoryItem {
  Text OdataContext;
  Text OdataId;
  Text OdataType;
  Text Id;
  Text Description;
  Text Name;
  payload::Oem Oem;
  bool Updateable = false;
  Text Version;
};

// One device as the inventory look-ups return it.
struct DeviceInfo {
  std::string Name;
  std::string Version;
  std::string DeviceContext;
  std::string SlotLocation;
  std::string HealthStatus;
  std::vector<std::string> Targets;
  std::string Description;
  bool Updateable = false;
};

// The look-up maps of one inventory; built once per request and read-only afterwards.
struct DeviceMaps;
struct ManifestFile;
struct ServerInventoryFields;

// The inventory's lists as the request carries them.
using ServerInventoryLists =
    common::zoltra::BasicServerInventory<FWInventoryItem, SWInventoryItem, RecordStorage>;

// The inventory's lists are set whole, by the decode or by the constructor below, and written
// afterwards only by the inventory itself (building the maps, once, fills PCIList), so the device
// lists that read its items in place see them stay where they are. Read through Firmware(),
// Software() and GetPCIList(); copied or assigned whole.
struct ServerInventory : private ServerInventoryLists {
  ServerInventory() = default;
  // An inventory of these lists (as built by hand; a request's is decoded).
  explicit ServerInventory(List<FWInventoryItem> firmware, List<SWInventoryItem> software = {},
                           List<Text> pciList = {});
  ServerInventory(const ServerInventory&) = default;
  ServerInventory(ServerInventory&&) noexcept = default;
  // Assigning over or dropping the inventory whose items the maps' device lists read in place
  // first gives the lists copies of those items (see SharedDevices).
  ServerInventory& operator=(const ServerInventory& other);
  ServerInventory& operator=(ServerInventory&& other);
  ~ServerInventory();

  // Builds the four maps and PCIList from the two lists, once: an inventory that has its maps keeps
  // them (and PCIList) until it is assigned over, so a later call does nothing.
  void InitializeDeviceMaps(std::string_view processorVendor);
  // Device for an upper-case key "CLASS$TARGET", falling back to "NO-DEVICE-CLASS$TARGET".
  std::optional<DeviceInfo> FindMatchingFWDevice(std::string_view deviceKey) const;
  // Whether FindMatchingFWDevice finds a device, without building it.
  bool HasMatchingFWDevice(std::string_view deviceKey) const;
  bool CheckDeviceExistsInInventory(std::string_view deviceClass, std::string_view target) const;
  std::optional<DeviceInfo> FindMatchingSWDevice(std::string_view deviceKey) const;
  // Whether FindMatchingSWDevice finds a device, without building it.
  bool HasMatchingSWDevice(std::string_view deviceKey) const;
  const List<FWInventoryItem>& Firmware() const { return FWInventory; }
  const List<SWInventoryItem>& Software() const { return SWInventory; }
  const List<Text>& GetPCIList() const { return PCIList; }
  // PCIList as a set of trimmed, upper-cased identifiers; empty before InitializeDeviceMaps.
  const std::unordered_set<std::string>& GetPCISet() const;
  // Whether GetPCISet() holds the trimmed, upper-cased identifier, without making the set.
  bool HasPciIdentifier(std::string_view upperIdentifier) const;
  std::vector<DeviceInfo> GetDevicesByContext(std::string_view deviceContext) const;
  std::string GetInstalledVersionByDeviceName(std::string_view softwareName) const;
  std::vector<FWInventoryItem> GetDevices(std::string_view deviceClass,
                                          const std::vector<std::string>& targets) const;
  // The same list, kept with the inventory's maps and shared. With the maps, the list reads this
  // inventory's own items in place (those of the first copy of the inventory that asked, if
  // another did). The items stay where they are (no one else writes the lists); assigning over
  // or dropping the inventory gives the lists copies first.
  DeviceList SharedDevices(std::string_view deviceClass,
                           const std::vector<std::string>& targets) const;
  std::vector<std::string>
  GetControllerGuidsForDownstreamDevices(const std::vector<FWInventoryItem>& devices,
                                         std::string_view romFamily) const;
  // The same list, shared with the inventory's slot index instead of copied.
  SharedList<Text> SharedControllerGuidsForDownstreamDevices(const DeviceList& devices,
                                                             std::string_view romFamily) const;
  // Drive devices a caller keeps under its own key for the request's later runs, which ask again:
  // the list kept under the key, if any.
  std::optional<SharedList<DeviceInfo>> KeptDriveDevices(std::string_view key) const;
  // Keeps the list under the key unless one is kept already, and returns the list kept. Without
  // maps, nothing is kept.
  SharedList<DeviceInfo> KeepDriveDevices(std::string key, std::vector<DeviceInfo> devices) const;
  // A catalogue file given other targets, kept per source file for the request's later runs,
  // which ask again: the file kept for `source`, if any. The memo holds the source with its file,
  // so no other file takes the source's address while the memo lives.
  std::shared_ptr<const ManifestFile> KeptRetargetedFile(const ManifestFile* source) const;
  // Keeps `file` for `source` unless one is kept already, and returns the file kept. Without
  // maps, nothing is kept.
  std::shared_ptr<const ManifestFile>
  KeepRetargetedFile(std::shared_ptr<const ManifestFile> source,
                     std::shared_ptr<const ManifestFile> file) const;
  int64_t GetMatchingFWDeviceCount(std::string_view deviceClass, std::string_view target) const;
  void PrintFWDeviceTargetGUIDMap() const;

  // Positions of the firmware items that answer to any of the targets (upper-cased), in inventory
  // order.
  std::vector<size_t> firmwareItemsWithTargets(TextsView upperTargets) const;
  // The same for one target, of any case.
  std::vector<size_t> firmwareItemsWithTarget(std::string_view target) const;

  // True once InitializeDeviceMaps has run.
  bool HasDeviceMaps() const { return maps_ != nullptr; }
  const DeviceMaps* deviceMaps() const { return maps_.get(); }
  const std::shared_ptr<const DeviceMaps>& sharedDeviceMaps() const { return maps_; }

 private:
  // Appends the upper-cased targets of the items standing in `wantedSlot` to `targets`, each once,
  // in inventory order; with the maps, their texts go into the maps' slot arena.
  void controllerTargetsInSlot(std::string_view upperFamily, const std::string& wantedSlot,
                               std::vector<Text>& targets) const;
  // Copies the items the maps' device lists read in place into the maps, when they are this
  // inventory's and the maps outlive it.
  void releaseListedItems() noexcept;
  friend struct ServerInventoryFields;

  // Shared by copies of the inventory: the maps are built once and then only read.
  std::shared_ptr<const DeviceMaps> maps_;
};

struct Keld {
  Text ID;
  Text Mode;
  bool IsModePresent = false;  // the JSON object had a member named exactly "Mode"
  Text Verify;
  int64_t QXOSTRELPID = 0;
  Text OdataID;
  Text OdataType;
  Text KeldCompName;
  List<Text> Capabilities;
  bool IsSelfUpdate = false;
  Text ServiceState;
  Text OdataContext;
  Text LastBootUptime;
  Text ServiceVersion;
  bool IsFirewallLoaded = false;
  Text SelfUpdateStatus;
  Text StagingDirectory;
  bool IsFirewallEnabled = false;
  Text LastOperationTime;
  FlexBool IsStagingPathValid;
  Text OperationRequestor;
  std::optional<bool> IsMaintenanceModeSet;
  Text LastUpdatedMorvaTimeStamp;
  int64_t PollingIntervalInMinutes = 0;
  std::optional<bool> EnableMorvaQueuedUpdates;
};

// The types the solver reads the controller's members into.
struct InventoryTypes {
  using Storage = RecordStorage;
  using HostOS = payload::HostOS;
  using Model = Text;
  using ServerInventory = payload::ServerInventory;
  using Keld = payload::Keld;
  using Capabilities = payload::Capabilities;
};

struct Inventory : common::zoltra::BasicInventory<InventoryTypes> {
  std::shared_ptr<payload::HostOS> RuntimeOS;  // set by the engine, never read from JSON

  // RuntimeOS when set, else HostOS.
  const payload::HostOS& GetEffectiveOS() const { return RuntimeOS ? *RuntimeOS : HostOS; }
  // HostOS when it names a system; else RuntimeOS when set; else HostOS.
  const payload::HostOS& GetHostOS() const {
    if (!HostOS.OsName.empty() || !RuntimeOS) return HostOS;
    return *RuntimeOS;
  }
};

// What a solve may change in the request's inventory: the agent's and the runtime operating
// system's records, and the device maps (built once, which fills PCIList). The item lists are
// read-only (see ServerInventory).
class InventoryChanges {
 public:
  explicit InventoryChanges(Inventory& inventory) noexcept : inventory_(inventory) {}

  const Inventory& Read() const { return inventory_; }
  payload::Keld& Agent() { return inventory_.Keld; }
  std::shared_ptr<payload::HostOS>& RuntimeOS() { return inventory_.RuntimeOS; }
  void BuildDeviceMaps() {
    inventory_.ServerInventory.InitializeDeviceMaps(inventory_.ProcessorVendor);
  }

 private:
  Inventory& inventory_;
};

}  // namespace solver::payload
