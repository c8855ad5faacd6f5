// Look-ups over the server inventory: built once per request, read for every component and target.
#include <algorithm>
#include <array>

#include "lib/common/common_rules.hpp"
#include "lib/constants/constants.hpp"
#include "lib/core/versionid/version_id.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/inventory.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::payload {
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

std::string removeBuildNumber(const std::string& version) {
  const size_t firstDot = version.find('.');
  const bool twoParts =
      firstDot != std::string::npos && version.find('.', firstDot + 1) == std::string::npos;
  const size_t dash = version.find('-');
  if (twoParts && dash != std::string::npos) return version.substr(0, dash);
  return version;
}

std::string classKey(std::string_view deviceClass) {
  std::string upper = ToUpper(TrimSpace(deviceClass));
  return upper.empty() ? std::string(constants::kNoDeviceClass) : upper;
}

std::string deviceKey(std::string_view deviceClass, std::string_view target) {
  return classKey(deviceClass) + "$" + ToUpper(TrimSpace(target));
}

std::string slotText(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '=', ' ');
  return out;
}

bool hasFixedControllerTarget(const FWInventoryItem& item) {
  for (const auto& target : item.Oem.Qvx.Targets) {
    for (auto fixed : kBuildSuffixControllerTargets) {
      if (EqualFold(target, fixed)) return true;
    }
  }
  return false;
}

// The device standing for a group under one key: the lowest version, compared by the key's class.
// An empty version never replaces the choice; a failed comparison keeps it.
size_t lowestVersionPosition(const std::string& key, const std::vector<DeviceInfo>& devices) {
  std::string deviceClass;
  const size_t dollar = key.find('$');
  if (dollar != std::string::npos && key.find('$', dollar + 1) == std::string::npos)
    deviceClass = key.substr(0, dollar);
  size_t chosen = 0;
  for (size_t i = 1; i < devices.size(); ++i) {
    const DeviceInfo& later = devices[i];
    if (later.Version.empty()) continue;
    if (devices[chosen].Version.empty()) {
      chosen = i;
      continue;
    }
    auto result = versionid::CompareVersions(deviceClass, later.Version, devices[chosen].Version,
                                             "", {}, "", {});
    if (result.ok() && *result < 0) chosen = i;
  }
  return chosen;
}

std::string mapWithPair(const std::string& context, const SlotPair& pair) {
  const std::string upper = ToUpper(context);
  if (upper.find("SLOT A") != std::string::npos) return std::string(pair.slotA);
  if (upper.find("SLOT B") != std::string::npos) return std::string(pair.slotB);
  return context;
}

// The slot an OCP adapter position stands for on this ROM family.
std::string mappedOcpSlot(const FWInventoryItem& item, const std::string& upperFamily,
                          std::string_view wantedSlot) {
  if (!item.Oem.Qvx.DeviceSlotLocation.empty()) return slotText(item.Oem.Qvx.DeviceSlotLocation);
  const std::string& context = item.Oem.Qvx.DeviceContext;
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
  return context;
}

// Items that count for a key: the key holds the item's class (an item without one fits every key)
// and one of the item's targets is the target.
int64_t countMatching(const ServerInventory& inventory, const std::string& upperKey,
                      std::string_view target) {
  const auto fits = [&](const FWInventoryItem& item) {
    return upperKey.find(ToUpper(item.Oem.Qvx.DeviceClass)) != std::string::npos;
  };
  int64_t count = 0;
  if (inventory.HasDeviceMaps()) {
    for (size_t position : inventory.firmwareItemsWithTargets({ToUpper(target)})) {
      if (fits(inventory.FWInventory[position])) ++count;
    }
    return count;
  }
  for (const auto& item : inventory.FWInventory) {
    const auto& targets = item.Oem.Qvx.Targets;
    const bool hasTarget = std::any_of(targets.begin(), targets.end(),
                                       [&](const std::string& t) { return EqualFold(t, target); });
    if (hasTarget && fits(item)) ++count;
  }
  return count;
}

}  // namespace

