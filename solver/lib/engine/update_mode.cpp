#include "lib/engine/update_mode.hpp"

#include <algorithm>

#include "lib/rules/common_rules.hpp"
#include "lib/logger/logger.hpp"

namespace solver::engine {

using commonrules::EqualFold;
using commonrules::ToLower;
using constants::ZoltraReturnCode;

namespace {

bool agentInAutoMode(const payload::Keld& keld) {
  return EqualFold(keld.Mode, "AutoDeploy") || EqualFold(keld.Mode, "AutoDeployReboot");
}

std::string optionalText(const std::optional<bool>& value) {
  if (!value) return "nil";
  return *value ? "true" : "false";
}

struct ModeInputs {
  bool olderController = false;
  bool osInfoAvailable = false;
  bool osSupported = false;
  bool agentReady = false;
  bool agentRunning = false;
  bool hasBundleRuntimeUpdate = false;
  bool productionOfflineRuntime = false;
};

ModeInputs readInputs(const ZOLTRAEngineOptions& options, const OSUtils& os,
                      const payload::CommonPayloadInterface& request) {
  const payload::Inventory& inventory = request.GetInventory();
  const payload::Keld& keld = inventory.Keld;
  ModeInputs in;
  in.olderController = ParseMorvaGeneration(options.InstalledMorva.Name) < 3;
  in.osInfoAvailable = os.IsOSInfoAvailable();
  in.osSupported = os.IsOSSupported();
  const bool osReady = in.osInfoAvailable && in.osSupported;
  const bool queuedBlocked =
      keld.EnableMorvaQueuedUpdates.has_value() && !*keld.EnableMorvaQueuedUpdates;
  const bool maintenanceBlocked = inventory.HostOS.OsType == 25 &&
                                  keld.IsMaintenanceModeSet.has_value() &&
                                  !*keld.IsMaintenanceModeSet;
  in.agentReady = osReady && !queuedBlocked && !maintenanceBlocked && options.IsKeldInfoAvailable &&
                  !options.IsKeldStaleDataExists && agentInAutoMode(keld);
  in.hasBundleRuntimeUpdate = std::find(keld.Capabilities.begin(), keld.Capabilities.end(),
                                        "BundleRuntimeUpdate") != keld.Capabilities.end();
  in.agentRunning =
      EqualFold(keld.ServiceState, "Running") &&
      (in.hasBundleRuntimeUpdate || request.GetExtraOptions().IncludeKeldForTypeDUpdates);
  in.productionOfflineRuntime =
      EqualFold(inventory.Capabilities.OfflineRuntimeBundleUpdate, "ProductionMode");
  return in;
}

}  // namespace

ZoltraReturnCode setUpdateModeForBrantisCommon(ZOLTRAEngineOptions* options, const OSUtils* os,
                                               const payload::CommonPayloadInterface* request) {
  if (options == nullptr || os == nullptr || request == nullptr)
    return ZoltraReturnCode::InvalidSolverOptions;
  const std::string updateType =
      ToLower(request->GetZoltraOptions().InstallationOptions.UpdateType);
  const ModeInputs in = readInputs(*options, *os, *request);
  const payload::Keld& keld = request->GetInventory().Keld;
  const bool includeKeld = request->GetExtraOptions().IncludeKeldForTypeDUpdates;
  options->IsSupportOfflineRuntime = in.productionOfflineRuntime;
  logger::Debug("Determining update mode", "updateType", updateType, "morvaCondition",
                in.olderController, "IsOSInfoAvailable", in.osInfoAvailable, "IsOSSupported",
                in.osSupported, "agentReady", in.agentReady, "agentRunning", in.agentRunning,
                "IsSupportOfflineRuntime", options->IsSupportOfflineRuntime);

  if (updateType == "auto") {
    logger::Info("morvaCondition", "value", in.olderController);
    logger::Info("IsOSInfoAvailable", "value", in.osInfoAvailable);
    logger::Info("IsOSSupported", "value", in.osSupported);
    logger::Info("EnableMorvaQueuedUpdates", "value", optionalText(keld.EnableMorvaQueuedUpdates));
    logger::Info("IsMaintenanceModeSet", "value", optionalText(keld.IsMaintenanceModeSet));
    logger::Info("IsKeldInfoAvailable", "value", options->IsKeldInfoAvailable);
    logger::Info("IsKeldStaleDataExists", "value", options->IsKeldStaleDataExists);
    logger::Info("KELD Mode", "value", keld.Mode);
    logger::Info("KELD ServiceState", "value", keld.ServiceState);
    logger::Info("hasBundleRuntimeUpdate", "value", in.hasBundleRuntimeUpdate);
    logger::Info("IncludeKeldForTypeDUpdates", "value", includeKeld);
    if (!in.olderController || (in.agentReady && in.agentRunning)) {
      logger::Debug("All conditions met for online mode");
      logger::Info("Setting update mode to online as all conditions for online mode are met.");
      options->UpdateMode = "online";
    } else {
      options->UpdateMode = "offline";
      logger::Info("Setting update mode to offline due to failing conditions for online mode.");
      logger::Debug("Failed conditions for online mode", "morvaCondition", in.olderController,
                    "agentReady", in.agentReady, "agentRunning", in.agentRunning);
      if (!options->IsSupportOfflineRuntime) {
        logger::Debug("Excluding runtime agent updates due to offline runtime not supported");
        options->ExcludeRuntimeAgentUpdatable = true;
      }
    }
  } else if (updateType == "online") {
    options->UpdateMode = "online";
    if (!(in.agentReady && in.agentRunning)) {
      logger::Info(
          "Excluding runtime agent updates: KELD conditions not met for Type D in online mode");
      options->ExcludeRuntimeAgentUpdatable = true;
    }
  } else if (updateType == "offline") {
    options->UpdateMode = "offline";
    if (!options->IsSupportOfflineRuntime) {
      logger::Info(
          "Excluding runtime agent updates due to explicit offline mode without production offline runtime "
          "support");
      options->ExcludeRuntimeAgentUpdatable = true;
    }
  } else {
    options->UpdateMode = "offline";
  }

  const payload::HostOS& host = request->GetInventory().HostOS;
  if (ToLower(host.OsName).find("ubuntu") != std::string::npos && options->IsOSSupported &&
      options->UpdateMode != "offline" && !EqualFold(request->GetRequestorType(), "HALVO")) {
    if (MorvaUtils(request).ShouldForceOfflineForUbuntu(options->InstalledMorva.Name,
                                                        options->InstalledMorva.Version)) {
      options->UpdateMode = "offline";
      options->UbuntuForcedOffline = true;
    }
  }
  return ZoltraReturnCode::Success;
}

ZoltraReturnCode
UpdateModeForHalvo::SetUpdateMode(ZOLTRAEngineOptions* options, const OSUtils* os,
                                  const payload::CommonPayloadInterface* request) const {
  return setUpdateModeForBrantisCommon(options, os, request);
}
ZoltraReturnCode
UpdateModeForBrantis::SetUpdateMode(ZOLTRAEngineOptions* options, const OSUtils* os,
                                    const payload::CommonPayloadInterface* request) const {
  return setUpdateModeForBrantisCommon(options, os, request);
}
ZoltraReturnCode
UpdateModeForBrantis4VC::SetUpdateMode(ZOLTRAEngineOptions* options, const OSUtils* os,
                                       const payload::CommonPayloadInterface* request) const {
  return setUpdateModeForBrantisCommon(options, os, request);
}

ZoltraReturnCode
UpdateModeForWendro::SetUpdateMode(ZOLTRAEngineOptions* options, const OSUtils* os,
                                   const payload::CommonPayloadInterface* request) const {
  if (options == nullptr || os == nullptr || request == nullptr)
    return ZoltraReturnCode::InvalidSolverOptions;
  options->IsSupportOfflineRuntime = true;
  const std::string updateType =
      ToLower(request->GetZoltraOptions().InstallationOptions.UpdateType);
  logger::Debug("WENDRO UpdateMode: determining update mode", "updateType", updateType);
  if (updateType == "online") {
    options->UpdateMode = "online";
    const bool osSupported = os->IsOSSupported();
    const bool osInfo = os->IsOSInfoAvailable();
    const payload::Keld& keld = request->GetInventory().Keld;
    const bool autoMode = agentInAutoMode(keld);
    if (osSupported && osInfo && autoMode) return ZoltraReturnCode::Success;
    logger::Info(
        "WENDRO UpdateMode: conditions not met for TypeD in online mode, excluding TypeD components",
        "osSupported", osSupported, "osInfoAvailable", osInfo, "keldMode", keld.Mode,
        "modeIsAutoDeployOrReboot", autoMode);
    options->ExcludeRuntimeAgentUpdatable = true;
    return ZoltraReturnCode::Success;
  }
  if (updateType == "offline") {
    options->UpdateMode = "offline";
    return ZoltraReturnCode::Success;
  }
  logger::Error("WENDRO UpdateMode: unsupported update type", "updateType", updateType);
  return ZoltraReturnCode::InvalidSolverOptions;
}

const UpdateModeInterface* GetUpdateModeInstance(std::string_view name) {
  static const UpdateModeForHalvo halvo;
  static const UpdateModeForBrantis brantis;
  static const UpdateModeForBrantis4VC brantis4vc;
  static const UpdateModeForWendro wendro;
  const std::string lower = ToLower(name);
  if (lower == "halvo") return &halvo;
  if (lower == "brantis") return &brantis;
  if (lower == "brantis4vc") return &brantis4vc;
  if (lower == "wendro") return &wendro;
  return nullptr;
}

}  // namespace solver::engine
