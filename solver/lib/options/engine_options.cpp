/*
 * Turns what is known about a request and its host into messages grouped in ErrorResponseMap, and
 * supplies task numbers. SetExtendedInfo runs setCommonExtendedInfo first and then its own checks;
 * both read flags of the options object, which must be set before the call. Most messages go
 * through AddErrorFromMap, which takes their texts from a constant table, while ErrorList
 * separately records the ids that block. Task numbers come from a generator seeded with the
 * request's id and body, so the same request gets the same numbers in the same order.
 */
#include "lib/options/engine_options.hpp"

#include <algorithm>
#include <functional>
#include <limits>

#include "lib/rules/common_rules.hpp"
#include "lib/constants/messages.hpp"
#include "lib/versionid/version_id.hpp"
#include "lib/options/task_number_seed.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/host_os.hpp"

namespace solver::engine {

using commonrules::EqualFold;

// Seeding waits for the first call and happens once. Seeding again on each call would restart the
// sequence, and the loop would have to step over all the numbers already given out.
int64_t TaskNumberSource::Next() {
  if (!seeded_) {
    engine_.seed(TaskNumberSeed(requestId_, body_));
    seeded_ = true;
  }
  while (true) {
    // The mask clears the top bit, so the number is never negative: 0x8000000000000001 becomes 1.
    const auto value = static_cast<int64_t>(
        engine_() & static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    // insert reports false for a number this source gave out before, and the loop then draws
    // again. Numbers are unique within one source, not across sources.
    if (used_.insert(value).second) return value;
  }
}

uint64_t TaskNumberSeed(std::string_view requestId, std::string_view body) {
  // FNV-1a over both texts with a separator, so ("ab","c") and ("a","bc") differ.
  uint64_t hash = Fnv1a64(kFnvOffset, requestId);
  // The length is explicit because a view made from the bare literal would end at the zero byte
  // and be empty, leaving no separator.
  hash = Fnv1a64(hash, std::string_view("\0", 1));
  return Fnv1a64(hash, body);
}

void ZOLTRAEngineOptions::AddErrorMessage(std::string_view group, std::string_view messageId,
                                          std::string_view description, std::string_view severity,
                                          std::string_view resolution) {
  if (!ErrorResponseMap) ErrorResponseMap.emplace();
  auto& messages = (*ErrorResponseMap)[std::string(group)];
  // The first message with an id keeps its place and texts in the group; a later one with the same
  // id is dropped. Ids are compared exactly here, while RemoveErrorMessage ignores case.
  for (const auto& message : messages) {
    if (message.MessageID == messageId) return;
  }
  messages.push_back({std::string(messageId), std::string(description), "", std::string(severity),
                      std::string(resolution)});
}

void ZOLTRAEngineOptions::AddErrorFromMap(std::string_view group, std::string_view messageId) {
  const constants::ErrorMessageInfo* info = constants::FindErrorMessage(messageId);
  // An id without a table entry adds nothing and reports nothing, so a new id needs its entry
  // before it can appear through this path.
  if (info == nullptr) return;
  AddErrorMessage(group, info->MessageId, info->Description, info->Severity, info->Resolution);
}

void ZOLTRAEngineOptions::RemoveErrorMessage(std::string_view group, std::string_view messageId) {
  if (!ErrorResponseMap) return;
  auto found = ErrorResponseMap->find(std::string(group));
  if (found == ErrorResponseMap->end()) return;
  auto& messages = found->second;
  // The group stays in the map even when its last message goes. ErrorList is not touched, so an id
  // marked as blocking remains blocking.
  messages.erase(std::remove_if(messages.begin(), messages.end(),
                                [&](const ExtendedInfoMessage& m) {
                                  return EqualFold(m.MessageID, messageId);
                                }),
                 messages.end());
}

void ZOLTRAEngineOptions::MarkAsBlockingError(std::string_view messageId) {
  if (!ErrorList) ErrorList.emplace();
  (*ErrorList)[std::string(messageId)] = true;
}

bool ZOLTRAEngineOptions::IsBlockingError(std::string_view messageId) const {
  if (!ErrorList) return false;
  // find, unlike operator[], adds no entry for an unknown id. A missing id and one stored as false
  // both count as not blocking.
  auto found = ErrorList->find(std::string(messageId));
  return found != ErrorList->end() && found->second;
}

bool IsMalformedHostOSVersion(std::string_view version, int64_t osType) {
  // Tested first because the count below would give an empty text one part and let it pass.
  if (version.empty()) return true;
  const size_t parts = static_cast<size_t>(std::count(version.begin(), version.end(), '.')) + 1;
  // Up to three parts pass for every OS type, as in "10.0.20348". With a fourth part,
  // "10.0.20348.1" passes for the Windows family and is malformed outside it.
  if (parts <= 3) return false;
  if (payload::IsWindowsFamilyOSType(osType)) return parts != 4;
  if (osType == 25) return parts < 5;  // four parts are malformed there, five or more are not
  return true;
}

int compareVersion(std::string_view a, std::string_view b) {
  auto result = versionid::CompareVersions(constants::kMorvaDeviceClass, a, b, "", {}, "", {});
  // A failed comparison counts as older, so a version that cannot be compared never meets a
  // minimum.
  if (!result.ok()) return -1;
  return *result > 0 ? 1 : (*result == 0 ? 0 : -1);
}

bool MorvaSupportsPendingReset(const InstalledMorvaInfo& installed) {
  // Generations 1 and 2 need at least the version named, that version included. Other generations
  // are decided without looking at the version.
  switch (commonrules::ParseMorvaGeneration(installed.Name)) {
  case 0: return false;
  case 1: return compareVersion(installed.Version, "2.10") >= 0;
  case 2: return compareVersion(installed.Version, "1.48") >= 0;
  default: return true;
  }
}

namespace {

size_t versionParts(std::string_view version) {
  return static_cast<size_t>(std::count(version.begin(), version.end(), '.')) + 1;
}

}  // namespace

void ZOLTRAEngineOptions::setCommonExtendedInfo(const payload::CommonPayloadInterface* request) {
  // Created up front, so the map exists after this call even when no check adds a message.
  if (!ErrorResponseMap) ErrorResponseMap.emplace();
  const std::string generic(kGenericErrors);
  const std::string security(kMorvaSecurityStateErrors);
  const std::string serverState(kServerStateErrors);

  if (!IsOSSupported) {
    logger::Debug("OS not supported");
    AddErrorFromMap(generic, "UNSUPPORTED_OS");
  }
  // Without OS info the version is not judged; SetExtendedInfo then adds NO_HOST_OS_INFO instead.
  if (request != nullptr && IsOSInfoAvailable) {
    const payload::HostOS& host = request->GetInventory().HostOS;
    if (IsMalformedHostOSVersion(host.OsVersion, host.OsType)) {
      logger::Debug("Invalid host OS info: OsVersion is empty or has too many parts", "version",
                    host.OsVersion, "parts",
                    host.OsVersion.empty() ? size_t{0} : versionParts(host.OsVersion));
      AddErrorFromMap(generic, "INVALID_HOST_OS_INFO");
    }
  }
  if (!IsPlatformSupported) {
    logger::Debug("Platform not supported");
    AddErrorFromMap(serverState, "UNSUPPORTED_PLATFORM");
  }
  if (IsSecurityStateEnabled) AddErrorFromMap(security, "MORVA_IN_NON_PRODUCTION_MODE");
  // The flag checks above work without a request; everything below reads its system state or
  // inventory.
  if (request == nullptr) return;

  const payload::SystemState& state = request->GetSystemState();
  if (IsSecurityStateEnabled) {
    if (!state.SecurityState.empty() && !EqualFold(state.SecurityState, "Production")) {
      logger::Debug("MORVA in non-production mode", "securityState", state.SecurityState);
      AddErrorFromMap(security, "MORVA_IN_NON_PRODUCTION_MODE");
    }
    if (state.HostAuthenticationMode) {
      logger::Debug("MORVA host authentication mode enabled");
      AddErrorFromMap(security, "MORVA_HOST_AUTHENTICATION_MODE_ENABLED");
    }
    if (EqualFold(state.SecurityState, "SecureStandard")) {
      logger::Debug("MORVA in secure standard mode");
      AddErrorFromMap(security, "MORVA_IN_SECURE_STANDARD_MODE");
    }
    if (EqualFold(state.SecurityState, "FIPS")) {
      logger::Debug("MORVA in FIPS mode");
      AddErrorFromMap(security, "MORVA_IN_FIPS_MODE");
    }
    if (EqualFold(state.SecurityState, "CNSA")) {
      logger::Debug("MORVA in CNSA mode");
      AddErrorFromMap(security, "MORVA_IN_CNSA_MODE");
    }
    if (state.StrictCACMode) {
      logger::Debug("MORVA strict CAC mode enabled");
      AddErrorFromMap(security, "MORVA_STRICT_CAC_MODE_ENABLED");
    }
  }
  // An empty value adds no message. Any other text than "Enabled", in whatever case, counts as
  // disabled.
  if (!state.USBBoot.empty() && !EqualFold(state.USBBoot, "Enabled")) {
    logger::Debug("BIOS USB boot disabled");
    AddErrorFromMap(serverState, "BIOS_USB_BOOT_DISABLED");
  }
  if (EqualFold(state.MorvaDowngradePolicy, "NoDowngrade")) {
    logger::Debug("MORVA downgrade policy: no downgrade");
    AddErrorFromMap(serverState, "MORVA_DOWNGRADE_POLICY_NODOWNGRADE");
  }
  if (EqualFold(state.MorvaDowngradePolicy, "RecoveryDowngrade")) {
    logger::Debug("MORVA downgrade policy: recovery downgrade");
    AddErrorFromMap(serverState, "MORVA_DOWNGRADE_POLICY_RECOVERYDOWNGRADE");
  }
  // The message names no item, so the first match settles it and ends the scan.
  for (const auto& item : request->GetInventory().ServerInventory.Firmware()) {
    if (EqualFold(item.Status.State, "StandbyOffline")) {
      logger::Debug("HDD in standby offline state");
      AddErrorFromMap(serverState, "HDD_IN_STANDBY_OFFLINE");
      break;
    }
  }
  // Only an explicit false counts as disabled; an absent value adds nothing.
  if (state.VirtualMedia.ProtocolEnabled.has_value() && !*state.VirtualMedia.ProtocolEnabled) {
    logger::Debug("MORVA virtual media port disabled");
    AddErrorFromMap(serverState, "MORVA_VIRTUAL_MEDIA_PORT_DISABLED");
  }
  if (state.VirtualMedia.Inserted) {
    logger::Debug("Virtual media mounted already");
    AddErrorFromMap(serverState, "VIRTUAL_MEDIA_MOUNTED_ALREADY");
  }
}

void ZOLTRAEngineOptions::SetExtendedInfo(const payload::CommonPayloadInterface* request,
                                          std::string_view /*engineName*/) {
  setCommonExtendedInfo(request);
  const std::string generic(kGenericErrors);
  if (!IsOSInfoAvailable) {
    logger::Debug("Host OS info not available");
    AddErrorFromMap(generic, "NO_HOST_OS_INFO");
  }
  if (!IsKeldInfoAvailable) {
    logger::Debug("KELD info not available");
    AddErrorFromMap(generic, "NO_KELD_INFO");
  }
  const bool stale = IsKeldStaleDataExists;
  if (stale) {
    logger::Debug("KELD stale data exists");
    AddErrorFromMap(generic, "KELD_INFO_STALE");
  }
  // The flags above are reported even when there is no request.
  if (request == nullptr) return;

  const payload::InstallationOptions& installation =
      request->GetZoltraOptions().InstallationOptions;
  const payload::Inventory& inventory = request->GetInventory();
  const payload::Keld& keld = inventory.Keld;
  const bool offline = EqualFold(installation.UpdateType, "Offline");
  const bool pendingReset = installation.PendingResetRequired.value_or(false);

  // These checks need KELD data that is present and not stale, and do not apply to offline
  // updates. An empty ServiceState differs from "Running" and so is reported.
  if (IsKeldInfoAvailable && !offline && !stale && IsOSSupported) {
    if (!EqualFold(keld.ServiceState, "Running")) {
      logger::Debug("KELD not running");
      AddErrorFromMap(generic, "KELD_NOT_RUNNING");
    }
    if (keld.EnableMorvaQueuedUpdates.has_value() && !*keld.EnableMorvaQueuedUpdates) {
      logger::Debug("MORVA queued update disabled");
      AddErrorFromMap(generic, "MORVA_QUEUED_UPDATE_DISABLED");
    }
    // An absent maintenance flag adds nothing, and a pending reset drops the check even when the
    // flag is false.
    if (inventory.HostOS.OsType == 25 && !pendingReset && keld.IsMaintenanceModeSet.has_value() &&
        !*keld.IsMaintenanceModeSet) {
      logger::Debug("OS not in maintenance mode");
      AddErrorFromMap(generic, "OS_NOT_IN_MAINTENANCE_MODE");
    }
  }
  if (!stale && IsOSSupported) {
    // At most one message comes from this chain, and an empty Mode gives none. Unlike the block
    // above, it also runs for offline updates and without KELD info.
    if (EqualFold(keld.Mode, "OnDemand")) {
      logger::Debug("KELD in on-demand mode");
      AddErrorFromMap(generic, "KELD_IN_ONDEMAND");
    } else if (EqualFold(keld.Mode, "AutoStage")) {
      logger::Debug("KELD in auto-stage mode");
      AddErrorFromMap(generic, "KELD_IN_AUTOSTAGE");
    } else if ((EqualFold(keld.Mode, "AutoDeployReboot") || EqualFold(keld.Mode, "AutoDeploy")) &&
               std::find(keld.Capabilities.begin(), keld.Capabilities.end(),
                         "BundleRuntimeUpdate") == keld.Capabilities.end() &&
               !KeldBundleHasOnlineCapability) {
      // Reached only when the capability is missing from the request's list and the bundle flag is
      // false too; either one is enough to suppress the message.
      logger::Debug("KELD lacks BundleRuntimeUpdate capability");
      AddErrorFromMap(generic, "KELD_NO_ONLINE_CAPABILITY");
    }
  }
  if (inventory.Capabilities.BrantisVCSupport && pendingReset &&
      EqualFold(keld.Mode, "AutoDeployReboot")) {
    logger::Debug("KELD mode not supported for BRANTIS4VC");
    AddErrorFromMap(generic, "KELD_MODE_NOT_SUPPORTED_FOR_BRANTIS4VC");
    // Adding the message does not block by itself, since IsBlockingError reads only ErrorList.
    MarkAsBlockingError("KELD_MODE_NOT_SUPPORTED_FOR_BRANTIS4VC");
  }
  // Generation 2 at 1.48 passes here, while generation 0 is blocked whatever its version.
  if (pendingReset && !MorvaSupportsPendingReset(InstalledMorva)) {
    logger::Debug("Pending reset is not supported by the installed Morva version");
    // The texts are given directly, so this message does not depend on a table entry.
    AddErrorMessage(generic, "NO_PENDING_RESET_SUPPORTED_IN_MORVA",
                    "Pending reset is not supported by the installed Morva version.", "Critical",
                    "Update Morva to a version that supports pending reset operations.");
    MarkAsBlockingError("NO_PENDING_RESET_SUPPORTED_IN_MORVA");
  }
}

}  // namespace solver::engine
