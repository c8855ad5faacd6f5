#include "lib/core/calculate_installset/zoltra_options.hpp"

#include <algorithm>
#include <unordered_set>

#include "lib/rules/common_rules.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/host_os.hpp"

namespace solver::calculate_installset {
namespace {

using commonrules::ContainsIgnoreCase;
using commonrules::EqualFold;
using commonrules::ToLower;

bool containsFold(const std::vector<std::string>& list, std::string_view text) {
  return commonrules::ContainsCaseInsensitive(list, text);
}

// Held installables wait for the minimum-active-version processing to decide about them.
bool isHeld(const payload::Installable& installable) {
  if (installable.IsPreReqComponent) return true;
  const bool hasMinimum = !commonrules::TrimSpace(installable.MinimumActiveVersion).empty();
  return hasMinimum && !installable.IsNormal;
}

}  // namespace

bool ComponentListFilter::IsProductMatch(const payload::ManifestEntry& entry) const {
  if (list_ == nullptr || list_->empty()) return true;
  std::vector<std::string> fileNames;
  for (const auto& file : entry.Files) {
    if (!file.Name.empty()) fileNames.emplace_back(file.Name);
  }
  // Asked for every catalogue entry: a walk of the list costs less than hashing all of it each
  // time.
  const auto requested = [this](const std::string& name) {
    return std::any_of(list_->begin(), list_->end(),
                       [&name](const auto& component) { return component.ComponentName == name; });
  };
  for (const auto& name : fileNames) {
    if (requested(name)) {
      logger::Debug("Product matches ComponentList", "filename", name, "product_name", entry.Name);
      return true;
    }
  }
  logger::Debug("Product NOT in ComponentList, skipping", "product_name", entry.Name, "filenames",
                fileNames, "requested_count", list_->size());
  return false;
}

constants::ZoltraReturnCode
ApplyZoltraOptionsClass::ApplyZoltraOptions(payload::Installable* installable) {
  if (installable == nullptr) {
    logger::Debug("Applying ZOLTRA options on installable component");
    return constants::ZoltraReturnCode::InvalidSoftwarePackageData;
  }
  bool select = false;
  const constants::ZoltraReturnCode code = ApplyZoltraOptions(*installable, &select);
  if (select) installable->IsSelected = true;
  return code;
}

constants::ZoltraReturnCode
ApplyZoltraOptionsClass::ApplyZoltraOptions(const payload::Installable& stored, bool* select) {
  logger::Debug("Applying ZOLTRA options on installable component");
  *select = false;
  if (payload_ == nullptr) return constants::ZoltraReturnCode::InvalidSoftwarePackageData;
  const auto& options = payload_->GetZoltraOptions();
  const auto& extra = payload_->GetExtraOptions();
  const payload::Installable* const installable = &stored;
  const bool held = isHeld(*installable);
  const auto& entry = *installable->ManifestEntry;

  if (!held && options.InstallationOptions.Rewrite &&
      EqualFold(installable->UpdateRequired, "AlreadyUptoDate")) {
    *select = true;
  } else {
    if (EqualFold(installable->UpdateRequired, "AlreadyUptoDate") &&
        ContainsIgnoreCase(entry.DeviceClass, constants::kMorvaDeviceClass) &&
        extra.MorvaForceUpdate) {
      for (const auto& version : extra.MorvaVersionsToForceUpdate) {
        if (ContainsIgnoreCase(installable->InstalledVersion, version)) {
          *select = true;
          break;
        }
      }
    }
    if (!held && options.InstallationOptions.Downgrade &&
        EqualFold(installable->UpdateRequired, "AboveBaseline")) {
      bool agentKey = false;
      for (const auto& key : entry.SWKeys) {
        if (ContainsIgnoreCase(key.Name, "keld")) agentKey = true;
      }
      if (!agentKey) *select = true;
    }
  }
  // Only a change is reported: an installable already selected stays as it is.
  if (installable->IsSelected) *select = false;

  if (installable->IsSelected || *select) {
    ++selectedCount_;
  } else {
    bool agentTarget = false;
    for (const auto& target : installable->ManifestFile->TargetGUIDs) {
      if (ContainsIgnoreCase(target, "keld")) agentTarget = true;
    }
    if (!agentTarget) notSelectedComponentList_.emplace_back(entry.Name);
  }
  logger::Debug("ZOLTRA options applied to component", "name", entry.Name);
  return constants::ZoltraReturnCode::Success;
}

std::unordered_set<std::string>
resolveComponentCategoriesToDeviceGUIDs(const std::vector<std::string>& categories) {
  std::unordered_set<std::string> guids;
  for (const auto& category : categories) {
    const std::string lowered = ToLower(category);
    if (lowered.find("morva5") != std::string::npos)
      guids.insert(ToLower("956710EC-E185-42E0-8B67-649EED3B19FE"));
    if (lowered.find("morva") != std::string::npos)
      guids.insert(ToLower(constants::kMorvaDeviceClass));
  }
  return guids;
}

void ExcludeComponentsProcessor::ProcessExcludeFilters(const payload::ZoltraOptions& options,
                                                       const payload::ExtraOptions& extra) {
  logger::Debug("Processing exclude component filters from ZOLTRAOptions");
  const auto& filters = options.ExcludeComponents.ComponentFilters;
  if (filters.empty()) {
    logger::Debug("No component filters found in ExcludeComponents");
    return;
  }
  for (const auto& filter : filters) {
    if (!filter.MatchRule.empty() && extra.EnableMorvaExclusionFilters) {
      auto guids = resolveComponentCategoriesToDeviceGUIDs(filter.ComponentCategories.LightsOut);
      if (!guids.empty()) {
        const size_t count = guids.size();
        matchRuleFilters_.push_back({filter.MatchRule, std::move(guids)});
        logger::Debug("Added match rule filter", "matchRule", filter.MatchRule, "deviceGUIDs_count",
                      count);
      }
      continue;
    }
    for (const auto& [category, targets] : filter.CategoryFiltersToTargetsMapping) {
      if (targets.empty() || containsFold(excludedCategories_, category)) continue;
      if (containsFold(targets, "all")) {
        excludedCategories_.push_back(category);
        logger::Debug("Added category to all excluded filters", "category", category);
        continue;
      }
      for (const auto& target : targets) {
        excludedTargets_.push_back(target);
        logger::Debug("Added target to excluded targets list", "target", target, "category",
                      category);
      }
    }
  }
  logger::Debug("Completed processing exclude filters", "excluded_category_count",
                excludedCategories_.size(), "excluded_target_count", excludedTargets_.size(),
                "match_rule_count", matchRuleFilters_.size());
}

bool ExcludeComponentsProcessor::matchesMatchRuleFilter(
    const payload::Installable& installable) const {
  const std::string deviceClass = ToLower(installable.DeviceGuid);
  for (const auto& filter : matchRuleFilters_) {
    if (filter.deviceGUIDs.count(deviceClass) == 0) continue;
    if (filter.matchRule == "InstalledVersionGreaterThanBaseline" &&
        installable.UpdateRequired == "AboveBaseline" && !installable.IsSelected) {
      return true;
    }
  }
  return false;
}

void ExcludeComponentsProcessor::excludeComponent(payload::Installable& installable,
                                                  std::string_view reason, DetailsMap& details,
                                                  const BlockedAction& onBlocked) {
  if (containsFold(excludedComponents_, installable.Filename)) return;
  excludedComponents_.push_back(installable.Filename);
  logger::Debug("Excluded component", "component", installable.Filename, "reason", reason);
  PopulateExcludedComponentDetails(&installable, reason, nullptr, details);
  if (onBlocked) {
    installable.IsBlocked = true;
    onBlocked(installable);
  }
}

void ExcludeComponentsProcessor::UpdateExcludedComponents(
    const std::vector<InstallableRef>& installables, DetailsMap& details,
    const BlockedAction& onBlocked) {
  logger::Debug("Updating excluded components from installables");
  for (const auto& ref : installables) {
    if (!ref) continue;
    payload::Installable& installable = *ref;
    // The rule filters take out controller components above the baseline that the options left out,
    // so the response reports why they stay.
    if (matchesMatchRuleFilter(installable)) {
      logger::Debug("MatchRule filter: excluding component (installed version above baseline)",
                    "filename", installable.Filename, "installedVersion",
                    installable.InstalledVersion, "baselineVersion", installable.ComponentVersion);
      excludeComponent(installable, kReasonAboveBaseline, details, onBlocked);
      continue;
    }
    if (!installable.IsSelected) continue;
    if (installable.ComponentCategory.empty()) continue;
    if (containsFold(excludedCategories_, installable.ComponentCategory)) {
      excludeComponent(installable, kReasonExcludedByFilters, details, onBlocked);
    } else if (!installable.SingleTargetGuid.empty() &&
               containsFold(excludedTargets_, installable.SingleTargetGuid)) {
      excludeComponent(installable, kReasonExcludedByFilters, details, onBlocked);
    }
    for (const auto& dependency : installable.DependsOn) {
      if (containsFold(excludedComponents_, dependency)) {
        excludeComponent(installable, kReasonDependentExcludedByFilters, details, onBlocked);
        break;
      }
    }
  }
  buildUnMatchedCategoryFilters(installables);
  logger::Debug("Completed updating excluded components", "count", excludedComponents_.size(),
                "unmatched_filters", unMatchedCategoryFilters_.size());
}

void ExcludeComponentsProcessor::buildUnMatchedCategoryFilters(
    const std::vector<InstallableRef>& installables) {
  std::unordered_set<std::string> seen;
  for (const auto& ref : installables) {
    if (!ref || !ref->IsSelected || !containsFold(excludedComponents_, ref->Filename)) continue;
    const payload::Installable& installable = *ref;
    if (!installable.ManifestEntry->Category.empty() &&
        containsFold(excludedCategories_, installable.ComponentCategory)) {
      logger::Info(
          installable.Filename + " with category " + installable.ComponentCategory +
          " is skipped for unmatched category filters as all targets are selected for exclusion");
      continue;
    }
    UnMatchedCategoryFilter report;
    for (const auto& device : installable.Devices) {
      const auto& targets = device.Oem.Qvx.Targets;
      if (targets.empty()) continue;
      const std::string target(targets.front());
      if (!seen.insert(ToLower(target)).second) continue;
      if (containsFold(excludedTargets_, target)) {
        report.ExcludedTargets.push_back({target, std::string(device.Name)});
        logger::Debug("Excluded target:" + target, "component", installable.Filename);
      } else {
        report.IncludedTargets.push_back({target, std::string(device.Name)});
        logger::Debug("Included target:" + target);
      }
    }
    if (!report.IncludedTargets.empty() && !report.ExcludedTargets.empty()) {
      unMatchedCategoryFilters_.push_back(std::move(report));
    }
  }
}

void DeniedComponentsProcessor::addDenied(const std::string& fileName) {
  if (!commonrules::StringArrayContainsCaseInsensitive(deniedList_, fileName))
    deniedList_.push_back(fileName);
}

DeniedNameIndex::DeniedNameIndex(payload::TextsView names) {
  names_.reserve(names.size());
  for (const std::string_view name : names) {
    if (!name.empty()) names_.try_emplace(commonrules::TrimSpace(name), true);
  }
}

bool DeniedNameIndex::Contains(std::string_view name) const {
  return !name.empty() && names_.find(commonrules::TrimSpace(name)) != nullptr;
}

bool DeniedComponentsProcessor::MayBlock(const payload::Installable& installable,
                                         const DeniedNameIndex& denied) {
  if (!installable.IsSelected) return false;
  if (denied.Contains(installable.Filename)) return true;
  return std::any_of(
      installable.PreReqComponents.begin(), installable.PreReqComponents.end(),
      [&denied](const std::string& prerequisite) { return denied.Contains(prerequisite); });
}

void DeniedComponentsProcessor::UpdateDeniedComponents(
    const std::vector<InstallableRef>& installables, const std::vector<std::string>& deniedNames,
    const std::unordered_map<std::string, payload::DeniedListEntry>& deniedEntries,
    DetailsMap& details, const BlockedAction& onBlocked) {
  logger::Debug("Updating denied components from installables");
  if (deniedNames.empty()) {
    logger::Debug("No components in denied list");
    return;
  }
  const auto denied = commonrules::GetComponentMapFromLists({&deniedNames});
  auto entryOf = [&deniedEntries](const std::string& fileName) -> const payload::DeniedListEntry* {
    auto found = deniedEntries.find(ToLower(fileName));
    return found == deniedEntries.end() ? nullptr : &found->second;
  };
  for (const auto& ref : installables) {
    if (!ref || !ref->IsSelected) continue;
    payload::Installable& installable = *ref;
    if (commonrules::IsComponentInMap(installable.Filename, denied)) {
      logger::Debug("UpdateDeniedComponents: Marking denied component as blocked", "filename",
                    installable.Filename, "component", installable.ComponentName);
      addDenied(installable.Filename);
      PopulateExcludedComponentDetails(&installable, kReasonBlockListed,
                                       entryOf(installable.Filename), details);
      if (onBlocked) {
        installable.IsBlocked = true;
        onBlocked(installable);
      }
    }
    for (const auto& prerequisite : installable.PreReqComponents) {
      if (!commonrules::IsComponentInMap(prerequisite, denied)) continue;
      logger::Info("UpdateDeniedComponents: Component has denied prerequisite, marking as blocked",
                   "component", installable.Filename, "prerequisite", prerequisite);
      addDenied(installable.Filename);
      payload::Installable reported = installable;
      reported.DependsOn.clear();
      reported.DependsOn.push_back(prerequisite);
      reported.DependsOn.insert(reported.DependsOn.end(), installable.DependsOn.begin(),
                                installable.DependsOn.end());
      PopulateExcludedComponentDetails(&reported, kReasonDependentBlockListed,
                                       entryOf(installable.Filename), details);
      if (onBlocked) {
        installable.IsBlocked = true;
        onBlocked(installable);
      }
      break;
    }
  }
  logger::Debug("Completed updating denied components", "count", deniedList_.size());
}

void PopulateExcludedComponentDetails(const payload::Installable* installable,
                                      std::string_view reason,
                                      const payload::DeniedListEntry* entry, DetailsMap& details) {
  if (installable == nullptr) return;
  payload::DeniedComponentDetails record;
  record.Reason =
      (entry != nullptr && !entry->Reason.empty()) ? std::string_view(entry->Reason) : reason;
  if (entry != nullptr)
    record.CustomerAdvisories.assign(entry->CustomerAdvisories.begin(),
                                     entry->CustomerAdvisories.end());
  record.Filename = installable->Filename;
  record.ComponentName = installable->ComponentName;
  record.ComplianceLevel = installable->UpdateRequired;
  record.Description = installable->DeviceDesc;
  record.ComponentVersion = installable->ComponentVersion;
  record.InstalledVersion = installable->InstalledVersion;
  record.DependsOn = installable->DependsOn;
  details.insert_or_assign(ToLower(installable->Filename), std::move(record));
}

void RemoveBlocklistedFromFailedDependencies(std::vector<InstallableRef>* failed,
                                             const payload::DeniedList& denied,
                                             std::string_view updateMode,
                                             const payload::HostOS& host) {
  if (failed == nullptr || failed->empty()) return;
  const auto osView = payload::AsOSCoreInterface(&host);
  std::unordered_set<std::string> blocked;
  for (const auto& entry : denied) {
    if (!entry.InstallationOptions ||
        !containsFold(entry.InstallationOptions->UpdateType, updateMode))
      continue;
    if (!entry.SupportedOperatingSystems.empty() &&
        !(osView && osView->IsCompatibleWithOS(entry.SupportedOperatingSystems, entry.Filename))) {
      continue;
    }
    blocked.insert(ToLower(entry.Filename));
  }
  if (blocked.empty()) return;
  std::vector<InstallableRef> kept;
  bool removed = false;
  for (const auto& ref : *failed) {
    if (ref) {
      const std::string_view name = ref->Filename.empty()
                                        ? std::string_view(ref->ManifestFile->Name)
                                        : std::string_view(ref->Filename);
      if (blocked.count(ToLower(name)) != 0) {
        logger::Debug("Removing blocklisted component from dependency failures", "filename", name);
        ref->HasFailedDependency = false;
        ref->IsInstallable = true;
        removed = true;
        continue;
      }
    }
    kept.push_back(ref);
  }
  if (removed) *failed = std::move(kept);
}

std::string getCategoryFilter(std::string_view category) {
  static const std::pair<std::string_view, std::string_view> kRules[] = {
      {"network", "NetworkingAdapters"},
      {"storage controller", "StorageControllers"},
      {"storage fibre channel", "StorageFibreChannel"},
      {"storage disk", "StorageDrives"},
      {"lights-out management", "LightsOut"},
  };
  for (const auto& [part, key] : kRules) {
    if (commonrules::ContainsIgnoreCase(category, part)) return std::string(key);
  }
  return {};
}

}  // namespace solver::calculate_installset
