#include "lib/core/sequencer/component_sequencer.hpp"

#include <algorithm>
#include <set>

#include "lib/rules/common_rules.hpp"
#include "lib/common/flat_map.hpp"
#include "lib/logger/logger.hpp"

namespace solver::sequencer {

using commonrules::EqualFold;
using commonrules::ToLower;

ComponentList getComponentsFromRegistry(const registry::RegistryInterface* registry,
                                        const std::string& type) {
  if (registry == nullptr) {
    logger::Warn("getComponentsFromRegistry: registry is nil", "componentType", type);
    return {};
  }
  const registry::ComponentGroup* group = registry->GetComponentGroup(type);
  if (group == nullptr) {
    logger::Debug("getComponentsFromRegistry: no component group found", "componentType", type);
    return {};
  }
  // The registry's own target order folds case; the walk is by plain byte order of the texts.
  std::vector<const std::pair<const std::string, registry::Components>*> targets;
  targets.reserve(group->Targets().size());
  for (const auto& entry : group->Targets()) targets.push_back(&entry);
  std::sort(targets.begin(), targets.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });

  // The file keys taken so far, viewing the group's own keys.
  FlatMap<std::string_view, bool> taken;
  ComponentList out;
  for (const auto* target : targets) {
    for (const auto& [file, record] : target->second.Entries()) {  // std::map: byte order already
      if (!record || taken.find(file) != nullptr) continue;
      if (record->IsSelected || EqualFold(record->UpdateRequired, "AlreadyUptoDate") ||
          EqualFold(record->UpdateRequired, "AboveBaseline")) {
        taken.try_emplace(file, true);
        out.push_back(record);
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a->ManifestIndex != b->ManifestIndex) return a->ManifestIndex < b->ManifestIndex;
    return a->Filename < b->Filename;
  });
  if (type == "C" && out.size() >= 2) out = orderPrereqsBeforeParents(out);
  return out;
}

ComponentList orderPrereqsBeforeParents(const ComponentList& list) {
  std::set<std::string> named;
  for (const auto& component : list) {
    for (const auto& prereq : component->PreReqComponents) named.insert(ToLower(prereq));
  }
  if (named.empty()) return list;
  ComponentList first;
  ComponentList rest;
  for (const auto& component : list) {
    (named.count(ToLower(component->Filename)) != 0 ? first : rest).push_back(component);
  }
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

ReorderContext buildReorderContext(const std::shared_ptr<registry::RegistryInterface>& registry,
                                   const factory::InstallSetCore* core,
                                   const std::shared_ptr<payload::CommonPayloadInterface>& payload,
                                   const config::EngineConfig* /*engineConfig*/) {
  ReorderContext context;
  context.Payload = payload;
  context.Registry = registry;
  if (payload) {
    const payload::ZoltraOptions& options = payload->GetZoltraOptions();
    context.ZoltraOptions = options;
    const payload::Inventory& inventory = payload->GetInventory();
    context.Platform = inventory.Bios.Family;
    context.OSType = inventory.GetEffectiveOS().OsType;
    context.IsFirmwareOnly = !options.InstallationOptions.Software;
    context.IncludeKELDForTypeDUpdates = payload->GetExtraOptions().IncludeKeldForTypeDUpdates;
    context.IsTamberl = EqualFold(payload->GetRequestorType(), "wendro");
    context.IsRebootRequired = options.InstallationOptions.ActivateInstalledImmediately;
    context.IsPendingReset = options.InstallationOptions.PendingResetRequired.value_or(false);
    context.KeldInfo = inventory.Keld;
  }
  if (core != nullptr) {
    if (core->ApplicableSet && core->ApplicableSet->EngineOptions) {
      context.IsOfflineMode = EqualFold(core->ApplicableSet->EngineOptions->UpdateMode, "Offline");
    }
    context.SkiplarkComponents = core->SkiplarkComponentList;
  }
  logger::Debug("ReorderContext built", "firmware_only", context.IsFirmwareOnly, "os_type",
                context.OSType, "platform", context.Platform, "reboot_required",
                context.IsRebootRequired, "pending_reset", context.IsPendingReset);
  return context;
}

common::Result<SequenceMap>
BuildComponentSequences(const std::shared_ptr<registry::RegistryInterface>& registry,
                        const factory::InstallSetCore& core,
                        const std::shared_ptr<payload::CommonPayloadInterface>& payload,
                        const config::EngineConfig* engineConfig,
                        const std::vector<std::string>& componentTypes) {
  logger::Debug("Building component sequences", "config_count", componentTypes.size());
  const ReorderContext context = buildReorderContext(registry, &core, payload, engineConfig);
  SequenceMap sequences;
  for (const std::string& type : componentTypes) {
    if (type == "A") {
      auto ordered = sequence_reordering::GetTypeAComponentsWithReordering(
          getComponentsFromRegistry(registry.get(), "A"), context);
      if (!ordered.ok())
        return common::Error::wrap("Type A reordering failed", std::move(ordered).error());
      sequences[type] = std::move(ordered).value();
      logger::Debug("Type A sequence built", "count", sequences[type].size());
    } else if (type == "B" || type == "B-" || type == "C") {
      sequences[type] = getComponentsFromRegistry(registry.get(), type);
      logger::Debug(type == "B"    ? "Retrieved Type B components"
                    : type == "B-" ? "Retrieved Type B- components"
                                   : "Retrieved Type C components",
                    "count", sequences[type].size());
    } else if (type == "B+") {
      const ComponentList list(core.BPlusInstallablesSequence.begin(),
                               core.BPlusInstallablesSequence.end());
      logger::Debug("Type B+ sequence built", "count", list.size());
      auto ordered = sequence_reordering::GetTypeBPlusComponentsWithReordering(list, context);
      if (!ordered.ok())
        return common::Error::wrap("Type B+ reordering failed", std::move(ordered).error());
      sequences[type] = std::move(ordered).value();
      logger::Debug("Type B+ sequence built", "count", sequences[type].size());
    } else if (type == "D") {
      auto ordered = sequence_reordering::GetTypeDComponentsWithReordering(
          ComponentList(core.TypeDInstallablesSequence.begin(),
                        core.TypeDInstallablesSequence.end()),
          context);
      if (!ordered.ok())
        return common::Error::wrap("Type D reordering failed", std::move(ordered).error());
      sequences[type] = std::move(ordered).value();
      logger::Debug("Type D sequence built", "count", sequences[type].size());
    } else {
      logger::Debug("Skipping unrecognized component type in config", "type", type);
    }
  }
  sequences = sequence_reordering::MoveSPSAfterTarkel(std::move(sequences));
  logger::Debug("Component sequences built successfully", "types_processed", sequences.size());
  return sequences;
}

}  // namespace solver::sequencer