void ServerInventory::InitializeDeviceMaps(std::string_view processorVendor) {
  auto maps = std::make_shared<DeviceMaps>();
  PCIList.clear();
  logger::Debug("Initializing ServerInventory device maps");

  for (size_t position = 0; position < FWInventory.size(); ++position) {
    const FWInventoryItem& item = FWInventory[position];
    const Qvx& qvx = item.Oem.Qvx;
    std::string version = item.Version;
    const std::string upperClass = ToUpper(qvx.DeviceClass);
    if ((qvx.DeviceClass.empty() ||
         upperClass.find(constants::kAdapterDeviceClass) != std::string::npos) &&
        hasFixedControllerTarget(item)) {
      version = removeBuildNumber(version);
    }
    DeviceInfo info;
    info.Name = item.Name;
    info.Version = version;
    info.DeviceContext = qvx.DeviceContext;
    info.SlotLocation = slotText(qvx.DeviceSlotLocation);
    info.HealthStatus = EqualFold(qvx.DeviceClass, constants::kDriveDeviceClass) ? item.Status.State
                                                                                 : std::string();
    info.Targets = qvx.Targets;
    info.Description = item.Description;
    info.Updateable = item.Updateable;

    std::vector<std::string> seenTargets;
    for (const auto& target : qvx.Targets) {
      maps->firmwareByKey[deviceKey(qvx.DeviceClass, target)].push_back(info);
      if (ToUpper(target).find(constants::kPciTargetPrefix) != std::string::npos) {
        PCIList.push_back(ToUpper(TrimSpace(target)));
      }
      std::string upperTarget = ToUpper(target);
      if (std::find(seenTargets.begin(), seenTargets.end(), upperTarget) == seenTargets.end()) {
        maps->firmwareItemsByTarget[upperTarget].push_back(position);
        seenTargets.push_back(std::move(upperTarget));
      }
    }
    if (!qvx.DeviceContext.empty()) {
      maps->firmwareByContext[ToUpper(TrimSpace(qvx.DeviceContext))].push_back(std::move(info));
    }
  }
  // Look-ups run per component and target: settle each group's device once here.
  for (const auto& [key, devices] : maps->firmwareByKey) {
    if (devices.size() > 1)
      maps->lowestVersionByKey.emplace(key, lowestVersionPosition(key, devices));
  }
  if (logger::DebugEnabled()) logger::Debug("fwmap", "fwmap", maps->firmwareByKey);

  for (const auto& item : SWInventory) {
    const Qvx& qvx = item.Oem.Qvx;
    DeviceInfo info;
    info.Name = item.Name;
    info.Version = item.Version;
    info.DeviceContext = qvx.DeviceContext;
    info.Targets = qvx.Targets;
    info.Description = item.Description;
    info.Updateable = item.Updateable;
    for (const auto& target : qvx.Targets)
      maps->softwareByKey.insert_or_assign(deviceKey(qvx.DeviceClass, target), info);
    if (!item.Name.empty()) {
      maps->softwareVersionByName.insert_or_assign(commonrules::ToLower(TrimSpace(item.Name)),
                                                   item.Version);
    }
  }

  for (auto identifier : kFixedPciIdentifiers) PCIList.emplace_back(identifier);
  if (ToUpper(processorVendor).find("INTEL") != std::string::npos)
    PCIList.emplace_back(kIntelPlatformPciIdentifier);
  for (const auto& identifier : PCIList) maps->pciSet.insert(ToUpper(TrimSpace(identifier)));
  maps_ = std::move(maps);
}

const std::unordered_set<std::string>& ServerInventory::GetPCISet() const {
  static const std::unordered_set<std::string> kEmpty;
  return maps_ ? maps_->pciSet : kEmpty;
}

