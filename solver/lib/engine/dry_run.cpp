#include "lib/engine/dry_run.hpp"

#include <map>

#include "lib/rules/common_rules.hpp"
#include "lib/core/install_set_core.hpp"
#include "lib/engine/facts.hpp"
#include "lib/logger/logger.hpp"

namespace solver::engine {

using commonrules::EqualFold;
using commonrules::ToLower;

namespace {

bool isSoftware(const payload::Installable& installable) {
  return installable.IsSoftware ||
         EqualFold(installable.DeviceGuid, constants::kSoftwareDeviceClass);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

dryRunPayloadWrapper::dryRunPayloadWrapper(RequestRef inner)
    : inner_(std::move(inner)), options_(inner_->GetZoltraOptions()) {
  options_.InstallationOptions.Software = true;
}

bool NeedsDriverDependencyGapDetection(const ZOLTRAEngineOptions* options,
                                       const factory::InstallSetCore* mainCore,
                                       const payload::ZoltraOptions& zoltraOptions) {
  if (options == nullptr || mainCore == nullptr) return false;
  if (!EqualFold(options->UpdateMode, "Offline") || zoltraOptions.InstallationOptions.Software)
    return false;
  for (const auto& entry : mainCore->GetTypeDSequence()) {
    if (entry && entry->HasDriverDependency && entry->DependsOn.empty()) return true;
  }
  return false;
}

bool ShouldSuppressTypeDRestore(const ZOLTRAEngineOptions* options,
                                const payload::ZoltraOptions& zoltraOptions) {
  if (options == nullptr) return false;
  const std::string type = ToLower(zoltraOptions.InstallationOptions.UpdateType);
  if (!options->IsOSInfoAvailable || !options->IsKeldInfoAvailable) {
    if (contains(type, "online") || (contains(type, "auto") && options->IsSecurityStateEnabled))
      return true;
  }
  return contains(type, "offline") &&
         (!zoltraOptions.InstallationOptions.Software || !options->IsOSInfoAvailable);
}

void restoreTypeDApplicabilityFlags(ZOLTRAEngineOptions* options,
                                    const factory::InstallSetCore* dryRunCore,
                                    const payload::ZoltraOptions& zoltraOptions) {
  if (options == nullptr || dryRunCore == nullptr) return;
  if (ShouldSuppressTypeDRestore(options, zoltraOptions)) {
    logger::Debug("shouldSuppressTypeDRestore=true, skipping TypeD applicability flag restoration");
    return;
  }
  for (const auto& entry : dryRunCore->GetTypeDSequence()) {
    if (!entry) continue;
    if (isSoftware(*entry)) {
      options->DryRunSWApplicable = true;
    } else {
      options->DryRunFWApplicable = true;
    }
  }
  logger::Debug("TypeD applicability flags restored", "DryRunFWApplicable",
                options->DryRunFWApplicable, "DryRunSWApplicable", options->DryRunSWApplicable);
}

std::shared_ptr<payload::Installable>
getInstallableFromBundle(const payload::CommonPayloadInterface* request,
                         std::string_view fileName) {
  if (request == nullptr || fileName.empty()) return nullptr;
  const auto& manifests = request->GetPackagesInfo().Manifests;
  if (manifests.empty()) return nullptr;
  std::unique_ptr<payload::Installable> found =
      manifests.front().FindInstallableByFilename(fileName);
  return found ? std::shared_ptr<payload::Installable>(std::move(found)) : nullptr;
}

void detectDriverDependencyGaps(ZOLTRAEngineOptions* options, factory::InstallSetCore* mainCore,
                                const factory::InstallSetCore* dryRunCore) {
  if (options == nullptr || mainCore == nullptr || dryRunCore == nullptr) return;
  std::map<std::string, std::string> resolved;
  for (const auto& entry : dryRunCore->GetTypeDSequence()) {
    if (!entry || isSoftware(*entry)) continue;
    logger::Debug("detectDriverDependencyGaps: dry-run FW", "filename", entry->Filename,
                  "HasDriverDep", entry->HasDriverDependency, "DependsOn", entry->DependsOn);
    if (!entry->DependsOn.empty()) resolved[ToLower(entry->Filename)] = entry->DependsOn.front();
  }
  logger::Debug("detectDriverDependencyGaps: resolvedDriverMap", "map", resolved);
  int unresolvedCount = 0;
  int resolvedCount = 0;
  // Copy: appending to the failed list must not disturb the walk.
  const std::vector<factory::InstallableRef> sequence = mainCore->GetTypeDSequence();
  for (const auto& entry : sequence) {
    if (!entry || isSoftware(*entry) || !entry->HasDriverDependency || !entry->DependsOn.empty())
      continue;
    auto found = resolved.find(ToLower(entry->Filename));
    if (found == resolved.end()) {
      logger::Debug(
          "detectDriverDependencyGaps: FW driver not resolved in dry run — preserving main-run state",
          "fw", entry->Filename, "hasFailedDep", entry->HasFailedDependency);
      ++unresolvedCount;
      continue;
    }
    entry->DependsOn = {found->second};
    if (auto driver = getInstallableFromBundle(mainCore->GetPayload().get(), found->second)) {
      mainCore->SetDriverDependencyDetail(entry->Filename, driver);
    }
    options->DryRunDriverDepResolvable = true;
    if (!options->IsPlatformSupported) {
      entry->HasFailedDependency = true;
      entry->DependencyStringList = {"SOFTWARE_NOT_SELECTED"};
      mainCore->AppendFailedDependencyComponent(entry);
    }
    logger::Info("detectDriverDependencyGaps: FW driver dependency resolved via dry run", "fw",
                 entry->Filename, "driver", found->second, "platformSupported",
                 options->IsPlatformSupported);
    ++resolvedCount;
  }
  if (unresolvedCount > 0 && resolvedCount == 0) {
    logger::Info(
        "detectDriverDependencyGaps: all driver deps unresolvable — removing SOFTWARE_NOT_SELECTED");
    options->RemoveErrorMessage(kGenericErrors, "SOFTWARE_NOT_SELECTED");
  }
}

void ExecuteDryRun(const std::shared_ptr<ZOLTRAEngineOptions>& options, const RequestRef& request,
                   const CoreRef& mainCore, const InstallSetPipeline* pipeline) {
  if (!options || !request || !mainCore || pipeline == nullptr) return;
  const payload::ZoltraOptions& zoltraOptions = request->GetZoltraOptions();
  const bool offline = EqualFold(options->UpdateMode, "Offline");
  const bool software = zoltraOptions.InstallationOptions.Software;
  const bool needRestore = options->ExcludeRuntimeAgentUpdatable
                               ? (!offline || options->IsSecurityStateEnabled || software)
                               : (options->SoftwareWinnowedInOfflineMode && software);
  const bool needGapDetection =
      NeedsDriverDependencyGapDetection(options.get(), mainCore.get(), zoltraOptions);
  if (!needRestore && !needGapDetection) {
    logger::Debug("ExecuteDryRun: no triggers active, skipping dry run");
    return;
  }
  logger::Debug("ExecuteDryRun: starting dry run", "needRestore", needRestore, "needGapDetection",
                needGapDetection);

  auto copy = std::make_shared<ZOLTRAEngineOptions>(*options);
  copy->UpdateMode = "Online";
  copy->ExcludeRuntimeAgentUpdatable = false;
  copy->DryRunFWApplicable = false;
  copy->DryRunSWApplicable = false;
  copy->ErrorResponseMap.emplace();
  copy->ErrorList.emplace();
  copy->IsTypeDDryRun = true;

  // The dry run sees the inventory without its runtime OS, which goes back once its pipeline ends.
  std::shared_ptr<payload::HostOS> runtimeOS;
  ChangeInventory(*request, [&runtimeOS](payload::InventoryChanges& inventory) {
    runtimeOS.swap(inventory.RuntimeOS());
  });
  // Only the core's type-D sequence is read, so no copy of the installables is asked for.
  const PipelineResult result =
      pipeline->CreateInstallSetFromCoreInterface(std::make_shared<dryRunPayloadWrapper>(request),
                                                  copy, constants::kManifestTypeNormal, nullptr);
  ChangeInventory(*request, [&runtimeOS](payload::InventoryChanges& inventory) {
    inventory.RuntimeOS() = runtimeOS;
  });
  if (result.code != constants::ZoltraReturnCode::Success) {
    logger::Info("ExecuteDryRun: factory pipeline returned non-success, skipping flag writes",
                 "retCode", static_cast<int64_t>(result.code));
    return;
  }
  if (!result.core) {
    logger::Debug("ExecuteDryRun: could not extract InstallSetCore from dry run result");
    return;
  }
  std::vector<std::string> sw;
  std::vector<std::string> fw;
  for (const auto& entry : result.core->GetTypeDSequence()) {
    if (!entry) continue;
    (isSoftware(*entry) ? sw : fw).push_back(entry->Filename);
  }
  logger::Info("ExecuteDryRun: dry-run TypeD selected components", "sw", sw, "fw", fw);
  if (needRestore) restoreTypeDApplicabilityFlags(options.get(), result.core.get(), zoltraOptions);
  if (needGapDetection)
    detectDriverDependencyGaps(options.get(), mainCore.get(), result.core.get());
}

}  // namespace solver::engine
