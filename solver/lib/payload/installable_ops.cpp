// Operations that decide parts of an installable's state while the pipeline fills it.
#include <algorithm>

#include "lib/rules/common_rules.hpp"
#include "lib/versionid/version_id.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/device_view.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/upper_key.hpp"

namespace solver::payload {
namespace {

using commonrules::EqualFold;
using commonrules::ToLower;
using commonrules::ToUpper;
using commonrules::TrimSpace;

constexpr size_t kNameLimit = 64;
constexpr size_t kNameCut = 63;

// The extension of a file name without its dot, not looking past the last folder separator.
std::string extensionWithoutDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos && separator > dot) return {};
  return std::string(name.substr(dot + 1));
}

// Replaces the text up to the first dash after the pattern with "FW for", trimmed; the text stays
// as it is without both. Changed in place: every entry's name passes through here.
void applyPrefixRule(std::string& text, std::string_view pattern) {
  const size_t found = text.find(pattern);
  if (found == std::string::npos) return;
  const size_t dash = text.find('-', found + pattern.size());
  if (dash == std::string::npos) return;
  text.replace(0, dash + 1, "FW for");
  const std::string_view kept = TrimSpace(text);
  const size_t start = static_cast<size_t>(kept.data() - text.data());
  text.erase(start + kept.size());
  text.erase(0, start);
}

void replaceFirst(std::string& text, std::string_view from, std::string_view to) {
  const size_t found = text.find(from);
  if (found != std::string::npos) text.replace(found, from.size(), to);
}

// Cuts the text to its largest prefix of at most `limit` bytes that ends on a UTF-8 character
// boundary.
void cutAtCharacterBoundary(std::string& text, size_t limit) {
  if (text.size() <= limit) return;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
}

}  // namespace

void Installable::UpdateIsInstallable(std::string_view agentMode, bool agentRunning,
                                      bool activateImmediately, bool resetPending) {
  bool installable = true;
  if (ComponentType == "D") {
    const std::string mode = ToLower(agentMode);
    if (mode == "autodeployreboot") {
      installable = agentRunning;
    } else if (mode == "autodeploy" || mode == "autostage") {
      installable = agentRunning && (activateImmediately || resetPending || !RebootRequired);
    } else {
      installable = false;
    }
  }
  IsInstallable = installable;
  if (!installable) IsInstallableReason = "KeldUnDesiredState";
}

void Installable::PopulateVIBList(const payload::ManifestEntry& entry, std::string_view fileName,
                                  const ServerInventory* inventory) {
  const std::string extension = extensionWithoutDot(ComponentName);
  std::vector<std::string> keyNames;
  keyNames.reserve(entry.SWKeys.size());
  for (const auto& key : entry.SWKeys) keyNames.emplace_back(key.Name);
  bool updateNeeded = false;
  const std::string wanted = ToUpper(fileName);
  for (const auto& file : entry.Files) {
    if (ToUpper(file.Name).find(wanted) == std::string::npos) continue;
    if (!file.VIBList.empty()) UpdateRequired = "NotInstalled";
    for (const auto& vib : file.VIBList) {
      VibInfo info;
      info.Name = vib.Name;
      for (const auto& key : entry.SWKeys) {
        const std::string_view name = key.Name;
        const size_t colon = name.find(':');
        const std::string_view lookup = name.substr(0, colon);
        const std::string installed =
            inventory != nullptr ? inventory->GetInstalledVersionByDeviceName(lookup) : "";
        if (installed.empty()) continue;
        info.InstalledVersion = installed;
        info.AvailableVersion =
            colon == std::string::npos ? std::string_view() : name.substr(colon + 1);
        break;
      }
      VIBList.push_back(info);
      InstalledVersion.clear();
      if (info.InstalledVersion.empty()) continue;

      int result = 0;
      auto compared = versionid::CompareVersions(
          DeviceGuid, info.InstalledVersion, info.AvailableVersion, "", {}, extension, keyNames);
      if (compared.ok()) {
        result = *compared;
        logger::Debug("VIB version comparison", "installedVersion", info.InstalledVersion,
                      "availableVersion", info.AvailableVersion, "update", result);
      } else {
        const int text = info.InstalledVersion.compare(info.AvailableVersion);
        result = text < 0 ? -1 : (text > 0 ? 1 : 0);
        logger::Debug("VIB version comparison fallback", "installedVersion", info.InstalledVersion,
                      "availableVersion", info.AvailableVersion, "update", result);
      }
      if (result < 0) {
        updateNeeded = true;
        UpdateRequired = "UpdateRequired";
      } else if (result > 0) {
        if (!updateNeeded) UpdateRequired = "AboveBaseline";
      } else if (!updateNeeded && UpdateRequired != "AboveBaseline") {
        UpdateRequired = "AlreadyUptoDate";
      }
    }
  }
  // VIBs listed but none found installed: the package is needed.
  if (UpdateRequired == "NotInstalled") {
    UpdateRequired = "UpdateRequired";
    IsSelected = true;
  }
  if (UpdateRequired != "UpdateRequired") IsSelected = false;
  logger::Debug("Update", "updateRequired", UpdateRequired);
}

