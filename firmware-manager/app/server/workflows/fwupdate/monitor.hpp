// Running an install set on the controller: invocation, the watch over the update task queue, the
// failed components, and the clean-up of queue and set.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/server/workflows/fwupdate/support.hpp"
#include "app/server/taskqueue/task_state.hpp"
#include "app/server/workflows/fwupdate/types.hpp"
#include "app/server/morvaadapter/adapter.hpp"

namespace fm::fwupdate {

inline const common::Error errMorvaSessionExpired =
    common::Error::sentinel("Morva session expired");

inline constexpr int kMonitorPolls = 120;
inline constexpr std::chrono::seconds kPollInterval{60};

using TaskState = QueueTask;

// What the local-server monitor is handed (the local server, or a job that asks for a manual
// reboot).
struct LocalMonitorOptions {
  morvaadapter::MORVAAdapter* adapter = nullptr;
  std::vector<SequenceItem> sequence;
  bool manualRebootRequired = false;
  bool isMainSet = false;
  TaskStateMap* taskStates = nullptr;
  std::function<void(const std::string& jobID, const std::string& state, const std::string& status)>
      setJobState;
  std::function<void(int percent, const std::string& reason, const std::vector<ArgMap>& extra)>
      progress;
  std::function<common::Status(const common::Context&)> onComplete;
  int startPercent = 55;
  int endPercent = 95;
};
using LocalMonitor = std::function<common::Status(const JobCtx&, bool resetTasksRemoved,
                                                  const LocalMonitorOptions&)>;

struct InvokeRequest {
  morvaadapter::MORVAAdapter* adapter = nullptr;
  std::string installSetPath;
  std::vector<SequenceItem> sequence;
  bool isLocalhost = false;
  bool resetTasksRemoved = false;
  bool manualRebootRequired = false;
  bool isMainSet = false;
  TaskStateMap* taskStates = nullptr;
  FirmwareReportInput* report = nullptr;
  std::function<common::Status(const common::Context&)> onComplete;
  ProgressMilestones milestones = kDefaultMilestones;
  LocalMonitor localMonitor;
};

common::Status invokeAndMonitorInstallSet(const JobCtx& job, const InvokeRequest& request);

// `ownNames`: the file names and step names of the install set being watched. An empty queue
// counts as finished only when a task of these names was seen (empty: any recorded task).
common::Status monitorTaskQueue(const JobCtx& job, TaskStateMap& taskStates,
                                morvaadapter::MORVAAdapter& adapter,
                                const std::set<std::string>& ownNames,
                                const ProgressMilestones& milestones = kDefaultMilestones);
common::Result<std::vector<TaskState>> getTaskQueueDetails(const JobCtx& job,
                                                           morvaadapter::MORVAAdapter& adapter);
// An error only when the controller refused or the session could not be renewed.
common::Status deleteTaskFromQueue(const JobCtx& job, morvaadapter::MORVAAdapter& adapter,
                                   const std::string& uri, const std::string& filename);
// Carried by a watch's error when named components failed, so callers need not parse its text.
struct FailedComponents {
  std::string list;  // "a, b"
};
std::optional<std::string> componentFailureList(const common::Error& error);
std::set<std::string> ownTaskNames(const std::vector<SequenceItem>& sequence);

}  // namespace fm::fwupdate
