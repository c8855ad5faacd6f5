#include "lib/core/response_builder/builders/assembly_context.hpp"

#include <string>
#include <string_view>

#include "lib/rules/common_rules.hpp"
#include "lib/common/flat_map.hpp"
#include "lib/constants/constants.hpp"
#include "lib/core/registry/text_fold.hpp"

namespace solver::builders {

using commonrules::EqualFold;

namespace {

bool usesStageMethod(const factory::InstallSetCore& core) {
  if (!core.ApplicableSet) return false;
  const auto& method = core.ApplicableSet->ZoltraOptions.InstallationOptions.BundleUpdateMethod;
  return method.has_value() && commonrules::ToLower(*method) == "stage";
}

}  // namespace

common::Result<responseContext> newAssemblyContext(const factory::InstallSetCoreRef& normalCore,
                                                   const factory::InstallSetCoreRef& prereqCore,
                                                   const config::EngineConfig* engineConfig,
                                                   const std::string& installSetType) {
  responseContext context;
  context.engineConfig = engineConfig;
  context.installSetType = installSetType;
  if (normalCore) {
    context.normalCore = normalCore;
    context.mainRegistry = context.normalCore->Registry;
    context.payloadData = context.normalCore->Payload;
    if (context.normalCore->PrereqRegistry &&
        context.normalCore->PrereqRegistry->GetTotalComponentCount() > 0) {
      context.prereqRegistry = context.normalCore->PrereqRegistry;
    }
  }
  if (prereqCore) {
    context.prereqCore = prereqCore;
    if (!context.prereqRegistry) context.prereqRegistry = context.prereqCore->Registry;
    if (!context.payloadData) context.payloadData = context.prereqCore->Payload;
  }
  if (context.payloadData) context.zoltraOptions = context.payloadData->GetZoltraOptions();
  if (const auto* options = context.engineOptions()) context.updateMode = options->UpdateMode;
  if (common::Status valid = context.validate(); !valid.ok()) {
    return common::Error::wrap("invalid assembly context", std::move(valid).error());
  }
  return context;
}

common::Status responseContext::validate() const {
  if (engineConfig == nullptr) return common::Error("engine config is required");
  if (!normalCore && !prereqCore)
    return common::Error("at least one core instance (normal or prereq) is required");
  return common::okStatus();
}

const engine::ZOLTRAEngineOptions* responseContext::engineOptions() const {
  if (!normalCore || !normalCore->ApplicableSet) return nullptr;
  return normalCore->ApplicableSet->EngineOptions.get();
}

common::Result<std::vector<response_builder::DependencyFailure>>
responseContext::buildDependencyFailures() const {
  std::vector<response_builder::DependencyFailure> out;
  if (!normalCore) return out;
  for (const auto& installable : normalCore->FailedDependencyComponents) {
    if (!installable || installable->IsBlocked) continue;
    response_builder::DependencyFailure failure;
    failure.Name = installable->Name;
    failure.Component = installable->ComponentName;
    failure.FailureMessage = installable->DependencyStringList;
    const bool retry = !installable->DependsOn.empty() && installable->HasDriverDependency &&
                       zoltraOptions && zoltraOptions->InstallationOptions.Software;
    if (installable->EvaluatedInstallationDependency) {
      const payload::DependentComponentsInfo& evaluated =
          *installable->EvaluatedInstallationDependency;
      response_builder::InstallationDependency dependency;
      dependency.ComponentInfo.Relation = evaluated.Relation;
      for (const auto& group : evaluated.Groups) {
        response_builder::DependencyComponent component;
        component.Relation = group.Relation;
        for (const auto& d : group.Details) {
          component.DependencyList.push_back(
              {d.Name, d.FileName, d.SWKey, d.MatchRule, d.RequiredVersion, d.AvailableVersion,
               d.PresentInInstallset, d.FoundInBundle, d.Description, retry, d.InstalledVersion});
        }
        dependency.ComponentInfo.DependencyCompList.push_back(std::move(component));
      }
      failure.InstallationDependency = std::move(dependency);
    } else if (installable->HasDriverDependency && normalCore->DriverDependencyDetails) {
      const auto& drivers = *normalCore->DriverDependencyDetails;
      auto found = drivers.find(commonrules::ToLower(installable->Filename));
      if (found != drivers.end() && found->second) {
        const payload::Installable& driver = *found->second;
        response_builder::DependencyDetail detail;
        detail.Name = driver.Name;
        detail.FileName = driver.Filename;
        const auto& keys = driver.ManifestEntry->SWKeys;
        detail.SWKey = keys.empty() ? std::string_view() : std::string_view(keys.front().Name);
        detail.AvailableVersion = driver.ComponentVersion;
        detail.InstalledVersion = driver.InstalledVersion;
        if (payloadData && !payloadData->GetPackagesInfo().Manifests.empty()) {
          detail.FoundInBundle = payloadData->GetPackagesInfo().Manifests.front().BundleId;
        }
        detail.PresentInInstallset = true;
        detail.RetryFirmwareUpdate = retry;
        response_builder::InstallationDependency dependency;
        dependency.ComponentInfo.DependencyCompList.push_back({"", {detail}});
        failure.InstallationDependency = std::move(dependency);
      }
    }
    out.push_back(std::move(failure));
  }
  return out;
}

std::pair<bool, bool> ScanTypeDRegistryFlags(const registry::RegistryInterface* registry) {
  bool fwFound = false;
  bool swFound = false;
  const registry::ComponentGroup* group =
      registry != nullptr ? registry->GetComponentGroup("D") : nullptr;
  if (group == nullptr) return {false, false};
  for (const auto& [target, components] : group->Targets()) {
    for (const auto& [file, installable] : components.Entries()) {
      if (!installable || !installable->IsSelected) continue;
      if (installable->IsSoftware ||
          EqualFold(installable->DeviceGuid, constants::kSoftwareDeviceClass)) {
        swFound = true;
      } else {
        fwFound = true;
      }
    }
  }
  return {fwFound, swFound};
}

bool responseContext::rebootForActivation(
    const registry::RegistryInterface* registry, const factory::InstallSetCore* core,
    const std::vector<response_builder::SequenceItem>& sequence) const {
  if (activationMemo_ && activationMemo_->registry == registry && activationMemo_->core == core &&
      activationMemo_->steps == sequence.data() && activationMemo_->stepCount == sequence.size()) {
    return activationMemo_->reboot;
  }
  const bool reboot = determineRebootForActivation(registry, core, sequence);
  activationMemo_ = ActivationMemo{registry, core, sequence.data(), sequence.size(), reboot};
  return reboot;
}

engineState responseContext::deriveEngineState(
    const std::vector<response_builder::SequenceItem>& sequence) const {
  engineState state;
  state.currentCompListEmpty = sequence.empty();
  std::tie(state.fwFound, state.swFound) = ScanTypeDRegistryFlags(mainRegistry.get());
  state.hasTypeDComponents = normalCore && !normalCore->TypeDInstallablesSequence.empty();
  if (zoltraOptions) {
    state.isSoftware = zoltraOptions->InstallationOptions.Software;
    state.isOfflineMode = EqualFold(zoltraOptions->InstallationOptions.UpdateType, "Offline");
    state.isPendingResetRequested =
        zoltraOptions->InstallationOptions.PendingResetRequired.value_or(false);
  }
  if (!updateMode.empty()) state.isOfflineMode = EqualFold(updateMode, "Offline");
  if (payloadData) state.isTamberlIS = EqualFold(payloadData->GetRequestorType(), "wendro");
  const engine::ZOLTRAEngineOptions* options = engineOptions();
  if (options != nullptr) {
    state.securityStateEnabled = options->IsSecurityStateEnabled;
    state.osInfoAvailable = options->IsOSInfoAvailable;
    state.unsupportedOS = !options->IsOSSupported;
    state.keldStaleDataExists = options->IsKeldStaleDataExists;
    state.keldInfoAvailable = options->IsKeldInfoAvailable;
    state.excludeRuntimeAgentUpdatable = options->ExcludeRuntimeAgentUpdatable;
  }
  state.serverNeedsRebootForActivation =
      rebootForActivation(mainRegistry.get(), normalCore.get(), sequence);
  state.serverNeedsRebootForInstall = determineRebootForInstall(updateMode, normalCore.get());
  if (payloadData) {
    const payload::Keld& keld = payloadData->GetInventory().Keld;
    state.serviceRunning = EqualFold(keld.ServiceState, "Running");
    state.queuedUpdates = keld.EnableMorvaQueuedUpdates.value_or(true);
    state.maintenanceModeSet = keld.IsMaintenanceModeSet.value_or(true);
    state.keldMode = keld.Mode;
    state.hasBundleRuntimeUpdate =
        commonrules::ContainsCaseInsensitive(keld.Capabilities, "BundleRuntimeUpdate");
  }
  if (!state.swFound && state.isSoftware && options != nullptr && options->DryRunSWApplicable &&
      !options->ExcludeRuntimeAgentUpdatable) {
    state.swFound = true;
  }
  if (!state.fwFound && options != nullptr && options->DryRunFWApplicable) state.fwFound = true;
  return state;
}

registry::InstallableRef findInstallableByFilename(const registry::RegistryInterface* registry,
                                                   const std::string& fileName) {
  if (registry == nullptr || fileName.empty()) return nullptr;
  registry::InstallableRef found;
  registry->VisitInstallables([&](const registry::InstallableRef& installable) {
    if (!installable || !EqualFold(installable->Filename, fileName)) return true;
    found = installable;
    return false;
  });
  return found;
}

bool determineRebootForActivation(const registry::RegistryInterface* registry,
                                  const factory::InstallSetCore* core,
                                  const std::vector<response_builder::SequenceItem>& sequence) {
  if (registry == nullptr || core == nullptr || usesStageMethod(*core)) return false;
  // One case-folded index instead of a registry scan per item; the first filing of a name wins.
  // Its keys view the registry's own records, which do not change while it is read.
  FlatMap<std::string_view, const payload::Installable*, registry::text::FoldHash,
          registry::text::FoldEqual>
      byFilename;
  byFilename.reserve(registry->GetTotalComponentCount());
  registry->VisitInstallables([&byFilename](const registry::InstallableRef& installable) {
    if (installable) byFilename.try_emplace(installable->Filename, installable.get());
    return true;
  });
  for (const auto& item : sequence) {
    if (item.Filename.empty()) continue;
    const auto* at = byFilename.find(item.Filename);
    if (at == nullptr) continue;
    const payload::Installable* found = at->second;
    const std::string& type = found->ComponentType;
    if (type == "B" || type == "C" || type == "B+" || type == "B-" || type == "CD") return true;
    if (type == "D" && found->RebootRequired) return true;
  }
  return false;
}

bool determineRebootForInstall(const std::string& updateMode, const factory::InstallSetCore* core) {
  if (core == nullptr || usesStageMethod(*core)) return false;
  if (updateMode.empty() || !EqualFold(updateMode, "Offline")) return false;
  for (const auto& installable : core->TypeDInstallablesSequence) {
    if (installable && installable->IsSelected && !installable->HasFailedDependency) return true;
  }
  return false;
}

}  // namespace solver::builders
