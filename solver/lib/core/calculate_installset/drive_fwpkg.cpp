#include "lib/core/calculate_installset/drive_fwpkg.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/arena.hpp"
#include "lib/rules/common_rules.hpp"
#include "lib/versionid/class_version_order.hpp"
#include "lib/versionid/version_id.hpp"
#include "lib/logger/logger.hpp"

namespace solver::calculate_installset {
namespace {

using commonrules::EqualFold;
using payload::Installable;

bool behindController(std::string_view context) {
  return context.find(':') != std::string_view::npos &&
         commonrules::ContainsIgnoreCase(context, "SLOT");
}

bool endsWithFold(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualFold(text.substr(text.size() - suffix.size()), suffix);
}

void addOnce(std::vector<std::string_view>& list, std::string_view target) {
  for (const auto present : list) {
    if (EqualFold(present, target)) return;
  }
  list.push_back(target);
}

// Debug lines are formatted only when they will be written.
template <class... Args> void debugLine(fmt::format_string<Args...> format, Args&&... args) {
  if (logger::DebugEnabled()) logger::Debug(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace

MorvaFacts GetMorvaTypeAndVersionFromInstallSet(const std::vector<Installable>& installables) {
  MorvaFacts found;
  if (installables.empty()) {
    logger::Debug("InstallSet is empty, cannot extract MORVA version from install set");
    return found;
  }
  for (const auto& installable : installables) {
    const bool candidate =
        endsWithFold(installable.ComponentName, ".fwpkg") ||
        EqualFold(installable.ManifestEntry->DeviceClass, constants::kMorvaDeviceClass) ||
        EqualFold(installable.DeviceGuid, constants::kMorvaDeviceClass);
    if (!candidate) continue;
    const int generation = ParseMorvaGeneration(installable.DeviceName);
    if (generation == 0) continue;
    if (found.generation != 0) {
      auto compared = versionid::CompareVersions(constants::kMorvaDeviceClass, found.version,
                                                 installable.ComponentVersion, "", {}, "", {});
      if (!compared.ok() || compared.value() >= 0) continue;
    }
    found = {installable.DeviceName, installable.ComponentVersion, generation};
  }
  if (found.generation != 0) {
    logger::Info(fmt::format("Found MORVA in installset: {} (generation: {}, version: {})",
                             found.name, found.generation, found.version));
  } else {
    logger::Debug("No MORVA version found in install set");
  }
  return found;
}

std::string GetMinMorvaNVMESupportVersion(int generation) {
  if (generation == 2) return "1.71";
  if (generation == 3) return "1.18.00";
  if (generation >= 4) return "1.0.0";
  return {};
}

bool UpdateDriveFwpkgInstallableTypeClass::isDriveFwpkgComponent(
    const Installable& installable) const {
  if (!endsWithFold(installable.ComponentName, ".fwpkg")) {
    debugLine("Skipping non-FWPKG component: {}", installable.ComponentName);
    return false;
  }
  for (const auto& path : installable.SWKeysExpectedPaths) {
    for (std::string_view marker : {"firmware:sd:sata", "firmware:sd:sas", "firmware:sd:nvme"}) {
      if (commonrules::ContainsIgnoreCase(path, marker)) {
        debugLine("Drive FWPKG component detected: {} (path: {})", installable.ComponentName, path);
        return true;
      }
    }
  }
  return false;
}

void UpdateDriveFwpkgInstallableTypeClass::populateBmcAndUefiGuids(
    const Installable& installable, bool morva5, bool canFlashDirect,
    std::vector<std::string_view>& bmc, std::vector<std::string_view>& uefi) const {
  size_t index = 0;
  for (const auto& device : installable.Devices) {
    std::string_view context = device.Oem.Qvx.DeviceContext;
    debugLine("Processing device {}: {} (Context: {}, Updateable: {})", index++, device.Name,
              context, device.Updateable);
    const bool behind = behindController(context);
    debugLine("Device {}: isBehindCtrl={}", device.Name, behind);
    std::vector<std::string_view>* chosen = &uefi;
    if (behind) {
      chosen = device.Updateable ? &bmc : &uefi;
    } else if (morva5) {
      chosen = &uefi;
    } else if (canFlashDirect && device.Updateable) {
      chosen = &bmc;
    }
    for (const auto& target : device.Oem.Qvx.Targets) addOnce(*chosen, target);
  }
  debugLine("Completed GUID population for {}: BMC GUIDs={}, UEFI GUIDs={}",
            installable.ComponentName, bmc.size(), uefi.size());
}

void UpdateDriveFwpkgInstallableTypeClass::applyDriveInstallableType(
    Installable& installable, std::string_view updater, std::string_view type,
    const std::vector<std::string_view>& targets) const {
  debugLine("Applying drive installable type: {} -> {} ({})", installable.ComponentName, type,
            updater);
  // The entry and file records are shared with the fill memo and the other runs: a record that
  // already says so is left shared instead of copied.
  const auto& updatableBy = installable.ManifestEntry->UpdatableBy;
  if (updatableBy.size() != 1 || updatableBy.front() != updater) {
    auto& kept = installable.ManifestEntry.mutate().UpdatableBy;
    kept.clear();
    kept.emplace_back(updater);
  }
  installable.ComponentType = type;
  if (!payload::EqualTexts(installable.ManifestFile->TargetGUIDs, targets))
    setFileTargets(installable, targets);
  installable.DependencyStringList.clear();
  installable.ControllerTargetGUIDS.clear();
  checkComplianceLevel(installable);
}

void UpdateDriveFwpkgInstallableTypeClass::setFileTargets(
    Installable& installable, const std::vector<std::string_view>& targets) const {
  auto& file = installable.ManifestFile;
  if (inventory_ == nullptr || file.unique() || !inventory_->ServerInventory.HasDeviceMaps()) {
    file.mutate().TargetGUIDs.assign(targets.begin(), targets.end());
    return;
  }
  // Kept per source file; a source given other targets than those kept is copied as before.
  const payload::ServerInventory& server = inventory_->ServerInventory;
  if (auto kept = server.KeptRetargetedFile(file.shared().get())) {
    if (payload::EqualTexts(kept->TargetGUIDs, targets)) {
      file = payload::SharedRecord<payload::ManifestFile>(std::move(kept));
    } else {
      file.mutate().TargetGUIDs.assign(targets.begin(), targets.end());
    }
    return;
  }
  // On the heap: the record outlives this run and any arena it works in.
  auto retargeted = std::make_shared<payload::ManifestFile>(common::copyInArena(nullptr, *file));
  retargeted->TargetGUIDs.assign(targets.begin(), targets.end());
  std::shared_ptr<const payload::ManifestFile> made = std::move(retargeted);
  server.KeepRetargetedFile(file.shared(), made);
  file = payload::SharedRecord<payload::ManifestFile>(std::move(made));
}

bool UpdateDriveFwpkgInstallableTypeClass::calculateDeviceGuidsAndInstallableType(
    Installable& installable, bool morva5, bool canFlashDirect,
    std::vector<Installable>& copies) const {
  // Views of the targets of the installable's devices, which this step does not change, in lists
  // kept for the next installable.
  std::vector<std::string_view>& bmc = bmcTargets_;
  std::vector<std::string_view>& uefi = uefiTargets_;
  bmc.clear();
  uefi.clear();
  populateBmcAndUefiGuids(installable, morva5, canFlashDirect, bmc, uefi);
  if (!bmc.empty() && !uefi.empty()) {
    debugLine("Drive {} has both BMC and UEFI targets - setting BMC and creating UEFI split",
              installable.ComponentName);
    applyDriveInstallableType(installable, "Bmc", "B+", bmc);
    Installable copy = installable;
    applyDriveInstallableType(copy, "Uefi", "C", uefi);
    copies.push_back(std::move(copy));
    return true;
  }
  if (!bmc.empty()) {
    debugLine("Drive {} assigned to BMC path", installable.ComponentName);
    applyDriveInstallableType(installable, "Bmc", "B+", bmc);
    return true;
  }
  if (!uefi.empty()) {
    debugLine("Drive {} assigned to UEFI path", installable.ComponentName);
    applyDriveInstallableType(installable, "Uefi", "C", uefi);
    return true;
  }
  logger::Warn(fmt::format("No BMC or UEFI target GUIDs found for drive component: {}",
                           installable.ComponentName));
  return false;
}

std::vector<payload::DeviceInfo>
UpdateDriveFwpkgInstallableTypeClass::getDevicesForDriveInstallable(
    const Installable& installable) const {
  std::vector<payload::DeviceInfo> devices;
  if (inventory_ == nullptr) return devices;
  const bool typeC = installable.ComponentType == "C";
  const auto& inventory = inventory_->ServerInventory.Firmware();
  const auto& targets = installable.ManifestFile->TargetGUIDs;
  // The items first, so that the list is sized once and no device is moved as it grows.
  auto& kept = keptItems_;
  kept.clear();
  for (auto at = targets.begin(); at != targets.end(); ++at) {
    // A file names few targets: a repeat is found among those before it.
    if (std::find(targets.begin(), at, *at) != at) continue;
    for (const size_t position : firmwarePositionsFor(*at)) {
      const auto& item = inventory[position];
      const bool behind = behindController(item.Oem.Qvx.DeviceContext);
      const bool keep = typeC ? (item.Updateable || !behind) : (item.Updateable || behind);
      if (keep) kept.emplace_back(position, *at);
    }
  }
  devices.reserve(kept.size());
  for (const auto& [position, target] : kept) {
    const auto& item = inventory[position];
    payload::DeviceInfo& device = devices.emplace_back();
    device.Name = item.Name;
    device.Version = item.Version;
    device.DeviceContext = item.Oem.Qvx.DeviceContext;
    device.Targets.emplace_back(target);
  }
  return devices;
}

payload::SharedList<payload::DeviceInfo>
UpdateDriveFwpkgInstallableTypeClass::driveDevicesOf(const Installable& installable) const {
  if (inventory_ == nullptr || !inventory_->ServerInventory.HasDeviceMaps())
    return getDevicesForDriveInstallable(installable);
  // The devices follow from the type's rule and the targets as written, and every run of the
  // request asks again for the same ones.
  const auto& targets = installable.ManifestFile->TargetGUIDs;
  // Made in a text kept for the next installable; only a key that is kept is copied.
  std::string& key = devicesKey_;
  key.clear();
  key.push_back(installable.ComponentType == "C" ? 'C' : '-');
  for (const auto& target : targets) {
    key.push_back('\1');
    key += target;
  }
  const payload::ServerInventory& server = inventory_->ServerInventory;
  if (auto kept = server.KeptDriveDevices(key)) return *std::move(kept);
  return server.KeepDriveDevices(key, getDevicesForDriveInstallable(installable));
}

std::vector<size_t>
UpdateDriveFwpkgInstallableTypeClass::firmwarePositionsFor(std::string_view target) const {
  if (inventory_ == nullptr) return {};
  const payload::ServerInventory& server = inventory_->ServerInventory;
  if (server.HasDeviceMaps()) return server.firmwareItemsWithTarget(target);
  if (!positionsBuilt_) {
    positionsByTarget_.clear();
    const auto& inventory = inventory_->ServerInventory.Firmware();
    for (size_t position = 0; position < inventory.size(); ++position) {
      for (const auto& itemTarget : inventory[position].Oem.Qvx.Targets) {
        auto& positions = positionsByTarget_[commonrules::ToUpper(itemTarget)];
        if (positions.empty() || positions.back() != position) positions.push_back(position);
      }
    }
    positionsBuilt_ = true;
  }
  const auto found = positionsByTarget_.find(commonrules::ToUpper(target));
  return found == positionsByTarget_.end() ? std::vector<size_t>{} : found->second;
}

void UpdateDriveFwpkgInstallableTypeClass::checkComplianceLevel(Installable& installable) const {
  debugLine("Checking compliance level for: {}", installable.ComponentName);
  // The devices found here are the installable's drive devices as its targets now stand.
  installable.DriveDevices = driveDevicesOf(installable);
  const auto& devices = installable.DriveDevices;
  if (devices.empty()) {
    installable.UpdateRequired = "NotInstalled";
    installable.IsSelected = false;
    return;
  }
  auto& keys = keyNames_;
  keys.clear();
  for (const auto& key : installable.ManifestEntry->SWKeys) keys.emplace_back(key.Name);
  const std::string extension = ComponentExtension(installable.ComponentName);
  // Which version rules apply is settled once for all the drives.
  std::optional<versionid::VersionComparer> comparer;
  bool upgrade = false;
  bool rewrite = false;
  bool downgrade = false;
  for (const auto& device : devices) {
    if (!installable.ComponentVersion.empty() && device.Version.empty()) {
      upgrade = true;
      continue;
    }
    if (!comparer) {
      comparer.emplace(installable.DeviceGuid, "", installable.ManifestFile->TargetGUIDs, extension,
                       keys);
    }
    auto compared = comparer->Compare(installable.ComponentVersion, device.Version);
    if (!compared.ok()) {
      logger::Error(fmt::format("Error comparing versions for {}: {}", installable.ComponentName,
                                compared.error().text()));
      continue;
    }
    if (compared.value() > 0) {
      upgrade = true;
    } else if (compared.value() == 0) {
      rewrite = true;
    } else {
      downgrade = true;
    }
  }
  if (downgrade) {
    installable.UpdateRequired = "AboveBaseline";
    installable.IsSelected = downgrade_;
  } else if (upgrade) {
    installable.UpdateRequired = "UpdateRequired";
    installable.IsSelected = true;
  } else {
    installable.UpdateRequired = "AlreadyUptoDate";
    installable.IsSelected = rewrite_;
  }
  debugLine("Compliance check for {}: UpdateRequired={}, IsSelected={} (upgrade={}, rewrite={}, "
            "downgrade={})",
            installable.ComponentName, installable.UpdateRequired, installable.IsSelected, upgrade,
            rewrite, downgrade);
}

constants::ZoltraReturnCode UpdateDriveFwpkgInstallableTypeClass::UpdateDriveFwpkgInstallableType(
    std::vector<Installable>* installables, const payload::Inventory& inventory,
    const payload::ZoltraOptions& options) {
  if (installables == nullptr) {
    logger::Debug("UpdateDriveFwpkgInstallableType: installSet is nil, nothing to process");
    return constants::ZoltraReturnCode::Success;
  }
  inventory_ = &inventory;
  positionsBuilt_ = false;
  downgrade_ = options.InstallationOptions.Downgrade;
  rewrite_ = options.InstallationOptions.Rewrite;
  MorvaFacts controller = GetMorvaTypeAndVersionFromInstallSet(*installables);
  if (controller.version.empty()) {
    controller = GetMorvaTypeAndVersionFromServerInventory(inventory.ServerInventory);
    if (controller.generation != 0) {
      logger::Info(fmt::format("MORVA detected in server inventory: {} (version: {})",
                               controller.name, controller.version));
    } else {
      logger::Debug("No MORVA version found in server inventory");
    }
  }
  morvaVersion_ = controller.version;
  morvaGeneration_ = controller.generation;
  minMorvaVersion_ = GetMinMorvaNVMESupportVersion(morvaGeneration_);
  debugLine("MORVA version: {} (generation: {}, minVersion: {})", morvaVersion_, morvaGeneration_,
            minMorvaVersion_);
  bool canFlashDirect = false;
  if (morvaGeneration_ >= 2) {
    auto compared = versionid::CompareVersions(constants::kMorvaDeviceClass, morvaVersion_,
                                               minMorvaVersion_, "", {}, "", {});
    if (!compared.ok()) {
      logger::Error(fmt::format("Error comparing MORVA versions: {}", compared.error().text()));
    } else {
      canFlashDirect = compared.value() >= 0;
    }
  }
  debugLine("morvaCanFlashDA: {}", canFlashDirect);
  debugLine("Processing {} installables for drive FWPKG updates", installables->size());
  std::vector<Installable> copies;
  for (auto& installable : *installables) {
    if (!isDriveFwpkgComponent(installable)) continue;
    if (!calculateDeviceGuidsAndInstallableType(installable, morvaGeneration_ == 1, canFlashDirect,
                                                copies))
      installable.DriveDevices = driveDevicesOf(installable);
  }
  for (auto& copy : copies) {
    if (!copy.IsSelected) continue;
    debugLine("Adding drive fwpkg installable to installSet: {} (type: {})", copy.ComponentName,
              copy.ComponentType);
    installables->push_back(std::move(copy));
  }
  return constants::ZoltraReturnCode::Success;
}

}  // namespace solver::calculate_installset
