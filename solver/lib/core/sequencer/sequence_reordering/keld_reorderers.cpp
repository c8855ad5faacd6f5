// Rules that put the right on-host agent package first in the type-D sequence.
#include <algorithm>
#include <string>

#include "lib/rules/common_rules.hpp"
#include "lib/constants/constants.hpp"
#include "lib/core/sequencer/sequence_reordering/reorderers.hpp"
#include "lib/versionid/version_id.hpp"
#include "lib/logger/logger.hpp"

namespace solver::sequence_reordering {

using commonrules::EqualFold;
using commonrules::ToLower;

namespace {

constexpr int64_t kOSTypeEsxi = 25;
constexpr int64_t kOSTypeUbuntu = 45;

std::string_view extensionForOS(int64_t osType) {
  if (osType == kOSTypeEsxi) return ".zip";
  if (osType == kOSTypeUbuntu) return ".deb";
  return ".rpm";
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Compares version a with b in the scheme of `component` (its class, file targets and extension).
common::Result<int> compareAs(const payload::Installable& component, std::string_view a,
                              std::string_view b, payload::TextsView targets) {
  return versionid::CompareVersions(component.DeviceGuid, a, b, "", targets,
                                    getComponentExtension(component.Filename), {});
}

common::Result<int> compareAs(const payload::Installable& component, std::string_view a,
                              std::string_view b) {
  return compareAs(component, a, b, component.ManifestFile->TargetGUIDs);
}

bool isKeldComponent(const Component& component) {
  return component && HasKELDSWKey(component->DeviceGuid, component->ManifestEntry->SWKeys);
}

void applyAgentState(payload::Installable& component, const ReorderContext& context) {
  if (!context.KeldInfo) return;
  component.UpdateIsInstallable(context.KeldInfo->Mode,
                                EqualFold(context.KeldInfo->ServiceState, "Running"),
                                context.IsRebootRequired, context.IsPendingReset);
}

}  // namespace

NewComponent buildInstallableFromManifest(const payload::ManifestEntry* entry) {
  if (entry == nullptr || entry->Files.empty()) return nullptr;
  const payload::ManifestFile& file = entry->Files.front();
  const int64_t seconds = entry->PerDeviceInstallTimeSeconds;
  const int64_t minutes = seconds <= 0 ? 0 : (seconds + 59) / 60;
  const int64_t estimated =
      minutes != 0 ? minutes : commonrules::GetTimeoutForDeviceClass(entry->DeviceClass) / 60;

  std::vector<std::string> targets;
  if (!entry->Devices.Device.empty()) {
    for (const auto& device : entry->Devices.Device) {
      if (!device.Target.empty()) targets.emplace_back(device.Target);
    }
  } else {
    for (const auto& f : entry->Files) {
      for (const auto& target : f.TargetGUIDs) {
        if (!target.empty()) targets.emplace_back(target);
      }
    }
  }

  auto component = std::make_shared<payload::Installable>();
  component->ManifestEntry = *entry;
  component->ManifestFile = file;
  component->ComponentName = file.Name;
  component->Filename = file.Name;
  component->Name = entry->Name;
  component->ComponentVersion = file.Version;
  component->DeviceGuid = entry->DeviceClass;
  component->TargetGUIDs = std::move(targets);
  component->DeviceName = "keld";
  component->IsSoftware = EqualFold(entry->DeviceClass, constants::kSoftwareDeviceClass);
  component->ComponentType = "D";
  component->Command = "ApplyUpdate";
  component->MinimumActiveVersion = entry->MinimumActiveVersion;
  component->IsValid = true;
  component->IsSelected = true;
  component->UpdateRequired = "NotInstalled";
  component->ExecutionTimeoutInMinutes = std::to_string(minutes);
  component->EstimatedTimeoutsInMinutes = std::to_string(estimated);
  return component;
}

NewComponent FindKeldInBundle(payload::CommonPayloadInterface* payload, int64_t osType) {
  if (payload == nullptr) return nullptr;
  const payload::List<payload::ManifestEntry>* manifest = payload->MainManifest();
  if (manifest == nullptr || manifest->empty()) return nullptr;
  const std::string_view extension = extensionForOS(osType);
  NewComponent best;
  for (const auto& entry : *manifest) {
    if (!HasKELDSWKey(entry.DeviceClass, entry.SWKeys)) continue;
    NewComponent candidate = buildInstallableFromManifest(&entry);
    if (!candidate || !endsWith(ToLower(candidate->Filename), extension)) continue;
    if (!best) {
      best = candidate;
      continue;
    }
    auto result = compareAs(*candidate, candidate->ComponentVersion, best->ComponentVersion);
    if (result.ok() && *result > 0) best = candidate;
  }
  return best;
}

bool HasOnlineCapability(const Component& component) {
  if (!component) return false;
  auto result = compareAs(*component, component->ComponentVersion, kKeldOnlineCapabilityVersion);
  if (!result.ok()) {
    logger::Debug("Version comparison failed for capability check", "target",
                  component->ComponentName, "error", result.error().text());
    return false;
  }
  const bool capable = *result >= 0;
  logger::Debug("HasOnlineCapability result", "target", component->ComponentName, "version",
                component->ComponentVersion, "capVersion", kKeldOnlineCapabilityVersion,
                "compareResult", *result, "hasCapability", capable);
  return capable;
}

bool AlreadyInSequence(const ComponentList& list, const Component& component) {
  if (!component) return false;
  return std::any_of(list.begin(), list.end(), [&](const Component& entry) {
    return entry && EqualFold(entry->Filename, component->Filename);
  });
}

common::Result<ComponentList> AddKeldForFirmwareOnly(const ComponentList& list,
                                                     const ReorderContext& context) {
  logger::Debug("AddKeldForFirmwareOnly entry", "sequence_len", list.size(), "isFirmwareOnly",
                context.IsFirmwareOnly, "includeKELDForTypeDUpdates",
                context.IncludeKELDForTypeDUpdates, "osType", context.OSType);
  if (list.empty()) {
    logger::Debug("No Type D firmware to install — skipping Keld injection");
    return list;
  }
  NewComponent keld = FindKeldInBundle(context.Payload.get(), context.OSType);
  if (!keld) {
    logger::Debug("No Keld found in bundle main manifest — skipping Keld injection");
    return list;
  }
  applyAgentState(*keld, context);
  logger::Debug("Found target Keld in bundle", "component_name", keld->ComponentName, "version",
                keld->ComponentVersion);
  if (!HasOnlineCapability(keld)) {
    logger::Info("Keld does not have online capability — skipping injection", "target_version",
                 keld->ComponentVersion, "required_version", kKeldOnlineCapabilityVersion);
    return list;
  }
  if (context.KeldInfo && !context.KeldInfo->ServiceVersion.empty()) {
    std::string_view installed = context.KeldInfo->ServiceVersion;
    auto result = compareAs(*keld, keld->ComponentVersion, installed);
    if (!result.ok()) {
      logger::Error("Keld version comparison failed - skipping injection", "target_version",
                    keld->ComponentVersion, "installed_version", installed, "error",
                    result.error().text());
      return std::move(result).error();
    }
    if (*result <= 0) {
      logger::Info("Keld does not need upgrading — skipping injection", "target_version",
                   keld->ComponentVersion, "installed_version", installed);
      return list;
    }
    logger::Debug("Keld upgrade detected — will inject prerequisite");
    keld->UpdateRequired = "UpdateRequired";
  }
  if (AlreadyInSequence(list, keld)) {
    logger::Debug("Target Keld already in sequence — skipping duplicate", "component_name",
                  keld->ComponentName);
    return list;
  }
  ComponentList out;
  out.reserve(list.size() + 1);
  out.push_back(keld);
  out.insert(out.end(), list.begin(), list.end());
  logger::Debug("Keld injection completed", "original_count", list.size(), "result_count",
                out.size());
  return out;
}

ComponentList DiscoverAndPrependPrereqKeld(const ComponentList& list,
                                           const ReorderContext* context) {
  if (list.empty() || context == nullptr || !context->Payload) return list;
  size_t t = list.size();
  for (size_t i = 0; i < list.size(); ++i) {
    if (isKeldComponent(list[i]) && !list[i]->MinimumActiveVersion.empty()) {
      t = i;
      break;
    }
  }
  if (t == list.size()) {
    logger::Debug("No Keld with MinimumActiveVersion in sequence — nothing to do");
    return list;
  }
  const Component& target = list[t];
  logger::Debug("Found Keld with MinimumActiveVersion in sequence", "component_name",
                target->ComponentName, "minimum_active_version", target->MinimumActiveVersion,
                "installed_version", target->InstalledVersion);
  if (!target->InstalledVersion.empty()) {
    // "keld-1.8" names the component before its version: compare against the version part only,
    // as the prerequisite search does, or an installed agent far above the minimum never meets it.
    auto [componentPart, versionPart] =
        versionid::ParseMinimumActiveVersion(target->MinimumActiveVersion);
    const std::string minimum =
        componentPart.empty() || versionPart.empty()
            ? std::string(commonrules::TrimSpace(target->MinimumActiveVersion))
            : std::string(commonrules::TrimSpace(versionPart));
    auto result = compareAs(*target, target->InstalledVersion, minimum, {});
    if (result.ok() && *result >= 0) {
      logger::Debug("Installed Keld version meets MinimumActiveVersion — no prereq needed",
                    "installed", target->InstalledVersion, "minimum", target->MinimumActiveVersion);
      return list;
    }
  }
  NewComponent prereq = SearchPrerequisiteKeld(target, context->Payload.get());
  if (!prereq) return list;
  for (size_t p = 0; p < list.size(); ++p) {
    if (list[p] && EqualFold(list[p]->Filename, prereq->Filename))
      return repositionPrereqInSequence(list, p, t);
  }
  applyAgentState(*prereq, *context);
  prereq->IsPreReqComponent = true;
  prereq->UpdateRequired = "UpdateRequired";
  ComponentList out(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(t));
  out.push_back(prereq);
  out.insert(out.end(), list.begin() + static_cast<std::ptrdiff_t>(t), list.end());
  logger::Debug("Keld prerequisite discovery completed", "original_count", list.size(),
                "result_count", out.size());
  return out;
}

NewComponent SearchPrerequisiteKeld(const Component& target,
                                    payload::CommonPayloadInterface* request) {
  if (!target || request == nullptr || target->MinimumActiveVersion.empty()) return nullptr;
  auto [componentPart, versionPart] =
      versionid::ParseMinimumActiveVersion(target->MinimumActiveVersion);
  std::string required = versionPart;
  if (componentPart.empty() || versionPart.empty()) {
    required = std::string(commonrules::TrimSpace(target->MinimumActiveVersion));
    componentPart.clear();
  }
  if (required.empty()) return nullptr;
  logger::Debug("Searching for prerequisite Keld", "required_component", componentPart,
                "required_version", required);
  if (const auto* prereqs = request->PrerequisitesManifest();
      prereqs != nullptr && !prereqs->empty()) {
    if (NewComponent hit = searchManifestForPrereqKeld(*prereqs, target, required)) return hit;
  }
  if (const auto* main = request->MainManifest(); main != nullptr && !main->empty()) {
    logger::Debug("Prerequisites manifest did not contain matching Keld — searching main manifest");
    if (NewComponent hit = searchManifestForPrereqKeld(*main, target, required)) return hit;
  }
  return nullptr;
}

NewComponent searchManifestForPrereqKeld(std::span<const payload::ManifestEntry> entries,
                                         const Component& target,
                                         std::string_view requiredVersion) {
  const std::string targetExtension = getComponentExtension(target->Filename);
  NewComponent best;
  for (const auto& entry : entries) {
    if (!HasKELDSWKey(entry.DeviceClass, entry.SWKeys)) continue;
    NewComponent candidate = buildInstallableFromManifest(&entry);
    if (!candidate || !EqualFold(getComponentExtension(candidate->Filename), targetExtension) ||
        EqualFold(candidate->Filename, target->Filename)) {
      continue;
    }
    auto reaches = compareAs(*candidate, candidate->ComponentVersion, requiredVersion);
    if (!reaches.ok()) {
      logger::Debug("Version comparison failed for prerequisite candidate", "candidate",
                    candidate->ComponentName, "error", reaches.error().text());
      continue;
    }
    if (*reaches < 0) continue;
    if (!best) {
      best = candidate;
      continue;
    }
    auto lower = compareAs(*candidate, candidate->ComponentVersion, best->ComponentVersion);
    if (lower.ok() && *lower < 0) best = candidate;
  }
  return best;
}

ComponentList repositionPrereqInSequence(const ComponentList& list, size_t prereqIndex,
                                         size_t targetIndex) {
  if (prereqIndex < targetIndex) {
    logger::Debug("Keld prerequisite already before target — nothing to do", "prereq_idx",
                  prereqIndex, "target_idx", targetIndex);
    return list;
  }
  ComponentList out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    if (i == prereqIndex) continue;
    if (i == targetIndex) out.push_back(list[prereqIndex]);
    out.push_back(list[i]);
  }
  logger::Info("Keld prerequisite repositioned before target", "prereq",
               list[prereqIndex]->ComponentName, "target_idx", targetIndex);
  return out;
}

ComponentList MoveKeldToFirst(const ComponentList& list) {
  if (list.empty()) return list;
  ComponentList keld;
  ComponentList others;
  for (const auto& component : list)
    (isKeldComponent(component) ? keld : others).push_back(component);
  if (keld.empty()) {
    logger::Debug("No Keld components found in sequence — nothing to move");
    return list;
  }
  logger::Debug("Keld moved to front of Type D sequence", "keld_count", keld.size(), "total_count",
                list.size());
  keld.insert(keld.end(), others.begin(), others.end());
  return keld;
}

}  // namespace solver::sequence_reordering