bool Installable::CheckForFirmwareVIB(const payload::ManifestEntry& entry) const {
  for (const auto& file : entry.Files) {
    for (const auto& name : file.FileList) {
      if (ToUpper(name).find("VMW.ZIP") != std::string::npos) return true;
    }
  }
  return false;
}

bool Installable::CheckIfAnyOneDeviceHasNonEmptyVersion(const ServerInventory* inventory) const {
  // The class upper-cased holds the software class, itself upper-case.
  if (commonrules::ContainsIgnoreCase(DeviceGuid, constants::kSoftwareDeviceClass)) return true;
  for (const auto& item : PayloadDevices) {
    std::string_view version;
    if (inventory != nullptr && !item.Oem.Qvx.Targets.empty()) {
      UpperKey key(DeviceGuid);
      key.append("$").append(TrimSpace(item.Oem.Qvx.Targets.front()));
      const auto device = FindMatchingFWDeviceView(*inventory, key);
      if (device) version = TrimSpace(device->Version);
    } else {
      version = TrimSpace(item.Version);
    }
    if (!version.empty() && !EqualFold(version, "N/A")) return true;
  }
  return false;
}

std::vector<std::string> Installable::GetControllerGuidsForDownstreamDevices() const {
  std::vector<std::string> names;
  for (const auto& device : Devices) {
    if (device.Name.empty()) continue;
    std::string upper = ToUpper(device.Name);
    if (std::find(names.begin(), names.end(), upper) == names.end())
      names.push_back(std::move(upper));
  }
  return names;
}

bool Installable::IsDriveFwpkgComponent() const {
  return commonrules::IsDriveFWPkgComponent(Filename, SWKeysExpectedPaths);
}

bool Installable::IsBroadcomWindowsEXE() const {
  if (!ToLower(Filename).ends_with(".exe")) return false;
  for (const auto& key : ManifestEntry->SWKeys) {
    if (EqualFold(key.Name, "BcmNicFwUpg.exe") || EqualFold(key.Name, "bcmefwupg.exe")) return true;
  }
  return false;
}

bool Installable::IsComponentUpdateable() const {
  return std::any_of(Devices.begin(), Devices.end(),
                     [](const FWInventoryItem& item) { return item.Updateable; });
}

bool Installable::HasMinimumActiveVersion() const {
  return !TrimSpace(MinimumActiveVersion).empty();
}

std::string UpdateCompName(std::string_view componentName) {
  if (componentName.empty()) return {};
  logger::Debug("Truncating Component Name", "name", componentName);
  std::string name(componentName);
  applyPrefixRule(name, "Online ROM Flash Component");
  if (!name.starts_with("FW for")) applyPrefixRule(name, "Online ROM Flash");
  replaceFirst(name, "Online Firmware Upgrade Utility for", "FW for");
  replaceFirst(name, "ROM Flash Firmware Package -", "FW for");
  // Longer than 64 bytes: keep at most 63, never splitting a character, so the answer stays valid
  // text.
  if (name.size() > kNameLimit) cutAtCharacterBoundary(name, kNameCut);
  logger::Debug("Truncated Component Name", "name", name);
  return name;
}

GroupedInstallables GroupInstallablesByType(const std::vector<Installable>& installables) {
  GroupedInstallables grouped;
  for (const auto& installable : installables) {
    if (installable.ComponentType.empty()) continue;
    std::vector<std::string> targets;
    if (!installable.SingleTargetGuid.empty()) {
      targets.push_back(installable.SingleTargetGuid);
    } else {
      const auto& fileTargets = installable.GetTargetGUIDs();
      targets.assign(fileTargets.begin(), fileTargets.end());
      if (targets.empty()) targets.push_back("default");
    }
    const std::string fileKey(installable.Filename.empty()
                                  ? std::string_view(installable.ManifestFile->Name)
                                  : std::string_view(installable.Filename));
    auto& byTarget = grouped[installable.ComponentType];
    for (const auto& target : targets) byTarget[target].insert_or_assign(fileKey, installable);
  }
  return grouped;
}

}  // namespace solver::payload
