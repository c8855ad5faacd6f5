// Every job template in one table: what a job of it is called, how long it may run, which
// concurrency slot it takes, what its creation checks and whether the engine runs it. Adding a
// template means adding one row here and, when it runs, one runner in the start-up wiring.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/server/config/config.hpp"

namespace fm::jobs {

inline constexpr std::string_view kTemplateFirmwareUpdate = "fd54a96c-cabc-42e3-aee3-374a2d009dba";
inline constexpr std::string_view kTemplateCompliance = "2459fb9b-1bd2-4ef1-ad84-87e4ab97da40";
inline constexpr std::string_view kTemplateRestart = "30110551-cad6-4069-95b8-dbce9bbd8525";
inline constexpr std::string_view kTemplateColdBoot = "aacfb3e0-6575-4d4f-a711-1ee1ae768407";
inline constexpr std::string_view kTemplatePowerOff = "d0c13b58-748c-461f-9a61-c0c5c71f1bb4";
inline constexpr std::string_view kTemplateDiscovery = "d0afcc35-c6a9-4d05-adc8-f9e686b5fdfc";
inline constexpr std::string_view kTemplateAnalyze = "87f47eff-7245-4788-bf58-5b6af361d1ba";
inline constexpr std::string_view kTemplateLocalhostOnboard =
    "a1b2c3d4-e5f6-7890-abcd-ef1234567890";
inline constexpr std::string_view kTemplateApplyFilters = "26ce92d8-a5ba-4837-be09-70bfdcc55f6d";
inline constexpr std::string_view kTemplateResolveDependencies =
    "3e0e1216-282b-4400-9f8f-ea07bde490a9";
inline constexpr std::string_view kTemplateCustomTRESKBuild =
    "f2a6e814-9c3d-4b71-8e2a-5d6f0c1a7b93";
// Component-package delete jobs run outside the engine; known here only for activity titles.
inline constexpr std::string_view kTemplateComponentDelete = "d4e5f6a7-b8c9-4a1b-9c2d-3e4f5a6b7c8d";

// The watchers the engine runs over stored jobs (see Engine::watch); start-up installs each.
inline constexpr std::string_view kWatchAnalyzeBatch = "analyze batch monitor";
inline constexpr std::string_view kWatchers[] = {kWatchAnalyzeBatch};

// The `jobs` setting that bounds a template's run.
enum class TimeoutSetting { kFirmwareUpdate, kOnboarding, kAnalyzeBatch };

// The counting semaphores that cap running jobs by kind.
enum class JobSlot {
  kNone,
  kOnboarding,
  kFirmwareUpdate,
  kAnalyze,
  kCompliance,
  kDeleteServer,
  kCustomTreskBuild,
};
inline constexpr int kJobSlotCount = 7;

enum class RunnerUse {
  kRuns,           // the engine runs it; start-up fails without its runner
  kNoRunner,       // accepted at creation, ends ERROR as an unknown template
  kOutsideEngine,  // never a creatable template (rows kept for activity titles)
};

struct JobTemplateRow {
  std::string_view id = {};
  std::string_view displayName = {};
  std::string_view jobName = {};  // the job row's name at creation
  // The aborted-job activity's title; empty: the job's own name.
  std::string_view activityTitle = {};
  std::string_view startLine = {};  // logged when the runner starts, "{}" being the job id
  TimeoutSetting timeout = TimeoutSetting::kFirmwareUpdate;
  JobSlot slot = JobSlot::kNone;
  bool locksServer = false;  // creation holds the server's job lock
  // Creation refuses while the server has an active update or compliance job.
  bool updateConflicts = false;
  bool bundleResource = false;         // a firmware-bundle resource must exist
  bool errorEndsJob = true;            // false: the runner's error still counts as success
  bool deadlineCompletes = false;      // past the deadline: COMPLETE with FAILURE, not ABORTED
  std::string_view paramsRecord = {};  // the record its runner decodes from jobParams
  RunnerUse runner = RunnerUse::kRuns;
};

std::span<const JobTemplateRow> jobTemplateRows();
// The row of a template id, nullptr when there is none.
const JobTemplateRow* findJobTemplate(std::string_view id);
// A template a job may be created with.
bool isKnownTemplate(std::string_view id);
// The job name given at creation ("Job.New" for no or an unknown template).
std::string_view jobNameFor(std::string_view templateID);
// The title an activity gives a job: the row's, else the job's name ("Server add" for onboarding).
std::string activityTitleFor(std::string_view templateID, std::string_view jobName);
int timeoutMinutesFor(const JobTemplateRow* row, const config::JobsConfig& settings);
int slotCapacity(JobSlot slot, const config::JobsConfig& settings);

}  // namespace fm::jobs
