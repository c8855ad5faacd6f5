// Helpers every step of the firmware update road shares: progress and failure activities, the
// final marking of a job cut short, the solver reply check, re-login after an expired session and
// the two errors that name components.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/clients/zoltra_answer_rules.hpp"
#include "app/server/workflows/fwupdate/types.hpp"
#include "app/server/morvaadapter/adapter.hpp"

namespace fm::fwupdate {

using ArgMap = std::map<std::string, std::string>;

// Names the component whose upload or signature check failed.
struct ComponentUploadFailure {
  std::string filename;
  std::string refusal;  // the controller tool's reason when it refused the component for good
};
common::Error componentUploadError(const std::string& filename, const common::Error& cause,
                                   std::string refusal = {});

// Names the components of a prerequisite set that failed.
struct PrerequisiteComponentFailure {
  std::string components;
};
common::Error prerequisiteComponentError(const std::string& components);

// Records one progress or failure activity for the job; earlier progress lines are hidden first.
void createActivityProgress(const JobCtx& job, int percent, const std::string& reason,
                            const std::vector<ArgMap>& extra = {});

// For a cancellation or deadline (by identity) marks the job ABORTED or COMPLETE/FAILURE unless it
// is already terminal; returns the activity key to record, empty for none.
struct InterruptOutcome {
  std::string key;
  std::optional<common::Error> error;
};
InterruptOutcome markFirmwareUpdateInterrupted(WorkflowDeps* services, const std::string& jobID,
                                               const common::Error& cause, int timeoutMinutes);

void updateJobStateIgnoreError(WorkflowDeps* services, const std::string& jobID,
                               std::string_view state, std::string_view status);

using clients::checkZOLTRAResponseForErrors;

// Logs out, waits 3 s (not cut short by the job's end) and logs in again.
common::Status reconnectAfterSessionExpiry(const JobCtx& job, morvaadapter::MORVAAdapter& adapter,
                                           const std::string& operation);

// Sleeps on the job's clock without watching the job's end.
void pauseUncancellable(const JobCtx& job, std::chrono::nanoseconds duration);

std::string serverURI(const std::string& serverID);
std::string jobURI(const std::string& jobID);
std::string join(const std::vector<std::string>& items, std::string_view separator);

}  // namespace fm::fwupdate
