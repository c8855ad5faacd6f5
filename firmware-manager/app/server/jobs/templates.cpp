#include "app/server/jobs/templates.hpp"

#include <array>

namespace fm::jobs {

namespace {

using enum TimeoutSetting;

constexpr std::array kRows = {
    JobTemplateRow{.id = kTemplateFirmwareUpdate,
                   .displayName = "Server Firmware Update",
                   .jobName = "FirmwareUpdate.New",
                   .activityTitle = "ACTIVITY_NAME_FIRMWARE_UPDATE",
                   .startLine = "Executing firmware update job {}",
                   .timeout = kFirmwareUpdate,
                   .slot = JobSlot::kFirmwareUpdate,
                   .locksServer = true,
                   .updateConflicts = true,
                   .paramsRecord = "UpdateParams"},
    JobTemplateRow{.id = kTemplateCompliance,
                   .displayName = "Server Compliance",
                   .jobName = "ServerCompliance.New",
                   .activityTitle = "JOB_TITLE_COMPLIANCE",
                   .startLine = "Executing compliance job {}",
                   .timeout = kFirmwareUpdate,
                   .slot = JobSlot::kCompliance,
                   .locksServer = true,
                   .paramsRecord = "ComplianceParams"},
    JobTemplateRow{.id = kTemplateRestart,
                   .displayName = "Server Restart",
                   .jobName = "ServerRestart.New",
                   .activityTitle = "JOB_TITLE_RESTART",
                   .runner = RunnerUse::kNoRunner},
    JobTemplateRow{.id = kTemplateColdBoot,
                   .displayName = "Server Cold Boot",
                   .jobName = "ServerColdBoot.New",
                   .activityTitle = "JOB_TITLE_COLD_BOOT",
                   .runner = RunnerUse::kNoRunner},
    JobTemplateRow{.id = kTemplatePowerOff,
                   .displayName = "Server Power Off",
                   .jobName = "ServerPowerOff.New",
                   .activityTitle = "JOB_TITLE_POWER_OFF",
                   .runner = RunnerUse::kNoRunner},
    JobTemplateRow{.id = kTemplateDiscovery,
                   .displayName = "Server Discovery",
                   .jobName = "ServerDiscovery.New",
                   .activityTitle = "ACTIVITY_NAME_SERVER_DISCOVERY",
                   .startLine = "Executing discovery job {}",
                   .timeout = kOnboarding,
                   .errorEndsJob = false,
                   .paramsRecord = "DiscoveryParams"},
    JobTemplateRow{.id = kTemplateAnalyze,
                   .displayName = "Firmware Analyze",
                   .jobName = "FirmwareAnalyze.New",
                   .activityTitle = "ACTIVITY_NAME_FIRMWARE_UPDATE",
                   .startLine = "Executing analyze firmware update job {}",
                   .timeout = kAnalyzeBatch,
                   .slot = JobSlot::kAnalyze,
                   .deadlineCompletes = true,
                   .paramsRecord = "AnalyzeParams"},
    JobTemplateRow{.id = kTemplateLocalhostOnboard,
                   .displayName = "Localhost Onboard",
                   .jobName = "Job.New",
                   .activityTitle = "JOB_TITLE_LOCALHOST_ONBOARD",
                   .startLine = "Executing localhost onboard job {}",
                   .timeout = kOnboarding,
                   .slot = JobSlot::kOnboarding,
                   .paramsRecord = "none"},
    JobTemplateRow{.id = kTemplateApplyFilters,
                   .displayName = "Custom Baseline Apply Filters",
                   .jobName = "PendrallFilters.ApplyFilters.New",
                   .startLine = "Executing custom baseline apply filters job {}",
                   .bundleResource = true,
                   .paramsRecord = "applyFiltersJobParams"},
    JobTemplateRow{.id = kTemplateResolveDependencies,
                   .displayName = "Custom Baseline Resolve Dependencies",
                   .jobName = "PendrallFilters.ResolveDependencies.New",
                   .startLine = "Executing custom baseline resolve dependencies job {}",
                   .bundleResource = true,
                   .paramsRecord = "resolveDependenciesJobParams"},
    JobTemplateRow{.id = kTemplateCustomTRESKBuild,
                   .displayName = "Custom TRESK Build",
                   .jobName = "CustomTRESKBuild.New",
                   .startLine = "Executing custom TRESK build job {}",
                   .slot = JobSlot::kCustomTreskBuild,
                   .bundleResource = true,
                   .paramsRecord = "customTRESKBuildJobParams"},
    JobTemplateRow{.id = kTemplateComponentDelete,
                   .displayName = "Component Package Delete",
                   .jobName = "Job.New",
                   .activityTitle = "JOB_TITLE_COMPONENT_DELETE",
                   .runner = RunnerUse::kOutsideEngine},
};

}  // namespace

std::span<const JobTemplateRow> jobTemplateRows() { return kRows; }

const JobTemplateRow* findJobTemplate(std::string_view id) {
  for (const auto& row : kRows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

bool isKnownTemplate(std::string_view id) {
  const JobTemplateRow* row = findJobTemplate(id);
  return row != nullptr && row->runner != RunnerUse::kOutsideEngine;
}

std::string_view jobNameFor(std::string_view templateID) {
  const JobTemplateRow* row = findJobTemplate(templateID);
  return row != nullptr && row->runner != RunnerUse::kOutsideEngine ? row->jobName : "Job.New";
}

std::string activityTitleFor(std::string_view templateID, std::string_view jobName) {
  if (const JobTemplateRow* row = findJobTemplate(templateID); row && !row->activityTitle.empty())
    return std::string(row->activityTitle);
  if (jobName.starts_with("Server Onboarding:") ||
      jobName.starts_with("Onboard Discovered Server:"))
    return "Server add";
  return std::string(jobName);
}

int timeoutMinutesFor(const JobTemplateRow* row, const config::JobsConfig& settings) {
  switch (row != nullptr ? row->timeout : TimeoutSetting::kFirmwareUpdate) {
  case TimeoutSetting::kOnboarding: return settings.OnboardingTimeoutMinutes;
  case TimeoutSetting::kAnalyzeBatch: return settings.AnalyzeBatchTimeoutMinutes;
  case TimeoutSetting::kFirmwareUpdate: break;
  }
  return settings.FirmwareUpdateJobTimeoutMinutes;
}

int slotCapacity(JobSlot slot, const config::JobsConfig& settings) {
  switch (slot) {
  case JobSlot::kOnboarding: return settings.MaxConcurrentOnboarding;
  case JobSlot::kFirmwareUpdate: return settings.MaxConcurrentFirmwareUpdate;
  case JobSlot::kAnalyze: return settings.MaxConcurrentAnalyzeFirmware;
  case JobSlot::kCompliance: return settings.MaxConcurrentCompliance;
  case JobSlot::kDeleteServer: return settings.MaxConcurrentDeleteServer;
  case JobSlot::kCustomTreskBuild: return settings.MaxConcurrentCustomTRESKBuild;
  case JobSlot::kNone: break;
  }
  return 0;
}

}  // namespace fm::jobs
