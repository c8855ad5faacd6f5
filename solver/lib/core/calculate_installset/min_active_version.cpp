#include "lib/core/calculate_installset/min_active_version.hpp"

#include <fmt/format.h>

#include "lib/rules/common_rules.hpp"
#include "lib/versionid/version_id.hpp"
#include "lib/logger/logger.hpp"

namespace solver::calculate_installset {
namespace {

using commonrules::EqualFold;
using commonrules::TrimSpace;
using payload::Installable;

constexpr int64_t kVMwareOsType = 25;
constexpr std::string_view kOlderMorvaClass = "956710EC-E185-42E0-8B67-649EED3B19FE";

// The extension with its dot, as the minimum-version rules compare it.
std::string extensionWithDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

std::vector<std::string> keyNames(const Installable& installable) {
  std::vector<std::string> names;
  for (const auto& key : installable.ManifestEntry->SWKeys) names.emplace_back(key.Name);
  return names;
}

std::vector<std::string> keyNames(const payload::ManifestEntry& entry) {
  std::vector<std::string> names;
  for (const auto& key : entry.SWKeys) names.emplace_back(key.Name);
  return names;
}

common::Result<int> compare(std::string_view deviceClass, std::string_view installed,
                            std::string_view available, std::string_view extension,
                            const std::vector<std::string>& keys) {
  auto result =
      versionid::CompareVersions(deviceClass, installed, available, "", {}, extension, keys);
  if (!result.ok()) return result.error();
  return static_cast<int>(result.value());
}

bool isMorvaComponent(const Installable& installable) {
  return EqualFold(installable.DeviceGuid, constants::kMorvaDeviceClass) ||
         EqualFold(installable.DeviceGuid, kOlderMorvaClass);
}

std::vector<std::string> entryFileNames(const payload::ManifestEntry& entry) {
  std::vector<std::string> names;
  for (const auto& file : entry.Files) {
    if (!file.Name.empty()) names.emplace_back(file.Name);
  }
  return names;
}

// The registry's record as it stands now: an earlier component's Skiplark handling may have marked
// or removed it since the list was taken, and writing back the old copy would undo that.
// The pass's filings of the group answer without a walk down the group's targets when it has them.
registry::InstallableRef currentRecord(const registry::RegistryInterface& registry,
                                       const registry::UpdatePass& pass, const Installable& taken) {
  const registry::ComponentGroup* group = registry.GetComponentGroup(taken.ComponentType);
  if (group == nullptr) return nullptr;
  const std::string_view file = registry::FileKeyOf(taken);
  if (auto filed = pass.Filed(*group, file, registry::TargetKeysOf(taken))) return *filed;
  for (const auto& target : registry::TargetKeysOf(taken)) {
    for (auto [it, end] = group->TargetsIgnoreCase(target); it != end; ++it) {
      if (auto found = it->second.Find(file)) return found;
    }
  }
  return nullptr;
}

}  // namespace

constants::ZoltraReturnCode ProcessMinimumActiveVersion(
    registry::RegistryInterface& registry, payload::CommonPayloadInterface& payload,
    std::vector<std::string>* winnowedOut, ZOLTRAApplicableSet* applicableSet,
    std::vector<std::string>* skiplarkList, registry::RegistryInterface* prereqRegistry) {
  logger::Debug("Processing MinimumActiveVersion requirements");
  if (skiplarkList != nullptr) skiplarkList->clear();
  const auto components = registry.AllInstallablesFromRegistry();
  if (components.empty()) {
    logger::Debug("No components to process");
    return constants::ZoltraReturnCode::Success;
  }
  // The Skiplark handling below may file or remove components; the pass forgets its filings then.
  registry::UpdatePass pass(registry);
  for (const auto& taken : components) {
    const registry::InstallableRef stored = currentRecord(registry, pass, *taken);
    if (!stored) continue;  // taken out by an earlier component's refinement
    if (stored->HasMinimumActiveVersion()) {
      pass.Forget();
      logger::Debug("Processing MinimumActiveVersion", "component", stored->ComponentName,
                    "component_type", stored->ComponentType, "min_version",
                    stored->MinimumActiveVersion);
      MinimumActiveVersionDS ds;
      ds.Installable = *stored;
      ds.Registry = &registry;
      ds.Payload = &payload;
      ds.WinnowedOutComponentList = winnowedOut;
      ds.ApplicableSet = applicableSet;
      ds.PrereqRegistry = prereqRegistry;
      ds.ProcessSkiplark();
      if (skiplarkList != nullptr) {
        skiplarkList->insert(skiplarkList->end(), ds.SkiplarkComponents.begin(),
                             ds.SkiplarkComponents.end());
      }
    } else {
      if (stored->IsNormal) {
        pass.UpdateComponent(stored);
        continue;
      }
      Installable normal = *stored;
      normal.IsNormal = true;
      pass.UpdateComponent(std::move(normal));
    }
  }
  if (skiplarkList != nullptr) {
    logger::Debug("MinimumActiveVersion requirements processing completed", "skiplark_count",
                  skiplarkList->size());
  } else {
    logger::Debug("MinimumActiveVersion requirements processing completed");
  }
  return constants::ZoltraReturnCode::Success;
}

bool MinimumActiveVersionDS::SkipMinimumActiveVersion() const {
  if (Installable.IsPreReqComponent) return true;
  if (!Installable.IsMRControllerFWPkgComponent) return false;
  return Payload->GetInventory().GetEffectiveOS().OsType != kVMwareOsType;
}

bool MinimumActiveVersionDS::ParseAndValidateMinimumActiveVersion(std::string& name,
                                                                  std::string& version) const {
  const std::string text = Installable.Filename + "-" + Installable.MinimumActiveVersion;
  std::tie(name, version) = versionid::ParseMinimumActiveVersion(text);
  if (name.empty() || version.empty()) {
    logger::Error("Failed to parse MinimumActiveVersion", "min_active_version", text);
    return false;
  }
  return true;
}

void MinimumActiveVersionDS::ProcessSkiplark() {
  const bool updateable = Installable.IsComponentUpdateable();
  if (updateable) {
    logger::Debug("Processing PLDM skiplark", "component", Installable.ComponentName, "updateable",
                  updateable);
  } else {
    logger::Debug("Processing skiplark", "component", Installable.ComponentName);
  }
  if (!SkipMinimumActiveVersion()) {
    std::string name;
    std::string version;
    if (!ParseAndValidateMinimumActiveVersion(name, version)) {
      Installable.HasFailedDependency = true;
      writeBack();
      return;
    }
    auto compared = compare(Installable.DeviceGuid, Installable.InstalledVersion, version,
                            extensionWithDot(Installable.ComponentName), keyNames(Installable));
    if (!compared.ok()) {
      logger::Error("Failed to compare versions, winnowing component", "component",
                    Installable.ComponentName, "error", compared.error().text());
      logger::Debug("Component winnowed out", "component", Installable.ComponentName, "reason",
                    "Minimum active version needed for the component is not avialble ");
      if (WinnowedOutComponentList != nullptr)
        WinnowedOutComponentList->push_back(Installable.ComponentName);
      return;
    }
    if (compared.value() < 0) {
      HandleInstalledVersionBelowMinimum(name, version, updateable);
      return;
    }
  }
  Installable.IsNormal = true;
  writeBack();
}

void MinimumActiveVersionDS::HandleInstalledVersionBelowMinimum(const std::string& name,
                                                                const std::string& version,
                                                                bool updateable) {
  payload::Installable probe;
  if (updateable) {
    probe = Installable;
  } else {
    probe.ComponentName = name;
    probe.DeviceGuid = Installable.DeviceGuid;
    probe.ManifestFile.mutate().TargetGUIDs = Installable.ManifestFile->TargetGUIDs;
  }
  payload::ComponentList saved;
  if (ApplicableSet != nullptr) {
    saved = std::move(ApplicableSet->ComponentList);
    ApplicableSet->ComponentList.clear();
    logger::Debug("Cleared ComponentList filter for skiplark prerequisite search", "saved_count",
                  saved.size());
  }
  PrerequisiteDS search;
  search.Installable = &probe;
  search.Payload = Payload;
  search.ApplicableSet = ApplicableSet;
  search.Registry = Registry;
  search.MinVersion = version;
  const bool fromPrerequisites = search.SearchPrerequisites();
  std::vector<std::string> found =
      fromPrerequisites ? search.Components : std::vector<std::string>{};
  if (ApplicableSet != nullptr) {
    ApplicableSet->ComponentList = std::move(saved);
    logger::Debug("Restored ComponentList filter after skiplark prerequisite search",
                  "restored_count", ApplicableSet->ComponentList.size());
  }
  if (fromPrerequisites) {
    logger::Debug("Skiplark components found in prerequisites", "component",
                  Installable.ComponentName, "skiplark_components", found);
  } else {
    logger::Debug("Skiplark component not found in prerequisites, searching in registry",
                  "component", Installable.ComponentName, "min_comp_name", name);
    found = searchSkiplarkInRegistry(name, version);
    if (found.empty()) {
      HandleSkiplarkNotFound(version);
      return;
    }
    logger::Debug("Skiplark components found in registry", "component", Installable.ComponentName,
                  "skiplark_components", found);
  }

  if (fromPrerequisites && !search.NestedMinimumActiveVersion.empty()) {
    const std::string nestedInstalled = registry::FetchComponentInstalledVersionFromRegistry(
        *Registry, Installable.ComponentType, name, Installable.DeviceGuid);
    auto compared =
        compare(Installable.DeviceGuid, nestedInstalled, search.NestedMinimumActiveVersion,
                extensionWithDot(Installable.ComponentName), {});
    if (compared.ok() && compared.value() < 0) {
      const std::string first = found.empty() ? std::string() : found.front();
      Installable.DependencyStringList.push_back(fmt::format(
          "Component {} needs installed version to be at {} and prerequisite component {} needs "
          "installed version to be at {}",
          Installable.Filename, version, first, search.NestedMinimumActiveVersion));
      Installable.HasFailedDependency = true;
      writeBack();
      if (!first.empty()) {
        if (auto prerequisite = Registry->FindComponentByName(first)) {
          const payload::Installable& removed = *prerequisite;  // held by `prerequisite`
          Registry->RemoveComponent(removed.ComponentType, removed);
          logger::Info("Removed prerequisite component due to nested MinimumActiveVersion failure",
                       "prereq", first, "parent", Installable.ComponentName);
        }
      }
      return;
    }
  }

  const auto list = getSimilarComponentsWithMinVersion(found, version);
  markComponentsAsPrerequisites(list);
  if (fromPrerequisites) fixPrereqManifestIndex(list, Installable.ManifestIndex);
  Installable.PreReqComponents = list;
  writeBack();
  Registry->RefineRegistry(list, true, version);
  SkiplarkComponents.insert(SkiplarkComponents.end(), list.begin(), list.end());
  logger::Info("Configured parent component with skiplark prerequisites", "component",
               Installable.ComponentName, "prerequisites", list);
}

void MinimumActiveVersionDS::HandleSkiplarkNotFound(const std::string& version) {
  logger::Warn("Prerequisite with version not available", "filename", Installable.Filename,
               "min_version", version);
  Installable.DependencyStringList.push_back(fmt::format(
      "Component {} needs prerequisite component with version {}, but prerequisite component is not "
      "available in baseline",
      Installable.Filename, version));
  Installable.HasFailedDependency = true;
  writeBack();
}

std::vector<std::string>
MinimumActiveVersionDS::searchSkiplarkInRegistry(const std::string& name,
                                                 const std::string& version) const {
  std::vector<std::string> found;
  Registry->VisitInstallables([&](const registry::InstallableRef& candidate) {
    if (EqualFold(candidate->ComponentName, name) ||
        !EqualFold(candidate->DeviceGuid, Installable.DeviceGuid) ||
        candidate->ComponentVersion.empty()) {
      return true;
    }
    auto compared = compare(candidate->DeviceGuid, candidate->ComponentVersion, version,
                            extensionWithDot(candidate->ComponentName), keyNames(*candidate));
    if (compared.ok() && compared.value() == 0) {
      found.push_back(candidate->Filename);
      logger::Debug("Found skiplark component in registry", "component", candidate->ComponentName,
                    "version", candidate->ComponentVersion, "min_version", version);
    }
    return true;
  });
  return found;
}

std::vector<std::string>
MinimumActiveVersionDS::getSimilarComponentsWithMinVersion(std::vector<std::string> found,
                                                           const std::string& version) const {
  for (const auto& similar : Registry->FindSimilarComponentsInRegistry(Installable)) {
    if (similar == Installable.ComponentName ||
        commonrules::ContainsCaseInsensitive(found, similar))
      continue;
    auto component = Registry->FindComponentByName(similar);
    if (!component) continue;
    auto compared = compare(Installable.DeviceGuid, component->ComponentVersion, version,
                            extensionWithDot(Installable.ComponentName), keyNames(*component));
    if (!compared.ok() || compared.value() != 0) {
      logger::Debug("Skipping similar component - version mismatch", "component", similar,
                    "version", component->ComponentVersion, "required", version);
      continue;
    }
    found.push_back(similar);
    logger::Debug("Added similar component with minimum version", "component", similar);
  }
  return found;
}

void MinimumActiveVersionDS::markComponentsAsPrerequisites(const std::vector<std::string>& list) {
  const bool morva = PrereqRegistry != nullptr && isMorvaComponent(Installable);
  for (const auto& name : list) {
    auto stored = Registry->FindComponentByName(name);
    if (!stored) continue;
    payload::Installable prerequisite = *stored;
    prerequisite.IsPreReqComponent = true;
    prerequisite.IsSelected = true;
    prerequisite.IsNormal = true;
    Registry->UpdateComponent(prerequisite);
    logger::Debug("Marked skiplark component as prerequisite and selected", "component", name);
    if (!morva) continue;
    if (EqualFold(prerequisite.Filename, Installable.Filename)) {
      logger::Debug("Skipping skiplark component in PrereqRegistry: same as target component",
                    "skiplark", prerequisite.Filename, "target", Installable.Filename);
      continue;
    }
    PrereqRegistry->AddOrUpdateComponent(prerequisite);
    logger::Info("Added Morva prerequisite firmware to the prerequisite registry", "prerequisite",
                 prerequisite.Filename, "component", Installable.ComponentName, "installed_version",
                 Installable.InstalledVersion, "minimum_active_version",
                 Installable.MinimumActiveVersion);
  }
}

void MinimumActiveVersionDS::fixPrereqManifestIndex(const std::vector<std::string>& list,
                                                    int64_t index) {
  for (const auto& name : list) {
    auto stored = Registry->FindComponentByName(name);
    if (!stored) continue;
    if (EqualFold(stored->ComponentType, "D")) {
      logger::Debug("Skipping ManifestIndex fix for Type D prereq", "component", name);
      continue;
    }
    payload::Installable fixed = *stored;
    fixed.ManifestIndex = index;
    Registry->UpdateComponent(std::move(fixed));
    logger::Debug("Fixed prerequisite ManifestIndex to parent's index", "component", name,
                  "manifestIndex", index);
  }
}

bool PrerequisiteDS::SearchPrerequisites() {
  const payload::List<payload::ManifestEntry>* manifest = Payload->PrerequisitesManifest();
  if (manifest == nullptr) return false;
  Components.clear();
  NestedMinimumActiveVersion.clear();
  for (const auto& entry : *manifest) {
    if (entry.DeviceClass.empty() || !EqualFold(entry.DeviceClass, Installable->DeviceGuid))
      continue;
    Entry = &entry;
    if (!entry.Devices.Device.empty()) {
      processPrerequisiteWithDevices();
    } else {
      processPrerequisiteWithoutDevices();
    }
  }
  if (Components.empty()) {
    logger::Debug("No matching skiplark component found in prerequisites");
    return false;
  }
  logger::Debug("Found skiplark components", "count", Components.size(), "components", Components);
  return true;
}

void PrerequisiteDS::processPrerequisiteWithDevices() {
  std::vector<payload::Installable> none;
  for (const auto& device : Entry->Devices.Device) {
    if (!commonrules::ContainsCaseInsensitive(Installable->ManifestFile->TargetGUIDs,
                                              device.Target))
      continue;
    const auto names = entryFileNames(*Entry);
    if (names.empty()) continue;
    const std::string fileName = Entry->FindCompatibleFilename(names.front(), *Payload);
    auto compared = compare(Installable->DeviceGuid, device.Version, MinVersion,
                            extensionWithDot(Installable->ComponentName), keyNames(*Entry));
    if (!compared.ok()) {
      logger::Error("Version check failed for prerequisite", "error", compared.error().text());
      continue;
    }
    if (compared.value() != 0) continue;
    if (ApplicableSet != nullptr &&
        ApplicableSet->CheckApplicabilityOfProduct(*Entry, none, false, Registry)) {
      Filename = fileName;
      Version = device.Version;
      addPrerequisiteToResult();
      return;
    }
    logger::Debug("Prerequisite not applicable", "filename", fileName);
  }
}

void PrerequisiteDS::processPrerequisiteWithoutDevices() {
  const auto names = entryFileNames(*Entry);
  if (names.empty()) return;
  const std::string fileName = Entry->FindCompatibleFilename(names.front(), *Payload);
  const std::string_view version = Entry->Files.front().Version;
  auto compared = compare(Installable->DeviceGuid, version, MinVersion,
                          extensionWithDot(Installable->ComponentName), keyNames(*Entry));
  if (!compared.ok()) {
    logger::Error("Version check failed for prerequisite (no devices)", "error",
                  compared.error().text());
    return;
  }
  if (compared.value() != 0) return;
  std::vector<payload::Installable> none;
  if (ApplicableSet != nullptr &&
      ApplicableSet->CheckApplicabilityOfProduct(*Entry, none, true, Registry)) {
    Filename = fileName;
    Version = version;
    addPrerequisiteToResult();
    return;
  }
  logger::Debug("Prerequisite not applicable (no devices)", "filename", fileName);
}

void PrerequisiteDS::addPrerequisiteToResult() {
  if (!Entry->MinimumActiveVersion.empty())
    NestedMinimumActiveVersion = Entry->MinimumActiveVersion;
  if (!commonrules::ContainsCaseInsensitive(Components, Filename)) Components.push_back(Filename);
  logger::Info("Found skiplark component", "filename", Filename, "version", Version);
}

}  // namespace solver::calculate_installset
