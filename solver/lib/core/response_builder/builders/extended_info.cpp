#include "lib/core/response_builder/builders/extended_info.hpp"

#include <algorithm>
#include <string_view>

#include "lib/rules/common_rules.hpp"
#include "lib/core/response_builder/response.hpp"
#include "lib/logger/logger.hpp"

namespace solver::builders {

using commonrules::EqualFold;

namespace {

// Ids the engine marked blocking are reported as errors.
bool isBlocking(const engine::ZOLTRAEngineOptions& options, const std::string& id) {
  return options.IsBlockingError(id);
}

std::string messageJson(const ExtendedInfoMessage& message) {
  return common::json::encode(message);
}

bool holds(const std::vector<ExtendedInfoMessage>& list, std::string_view id) {
  return std::any_of(list.begin(), list.end(),
                     [&](const ExtendedInfoMessage& m) { return EqualFold(m.MessageID, id); });
}

void report(std::vector<ExtendedInfoMessage>& out, const ExtendedInfoMessage& message,
            std::string_view type, const std::string& logMessage, ReportedSet& reported) {
  ExtendedInfoMessage copy = message;
  copy.MessageType = std::string(type);
  out.push_back(copy);
  logger::Debug(logMessage, "msg", logger::LogValue::Json(messageJson(copy)));
  reported.insert(message.MessageID);
}

void reportAllAs(std::vector<ExtendedInfoMessage>& out,
                 const std::vector<ExtendedInfoMessage>& list, std::string_view type,
                 const std::string& logMessage, ReportedSet& reported) {
  for (const auto& message : list) {
    if (reported.count(message.MessageID) == 0) report(out, message, type, logMessage, reported);
  }
}

bool keldModeAuto(const engineState& state) {
  return EqualFold(state.keldMode, "AutoDeployReboot") || EqualFold(state.keldMode, "AutoDeploy");
}

std::vector<ExtendedInfoMessage>
populateFWConditionErrors(const std::vector<ExtendedInfoMessage>& generic,
                          const engine::ZOLTRAEngineOptions& options, const std::string& prefix,
                          const engineState& state, ReportedSet& reported) {
  std::vector<ExtendedInfoMessage> out;
  const bool fwCondition = state.fwFound && (!state.isOfflineMode || state.securityStateEnabled);
  const bool agentReady = keldModeAuto(state) && state.hasBundleRuntimeUpdate &&
                          state.serviceRunning && state.queuedUpdates;
  const bool keldCondition = agentReady ? state.keldStaleDataExists : true;
  logger::Debug(prefix + ": FW condition", "fwCondition", fwCondition, "keldCondition",
                keldCondition, "fwFound", state.fwFound);
  if (!fwCondition || (!keldCondition && state.osInfoAvailable)) return out;
  for (const auto& message : generic) {
    if (reported.count(message.MessageID) != 0) continue;
    report(out, message, isBlocking(options, message.MessageID) ? "ERROR" : "INFO",
           prefix + ": appending generic error due to FW condition", reported);
  }
  return out;
}

std::vector<ExtendedInfoMessage>
populateSoftwareNotSelectedErrors(const std::vector<ExtendedInfoMessage>& generic,
                                  const std::string& prefix, const engineState& state,
                                  ReportedSet& reported) {
  std::vector<ExtendedInfoMessage> out;
  const bool hasSoftwareNotSelected = holds(generic, "SOFTWARE_NOT_SELECTED");
  const bool hasOSNotInMaintenance = holds(generic, "OS_NOT_IN_MAINTENANCE_MODE");
  const bool applies =
      hasSoftwareNotSelected || (state.serverNeedsRebootForActivation &&
                                 (state.swFound || state.fwFound) && hasOSNotInMaintenance);
  if (!applies) return out;
  logger::Debug(prefix + ": SOFTWARE_NOT_SELECTED condition", "hasSoftwareNotSelected",
                hasSoftwareNotSelected, "hasOSNotInMaintenance", hasOSNotInMaintenance);
  reportAllAs(out, generic, "INFO",
              prefix + ": appending generic error due to SOFTWARE_NOT_SELECTED", reported);
  return out;
}

std::vector<ExtendedInfoMessage>
populatePendingResetErrors(const std::vector<ExtendedInfoMessage>& generic,
                           const engine::ZOLTRAEngineOptions& options, const std::string& prefix,
                           const engineState& state, ReportedSet& reported) {
  std::vector<ExtendedInfoMessage> out;
  if (!state.isPendingResetRequested) return out;
  logger::Debug(prefix + ": pending reset condition", "isPendingResetRequested",
                state.isPendingResetRequested);
  for (const auto& message : generic) {
    if (reported.count(message.MessageID) != 0) continue;
    if (isBlocking(options, message.MessageID)) {
      report(out, message, "ERROR",
             prefix + ": appending generic error due to pending reset (blocking)", reported);
    } else if (state.fwFound) {
      report(out, message, "INFO",
             prefix + ": appending generic error due to pending reset (fw found)", reported);
    } else {
      reported.insert(message.MessageID);  // passed over for good, also for the other core
    }
  }
  return out;
}

void appendAll(std::vector<ExtendedInfoMessage>& out, std::vector<ExtendedInfoMessage> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

class TamberlPopulator final : public extendedInfoPopulator {
 public:
  std::vector<ExtendedInfoMessage> populateGenericErrors(const errorLists& lists,
                                                         const engine::ZOLTRAEngineOptions& options,
                                                         const engineState& state,
                                                         ReportedSet& reported) const override {
    logger::Debug("Tamberl: processing generic errors", "isSoftware", state.isSoftware,
                  "isOfflineMode", state.isOfflineMode, "unsupportedOS", state.unsupportedOS);
    std::vector<ExtendedInfoMessage> out;
    if (!state.isOfflineMode && state.unsupportedOS && !state.isSoftware) {
      logger::Debug(
          "Tamberl: skipping generic errors for online firmware-only with unsupported OS");
      return out;
    }
    appendAll(out,
              populateFWConditionErrors(lists.genericErrors, options, "Tamberl", state, reported));
    appendAll(out,
              populateSoftwareNotSelectedErrors(lists.genericErrors, "Tamberl", state, reported));
    if (state.currentCompListEmpty) {
      reportAllAs(out, lists.genericErrors, "INFO",
                  "Tamberl: appending generic error due to empty comp list", reported);
    }
    return out;
  }
};

class NonTamberlPopulator final : public extendedInfoPopulator {
 public:
  std::vector<ExtendedInfoMessage> populateGenericErrors(const errorLists& lists,
                                                         const engine::ZOLTRAEngineOptions& options,
                                                         const engineState& state,
                                                         ReportedSet& reported) const override {
    logger::Debug("Non-Tamberl: processing generic errors", "isSoftware", state.isSoftware);
    std::vector<ExtendedInfoMessage> out;
    if (state.isSoftware) {
      const bool hasUnsupportedOS = holds(lists.genericErrors, "UNSUPPORTED_OS");
      const bool hasNoHostOSInfo = holds(lists.genericErrors, "NO_HOST_OS_INFO");
      const bool hasInvalidHostOSInfo = holds(lists.genericErrors, "INVALID_HOST_OS_INFO");
      logger::Debug("Non-Tamberl SW condition", "swFound", state.swFound, "securityStateEnabled",
                    state.securityStateEnabled, "hasUnsupportedOS", hasUnsupportedOS,
                    "hasNoHostOSInfo", hasNoHostOSInfo, "hasInvalidHostOSInfo",
                    hasInvalidHostOSInfo);
      if (state.swFound || state.securityStateEnabled || hasUnsupportedOS || hasNoHostOSInfo ||
          hasInvalidHostOSInfo) {
        reportAllAs(out, lists.genericErrors, "INFO",
                    "Non-Tamberl: appending generic error due to SW condition", reported);
      }
    }
    appendAll(out, populateFWConditionErrors(lists.genericErrors, options, "Non-Tamberl", state,
                                             reported));
    appendAll(out, populateSoftwareNotSelectedErrors(lists.genericErrors, "Non-Tamberl", state,
                                                     reported));
    appendAll(out, populatePendingResetErrors(lists.genericErrors, options, "Non-Tamberl", state,
                                              reported));
    return out;
  }
};

ExtendedInfoMessage fromEngine(const engine::ExtendedInfoMessage& m) {
  return {m.MessageID, m.Description, m.MessageType, m.Severity, m.Resolution};
}

std::vector<ExtendedInfoMessage> groupOf(const engine::ZOLTRAEngineOptions& options,
                                         const std::string& key) {
  std::vector<ExtendedInfoMessage> out;
  auto found = options.ErrorResponseMap->find(key);
  if (found == options.ErrorResponseMap->end()) return out;
  for (const auto& m : found->second) out.push_back(fromEngine(m));
  return out;
}

bool survivesEmptyList(const ExtendedInfoMessage& m, const engineState& state) {
  if (EqualFold(m.MessageID, "UNSUPPORTED_OS") || EqualFold(m.MessageID, "UNSUPPORTED_PLATFORM"))
    return true;
  return EqualFold(m.MessageID, "KELD_INFO_STALE") && state.isSoftware && !state.isTamberlIS &&
         state.swFound;
}

void keepSurvivors(std::vector<ExtendedInfoMessage>& list, const engineState& state) {
  list.erase(
      std::remove_if(list.begin(), list.end(),
                     [&](const ExtendedInfoMessage& m) { return !survivesEmptyList(m, state); }),
      list.end());
}

std::string stateText(const engineState& s) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return std::string("{currentCompListEmpty:") + b(s.currentCompListEmpty) +
         " isSoftware:" + b(s.isSoftware) + " isTamberlIS:" + b(s.isTamberlIS) +
         " swFound:" + b(s.swFound) + " fwFound:" + b(s.fwFound) +
         " securityStateEnabled:" + b(s.securityStateEnabled) +
         " isOfflineMode:" + b(s.isOfflineMode) +
         " serverNeedsRebootForInstall:" + b(s.serverNeedsRebootForInstall) +
         " serverNeedsRebootForActivation:" + b(s.serverNeedsRebootForActivation) +
         " osInfoAvailable:" + b(s.osInfoAvailable) + " unsupportedOS:" + b(s.unsupportedOS) +
         " keldStaleDataExists:" + b(s.keldStaleDataExists) +
         " isPendingResetRequested:" + b(s.isPendingResetRequested) +
         " hasTypeDComponents:" + b(s.hasTypeDComponents) +
         " keldInfoAvailable:" + b(s.keldInfoAvailable) + " serviceRunning:" + b(s.serviceRunning) +
         " queuedUpdates:" + b(s.queuedUpdates) + " maintenanceModeSet:" + b(s.maintenanceModeSet) +
         " keldMode:" + s.keldMode + " hasBundleRuntimeUpdate:" + b(s.hasBundleRuntimeUpdate) +
         " excludeRuntimeAgentUpdatable:" + b(s.excludeRuntimeAgentUpdatable) + "}";
}

}  // namespace

std::vector<ExtendedInfoMessage>
extendedInfoPopulator::populateSecurityErrors(const errorLists& lists, const engineState& state,
                                              ReportedSet& reported) const {
  std::vector<ExtendedInfoMessage> out;
  if (state.currentCompListEmpty || !shouldIncludeSecurityErrors(state)) return out;
  reportAllAs(out, lists.securityErrors, "INFO", "Appending security message", reported);
  return out;
}

std::vector<ExtendedInfoMessage>
extendedInfoPopulator::populateServerStateErrors(const errorLists& lists, const engineState& state,
                                                 ReportedSet& reported) const {
  std::vector<ExtendedInfoMessage> out;
  for (const auto& message : lists.serverStateErrors) {
    if (shouldSkipServerStateError(message.MessageID, state)) {
      logger::Debug("Skipping server state message", "msg",
                    logger::LogValue::Json(messageJson(message)));
      continue;
    }
    if (reported.count(message.MessageID) == 0)
      report(out, message, "INFO", "Appending server state message", reported);
  }
  return out;
}

std::vector<ExtendedInfoMessage>
extendedInfoPopulator::populateDependencyErrors(const errorLists& lists,
                                                ReportedSet& reported) const {
  std::vector<ExtendedInfoMessage> out;
  for (const auto& message : lists.dependencyErrors) {
    if (reported.count(message.MessageID) != 0) continue;
    out.push_back(message);
    logger::Debug("Appending dependency message", "msg",
                  logger::LogValue::Json(messageJson(message)));
    reported.insert(message.MessageID);
  }
  return out;
}

const extendedInfoPopulator& tamberlPopulator() {
  static const TamberlPopulator populator;
  return populator;
}

const extendedInfoPopulator& nonTamberlPopulator() {
  static const NonTamberlPopulator populator;
  return populator;
}

bool shouldIncludeSecurityErrors(const engineState& state) {
  if (!state.securityStateEnabled) return false;
  if (state.fwFound && (!state.osInfoAvailable || state.unsupportedOS)) return true;
  const bool agentReady = state.keldInfoAvailable && state.serviceRunning && state.queuedUpdates &&
                          !state.keldStaleDataExists && state.maintenanceModeSet &&
                          keldModeAuto(state) && state.hasBundleRuntimeUpdate;
  if ((state.swFound || state.fwFound) && !agentReady) return true;
  return state.isOfflineMode && state.hasTypeDComponents;
}

bool shouldSkipServerStateError(const std::string& messageId, const engineState& state) {
  if (EqualFold(messageId, "MORVA_VIRTUAL_MEDIA_PORT_DISABLED") ||
      EqualFold(messageId, "VIRTUAL_MEDIA_MOUNTED_ALREADY") ||
      EqualFold(messageId, "BIOS_USB_BOOT_DISABLED")) {
    return !(!state.currentCompListEmpty && state.isOfflineMode &&
             state.serverNeedsRebootForInstall);
  }
  if (EqualFold(messageId, "UNSUPPORTED_OS")) return !state.fwFound;
  return false;
}

common::Result<response_builder::ExtendedInfo>
buildExtendedInfo(const responseContext& context,
                  const std::vector<response_builder::DependencyFailure>& failures,
                  const std::vector<response_builder::SequenceItem>& sequence) {
  const engineState state = context.deriveEngineState(sequence);
  logger::Debug("Derived engine state", "state", stateText(state));
  const extendedInfoPopulator& populator =
      state.isTamberlIS ? tamberlPopulator() : nonTamberlPopulator();
  logger::Debug("Selected extended info populator", "isTamberl", state.isTamberlIS);

  response_builder::ExtendedInfo info;
  info.DependencyFailures = failures;
  ReportedSet reported;
  for (const factory::InstallSetCore* core : {context.normalCore.get(), context.prereqCore.get()}) {
    if (core == nullptr || !core->ApplicableSet || !core->ApplicableSet->EngineOptions ||
        !core->ApplicableSet->EngineOptions->ErrorResponseMap) {
      continue;
    }
    const engine::ZOLTRAEngineOptions& options = *core->ApplicableSet->EngineOptions;
    errorLists lists;
    lists.genericErrors = groupOf(options, "generic_errors");
    lists.securityErrors = groupOf(options, "morva_security_state_errors");
    lists.serverStateErrors = groupOf(options, "server_state_errors");
    lists.dependencyErrors = groupOf(options, "dependency_failures");
    logger::Debug("Copied error messages", "generic", lists.genericErrors.size(), "security",
                  lists.securityErrors.size(), "serverState", lists.serverStateErrors.size(),
                  "dependency", lists.dependencyErrors.size());
    if (state.currentCompListEmpty) {
      keepSurvivors(lists.genericErrors, state);
      keepSurvivors(lists.securityErrors, state);
      keepSurvivors(lists.serverStateErrors, state);
    }
    appendAll(info.Messages, populator.populateGenericErrors(lists, options, state, reported));
    appendAll(info.Messages, populator.populateSecurityErrors(lists, state, reported));
    appendAll(info.Messages, populator.populateServerStateErrors(lists, state, reported));
    appendAll(info.Messages, populator.populateDependencyErrors(lists, reported));
  }
  return info;
}

}  // namespace solver::builders
