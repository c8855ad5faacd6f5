#include "lib/dependency/evaluators.hpp"

#include <algorithm>

#include "lib/rules/common_rules.hpp"
#include "lib/constants/constants.hpp"
#include "lib/core/registry/text_fold.hpp"
#include "lib/dependency/neighbour_rules.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/host_os.hpp"

namespace solver::dependency {

namespace text = registry::text;

namespace {

// The file's extension after its last "." past the last path separator, lower-cased, without the
// dot.
std::string pathExtension(std::string_view filename) {
  const size_t separator = filename.find_last_of("/\\");
  const std::string_view base =
      separator == std::string_view::npos ? filename : filename.substr(separator + 1);
  const size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string() : text::toLower(base.substr(dot + 1));
}

}  // namespace

bool IsDriverRequirement(const Requirement& requirement) {
  // The class is upper-case, so an upper-cased copy of the GUID is not needed to find it.
  return commonrules::ContainsIgnoreCase(requirement.DeviceGUID, constants::kSoftwareDeviceClass);
}

// ---- inventory ----

Match InventoryChecker::EvaluateDependencyAgainstInventory(
    Installable& dependent, const Requirement& requirement,
    const payload::Inventory& inventory) const {
  const std::string deviceClass(text::trim(requirement.DeviceGUID));
  const std::string version(text::trim(requirement.Version));
  const std::string target(text::trim(requirement.RequirementGUID));
  const std::string relation = text::toUpper(text::trim(requirement.Type));
  const std::string extension = pathExtension(dependent.Filename);
  const payload::Text& romFamily = inventory.Bios.Family;

  if (target.empty()) {
    logger::Warn(
        "EvaluateDependencyAgainstInventory: Empty RequirementGUID, skipping dependency check");
    return {true, ""};
  }
  if (auto decided = evaluateBroadcomEXEInstalledVersion(dependent, deviceClass, relation, version,
                                                         extension, romFamily)) {
    return *decided;
  }
  auto device = findMatchingDevice(deviceClass, target, inventory);
  if (!device) return {};
  if (!rules::EvaluateVersionCondition(deviceClass, relation, device->Version, version, extension,
                                       dependent.ManifestFile->TargetGUIDs, romFamily)) {
    return {};
  }
  removeTargetGUIDFromControllerList(dependent, target);
  return {true, device->Name};
}

std::optional<payload::DeviceInfo>
InventoryChecker::findMatchingDevice(std::string_view deviceClass, std::string_view target,
                                     const payload::Inventory& inventory) const {
  const std::string upperTarget = text::toUpper(text::trim(target));
  const std::string key = text::toUpper(text::trim(deviceClass)) + "$" + upperTarget;
  const payload::ServerInventory& server = inventory.ServerInventory;
  if (auto device = server.FindMatchingFWDevice(key)) return device;
  if (auto device =
          server.FindMatchingFWDevice(std::string(constants::kNoDeviceClass) + "$" + upperTarget)) {
    return device;
  }
  if (!server.HasDeviceMaps()) return std::nullopt;
  return server.FindMatchingSWDevice(key);
}

std::optional<Match> InventoryChecker::evaluateBroadcomEXEInstalledVersion(
    const Installable& dependent, std::string_view deviceClass, std::string_view relation,
    std::string_view required, std::string_view extension, std::string_view romFamily) const {
  if (!rules::IsBroadcomWindowsEXE(dependent)) return std::nullopt;
  if (text::toUpper(deviceClass).find(constants::kSoftwareDeviceClass) != std::string::npos)
    return std::nullopt;
  if (rules::EvaluateVersionCondition(deviceClass, relation, dependent.InstalledVersion, required,
                                      extension, dependent.ManifestFile->TargetGUIDs, romFamily)) {
    return Match{true, std::string(dependent.ManifestEntry->Name)};
  }
  return Match{false, ""};
}

void InventoryChecker::removeTargetGUIDFromControllerList(Installable& dependent,
                                                          std::string_view target) const {
  if (!text::listContainsFold(dependent.ControllerTargetGUIDS, target)) return;
  auto& list = dependent.ControllerTargetGUIDS.mutate();
  list.erase(
      std::remove_if(list.begin(), list.end(),
                     [target](std::string_view entry) { return text::equalFold(entry, target); }),
      list.end());
}

// ---- host operating system ----

bool OSDependencyEvaluator::EvaluateOSDependencyWithHost(const payload::HostOS& host,
                                                         const Requirement& requirement) const {
  const auto& os = requirement.OSVersion;
  if (os.Name.empty() || os.Value.empty()) return true;
  const std::string shortName = payload::ShortOSNameFromType(host.OsType);
  if (!IsOSTypeMatch(shortName, os.Name)) return false;
  if (os.Value == "*") return true;
  const auto required = rules::ParseVersionString(os.Value);
  const auto own = rules::ParseVersionString(host.OsVersion);
  if (required[0] != own[0] || required[1] != own[1]) return false;
  if (required[2] != 0 && own[2] != 0)
    return ValidateWindowsAndAzureBuildRange(shortName, own[2], required[2]);
  return true;
}

bool OSDependencyEvaluator::IsOSTypeMatch(std::string_view hostShortName,
                                          std::string_view requiredName) const {
  const std::string host = text::toLower(hostShortName);
  const std::string required = text::toLower(requiredName);
  for (std::string_view word : {"windows", "azure", "vmware", "rhel", "sles", "ubuntu"}) {
    if (host.find(word) != std::string::npos && required.find(word) != std::string::npos)
      return true;
  }
  if (required.find("linux") == std::string::npos) return false;
  return host.find("rhel") != std::string::npos || host.find("sles") != std::string::npos ||
         host.find("ubuntu") != std::string::npos;
}

bool OSDependencyEvaluator::ValidateWindowsAndAzureBuildRange(std::string_view shortName,
                                                              int64_t hostBuild,
                                                              int64_t requiredBuild) const {
  const std::string name = text::toLower(shortName);
  if (name == "azure") return hostBuild >= 25398 && requiredBuild == 25398;
  if (name != "windows") return true;
  if (hostBuild >= 25399) return requiredBuild == 25399;
  if (hostBuild >= 20317) return requiredBuild == 20317;
  if (hostBuild >= 19000) return false;
  if (hostBuild >= 17600) return requiredBuild == 17600;
  if (hostBuild >= 14393) return requiredBuild == 14393;
  return false;
}

// ---- registry and bundle ----

RegistryResult RegistryEvaluator::EvaluateDependencyAgainstRegistry(
    const registry::Registry* registry, std::string_view romFamily, const Installable& dependent,
    const Requirement& requirement) const {
  if (registry == nullptr) {
    logger::Warn("EvaluateDependencyAgainstRegistry: registry is nil");
    return {};
  }
  auto found = FindInRegistry(registry, requirement, dependent);
  if (!found) {
    logger::Debug("EvaluateDependencyAgainstRegistry: no matching component in registry",
                  "requirementGUID", requirement.RequirementGUID);
    return {};
  }
  if (!rules::EvaluateVersionCondition(requirement.DeviceGUID, requirement.Type,
                                       found->installable->ComponentVersion, requirement.Version,
                                       text::dottedExtension(found->filename),
                                       {requirement.RequirementGUID}, romFamily)) {
    logger::Debug("EvaluateDependencyAgainstRegistry: version condition not met", "filename",
                  found->filename);
    return {};
  }
  return {true, found->filename, found->installable};
}

std::optional<RegistryMatch> RegistryEvaluator::FindInRegistry(const registry::Registry* registry,
                                                               const Requirement& requirement,
                                                               const Installable& dependent) const {
  if (registry == nullptr) return std::nullopt;
  std::vector<std::string> types{"D"};
  if (dependent.HasSelfDependency && dependent.ComponentType != "D")
    types.push_back(dependent.ComponentType);
  for (const std::string& type : types) {
    const registry::ComponentGroup* group = registry->GetComponentGroup(type);
    if (group == nullptr) continue;
    for (auto [at, end] = group->TargetsIgnoreCase(requirement.RequirementGUID); at != end; ++at) {
      for (const auto& [file, installable] : at->second.Entries()) {
        if (!text::equalFold(installable->DeviceGuid, requirement.DeviceGUID)) continue;
        if (text::equalFold(file, dependent.Filename)) continue;
        return RegistryMatch{file, installable};
      }
    }
  }
  return std::nullopt;
}

Match RegistryEvaluator::EvaluateDependencyAgainstSWPkgs(const payload::PackagesInfo& packages,
                                                         std::string_view romFamily,
                                                         const payload::HostOS& host,
                                                         const Installable& /*dependent*/,
                                                         const Requirement& requirement) const {
  if (packages.Manifests.empty()) return {};
  for (const payload::ManifestEntry& entry : packages.Manifests.front().Manifest) {
    if (!text::equalFold(entry.DeviceClass, requirement.DeviceGUID)) continue;
    if (Match match =
            checkDevicesForMatch(requirement.RequirementGUID, romFamily, host, entry, requirement);
        match.satisfied) {
      return match;
    }
    if (Match match =
            checkFilesForMatch(requirement.RequirementGUID, romFamily, entry, requirement);
        match.satisfied) {
      return match;
    }
  }
  return {};
}

Match checkDevicesForMatch(std::string_view target, std::string_view romFamily,
                           const payload::HostOS& host, const payload::ManifestEntry& entry,
                           const Requirement& requirement) {
  for (const payload::DeviceEntry& device : entry.Devices.Device) {
    if (!text::equalFold(device.Target, target)) continue;
    std::string filename;
    for (const payload::ManifestFile& file : entry.Files) {
      if (rules::IsCompatibleWithHostOS(file, &host)) {
        filename = file.Name;
        break;
      }
    }
    if (filename.empty()) {
      for (const payload::ManifestFile& file : entry.Files) {
        if (!file.Name.empty()) {
          filename = file.Name;
          break;
        }
      }
    }
    if (filename.empty()) continue;
    if (rules::EvaluateVersionCondition(requirement.DeviceGUID, requirement.Type, device.Version,
                                        requirement.Version, text::dottedExtension(filename),
                                        {requirement.RequirementGUID}, romFamily)) {
      return {true, filename};
    }
  }
  return {};
}

Match checkFilesForMatch(std::string_view target, std::string_view romFamily,
                         const payload::ManifestEntry& entry, const Requirement& requirement) {
  for (const payload::ManifestFile& file : entry.Files) {
    if (!text::listContainsFold(file.TargetGUIDs, target)) continue;
    if (rules::EvaluateVersionCondition(requirement.DeviceGUID, requirement.Type, file.Version,
                                        requirement.Version, text::dottedExtension(file.Name),
                                        {requirement.RequirementGUID}, romFamily)) {
      return {true, std::string(file.Name)};
    }
  }
  return {};
}

std::optional<Installable>
RegistryEvaluator::GetInstallableFromSWPkgs(std::string_view filename,
                                            std::span<const payload::ManifestBundle> bundles,
                                            std::string_view /*schemaVersion*/) const {
  if (filename.empty() || bundles.empty() || bundles.front().Manifest.empty()) return std::nullopt;
  for (const payload::ManifestEntry& entry : bundles.front().Manifest) {
    const payload::DeviceEntry* foundDevice = nullptr;
    const payload::ManifestFile* foundFile = nullptr;
    for (const payload::DeviceEntry& device : entry.Devices.Device) {
      for (const payload::FirmwareImage& image : device.FirmwareImages) {
        if (text::equalFold(image.FileName, filename)) foundDevice = &device;
        if (foundDevice != nullptr) break;
      }
      if (foundDevice != nullptr) break;
    }
    if (foundDevice == nullptr) {
      for (const payload::ManifestFile& file : entry.Files) {
        if (text::equalFold(file.Name, filename)) {
          foundFile = &file;
          break;
        }
      }
    }
    if (foundDevice == nullptr && foundFile == nullptr) continue;

    Installable installable;
    installable.ComponentName = entry.Name;
    installable.Filename = std::string(filename);
    installable.DeviceGuid = entry.DeviceClass;
    installable.ComponentType = rules::GetComponentTypeName(entry);
    if (installable.ComponentType.empty()) installable.ComponentType = "D";
    installable.RebootRequired = text::equalFold(entry.RebootRequired, "true");
    payload::ManifestEntry dependencies;
    dependencies.InstallationDependency.DependencyRequirement =
        entry.InstallationDependency.DependencyRequirement;
    installable.ManifestEntry = std::move(dependencies);
    if (foundDevice != nullptr) {
      installable.ComponentVersion = foundDevice->Version;
      installable.DeviceName = foundDevice->DeviceName;
    } else {
      installable.ComponentVersion = foundFile->Version;
      payload::ManifestFile targets;
      targets.TargetGUIDs = foundFile->TargetGUIDs;
      installable.ManifestFile = std::move(targets);
    }
    logger::Debug("GetInstallableFromSWPkg: Found component", "componentName",
                  installable.ComponentName, "filename", installable.Filename, "version",
                  installable.ComponentVersion);
    return installable;
  }
  logger::Warn("GetInstallableFromSWPkgs: Component not found in SWPkgs", "filename", filename);
  return std::nullopt;
}

}  // namespace solver::dependency
