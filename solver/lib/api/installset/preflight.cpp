/*
 * Condenses a solver response into the preflight answer and builds the error body used by the
 * analysis route. transformToPreflightResponse copies the plain fields and calls
 * transformUpdateInfo when there are sequence details; that in turn sorts the selected components
 * by direction and asks analyzeComponentTypes who can install them. The functions keep no state
 * and only read the response.
 */
#include "lib/api/installset/preflight.hpp"

#include <map>

#include "common/text.hpp"
#include "lib/logger/logger.hpp"

namespace solver::api::installset {

namespace {

using common::text::equalsIgnoreCase;
using response_builder::Response;

// Matched without regard to letter case. A selected component of any other device class, an empty
// one included, is counted as firmware.
constexpr std::string_view kSoftwareDeviceClass = "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B";

bool updatableBy(const response_builder::SequenceItem& step, std::string_view who) {
  for (const std::string& entry : step.UpdatableBy) {
    if (equalsIgnoreCase(entry, who)) return true;
  }
  return false;
}

}  // namespace

response_builder::ErrorResponse PreflightError(const std::string& messageId,
                                               const std::string& message,
                                               const std::string& extendedMessage,
                                               const std::string& severity,
                                               const std::string& resolution) {
  response_builder::ErrorResponse body;
  body.Error.Code = messageId;
  body.Error.Message = message;
  body.Error.ExtendedInfo.push_back({messageId, extendedMessage, severity, {"string"}, resolution});
  return body;
}

// RuntimeAgent flags need a selected detail with the step's file name, because the device class
// comes from there; BMC and UEFI need only the step. A step updatable by "RuntimeAgent" and "Bmc"
// whose detail is not selected sets BMC alone. If either list is empty, all flags keep their
// defaults.
response_builder::UpdatableByInfo
analyzeComponentTypes(const std::vector<response_builder::SequenceItem>& sequence,
                      const std::vector<response_builder::SequenceDetail>& details) {
  response_builder::UpdatableByInfo flags;
  if (sequence.empty() || details.empty()) return flags;
  std::map<std::string_view, const response_builder::SequenceDetail*> selected;
  for (const auto& detail : details) {
    // The map points into details and copies nothing. If two selected details share a file name,
    // the later one wins.
    if (detail.IsSelected) selected[detail.Filename] = &detail;
  }
  for (const auto& step : sequence) {
    if (step.Command != "ApplyUpdate") continue;
    if (updatableBy(step, "RuntimeAgent")) {
      auto found = selected.find(step.Filename);
      if (found != selected.end()) {
        if (equalsIgnoreCase(found->second->DeviceClass, kSoftwareDeviceClass)) {
          flags.RuntimeAgent.Software = true;
        } else {
          flags.RuntimeAgent.Firmware = true;
        }
      }
    }
    if (updatableBy(step, "Bmc")) flags.BMC = true;
    if (updatableBy(step, "Uefi")) flags.UEFI = true;
    // Flags are only ever switched on, so once all four are set the remaining steps cannot change
    // the result.
    if (flags.BMC && flags.UEFI && flags.RuntimeAgent.Firmware && flags.RuntimeAgent.Software)
      break;
  }
  return flags;
}

// Upgrade outranks Downgrade, which outranks UpToDate, whatever the numbers: 1 upgrade, 4
// downgrades and 2 up to date give Total 7 and the type "Upgrade". Details that are not selected
// are not counted, and if none is selected the initial "Upgrade" stands with a Total of 0.
response_builder::UpdateInfo transformUpdateInfo(const Response& response) {
  response_builder::UpdateInfo info;
  info.TypeOfUpdate = "Upgrade";
  info.Criticality = "Recommended";
  info.UpdatableBy = analyzeComponentTypes(response.InstallSet.Sequence, response.SequenceDetails);
  auto& counts = info.NumberofComponents;
  for (const auto& detail : response.SequenceDetails) {
    if (!detail.IsSelected) continue;
    if (equalsIgnoreCase(detail.ComplianceLevel, "AboveBaseline")) {
      info.ComponentsSelectedFor.Downgrade.emplace_back(detail.Filename);
      ++counts.Downgrade;
    } else if (equalsIgnoreCase(detail.ComplianceLevel, "AlreadyUptoDate")) {
      info.ComponentsSelectedFor.UpToDate.emplace_back(detail.Filename);
      ++counts.UpToDate;
    } else {
      // Takes every other compliance level, including an empty or unknown one, so each selected
      // detail lands in exactly one list.
      info.ComponentsSelectedFor.Upgrade.emplace_back(detail.Filename);
      ++counts.Upgrade;
    }
  }
  counts.Total = counts.Downgrade + counts.Upgrade + counts.UpToDate;
  if (counts.Upgrade >= 1) {
    info.TypeOfUpdate = "Upgrade";
  } else if (counts.Downgrade >= 1) {
    info.TypeOfUpdate = "Downgrade";
  } else if (counts.UpToDate >= 1) {
    info.TypeOfUpdate = "UpToDate";
  }
  info.AffectedList = response.AffectedList;
  info.DeniedList = response.DeniedList;
  return info;
}

std::string determineGracefulShutdown(const Response& response,
                                      const PreflightRequestFacts& request) {
  // Either reboot flag is enough for "No"; "Yes" needs both to be clear.
  if (response.ServerNeedsRebootForInstall || response.ServerNeedsRebootForActivation) return "No";
  if (request.activateInstalledImmediately || request.hostOsName.empty()) {
    logger::Debug("Graceful shutdown context", "activateImmediate",
                  request.activateInstalledImmediately, "isPoweredOn", !request.hostOsName.empty(),
                  "needsRebootForInstall", response.ServerNeedsRebootForInstall,
                  "needsRebootForActivation", response.ServerNeedsRebootForActivation);
  }
  return "Yes";
}

response_builder::PreflightAPIResponse
transformToPreflightResponse(const Response& response, const PreflightRequestFacts& request) {
  response_builder::PreflightAPIResponse out;
  out.ReturnCode = response.ReturnCode;
  out.RecommendedUpdateType = response.RecommendedUpdateType;
  out.RetryFirmwareUpdate = response.RetryFirmwareUpdate;
  out.ServerNeedsRebootForInstall = response.ServerNeedsRebootForInstall;
  out.ServerNeedsRebootForActivation = response.ServerNeedsRebootForActivation;
  out.GracefulShutdown = determineGracefulShutdown(response, request);
  out.OverallExecutionTimeoutMinutes = response.OverallExecutionTimeoutMinutes;
  out.InstallSetSizeInMB = response.InstallSetSizeInMB;
  out.HasDependencyFailures = !response.DependencyFailures.empty();
  out.TypeDComponentsSelectedForUpdate = response.TypeDComponentsSelectedForUpdate;
  out.PLDMComponentsSelectedForUpdate = response.PLDMComponentsSelectedForUpdate;
  out.GTCheck.Status = response.ExtendedInfo.Messages.empty() ? "NotApplicable" : "Passed";
  out.IsStagingPathValid = true;
  // Without details UpdateInfo keeps its defaults; calling the transform anyway would report an
  // "Upgrade" with no components.
  if (!response.SequenceDetails.empty()) out.UpdateInfo = transformUpdateInfo(response);
  // UnMatchedCategoryFilters depends on this condition too: filters in a response with neither
  // dependency failures nor messages do not appear in the answer. One message alone is enough to
  // have all three copied.
  if (!response.DependencyFailures.empty() || !response.ExtendedInfo.Messages.empty()) {
    out.PrerequisitesRequiredForUpdate.ExtendedInfo.DependencyFailures =
        response.DependencyFailures;
    out.PrerequisitesRequiredForUpdate.ExtendedInfo.Messages = response.ExtendedInfo.Messages;
    out.PrerequisitesRequiredForUpdate.UnMatchedCategoryFilters = response.UnMatchedCategoryFilters;
  }
  out.SkiplarkRequired = response.SkiplarkRequired;
  return out;
}

}  // namespace solver::api::installset
