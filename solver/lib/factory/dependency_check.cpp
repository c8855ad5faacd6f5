// Step 6 of the pipeline: installation order of the B+ and D components and the dependency
// failures, with the Broadcom Windows-executable rules.
#include "lib/factory/dependency_check.hpp"

#include <unordered_set>

#include "lib/rules/common_rules.hpp"
#include "lib/constants/messages.hpp"
#include "lib/dependency/orchestrator.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/host_os.hpp"

namespace solver::factory {
namespace {

using commonrules::EqualFold;
using commonrules::ToLower;
using payload::Installable;

// Windows Server 2016 and later carry OS type numbers from 55 on.
constexpr int64_t kWin2016OsType = 55;

bool endsWithExe(std::string_view name) {
  return name.size() >= 4 && EqualFold(name.substr(name.size() - 4), ".exe");
}

int64_t osTypeOf(const payload::HostOS& host) {
  const auto view = payload::AsOSCoreInterface(&host);
  return view ? view->GetOSTypeInt() : host.OsType;
}

bool fitsOS(const payload::HostOS& host, const Installable& installable) {
  const auto view = payload::AsOSCoreInterface(&host);
  return view && view->IsCompatibleWithOS(installable.ManifestEntry->SupportedOperatingSystems,
                                          installable.Filename);
}

std::string updateModeOf(const InstallSetCore& core) {
  if (core.ApplicableSet && core.ApplicableSet->EngineOptions)
    return ToLower(core.ApplicableSet->EngineOptions->UpdateMode);
  return {};
}

bool offlineRuntimeOf(const InstallSetCore& core) {
  return core.ApplicableSet && core.ApplicableSet->EngineOptions &&
         core.ApplicableSet->EngineOptions->IsSupportOfflineRuntime;
}

bool inSequence(const std::vector<InstallableRef>& sequence, const std::string& fileName) {
  for (const auto& member : sequence) {
    if (member && member->Filename == fileName) return true;
  }
  return false;
}

void winnow(InstallSetCore& core, registry::RegistryInterface& registry,
            std::vector<InstallableRef>& failed, std::vector<InstallableRef>& typeD,
            const Installable& executable) {
  registry.RemoveComponent(executable.ComponentType, executable);
  removeExeFromSequenceAndFailed(failed, typeD, executable);
  core.WinnowedOutComponentList.push_back(executable.ComponentName);
}

// Failed dependencies of a changed component, judged again in the graph the orchestrator built.
bool dependenciesUnmet(dependency::DependencyOrchestrator& orchestrator,
                       dependency::DependencyGraphBuilder& graph, Installable& installable) {
  if (installable.ManifestEntry->InstallationDependency.DependencyRequirement.empty()) return false;
  return !orchestrator.EvaluateDependenciesForInstallable(installable, graph);
}

}  // namespace

std::vector<registry::InstallableRef>
collectTypeDNotSelected(const registry::RegistryInterface* registry) {
  std::vector<registry::InstallableRef> result;
  if (registry == nullptr) return result;
  const registry::ComponentGroup* group = registry->GetComponentGroup("D");
  if (group == nullptr) return result;
  std::unordered_set<std::string> taken;
  for (const auto& [target, components] : group->Targets()) {
    for (const auto& [file, installable] : components.Entries()) {
      if (!installable || taken.count(file) != 0) continue;
      if (!installable->IsSelected && (EqualFold(installable->UpdateRequired, "AlreadyUptoDate") ||
                                       EqualFold(installable->UpdateRequired, "AboveBaseline"))) {
        taken.insert(file);
        result.push_back(installable);
      }
    }
  }
  return result;
}

InstallableRef findSimilarNonExeInstallable(const Installable& executable,
                                            std::vector<Installable>& installables) {
  for (auto& candidate : installables) {
    if (candidate.Filename.empty() || endsWithExe(candidate.Filename)) continue;
    if (!EqualFold(candidate.DeviceGuid, executable.DeviceGuid)) continue;
    bool covered = true;
    for (const auto& target : candidate.TargetGUIDs) {
      if (!commonrules::ContainsCaseInsensitive(executable.TargetGUIDs, target)) {
        covered = false;
        break;
      }
    }
    if (covered) return std::make_shared<Installable>(candidate);
  }
  return nullptr;
}

size_t insertionPositionByOriginalOrder(const Installable& installable,
                                        const std::vector<InstallableRef>& sequence,
                                        const std::vector<Installable>& installables) {
  auto firstPosition = [&installables](const std::string& fileName) -> std::optional<size_t> {
    for (size_t i = 0; i < installables.size(); ++i) {
      if (installables[i].Filename == fileName) return i;
    }
    return std::nullopt;
  };
  const auto own = firstPosition(installable.Filename);
  if (!own) return sequence.size();
  for (size_t i = 0; i < sequence.size(); ++i) {
    if (!sequence[i]) continue;
    const auto position = firstPosition(sequence[i]->Filename);
    if (position && *position > *own) return i;
  }
  return sequence.size();
}

void removeExeFromSequenceAndFailed(std::vector<InstallableRef>& failed,
                                    std::vector<InstallableRef>& typeD,
                                    const Installable& executable) {
  auto strip = [&executable](std::vector<InstallableRef>& list) {
    std::vector<InstallableRef> kept;
    for (auto& member : list) {
      if (member && member->Filename == executable.Filename) continue;
      kept.push_back(std::move(member));
    }
    list = std::move(kept);
  };
  strip(failed);
  strip(typeD);
}

void removeBroadcomExeAndRestoreRpm(InstallSetCore& core, registry::RegistryInterface& registry,
                                    std::vector<InstallableRef>& failed,
                                    std::vector<InstallableRef>& typeD,
                                    dependency::DependencyOrchestrator& orchestrator,
                                    dependency::DependencyGraphBuilder& graph) {
  if (!core.Payload || !core.Installable) return;
  const auto& inventory = core.Payload->GetInventory();
  const payload::HostOS& host = inventory.GetEffectiveOS();
  const int64_t osType = osTypeOf(host);
  const std::vector<InstallableRef> visiting = failed;
  for (const auto& executable : visiting) {
    if (!executable || !executable->IsBroadcomWindowsEXE()) continue;
    if (osType < kWin2016OsType) {
      std::vector<Installable>& installables = core.InstallableList();
      InstallableRef replacement = findSimilarNonExeInstallable(*executable, installables);
      if (!replacement) {
        logger::Debug("removeBroadcomExeAndRestoreRpm: No similar non-EXE found for Broadcom EXE",
                      "filename", executable->Filename);
        continue;
      }
      logger::Info("removeBroadcomExeAndRestoreRpm: Replacing Broadcom EXE with non-EXE equivalent",
                   "exe", executable->Filename, "replacement", replacement->Filename);
      registry.RemoveComponent(executable->ComponentType, *executable);
      removeExeFromSequenceAndFailed(failed, typeD, *executable);
      registry.AddOrUpdateComponent(*replacement);
      if (replacement->ComponentType == "D" && !inSequence(typeD, replacement->Filename)) {
        const size_t position = insertionPositionByOriginalOrder(*replacement, typeD, installables);
        typeD.insert(typeD.begin() + static_cast<std::ptrdiff_t>(position), replacement);
      }
      if (dependenciesUnmet(orchestrator, graph, *replacement)) {
        replacement->HasFailedDependency = true;
        for (auto& original : installables) {
          if (original.Filename == replacement->Filename) original.HasFailedDependency = true;
        }
      }
      continue;
    }
    if (fitsOS(host, *executable)) {
      if (!executable->HasDriverDependency) {
        logger::Info(
            "removeBroadcomExeAndRestoreRpm: Win2016+ OS-supported, converting EXE to Type D",
            "filename", executable->Filename);
        executable->HasFailedDependency = false;
        executable->ComponentType = "D";
        executable->DependencyStringList.clear();
        executable->ManifestEntry.mutate().UpdatableBy = {"RuntimeAgent"};
        executable->IsInstallableReason.clear();
        if (dependenciesUnmet(orchestrator, graph, *executable))
          executable->HasFailedDependency = true;
      } else {
        logger::Debug(
            "removeBroadcomExeAndRestoreRpm: Win2016+ OS-supported with driver dep, keeping FD",
            "filename", executable->Filename);
      }
      continue;
    }
    logger::Info("removeBroadcomExeAndRestoreRpm: Win2016+ OS not supported, winnowing out",
                 "filename", executable->Filename);
    winnow(core, registry, failed, typeD, *executable);
  }
}

void removeOsIncompatibleComponents(InstallSetCore& core, registry::RegistryInterface& registry,
                                    std::vector<InstallableRef>& failed,
                                    std::vector<InstallableRef>& typeD) {
  if (!core.Payload) return;
  const payload::HostOS& host = core.Payload->GetInventory().GetHostOS();
  if (osTypeOf(host) < kWin2016OsType) return;
  for (const auto& stored : registry.AllInstallablesFromRegistry()) {
    if (!stored->IsBroadcomWindowsEXE() || fitsOS(host, *stored)) continue;
    const Installable copy = *stored;
    logger::Info("removeOsIncompatibleComponents: OS not supported, winnowing Broadcom EXE",
                 "filename", copy.Filename);
    winnow(core, registry, failed, typeD, copy);
  }
}

void updateFailedDependenciesErrorMessage(InstallSetCore& core,
                                          const std::vector<InstallableRef>& failed) {
  if (!core.ApplicableSet || !core.ApplicableSet->EngineOptions || !core.Payload) return;
  if (core.Payload->GetZoltraOptions().InstallationOptions.Software) return;
  InstallableRef culprit;
  for (const auto& member : failed) {
    if (member && member->HasFailedDependency && member->HasDriverDependency) {
      culprit = member;
      break;
    }
  }
  if (!culprit) return;
  logger::Info(
      "Adding SOFTWARE_NOT_SELECTED: firmware with driver dependency failed (software not selected)",
      "filename", culprit->Filename);
  const constants::ErrorMessageInfo* info = constants::FindErrorMessage("SOFTWARE_NOT_SELECTED");
  if (info == nullptr) return;
  auto& options = *core.ApplicableSet->EngineOptions;
  if (!options.ErrorResponseMap) options.ErrorResponseMap.emplace();
  auto& messages = (*options.ErrorResponseMap)[std::string(engine::kGenericErrors)];
  for (const auto& message : messages) {
    if (message.MessageID == info->MessageId) return;
  }
  messages.push_back({info->MessageId, info->Description, "", info->Severity, info->Resolution});
}

ZoltraReturnCode InstallSetCore::CheckDependencyOnApplicableSet() {
  logger::Info("Checking dependencies on applicable set");
  auto* standard = dynamic_cast<registry::Registry*>(Registry.get());
  if (standard == nullptr) return ZoltraReturnCode::InvalidRegistry;
  if (!Payload) return ZoltraReturnCode::InvalidSoftwarePackageData;
  logger::Info("Creating dependency orchestrator", "RegCount", Registry->GetTotalComponentCount());
  if (logger::InfoEnabled())
    logInstallSetTable("Components entering dependency check",
                       Registry->AllInstallablesFromRegistry());

  dependency::DependencyOrchestrator orchestrator;
  const auto& inventory = Payload->GetInventory();
  auto graph = orchestrator.EvaluateDependencies(
      standard, Payload->GetPackagesInfo(), updateModeOf(*this), inventory,
      Payload->GetZoltraOptions(), offlineRuntimeOf(*this));
  if (!graph.ok()) {
    logger::Error("Dependency evaluation failed", "error", graph.error().text());
    return ZoltraReturnCode::DependencyCheckFailed;
  }
  std::vector<InstallableRef> typeD;
  std::vector<InstallableRef> bPlus;
  const auto sorted = graph.value().TopologicalSort();
  for (const auto& member : sorted) {
    if (!member) continue;
    if (member->ComponentType == "D") typeD.push_back(member);
    if (member->ComponentType == "B+") bPlus.push_back(member);
  }
  TypeDNotSelectedComponents = collectTypeDNotSelected(Registry.get());
  logger::Debug("Filtered dependency sort results", "total_sorted", sorted.size(),
                "type_bplus_sorted", bPlus.size(), "type_d_selected", typeD.size(),
                "type_d_not_selected", TypeDNotSelectedComponents.size());

  std::vector<InstallableRef> failed = orchestrator.FailedComponents;
  for (const auto& member : failed) {
    if (member && member->ComponentType == "B+") bPlus.push_back(member);
  }
  BPlusInstallablesSequence = bPlus;
  std::unordered_set<std::string> added;
  for (const auto& member : failed) {
    if (!member || member->ComponentType != "D" || !member->IsSelected) continue;
    if (!added.insert(member->Filename).second) continue;
    logger::Debug("Including failed-dependency TYPE_D component in sequence", "filename",
                  member->Filename, "reason", member->IsInstallableReason);
    typeD.push_back(member);
  }
  removeBroadcomExeAndRestoreRpm(*this, *Registry, failed, typeD, orchestrator, graph.value());
  removeOsIncompatibleComponents(*this, *Registry, failed, typeD);
  TypeDInstallablesSequence = typeD;
  FailedDependencyComponents = failed;
  updateFailedDependenciesErrorMessage(*this, failed);

  logger::Info("Dependency evaluation completed", "type_d_sorted", TypeDInstallablesSequence.size(),
               "type_bplus_sorted", BPlusInstallablesSequence.size(), "failed_count",
               failed.size());
  if (!failed.empty()) {
    std::vector<std::string> names;
    for (const auto& member : failed) names.push_back(member ? member->Filename : std::string());
    logger::Warn("Failed components", "components", names);
  }

  // The two tables are written at once, so they show the records themselves, not copies.
  if (!logger::InfoEnabled()) return ZoltraReturnCode::Success;
  std::vector<registry::InstallableRef> partOf;
  std::vector<registry::InstallableRef> notPartOf;
  for (const auto& stored : Registry->AllInstallablesFromRegistry()) {
    if (stored->ComponentType == "D" || stored->ComponentType == "B+") continue;
    (stored->IsSelected ? partOf : notPartOf).push_back(stored);
  }
  for (const auto& member : BPlusInstallablesSequence)
    (member->IsSelected ? partOf : notPartOf).push_back(member);
  partOf.insert(partOf.end(), TypeDInstallablesSequence.begin(), TypeDInstallablesSequence.end());
  for (const auto& member : failed) {
    if (member && !inSequence(TypeDInstallablesSequence, member->Filename))
      notPartOf.push_back(member);
  }
  logInstallSetTable("Components part of installset (after DependencyCheck)", partOf);
  if (!notPartOf.empty())
    logInstallSetTable("Components not selected (after DependencyCheck)", notPartOf);
  return ZoltraReturnCode::Success;
}

}  // namespace solver::factory
