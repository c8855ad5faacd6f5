#include "app/server/workflows/fwupdate/report.hpp"

#include "app/server/deps/workflow_deps.hpp"
#include "app/server/logger/logger.hpp"
#include "common/text.hpp"

namespace fm::fwupdate {

namespace {

std::string utcSecond(std::chrono::system_clock::time_point when) {
  return common::text::formatRfc3339(std::chrono::floor<std::chrono::seconds>(when),
                                     common::text::Zone::kUtc);
}

}  // namespace

std::set<std::string> excludedInstallSetFilenames(const std::vector<SequenceItem>& sequence) {
  std::set<std::string> out;
  for (const auto& step : sequence) {
    if (step.Filename.empty()) continue;
    const std::string command = common::text::asciiLower(step.Command);
    if (command == "wait" || command == "reboot" || command == "resetserver")
      out.insert(step.Filename);
  }
  return out;
}

LastFirmwareUpdate buildFirmwareUpdateReport(const FirmwareReportInput& in) {
  LastFirmwareUpdate report;
  report.AttemptedAt = utcSecond(in.AttemptedAt);
  report.CompletedAt = utcSecond(in.CompletedAt);
  report.AttemptedBaselineURI = "/brantis/v1/firmware-bundles/" + in.BundleID;
  report.AttemptedBaselineDisplayName = in.BundleDisplayName;
  report.InstallSwDrivers = in.InstallSwDrivers;
  report.Downgrade = in.Downgrade;
  report.PowerOff = in.PowerOff;
  const auto excluded = excludedInstallSetFilenames(in.InstallSequence);
  bool anyFailed = false, anyPending = false;
  for (const auto& d : in.SequenceDetails) {
    if (d.Filename.empty() || excluded.count(d.Filename) > 0) continue;
    if (common::text::equalsIgnoreCase(d.ComplianceLevel, "AlreadyUptoDate")) {
      std::string version;
      if (!d.Recommendation.empty()) version = d.Recommendation.front().Version;
      if (version.empty() && !d.InstalledVersion.empty())
        version = d.InstalledVersion.front().Version;
      if (version.empty()) version = d.PackageVersion;
      report.AlreadyInstalled.push_back({ComponentDisplayName(d), d.Filename, version});
      continue;
    }
    if (!d.IsSelected) continue;
    auto found = in.TaskStates.find(d.Filename);
    const std::string state = found == in.TaskStates.end() ? std::string() : found->second;
    std::string status;
    if (state == "error" || state == "failed" || state == "exception") {
      status = "FAILED";
    } else if (d.RebootRequired && in.InstallInvoked) {
      status = "PENDING_REBOOT";
    } else if (state == "complete" || state == "completed") {
      status = "OK";
    } else {
      status = "FAILED";
    }
    anyFailed = anyFailed || status == "FAILED";
    anyPending = anyPending || status == "PENDING_REBOOT";
    report.FirmwareInventoryUpdates.push_back(
        {ComponentDisplayName(d), d.Filename, d.PackageVersion, status});
  }
  if (in.Skipped) {
    report.Status = "SKIPPED";
  } else if (in.Err || anyFailed) {
    report.Status = "FAILED";
  } else if (anyPending) {
    report.Status = "PENDING_REBOOT";
  } else {
    report.Status = "OK";
  }
  return report;
}

common::Status updateServerFirmwareMetadata(WorkflowDeps* services, const std::string& serverID,
                                            const std::string& bundleID,
                                            const std::string& displayName,
                                            const std::optional<LastFirmwareUpdate>& report,
                                            std::chrono::system_clock::time_point now) {
  const std::string stamp = utcSecond(now);
  database::Changes changes;
  changes["updated_at"] = stamp;
  if (report) changes["last_firmware_update"] = common::json::encode(*report);
  const std::string bundleURI = "/brantis/v1/firmware-bundles/" + bundleID;
  const bool applied = !report || report->Status == "OK" || report->Status == "PENDING_REBOOT";
  if (applied) {
    changes["last_fw_attempted_at"] = stamp;
    changes["last_fw_status"] = report ? report->Status : std::string("OK");
    changes["firmware_bundle_uri"] = bundleURI;
    changes["fw_bundle_display_name"] =
        displayName.empty() ? database::Value(nullptr) : database::Value(displayName);
  }
  if (services == nullptr || services->Servers == nullptr) {
    return common::Error("failed to update server metadata: server repository not initialised");
  }
  if (auto written = services->Servers->Update({}, serverID, changes); !written) {
    logger::Error("[Server: {}] Failed to update server metadata: {}", serverID,
                  written.error().text());
    return written.error().wrap("failed to update server metadata");
  }
  logger::Info(
      "[Server: {}] Successfully updated server with firmware metadata: appliedBundle={}, bundle_uri={}, "
      "timestamp={}",
      serverID, applied, bundleURI, stamp);
  return common::okStatus();
}

}  // namespace fm::fwupdate
