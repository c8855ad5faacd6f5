// Records of the firmware update road: the solver's install-set answer, the per-job context every
// step takes, the progress milestones and the report input.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/server/clients/zoltra_records.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/taskqueue/task_state.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

namespace fm {
struct WorkflowDeps;
}

namespace fm::fwupdate {

// The solver's install-set answer and its parts, as the solver declares them.
using clients::CalculateResponse;
using clients::ExtendedInfo;
using clients::InstallSet;
using clients::ManifestRecord;
using clients::SequenceDetail;
using clients::SequenceItem;

// Percent values at which one install set's progress is recorded.
struct ProgressMilestones {
  int uploadingComponents = 20;
  int uploadComplete = 35;
  int componentsPatched = 40;
  int installSetUploaded = 45;
  int installSetInvoked = 50;
  int localMonitorStart = 55;
  int updateComplete = 95;
  int installStart = 51;
  int installEnd = 90;
  bool operator==(const ProgressMilestones&) const = default;
};
inline constexpr ProgressMilestones kDefaultMilestones{};
// The main install set when prerequisite sets ran before it.
inline constexpr ProgressMilestones kMainAfterPrerequisites{55, 65, 70, 75, 80, 85, 95, 85, 95};

// The controller's update task queue, as one poll reads it; its state map is shared by all install
// sets of a job.
using taskqueue::PolledTask;
using taskqueue::QueueTask;
using taskqueue::TaskPhase;
using taskqueue::TaskQueuePoll;
using taskqueue::TaskStateMap;

// Input of the update report, filled along the run.
struct FirmwareReportInput {
  std::chrono::system_clock::time_point AttemptedAt;
  std::chrono::system_clock::time_point CompletedAt;
  std::string BundleID;
  std::string BundleDisplayName;
  bool InstallSwDrivers = false;
  bool Downgrade = false;
  bool PowerOff = false;
  std::vector<SequenceDetail> SequenceDetails;
  std::vector<SequenceItem> InstallSequence;
  TaskStateMap TaskStates;
  bool InstallInvoked = false;
  bool Skipped = false;
  std::optional<common::Error> Err;
};

// What every step of one job takes first.
struct JobCtx {
  const common::Context& ctx;
  WorkflowDeps* services;
  std::string serverName;
  std::string serverID;
  std::string jobID;
};

}  // namespace fm::fwupdate
