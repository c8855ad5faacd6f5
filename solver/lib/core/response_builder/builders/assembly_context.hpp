// The state one response assembly reads: the two cores, their registries, the request and the
// engine configuration; plus the dependency failures and the engine state derived from them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "lib/config/engine_config.hpp"
#include "lib/core/response_builder/response.hpp"
#include "lib/core/install_set_core.hpp"

namespace solver::builders {

// (advisories, installed version, new version, target) -> the advisories that concern that change.
// Without one, advisories pass unchanged.
using CustomerAdvisoryFilter = std::function<std::vector<payload::CustomerAdvisory>(
    const std::vector<payload::CustomerAdvisory>&, const std::string&, const std::string&,
    const std::string&)>;

// The flags that decide which messages a response carries.
struct engineState {
  bool currentCompListEmpty = false;
  bool isSoftware = false;
  bool isTamberlIS = false;
  bool swFound = false;
  bool fwFound = false;
  bool securityStateEnabled = false;
  bool isOfflineMode = false;
  bool serverNeedsRebootForInstall = false;
  bool serverNeedsRebootForActivation = false;
  bool osInfoAvailable = false;
  bool unsupportedOS = false;
  bool keldStaleDataExists = false;
  bool isPendingResetRequested = false;
  bool hasTypeDComponents = false;
  bool keldInfoAvailable = false;
  bool serviceRunning = false;
  bool queuedUpdates = false;
  bool maintenanceModeSet = false;
  std::string keldMode;
  bool hasBundleRuntimeUpdate = false;
  bool excludeRuntimeAgentUpdatable = false;
};

struct responseContext {
  factory::InstallSetCoreRef normalCore;
  factory::InstallSetCoreRef prereqCore;
  std::shared_ptr<registry::RegistryInterface> mainRegistry;
  std::shared_ptr<registry::RegistryInterface> prereqRegistry;
  std::shared_ptr<payload::CommonPayloadInterface> payloadData;
  std::optional<payload::ZoltraOptions> zoltraOptions;
  std::string updateMode;
  const config::EngineConfig* engineConfig = nullptr;
  std::string installSetType;
  int64_t RuntimePreReqInstallSize = 0;
  int64_t RuntimePreReqExecTime = 0;
  CustomerAdvisoryFilter advisoryFilter;

  common::Status validate() const;
  // Failures of the normal core's components, in the order the engine recorded them.
  common::Result<std::vector<response_builder::DependencyFailure>> buildDependencyFailures() const;
  engineState deriveEngineState(const std::vector<response_builder::SequenceItem>& sequence) const;
  // The engine options held by the normal core's applicable set, or null.
  const engine::ZOLTRAEngineOptions* engineOptions() const;
  // determineRebootForActivation, remembered from one phase to the next for the same registry,
  // core and steps: the phases change neither the registries nor a step's file name, and a phase
  // that moves steps forgets the outcome.
  bool rebootForActivation(const registry::RegistryInterface* registry,
                           const factory::InstallSetCore* core,
                           const std::vector<response_builder::SequenceItem>& sequence) const;
  void forgetRebootForActivation() const { activationMemo_.reset(); }

 private:
  struct ActivationMemo {
    const registry::RegistryInterface* registry;
    const factory::InstallSetCore* core;
    const response_builder::SequenceItem* steps;
    size_t stepCount;
    bool reboot;
  };
  mutable std::optional<ActivationMemo> activationMemo_;
};

// Either core may be null.
common::Result<responseContext> newAssemblyContext(const factory::InstallSetCoreRef& normalCore,
                                                   const factory::InstallSetCoreRef& prereqCore,
                                                   const config::EngineConfig* engineConfig,
                                                   const std::string& installSetType);

// (fwFound, swFound) over the selected components of the registry's type-D group.
std::pair<bool, bool> ScanTypeDRegistryFlags(const registry::RegistryInterface* registry);

registry::InstallableRef findInstallableByFilename(const registry::RegistryInterface* registry,
                                                   const std::string& fileName);
bool determineRebootForActivation(const registry::RegistryInterface* registry,
                                  const factory::InstallSetCore* core,
                                  const std::vector<response_builder::SequenceItem>& sequence);
bool determineRebootForInstall(const std::string& updateMode, const factory::InstallSetCore* core);

}  // namespace solver::builders
