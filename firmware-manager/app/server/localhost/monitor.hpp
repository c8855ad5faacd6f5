// Watching an install set on a server whose reboot is the operating system's (the local server) or
// the operator's (a manual-reboot job): the controller's task queue is polled until the components
// that must finish now are done, those staged for the next boot are reported, and the job is then
// completed and the machine restarted where asked.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/server/taskqueue/task_state.hpp"
#include "app/server/clients/zoltra_records.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/morvaadapter/adapter.hpp"

namespace fm::localhost {

inline const common::Error ErrMorvaSessionExpired =
    common::Error::sentinel("Morva session expired");

inline constexpr int kMonitorMaxPolls = 120;
inline constexpr std::chrono::seconds kMonitorPollInterval{60};
inline constexpr int kMonitorMaxEmptyPolls = 3;

using ProgressParams = std::vector<std::map<std::string, std::string>>;

struct LocalhostMonitorOptions {
  morvaadapter::MORVAAdapter* Adapter = nullptr;
  std::vector<clients::SequenceItem> Sequence;
  bool ManualReboot = false;
  bool FinalizeJob = false;
  taskqueue::TaskStateMap* TaskStates = nullptr;  // owned by the caller; may be null
  std::function<common::Status(const std::string& jobID, const std::string& state,
                               const std::string& message)>
      UpdateJobState;
  std::function<void(const std::string& serverName, const std::string& serverID,
                     const std::string& jobID, int percent, const std::string& key,
                     const ProgressParams& params)>
      ReportProgress;
  std::function<common::Status()> UpdateFirmwareMetadata;
  int ProgressStart = 0;  // both 0: 55 and 95
  int ProgressEnd = 0;
  // Restarts the machine; empty: ExecuteOSReboot.
  std::function<common::Status(const common::Context&)> Reboot;
};

// A copy of the set without its "ResetServer" steps, and whether any was dropped.
std::pair<bool, std::optional<clients::InstallSet>>
FilterResetTasksFromInstallSet(const std::optional<clients::InstallSet>& set);

// Waits go through the job context's clock; its end (shutdown, deadline) ends the watch.
common::Status MonitorTaskQueueForLocalhost(const common::Context& ctx,
                                            const std::string& serverName,
                                            const std::string& serverID, const std::string& jobID,
                                            bool rebootRequired,
                                            const LocalhostMonitorOptions& options);

// Restarts this machine ("systemctl reboot"); a command still running after 10 s counts as done.
common::Status ExecuteOSReboot(const common::Context& ctx);

using QueueTask = taskqueue::QueueTask;
// Exposed for their tests.
common::Result<std::vector<QueueTask>> localhostGetTaskQueue(const common::Context& ctx,
                                                             morvaadapter::MORVAAdapter& adapter);
bool localhostIsSessionExpired(const morvaadapter::OperationResult* result);

}  // namespace fm::localhost
