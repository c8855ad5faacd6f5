#include "lib/core/calculate_installset/populate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "lib/rules/common_rules.hpp"
#include "lib/constants/constants.hpp"
#include "lib/core/calculate_installset/zoltra_options.hpp"
#include "lib/versionid/class_version_order.hpp"
#include "lib/versionid/version_id.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/device_view.hpp"
#include "lib/payload/payload_json.hpp"
#include "lib/payload/upper_key.hpp"

namespace solver::calculate_installset {
namespace {

using commonrules::EqualFold;
using commonrules::ToLower;
using commonrules::ToUpper;
using commonrules::TrimSpace;

// Storage controllers whose firmware packages need the controller-package handling: PCI vendor
// 1000, ten of device 10e2 and one of device 00b3, each with our subsystem vendor and its subsystem
// device.
constexpr std::string_view kMRControllerTargets[] = {
    "a6b1a447-382a-5a4f-1000-10e2159002a1", "a6b1a447-382a-5a4f-1000-10e2159002a2",
    "a6b1a447-382a-5a4f-1000-10e2159002a3", "a6b1a447-382a-5a4f-1000-10e2159002a4",
    "a6b1a447-382a-5a4f-1000-10e2159002a5", "a6b1a447-382a-5a4f-1000-10e2159002a6",
    "a6b1a447-382a-5a4f-1000-10e2159002b1", "a6b1a447-382a-5a4f-1000-10e2159002b2",
    "a6b1a447-382a-5a4f-1000-10e2159002b3", "a6b1a447-382a-5a4f-1000-10e2159002b4",
    "a6b1a447-382a-5a4f-1000-00b3159002c1",
};
// The targets differ only after their shared vendor part, which is compared once.
constexpr std::string_view kMRControllerShared = kMRControllerTargets[0].substr(0, 24);
static_assert(std::all_of(std::begin(kMRControllerTargets), std::end(kMRControllerTargets),
                          [](std::string_view guid) {
                            return guid.size() == kMRControllerTargets[0].size() &&
                                   guid.starts_with(kMRControllerShared);
                          }));

bool endsWithFold(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualFold(text.substr(text.size() - suffix.size()), suffix);
}

// CLASS$TARGET upper-cased into the key's own buffer: every target of every entry makes one.
std::string_view deviceKey(payload::UpperKey& key, std::string_view deviceClass,
                           std::string_view target) {
  return key.append(deviceClass).append("$").append(TrimSpace(target));
}

std::vector<std::string> swKeyNames(const payload::Installable& installable) {
  std::vector<std::string> names;
  for (const auto& key : installable.ManifestEntry->SWKeys) names.emplace_back(key.Name);
  return names;
}

// Adds a device to one of an installable's lists, its texts in `arena` (null: the heap), filled in
// place: the item is large, and moving a finished one in cost as much as filling it.
template <class Devices>
void addDevice(Devices& list, common::Arena* arena, std::string_view name, std::string_view version,
               std::string_view target, std::string_view deviceClass, std::string_view context) {
  payload::FWInventoryItem& item = list.emplace_back(payload::FWInventoryItemIn(arena));
  item.Name = name;
  item.Version = version;
  item.Oem.Qvx.Targets.emplace_back(target);
  item.Oem.Qvx.DeviceClass = deviceClass;
  item.Oem.Qvx.DeviceContext = context;
}

// The entry's parts an installable's own record keeps.
void copyKeptParts(const payload::ManifestEntry& entry, payload::ManifestEntry& copy) {
  copy.DeviceClass = entry.DeviceClass;
  // Patch-over-base and the superseding of similar components read which bundle a component is
  // from.
  copy.BundleIndex = entry.BundleIndex;
  copy.Name = entry.Name;
  copy.Category = entry.Category;
  copy.ComponentLocation = entry.ComponentLocation;
  copy.SupportURL = entry.SupportURL;
  copy.InstallationDependency.DependencyRequirement =
      entry.InstallationDependency.DependencyRequirement;
  copy.SupportedOperatingSystems = entry.SupportedOperatingSystems;
  copy.Fixes = entry.Fixes;
  copy.Enhancements = entry.Enhancements;
}

// Frees the list's buffer without walking the devices' destructors, when every part of a device
// can lie in the arena they were made in (no one writes to them: a shared list copies before its
// first write); the list is left empty.
void dropDevices(std::vector<payload::FWInventoryItem>& devices) noexcept {
  if (devices.capacity() == 0 || !common::json::detail::dropsWithArena<payload::FWInventoryItem>())
    return;
  std::allocator<payload::FWInventoryItem>().deallocate(devices.data(), devices.capacity());
  std::construct_at(&devices);
}

bool isMorva7Package(std::string_view name) {
  const std::string lowered = ToLower(name);
  return lowered.starts_with("morva7") && lowered.ends_with(".fwpkg");
}

bool hasAgentSWKey(std::string_view deviceClass, std::span<const payload::SWKeyEntry> keys) {
  if (!EqualFold(deviceClass, constants::kSoftwareDeviceClass)) return false;
  std::vector<std::string> names;
  for (const auto& key : keys) names.emplace_back(key.Name);
  return constants::ContainsKELDSWKey(names);
}

bool canUpdateRunningAgent(const payload::Keld& agent, bool stale) {
  if (stale) return false;
  return EqualFold(agent.Mode, "AutoDeploy") || EqualFold(agent.Mode, "AutoDeployReboot");
}

}  // namespace

EntryFillMemo::Entry*
EntryFillMemo::find(const payload::ManifestEntry& entry,
                    const std::shared_ptr<const payload::PackagesInfo>& catalogue,
                    const payload::Inventory& inventory, std::string_view romModel) {
  const auto& maps = inventory.ServerInventory.sharedDeviceMaps();
  if (!bound_) {
    bound_ = true;
    catalogue_ = catalogue;
    maps_ = maps;
    romModel_ = std::string(romModel);
  }
  if (!catalogue || catalogue != catalogue_ || maps != maps_ || romModel != romModel_)
    return nullptr;
  // Only the catalogue's own entries, which the held catalogue keeps in place.
  const auto within = [&entry](const payload::List<payload::ManifestEntry>& list) {
    return !list.empty() && &entry >= list.data() && &entry < list.data() + list.size();
  };
  const bool held = std::any_of(catalogue->Manifests.begin(), catalogue->Manifests.end(),
                                [&](const payload::ManifestBundle& bundle) {
                                  return within(bundle.Manifest) || within(bundle.Prerequisites);
                                });
  return held ? &entries_[&entry] : nullptr;
}

std::shared_ptr<payload::ManifestEntry>
EntryFillMemo::newRecord(const payload::ManifestEntry& from) {
  struct Held {
    Held(std::shared_ptr<common::Arena> in, const payload::ManifestEntry& from)
        : arena(std::move(in)), entry(common::copyInArena(arena.get(), from)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    // Every text and list of the record was made in the arena, which goes after it: only the
    // record's parts that can hold heap memory are destroyed.
    ~Held() { common::json::detail::dropParts(entry); }
    std::shared_ptr<common::Arena> arena;  // first in, last out
    union {
      payload::ManifestEntry entry;
    };
  };
  // Records are made and written only while the request fills its installables, on its thread.
  auto held = std::make_shared<Held>(arena_, from);
  return std::shared_ptr<payload::ManifestEntry>(held, &held->entry);
}

// Made and written only while the request fills its installables, on its thread.
EntryFillMemo::Parts::Parts(std::shared_ptr<common::Arena> in)
    : arena(std::move(in)), record(common::emptyInArena<payload::ManifestEntry>(arena.get())) {}

EntryFillMemo::Parts::~Parts() {
  // Every text and list of the record, and every part of the devices, was made in the arena,
  // which goes after them: only the record's parts that can hold heap memory are destroyed.
  common::json::detail::dropParts(record);
  dropDevices(payloadDevices);
  dropDevices(matchingDevices);
}

std::shared_ptr<const payload::ManifestEntry>
EntryFillMemo::withUpdatableBy(Entry& entry, std::span<const std::string_view> updatableBy) {
  if (!entry.updatableBySet) {
    entry.updatableBySet = true;
    entry.record->UpdatableBy.assign(updatableBy.begin(), updatableBy.end());
    return entry.record;
  }
  const auto same = [&](const payload::ManifestEntry& record) {
    return payload::EqualTexts(record.UpdatableBy, updatableBy);
  };
  if (same(*entry.record)) return entry.record;
  for (const auto& record : entry.otherUpdatableBy) {
    if (same(*record)) return record;
  }
  auto record = newRecord(*entry.record);
  record->UpdatableBy.assign(updatableBy.begin(), updatableBy.end());
  entry.otherUpdatableBy.push_back(record);
  return record;
}

bool IsMRControllerTarget(std::string_view target) {
  if (target.size() != kMRControllerTargets[0].size() ||
      !EqualFold(target.substr(0, kMRControllerShared.size()), kMRControllerShared))
    return false;
  const std::string_view rest = target.substr(kMRControllerShared.size());
  for (const auto guid : kMRControllerTargets) {
    if (EqualFold(guid.substr(kMRControllerShared.size()), rest)) return true;
  }
  return false;
}

std::vector<std::string> EntryTargetGUIDs(const payload::ManifestEntry& entry) {
  std::vector<std::string> targets;
  if (!entry.Devices.Device.empty()) {
    targets.reserve(entry.Devices.Device.size());
    for (const auto& device : entry.Devices.Device) {
      if (!device.Target.empty()) targets.emplace_back(device.Target);
    }
    return targets;
  }
  size_t count = 0;
  for (const auto& file : entry.Files) count += file.TargetGUIDs.size();
  targets.reserve(count);
  for (const auto& file : entry.Files) {
    for (const auto& target : file.TargetGUIDs) {
      if (!target.empty()) targets.emplace_back(target);
    }
  }
  return targets;
}

std::string_view ComponentExtensionOf(std::string_view componentName) {
  const size_t dot = componentName.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view rest = componentName.substr(dot + 1);
  if (rest.find('/') != std::string_view::npos || rest.find('\\') != std::string_view::npos)
    return {};
  return rest;
}

std::string ComponentExtension(std::string_view componentName) {
  return std::string(ComponentExtensionOf(componentName));
}

MorvaFacts GetMorvaTypeAndVersionFromServerInventory(const payload::ServerInventory& inventory) {
  auto best = [](const auto& items) {
    MorvaFacts found;
    for (const auto& item : items) {
      if (!EqualFold(item.Oem.Qvx.DeviceClass, constants::kMorvaDeviceClass)) continue;
      const int generation = ParseMorvaGeneration(item.Name);
      if (generation == 0) continue;
      // The version text may carry a date after the number.
      std::string version = commonrules::extractVersionNumber(item.Version);
      bool newer = found.generation == 0 || found.version.empty();
      if (!newer) {
        auto compared = versionid::CompareVersions(constants::kMorvaDeviceClass, version,
                                                   found.version, "", {}, "", {});
        newer = compared.ok() && compared.value() > 0;
      }
      if (newer) found = {std::string(item.Name), std::move(version), generation};
    }
    return found;
  };
  // A controller listed without a version still leaves the firmware inventory to say which one.
  MorvaFacts software = best(inventory.Software());
  return !software.version.empty() ? software : best(inventory.Firmware());
}

int ServerMorvaGeneration(const payload::ServerInventory& inventory) {
  return GetMorvaTypeAndVersionFromServerInventory(inventory).generation;
}

void PopulateInstallableDS::PopulateComponentMetadata() {
  auto& out = *Installable;
  const auto& entry = *ProductEntry;
  if (Memo == nullptr) {
    out.Name = payload::UpdateCompName(entry.Name);
    out.ComponentCategory = getCategoryFilter(entry.Category);
  } else if (!Memo->record) {
    {
      logger::LineRecorder recorder(Memo->displayNameLines);
      out.Name = payload::UpdateCompName(entry.Name);
    }
    out.ComponentCategory = getCategoryFilter(entry.Category);
    Memo->parts = Memos->newParts();
    auto& parts = *Memo->parts;
    parts.targets = EntryTargetGUIDs(entry);
    Memo->targets = EntryFillMemo::Parts::share(Memo->parts, parts.targets);
    Memo->displayName = out.Name;
    Memo->category = out.ComponentCategory;
    Memo->mrControllerTarget =
        std::any_of(Memo->targets.begin(), Memo->targets.end(),
                    [](const std::string& target) { return IsMRControllerTarget(target); });
    Memo->record = std::shared_ptr<payload::ManifestEntry>(Memo->parts, &parts.record);
    copyKeptParts(entry, parts.record);
    parts.record.SWKeys = entry.SWKeys;
    for (const auto& key : entry.SWKeys) {
      Memo->keyNames.emplace_back(key.Name);
      if (!key.SWKeyExpectedPath.empty()) parts.keyPaths.emplace_back(key.SWKeyExpectedPath);
    }
    Memo->keyPaths = EntryFillMemo::Parts::share(Memo->parts, parts.keyPaths);
  } else {
    logger::Replay(Memo->displayNameLines);
    out.Name = Memo->displayName;
    out.ComponentCategory = Memo->category;
  }
  out.ComponentName = FileName;
  out.Filename = FileName;
  out.Command = "ApplyUpdate";
  out.DeviceGuid = entry.DeviceClass;
  if (Memo != nullptr) {
    out.TargetGUIDs = Memo->targets;
    out.ManifestEntry = payload::SharedRecord<payload::ManifestEntry>(
        std::shared_ptr<const payload::ManifestEntry>(Memo->record));
  } else {
    out.TargetGUIDs = EntryTargetGUIDs(entry);
    copyKeptParts(entry, out.ManifestEntry.mutate());
  }
  out.MinimumActiveVersion = entry.MinimumActiveVersion;
  out.IsValid = true;
  out.IsSelected = false;
  out.UpdateRequired = "UpdateRequired";
  out.InstalledVersion.clear();
  out.IsSoftware = EqualFold(out.DeviceGuid, constants::kSoftwareDeviceClass);
  if (Memo != nullptr) {
    if (Memo->mrControllerTarget && endsWithFold(FileName, ".fwpkg"))
      out.IsMRControllerFWPkgComponent = true;
  } else if (ToLower(FileName).ends_with(".fwpkg")) {
    for (const auto& target : out.TargetGUIDs) {
      if (IsMRControllerTarget(target)) {
        out.IsMRControllerFWPkgComponent = true;
        break;
      }
    }
  }
}

void PopulateInstallableDS::PopulateAvailableVersion() {
  auto& out = *Installable;
  const auto& files = ProductEntry->Files;
  if (files.empty()) return;
  const auto choose = [&](size_t at) {
    if (Memo == nullptr) {
      out.ManifestFile = files[at];
    } else {
      if (Memo->files.empty()) Memo->files.resize(files.size());
      auto& shared = Memo->files[at];
      // The memo's entries lie in the catalogue it holds, which nothing writes to during the
      // request: the file is shared in place, the catalogue kept alive with it.
      if (!shared)
        shared = std::shared_ptr<const payload::ManifestFile>(Memos->catalogue(), &files[at]);
      out.ManifestFile = payload::SharedRecord<payload::ManifestFile>(shared);
    }
    out.ComponentVersion = files[at].Version;
  };
  for (size_t at = 0; at < files.size(); ++at) {
    if (EqualFold(files[at].Name, out.ComponentName)) {
      choose(at);
      break;
    }
  }
  if (!out.ComponentVersion.empty()) return;
  for (size_t at = 0; at < files.size(); ++at) {
    if (!files[at].Version.empty()) {
      choose(at);
      return;
    }
  }
}

void PopulateInstallableDS::PopulateTargetGuidAndVersion() {
  auto& out = *Installable;
  const auto& entry = *ProductEntry;
  if (out.DeviceGuid.empty()) out.DeviceGuid = entry.DeviceClass;
  if (out.ManifestFile->TargetGUIDs.empty() && !entry.SupportedDevices.empty()) {
    out.ManifestFile.mutate().TargetGUIDs = entry.SupportedDevices;
  }
  if (Inventory == nullptr || entry.Devices.Device.empty()) return;
  if (Memo != nullptr && Memo->devicesKnown) {
    out.PayloadDevices = Memo->payloadDevices;
    return;
  }
  // Kept by the memo for the later runs, the devices' texts go into its arena.
  common::Arena* const arena = Memo != nullptr ? Memos->arena() : nullptr;
  std::vector<payload::FWInventoryItem> own;
  auto& devices = Memo != nullptr ? Memo->parts->payloadDevices : own;
  devices.clear();
  devices.reserve(entry.Devices.Device.size());
  if (Memo != nullptr) Memo->found.resize(entry.Devices.Device.size());
  for (size_t at = 0; at < entry.Devices.Device.size(); ++at) {
    const auto& device = entry.Devices.Device[at];
    payload::UpperKey key;
    const auto found = payload::FindMatchingFWDeviceView(
        Inventory->ServerInventory, deviceKey(key, out.DeviceGuid, device.Target));
    if (!found) continue;
    if (Memo != nullptr) Memo->found[at] = {true, *found};
    addDevice(devices, arena, found->Name, device.Version, device.Target, out.DeviceGuid,
              found->DeviceContext);
  }
  out.PayloadDevices = payload::DeviceList(
      Memo != nullptr ? EntryFillMemo::Parts::share(Memo->parts, devices)
                      : payload::SharedList<payload::FWInventoryItem>(std::move(devices)));
}

void PopulateInstallableDS::PopulateMatchingDevices() {
  auto& out = *Installable;
  out.MatchingDevices.clear();
  if (Inventory == nullptr) return;
  if (Memo != nullptr && Memo->devicesKnown) {
    out.MatchingDevices = Memo->matchingDevices;
    return;
  }
  const auto& targets = out.TargetGUIDs;
  // Kept by the memo for the later runs, the devices' texts go into its arena.
  common::Arena* const arena = Memo != nullptr ? Memos->arena() : nullptr;
  std::vector<payload::FWInventoryItem> own;
  auto& devices = Memo != nullptr ? Memo->parts->matchingDevices : own;
  devices.clear();
  devices.reserve(targets.size());
  // The targets are then the entry's devices' own, in order (see EntryTargetGUIDs).
  const EntryFillMemo::Entry::Found* looked = foundDevices();
  const auto& entryDevices = ProductEntry->Devices.Device;
  size_t device = 0;
  for (auto at = targets.begin(); at != targets.end(); ++at) {
    const EntryFillMemo::Entry::Found* known = nullptr;
    if (looked != nullptr) {
      while (entryDevices[device].Target.empty()) ++device;
      known = &looked[device++];
    }
    // An entry names few targets: a repeat is found among those before it.
    if (std::find(targets.begin(), at, *at) != at) continue;
    const std::string& target = *at;
    payload::UpperKey keyText;
    // Built only for a look-up the first fill has not made.
    const auto key = [&] {
      if (keyText.view().empty()) deviceKey(keyText, out.DeviceGuid, target);
      return keyText.view();
    };
    std::optional<payload::DeviceView> firmware;
    if (known == nullptr) {
      firmware = payload::FindMatchingFWDeviceView(Inventory->ServerInventory, key());
    } else if (known->held) {
      firmware = known->device;
    }
    if (firmware) {
      addDevice(devices, arena, firmware->Name, firmware->Version, target, out.DeviceGuid,
                firmware->DeviceContext);
      continue;
    }
    const auto found = Inventory->ServerInventory.FindMatchingSWDevice(key());
    if (!found) continue;
    addDevice(devices, arena, found->Name, found->Version, target, out.DeviceGuid,
              found->DeviceContext);
  }
  out.MatchingDevices = payload::DeviceList(
      Memo != nullptr ? EntryFillMemo::Parts::share(Memo->parts, devices)
                      : payload::SharedList<payload::FWInventoryItem>(std::move(devices)));
}

void PopulateInstallableDS::PopulateSWKey() {
  auto& out = *Installable;
  if (Memo != nullptr && out.SWKeysExpectedPaths.empty()) {
    out.SWKeysExpectedPaths = Memo->keyPaths;
    return;
  }
  if (Memo == nullptr) out.ManifestEntry.mutate().SWKeys = ProductEntry->SWKeys;
  for (const auto& key : ProductEntry->SWKeys) {
    if (!key.SWKeyExpectedPath.empty()) out.SWKeysExpectedPaths.emplace_back(key.SWKeyExpectedPath);
  }
}

void PopulateInstallableDS::PopulateSha1SumAndSha256Sum() {
  auto& out = *Installable;
  if (!out.ManifestFile->SHA1Sum.empty() && !out.ManifestFile->SHA256Sum.empty()) return;
  for (const auto& file : ProductEntry->Files) {
    if (EqualFold(file.Name, out.ComponentName)) {
      // Usually the chosen file is this one: the shared record then stays shared.
      if (out.ManifestFile->SHA1Sum == file.SHA1Sum &&
          out.ManifestFile->SHA256Sum == file.SHA256Sum)
        return;
      auto& chosen = out.ManifestFile.mutate();
      chosen.SHA1Sum = file.SHA1Sum;
      chosen.SHA256Sum = file.SHA256Sum;
      return;
    }
  }
}

void PopulateInstallableDS::PopulateDevicesAndControllers() {
  if (Inventory == nullptr) return;
  auto& out = *Installable;
  const std::string_view entryClass = ProductEntry->DeviceClass;
  const bool downstream = EqualFold(entryClass, constants::kDownstreamDeviceClassA) ||
                          EqualFold(entryClass, constants::kDownstreamDeviceClassB);
  if (Memo != nullptr) {
    // The lines are those of a fill without the memo: a look-up it stands in for writes the
    // look-up's lines again. The targets are listed only for their line.
    if (logger::DebugEnabled())
      logger::Debug("Populating devices for installable", "targets",
                    EntryTargetGUIDs(*ProductEntry));
    // Filled with the installable's other device lists.
    if (!Memo->devicesKnown) {
      const payload::UpperKey deviceClass(entryClass);
      {
        logger::LineRecorder recorder(Memo->devicesLines);
        Memo->devices = Inventory->ServerInventory.SharedDevices(deviceClass.view(), Memo->targets);
      }
      Memo->payloadDevices = out.PayloadDevices;
      Memo->matchingDevices = out.MatchingDevices;
      Memo->devicesKnown = true;
    } else {
      logger::Replay(Memo->devicesLines);
    }
    out.Devices = Memo->devices;
    if (downstream) {
      if (!Memo->controllersKnown) {
        logger::LineRecorder recorder(Memo->controllersLines);
        Memo->controllers = Inventory->ServerInventory.SharedControllerGuidsForDownstreamDevices(
            out.Devices, RomModel);
        Memo->controllersKnown = true;
      } else {
        logger::Replay(Memo->controllersLines);
      }
      out.ControllerTargetGUIDS = Memo->controllers;
    }
    return;
  }
  const std::string deviceClass = ToUpper(entryClass);
  const auto targets = EntryTargetGUIDs(*ProductEntry);
  logger::Debug("Populating devices for installable", "targets", targets);
  out.Devices = Inventory->ServerInventory.SharedDevices(deviceClass, targets);
  if (downstream) {
    out.ControllerTargetGUIDS =
        Inventory->ServerInventory.SharedControllerGuidsForDownstreamDevices(out.Devices, RomModel);
  }
}

// The first fill's firmware look-ups of the entry's devices, by position; null without them. They
// hold for every fill through the memo: its installables' class and targets are their entry's.
const EntryFillMemo::Entry::Found* PopulateInstallableDS::foundDevices() const {
  if (Memo == nullptr || ProductEntry->Devices.Device.empty() ||
      Memo->found.size() != ProductEntry->Devices.Device.size())
    return nullptr;
  return Memo->found.data();
}

bool PopulateInstallableDS::shouldSkipFilenameUpdate() const {
  const auto& type = Installable->ComponentType;
  if (type == "CD" || type == "D") return true;
  return type == "C" && endsWithFold(Installable->ComponentName, ".fwpkg");
}

void PopulateInstallableDS::populateFirmwareImageInfo(
    std::span<const payload::FirmwareImage> images) {
  if (images.empty()) return;
  auto& out = *Installable;
  if (images.size() == 1) {
    out.Filename = images.front().FileName;
  } else {
    const auto keys = swKeyNames(out);
    const payload::FirmwareImage* chosen = &images.front();
    for (const auto& image : images) {
      if (!image.Type.empty() &&
          commonrules::CheckCurrentVersionRestriction(
              image.Type, out.DeviceGuid, out.InstalledVersion, out.ComponentName, keys)) {
        chosen = &image;
        break;
      }
    }
    out.Filename = chosen->FileName;
  }
  out.IsPLDM = images.front().PLDMImage;
  out.IsUefiFlashable = images.front().UefiFlashable;
}

void PopulateInstallableDS::PopulateFromPayloadData() {
  if (Inventory == nullptr || ProductEntry->Devices.Device.empty()) return;
  auto& out = *Installable;
  const auto& devices = ProductEntry->Devices.Device;
  // The installable's class is its entry's here, so the memo's position holds for every fill.
  size_t at = 0;
  if (Memo != nullptr && Memo->payloadDeviceKnown) {
    at = Memo->payloadDevice;
  } else {
    const EntryFillMemo::Entry::Found* looked = foundDevices();
    while (at < devices.size() &&
           !(looked != nullptr ? looked[at].held
                               : Inventory->ServerInventory.CheckDeviceExistsInInventory(
                                     out.DeviceGuid, devices[at].Target)))
      ++at;
    if (Memo != nullptr) {
      Memo->payloadDevice = at;
      Memo->payloadDeviceKnown = true;
    }
  }
  if (at == devices.size()) return;
  const auto& device = devices[at];
  if (!shouldSkipFilenameUpdate()) populateFirmwareImageInfo(device.FirmwareImages);
  out.ComponentVersion = device.Version;
  logger::Debug("Binary FileName found", "filename", out.Filename, "version", out.ComponentVersion);
}

void PopulateInstallableDS::PopulateDisplayVersion() {
  auto& out = *Installable;
  out.ComponentVersion = versionid::GetVersionDisplayString(
      out.DeviceGuid, out.ComponentVersion, RomModel, out.ManifestFile->TargetGUIDs,
      ComponentExtensionOf(out.ComponentName));
  logger::Debug("Available component Display version", "version", out.ComponentVersion);
}

bool PopulateInstallableDS::hasMorva7InComponentList() const {
  if (ComponentList == nullptr) return false;
  for (const auto& component : *ComponentList) {
    if (isMorva7Package(component.ComponentName)) return true;
  }
  return false;
}

void PopulateInstallableDS::PopulateFWPKGv2Filename() {
  if (!HandleFWPKGv2Filename) return;
  auto& out = *Installable;
  if (out.IsPLDM) {
    if (Inventory != nullptr && Inventory->Capabilities.PLDMFirmwareUpdate) out.Filename = FileName;
    return;
  }
  // A Morva 7 controller updated from a named Morva 7 package installs the image chosen above.
  if (Inventory != nullptr && ServerMorvaGeneration(Inventory->ServerInventory) == 3 &&
      isMorva7Package(FileName) && hasMorva7InComponentList()) {
    return;
  }
  out.Filename = FileName;
}

void PopulateInstallableDS::PopulateInstalledVersion() {
  if (Inventory == nullptr) return;
  if (Memo == nullptr) {
    fillInstalledVersion();
    return;
  }
  auto& out = *Installable;
  const auto& agent = Inventory->Keld;
  const bool stale = EngineOptions != nullptr && EngineOptions->IsKeldStaleDataExists;
  for (const auto& known : Memo->installed) {
    if (known.componentName != out.ComponentName || known.filename != out.Filename ||
        known.componentVersion != out.ComponentVersion || known.agentMode != agent.Mode ||
        known.agentVersion != agent.ServiceVersion || known.stale != stale)
      continue;
    logger::Replay(known.lines);
    out.InstalledVersion = known.installedVersion;
    out.DeviceName = known.deviceName;
    out.DeviceDesc = known.deviceDesc;
    out.SingleTargetGuid = known.singleTargetGuid;
    out.UpdateRequired = known.updateRequired;
    out.IsValid = known.isValid;
    out.IsSelected = known.isSelected;
    return;
  }
  logger::RecordedLines lines;
  {
    logger::LineRecorder recorder(lines);
    fillInstalledVersion();
  }
  // Made in place, so that its texts lie in the memo's arena.
  auto& known = Memo->installed.emplace_back();
  known.lines = std::move(lines);
  known.componentName = out.ComponentName;
  known.filename = out.Filename;
  known.componentVersion = out.ComponentVersion;
  known.agentMode = agent.Mode;
  known.agentVersion = agent.ServiceVersion;
  known.stale = stale;
  known.installedVersion = out.InstalledVersion;
  known.deviceName = out.DeviceName;
  known.deviceDesc = out.DeviceDesc;
  known.singleTargetGuid = out.SingleTargetGuid;
  known.updateRequired = out.UpdateRequired;
  known.isValid = out.IsValid;
  known.isSelected = out.IsSelected;
}

void PopulateInstallableDS::fillInstalledVersion() {
  auto& out = *Installable;
  const auto& inventory = Inventory->ServerInventory;
  // Nothing here changes the component name the extension is read from.
  const std::string_view extension = ComponentExtensionOf(out.ComponentName);
  // The installable's keys are its entry's, whose names the memo holds.
  const auto ownKeys = Memo != nullptr ? std::vector<std::string>() : swKeyNames(out);
  const payload::TextsView keys =
      Memo != nullptr ? payload::TextsView(Memo->keyNames) : payload::TextsView(ownKeys);
  int result = -1;
  bool stop = false;
  // Every comparison here is of the installable's class, targets, extension and keys.
  std::optional<versionid::VersionComparer> comparer;
  const auto compare = [&](std::string_view installed, std::string_view available) {
    if (!comparer) comparer.emplace(out.DeviceGuid, "", out.TargetGUIDs, extension, keys);
    return comparer->Compare(installed, available);
  };
  // Whether a device's targets joined with commas hold the wanted text ignoring case. A text
  // without a comma can only be found within one of them, so they are joined, once for every
  // payload device and target, only for a text with one.
  std::vector<std::string> joinedTargets;
  const auto joinTargets = [&] {
    if (!joinedTargets.empty() || out.Devices.empty()) return;
    joinedTargets.reserve(out.Devices.size());
    for (const auto& device : out.Devices) {
      std::string& joined = joinedTargets.emplace_back();
      for (const auto& deviceTarget : device.Oem.Qvx.Targets) {
        if (!joined.empty()) joined += ",";
        joined += deviceTarget;
      }
    }
  };
  const auto targetsHold = [&](size_t at, std::string_view wanted) {
    if (wanted.empty()) return true;
    if (wanted.find(',') != std::string_view::npos) {
      joinTargets();
      return commonrules::ContainsIgnoreCase(joinedTargets[at], wanted);
    }
    const auto& deviceTargets = std::as_const(out.Devices)[at].Oem.Qvx.Targets;
    return std::any_of(deviceTargets.begin(), deviceTargets.end(), [&](std::string_view target) {
      return commonrules::ContainsIgnoreCase(target, wanted);
    });
  };
  // The firmware device matched last, whose texts the installable takes once the look-ups end.
  const payload::FWInventoryItem* matched = nullptr;
  std::string_view matchedTarget;
  // Whether a firmware target's comparisons ran to their end. They read only the installable's
  // devices and versions, never the target, so for each later firmware target they would end the
  // same way: such a target only becomes the matched one when a device matched.
  bool firmwareCompared = false;
  // The targets are then the entry's devices' own, in order (see EntryTargetGUIDs).
  const EntryFillMemo::Entry::Found* looked = foundDevices();
  const auto& entryDevices = ProductEntry->Devices.Device;
  size_t device = 0;
  for (const auto& target : out.TargetGUIDs) {
    if (stop) break;
    const EntryFillMemo::Entry::Found* known = nullptr;
    if (looked != nullptr) {
      while (entryDevices[device].Target.empty()) ++device;
      known = &looked[device++];
    }
    payload::UpperKey keyText;
    // Built only for a look-up the first fill has not made.
    const auto key = [&] {
      if (keyText.view().empty()) deviceKey(keyText, out.DeviceGuid, target);
      return keyText.view();
    };
    if (known != nullptr ? known->held : inventory.HasMatchingFWDevice(key())) {
      logger::Debug("Found a matching in FW inventory for GUID", "guid", target);
      if (firmwareCompared) {
        if (matched != nullptr) matchedTarget = target;
        continue;
      }
      firmwareCompared = true;
      for (const auto& payloadDevice : out.PayloadDevices) {
        const std::string_view wanted = payloadDevice.Oem.Qvx.Targets.empty()
                                            ? std::string_view()
                                            : payloadDevice.Oem.Qvx.Targets.front();
        const auto& devices = std::as_const(out.Devices);
        for (size_t at = 0; at < devices.size(); ++at) {
          const auto& device = devices[at];
          if (!targetsHold(at, wanted)) continue;
          matched = &device;
          matchedTarget = target;
          if (device.Version.empty()) continue;
          auto compared = compare(device.Version, payloadDevice.Version);
          if (!compared.ok()) continue;
          result = compared.value();
          if (result < 0) {
            stop = true;
            break;
          }
        }
        if (stop) break;
      }
      continue;
    }
    const auto software = inventory.FindMatchingSWDevice(key());
    if (!software) continue;
    logger::Debug("Found a matching in SW inventory for GUID", "guid", target);
    std::string_view version = software->Version;
    if ((endsWithFold(out.Filename, ".rpm") || endsWithFold(out.Filename, ".deb")) &&
        version.find('_') != std::string_view::npos) {
      version = version.substr(0, version.find('_'));
    }
    matched = nullptr;
    out.InstalledVersion = version;
    out.DeviceName = software->Name;
    out.DeviceDesc = software->Description;
    out.SingleTargetGuid = target;
    auto compared = compare(version, out.ComponentVersion);
    if (compared.ok()) result = compared.value();
    break;
  }
  if (matched != nullptr) {
    out.InstalledVersion = matched->Version;
    out.DeviceName = matched->Name;
    out.DeviceDesc = matched->Description;
    out.SingleTargetGuid = matchedTarget;
  }

  if (result == -1 && out.InstalledVersion.empty() &&
      hasAgentSWKey(out.DeviceGuid, out.ManifestEntry->SWKeys)) {
    const auto& agent = Inventory->Keld;
    std::string_view serviceVersion = agent.ServiceVersion;
    const bool stale = EngineOptions != nullptr && EngineOptions->IsKeldStaleDataExists;
    bool confirmed = false;
    if (canUpdateRunningAgent(agent, stale) && !serviceVersion.empty()) {
      out.InstalledVersion = serviceVersion;
      logger::Debug("Using Keld.ServiceVersion as installed version for Keld", "version",
                    serviceVersion);
      auto compared =
          versionid::CompareVersions(out.DeviceGuid, serviceVersion, out.ComponentVersion, "",
                                     out.TargetGUIDs, extension, keys);
      if (compared.ok() && compared.value() < 0) {
        result = compared.value();
        confirmed = true;
      }
    }
    if (!confirmed) {
      logger::Debug("Keld fallback: cannot confirm update needed; dropping installable",
                    "component", out.ComponentName, "serviceVersion", serviceVersion);
      out.IsValid = false;
      return;
    }
  }

  if (result == 0) {
    out.UpdateRequired = "AlreadyUptoDate";
    out.IsSelected = false;
  } else if (result < 0) {
    out.UpdateRequired = "UpdateRequired";
    out.IsSelected = true;
  } else {
    out.UpdateRequired = "AboveBaseline";
    out.IsSelected = false;
  }
}

void PopulateInstallableDS::PopulateDeviceDescription() {
  auto& out = *Installable;
  if (!out.DeviceDesc.empty() && !commonrules::IsNonReadableDeviceDesc(out.DeviceDesc)) return;
  // An unreadable description is worse than the device's name, or failing that the product's.
  if (out.DeviceName.empty()) {
    out.DeviceDesc = ProductEntry->Name;
  } else {
    out.DeviceDesc = out.DeviceName;
  }
}

void PopulateInstallableDS::PopulateRebootRequired() {
  if (EqualFold(ProductEntry->RebootRequired, "yes") ||
      ProductEntry->GetFirmwareImageProperties().ResetRequired) {
    Installable->RebootRequired = true;
  }
}

void PopulateInstallableDS::PopulateDependencies() {
  const auto& groups = ProductEntry->InstallationDependency.DependencyRequirement;
  if (groups.empty()) return;
  if (Memo != nullptr) {
    // The memo's record holds the same list.
    Installable->DependencyReqArray =
        std::shared_ptr<const payload::List<payload::DependencyRequirementGroup>>(
            Memo->record, &Memo->record->InstallationDependency.DependencyRequirement);
    return;
  }
  Installable->DependencyReqArray =
      std::make_shared<const payload::List<payload::DependencyRequirementGroup>>(groups);
}

void PopulateInstallableDS::PopulateTimeout() {
  if (Inventory == nullptr) return;
  auto& out = *Installable;
  if (Memo != nullptr) {
    for (const auto& known : Memo->timeouts) {
      if (known.componentName != out.ComponentName) continue;
      logger::Replay(known.lines);
      out.ExecutionTimeoutInMinutes = known.execution;
      out.EstimatedTimeoutsInMinutes = known.estimated;
      return;
    }
  }
  logger::RecordedLines lines;
  {
    logger::LineRecorder recorder(lines);
    fillTimeout();
  }
  if (Memo != nullptr) {
    auto& known = Memo->timeouts.emplace_back();
    known.lines = std::move(lines);
    known.componentName = out.ComponentName;
    known.execution = out.ExecutionTimeoutInMinutes;
    known.estimated = out.EstimatedTimeoutsInMinutes;
  }
}

void PopulateInstallableDS::fillTimeout() {
  auto& out = *Installable;
  const payload::ServerInventory* inventory = &Inventory->ServerInventory;
  const commonrules::DeviceCounter counter = [inventory](std::string_view deviceClass,
                                                         std::string_view target) {
    return inventory->GetMatchingFWDeviceCount(deviceClass, target);
  };
  const int64_t execution = commonrules::GetExecutionTimeout(
      ProductEntry->PerDeviceInstallTimeSeconds, out.IsSoftware, out.ComponentName, out.DeviceGuid,
      out.ManifestFile->TargetGUIDs, counter);
  out.ExecutionTimeoutInMinutes = std::to_string(execution);
  if (execution != 0) {
    out.EstimatedTimeoutsInMinutes = out.ExecutionTimeoutInMinutes;
    return;
  }
  out.EstimatedTimeoutsInMinutes = std::to_string(commonrules::GetEstimatedTimeOut(
      out.DeviceGuid, out.IsSoftware, out.ComponentName, out.ManifestFile->TargetGUIDs, counter));
}

void PopulateInstallableDS::PopulateVIB() {
  if (!endsWithFold(FileName, ".zip")) return;
  auto& out = *Installable;
  if (out.IsSoftware) {
    out.PopulateVIBList(*ProductEntry, FileName,
                        Inventory != nullptr ? &Inventory->ServerInventory : nullptr);
  } else {
    out.FirmwareVIB = out.CheckForFirmwareVIB(*ProductEntry);
  }
}

void PopulateInstallableDS::PopulateCompsigFileList() {
  auto& out = *Installable;
  const int64_t count = ProductEntry->CompsigCount;
  const bool package =
      endsWithFold(FileName, ".fwpkg") || endsWithFold(out.ManifestFile->Name, ".fwpkg");
  if (count <= 0 || !package || count == static_cast<int64_t>(out.ManifestFile->CompsigList.size()))
    return;
  std::string base = ToLower(FileName);
  if (base.ends_with(".fwpkg")) base.resize(base.size() - 6);
  auto& list = out.ManifestFile.mutate().CompsigList;
  list.emplace_back(base + ".compsig");
  for (int64_t i = 1; i < count; ++i) list.emplace_back(fmt::format("{}_{}.compsig", base, i));
}

void PopulateInstallableDS::PopulateUpdateableBy() {
  auto& out = *Installable;
  std::array<std::string_view, 2> agents;
  size_t count = 0;
  const auto add = [&](std::string_view agent) { agents[count++] = agent; };
  const std::string& type = out.ComponentType;
  if (type == "A" || type == "B" || type == "B+" || type == "B-") {
    add("Bmc");
  } else if (type == "C") {
    add("Uefi");
  } else if (type == "D") {
    add("RuntimeAgent");
  } else if (type == "CD") {
    std::string_view osName;
    if (Inventory != nullptr)
      osName = Inventory->RuntimeOS ? Inventory->RuntimeOS->OsName : Inventory->HostOS.OsName;
    const bool windowsExe = endsWithFold(out.ComponentName, ".exe") && EqualFold(osName, "windows");
    const bool excluded = EngineOptions != nullptr && EngineOptions->ExcludeRuntimeAgentUpdatable;
    add("Uefi");
    if (windowsExe && !excluded) {
      add("RuntimeAgent");
    } else {
      out.ComponentType = "C";
    }
  } else {
    add("RuntimeAgent");
  }
  const std::span<const std::string_view> updatableBy(agents.data(), count);
  if (Memo != nullptr) {
    out.ManifestEntry =
        payload::SharedRecord<payload::ManifestEntry>(Memos->withUpdatableBy(*Memo, updatableBy));
    return;
  }
  out.ManifestEntry.mutate().UpdatableBy.assign(updatableBy.begin(), updatableBy.end());
}

void PopulateInstallableDS::PopulateIsInstallable() {
  if (Inventory == nullptr || ZoltraOptions == nullptr) return;
  const auto& agent = Inventory->Keld;
  const auto& install = ZoltraOptions->InstallationOptions;
  Installable->UpdateIsInstallable(agent.Mode, EqualFold(agent.ServiceState, "Running"),
                                   install.ActivateInstalledImmediately,
                                   install.PendingResetRequired.value_or(false));
}

void PopulateInternalData(const payload::ManifestEntry& entry, payload::Installable& installable,
                          const std::string& fileName, const payload::Inventory* inventory,
                          const payload::ZoltraOptions* options,
                          const engine::ZOLTRAEngineOptions* engineOptions,
                          const payload::ComponentList* componentList, EntryFillMemo* memo) {
  PopulateInstallableDS ds;
  ds.ProductEntry = &entry;
  ds.Installable = &installable;
  ds.FileName = fileName;
  ds.Inventory = inventory;
  ds.ZoltraOptions = options;
  ds.EngineOptions = engineOptions;
  ds.RomModel =
      inventory != nullptr ? std::string_view(inventory->Bios.Family) : std::string_view();
  ds.HandleFWPKGv2Filename = inventory != nullptr && EqualFold(entry.PackageFormat, "FWPKG-v2") &&
                             inventory->Capabilities.UpdateFWPKG;
  ds.ComponentList = componentList;
  if (memo != nullptr && inventory != nullptr) {
    ds.Memo = memo->find(entry, installable.SWPkgs, *inventory, ds.RomModel);
    if (ds.Memo != nullptr) ds.Memos = memo;
  }

  ds.PopulateComponentMetadata();
  ds.PopulateAvailableVersion();
  ds.PopulateTargetGuidAndVersion();
  ds.PopulateMatchingDevices();
  ds.PopulateSWKey();
  ds.PopulateSha1SumAndSha256Sum();

  ds.PopulateDevicesAndControllers();
  ds.PopulateFromPayloadData();
  ds.PopulateDisplayVersion();
  ds.PopulateFWPKGv2Filename();
  ds.PopulateInstalledVersion();
  ds.PopulateDeviceDescription();

  ds.PopulateRebootRequired();
  ds.PopulateDependencies();
  ds.PopulateTimeout();
  ds.PopulateVIB();
  ds.PopulateCompsigFileList();

  ds.PopulateUpdateableBy();
  ds.PopulateIsInstallable();
}

}  // namespace solver::calculate_installset