std::vector<size_t>
ServerInventory::firmwareItemsWithTargets(const std::vector<std::string>& upperTargets) const {
  std::vector<size_t> positions;
  if (!maps_) return positions;
  for (const auto& target : upperTargets) {
    auto found = maps_->firmwareItemsByTarget.find(target);
    if (found == maps_->firmwareItemsByTarget.end()) continue;
    positions.insert(positions.end(), found->second.begin(), found->second.end());
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  // The lists may have changed since the maps were built; never read past them.
  while (!positions.empty() && positions.back() >= FWInventory.size()) positions.pop_back();
  return positions;
}

std::optional<DeviceInfo> ServerInventory::FindMatchingFWDevice(std::string_view key) const {
  if (!maps_) return std::nullopt;
  const auto chosenIn = [this](const std::string& stored) -> std::optional<DeviceInfo> {
    auto found = maps_->firmwareByKey.find(stored);
    if (found == maps_->firmwareByKey.end() || found->second.empty()) return std::nullopt;
    auto lowest = maps_->lowestVersionByKey.find(stored);
    return found->second[lowest == maps_->lowestVersionByKey.end() ? 0 : lowest->second];
  };
  const std::string wanted(key);
  if (auto device = chosenIn(wanted)) return device;
  const size_t dollar = key.find('$');
  if (dollar == std::string_view::npos || key.find('$', dollar + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view target = key.substr(dollar + 1);
  if (target.empty()) return std::nullopt;
  return chosenIn(std::string(constants::kNoDeviceClass) + "$" + std::string(target));
}

bool ServerInventory::CheckDeviceExistsInInventory(std::string_view deviceClass,
                                                   std::string_view target) const {
  return FindMatchingFWDevice(ToUpper(deviceClass) + "$" + ToUpper(TrimSpace(target))).has_value();
}

std::optional<DeviceInfo> ServerInventory::FindMatchingSWDevice(std::string_view key) const {
  if (!maps_) return std::nullopt;
  auto found = maps_->softwareByKey.find(std::string(key));
  if (found == maps_->softwareByKey.end()) return std::nullopt;
  return found->second;
}

std::vector<DeviceInfo> ServerInventory::GetDevicesByContext(std::string_view deviceContext) const {
  if (!maps_) return {};
  auto found = maps_->firmwareByContext.find(ToUpper(TrimSpace(deviceContext)));
  return found == maps_->firmwareByContext.end() ? std::vector<DeviceInfo>{} : found->second;
}

std::string ServerInventory::GetInstalledVersionByDeviceName(std::string_view softwareName) const {
  if (!maps_) return {};
  auto found = maps_->softwareVersionByName.find(commonrules::ToLower(TrimSpace(softwareName)));
  return found == maps_->softwareVersionByName.end() ? std::string() : found->second;
}

std::vector<FWInventoryItem>
ServerInventory::GetDevices(std::string_view deviceClass,
                            const std::vector<std::string>& targets) const {
  const std::string wantedClass = ToUpper(deviceClass);
  const std::vector<std::string> wantedTargets = commonrules::ToUpperSlice(targets);
  const auto classMatches = [&](const FWInventoryItem& item) {
    return item.Oem.Qvx.DeviceClass.empty() ||
           wantedClass.find(ToUpper(item.Oem.Qvx.DeviceClass)) != std::string::npos;
  };
  std::vector<FWInventoryItem> devices;
  if (maps_) {
    for (size_t position : firmwareItemsWithTargets(wantedTargets)) {
      if (classMatches(FWInventory[position])) devices.push_back(FWInventory[position]);
    }
  } else {
    for (const auto& item : FWInventory) {
      const bool hasTarget = std::any_of(
          item.Oem.Qvx.Targets.begin(), item.Oem.Qvx.Targets.end(), [&](const std::string& t) {
            return std::find(wantedTargets.begin(), wantedTargets.end(), ToUpper(t)) !=
                   wantedTargets.end();
          });
      if (hasTarget && classMatches(item)) devices.push_back(item);
    }
  }
  logger::Debug("Total number of devices available", "deviceGUID", deviceClass, "count",
                devices.size());
  return devices;
}

std::vector<std::string>
ServerInventory::GetControllerGuidsForDownstreamDevices(const std::vector<FWInventoryItem>& devices,
                                                        std::string_view romFamily) const {
  const std::string upperFamily = ToUpper(romFamily);
  std::vector<std::string> controllers;
  for (const auto& device : devices) {
    if (!ContainsIgnoreCase(device.Oem.Qvx.DeviceContext, "Slot")) continue;
    const std::string wantedSlot =
        commonrules::ExtractSlotFromContext(device.Oem.Qvx.DeviceContext);
    for (const auto& item : FWInventory) {
      std::string mapped;
      std::string_view context = item.Oem.Qvx.DeviceContext;
      if (ContainsIgnoreCase(context, "OCP"))
        context = mapped = mappedOcpSlot(item, upperFamily, wantedSlot);
      if (!ContainsIgnoreCase(context, wantedSlot)) continue;
      for (const auto& target : item.Oem.Qvx.Targets) {
        std::string upper = ToUpper(target);
        if (std::find(controllers.begin(), controllers.end(), upper) == controllers.end()) {
          controllers.push_back(std::move(upper));
        }
      }
    }
  }
  logger::Debug("Total number of controllers behind which downstream devices are attached", "count",
                controllers.size());
  return controllers;
}

int64_t ServerInventory::GetMatchingFWDeviceCount(std::string_view deviceClass,
                                                  std::string_view target) const {
  const std::string key = ToUpper(std::string(deviceClass) + "$" + std::string(target));
  const int64_t count = countMatching(*this, key, target);
  logger::Debug("Count of FW device with unique GUID", "count", count, "uniqueGUID", key);
  if (count > 0) return count;
  const std::string fallbackKey =
      ToUpper(std::string(constants::kNoDeviceClass) + "$" + std::string(target));
  const int64_t fallbackCount = countMatching(*this, fallbackKey, target);
  logger::Debug("Count of FW device with unique GUID", "count", fallbackCount, "uniqueGUID",
                fallbackKey);
  return fallbackCount;
}

void ServerInventory::PrintFWDeviceTargetGUIDMap() const {
  if (!maps_) {
    logger::Debug("fwDeviceTargetGUIDMap is nil");
    return;
  }
  logger::Debug("fwDeviceTargetGUIDMap contents", "total_keys", maps_->firmwareByKey.size());
  for (const auto& [key, devices] : maps_->firmwareByKey) {
    logger::Debug("Device entry", "uniqueGUID", key, "device_count", devices.size(), "devices",
                  devices);
  }
}

}  // namespace solver::payload
