#include "app/server/workflows/fwupdate/support.hpp"

#include "app/server/activity/activity.hpp"
#include "app/server/deps/workflow_deps.hpp"
#include "app/server/logger/logger.hpp"
#include "common/json_dom.hpp"

namespace fm::fwupdate {

std::string serverURI(const std::string& serverID) { return "/brantis/v1/servers/" + serverID; }
std::string jobURI(const std::string& jobID) { return "/brantis/v1/jobs/" + jobID; }

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

common::Error componentUploadError(const std::string& filename, const common::Error& cause,
                                   std::string refusal) {
  // The payload lets the failure reporter find the file name anywhere along a wrapped chain.
  return common::Error("component " + filename,
                       ComponentUploadFailure{filename, std::move(refusal)})
      .withCause(cause);
}

common::Error prerequisiteComponentError(const std::string& components) {
  // The monitor's own text already names the same components; only the re-labelled text is kept.
  return common::Error("Firmware update failed for prerequisite components: " + components,
                       PrerequisiteComponentFailure{components});
}

void createActivityProgress(const JobCtx& job, int percent, const std::string& reason,
                            const std::vector<ArgMap>& extra) {
  WorkflowDeps* services = job.services;
  if (services == nullptr || services->Activities == nullptr) {
    logger::Error("CreateActivity called before service initialisation");
    return;
  }
  const std::string uri = jobURI(job.jobID);
  if (auto hidden = services->Activities->HideProgressByJobURI({}, uri); !hidden) {
    logger::Warn("Failed to hide previous progress activities for job {}: {}", job.jobID,
                 hidden.error().text());
  }
  ArgMap args;
  args["reason"] = reason;
  for (const auto& map : extra) {
    for (const auto& [key, value] : map) args[key] = value;
  }
  args["percent"] = std::to_string(percent);
  std::string key;
  if (percent == 0 && !reason.empty()) {
    key = "firmware.update.failed";
  } else if (percent == 100) {
    key = "firmware.update.status";
  } else if (!reason.empty()) {
    key = "firmware.update.progress_detail";
  } else {
    key = "firmware.update.progress";
  }
  activity::ActivityParams params;
  params.ResourceName = job.serverName;
  params.AssociatedServerURI = serverURI(job.serverID);
  params.JobURI = uri;
  params.ActivityKey = key;
  params.ActivityArgs = std::move(args);
  if (auto created = activity::CreateActivity(services, params); !created) {
    logger::Warn("Failed to create activity progress: {}", created.error().text());
  }
}

InterruptOutcome markFirmwareUpdateInterrupted(WorkflowDeps* services, const std::string& jobID,
                                               const common::Error& cause, int timeoutMinutes) {
  std::string state, status, key;
  bool deadline = false;
  // Identity, not text: a wrapped cause is some other failure that merely mentions the end.
  if (cause.is(jobs::kErrCanceled) && cause.cause() == nullptr) {
    logger::Info("[Job: {}] Context canceled, checking if job needs to be marked as ABORTED",
                 jobID);
    state = std::string(jobs::kStateAborted);
    status = "Job aborted due to service shutdown";
    key = "firmware.update.aborted_shutdown";
  } else if (cause.is(jobs::kErrDeadlineExceeded) && cause.cause() == nullptr) {
    logger::Info(
        "[Job: {}] Context deadline exceeded ({}-minute timeout), marking job as COMPLETE with FAILURE",
        jobID, timeoutMinutes);
    state = std::string(jobs::kStateComplete);
    status = fmt::format("Job timed out (exceeded {}-minute limit)", timeoutMinutes);
    key = "firmware.update.timeout";
    deadline = true;
  } else {
    return {};
  }
  if (services == nullptr || services->Jobs == nullptr) {
    return {key, common::Error("mark job as " + state + ": job repository not initialised")};
  }
  auto job = services->Jobs->GetByID({}, jobID);
  if (!job) {
    logger::Warn("Failed to fetch job state before interrupt check: {}", job.error().text());
  } else if (job->State) {
    logger::Info("[Job: {}] Current job state before interrupt check: {}", jobID, *job->State);
    if (jobs::isTerminalState(*job->State)) {
      logger::Info("[Job: {}] Job is already in terminal state {} - not overwriting with {}", jobID,
                   *job->State, state);
      return {};
    }
  } else {
    logger::Warn("[Job: {}] Job state is not valid during interrupt check", jobID);
  }
  logger::Info("[Job: {}] Marking job as {} due to context cancellation or timeout", jobID, state);
  // State, status and (for the deadline) result code in one write, so no reader ever sees the
  // timed-out job COMPLETE with SUCCESS.
  const std::optional<std::string> resultCode =
      deadline ? std::optional<std::string>("FAILURE") : std::nullopt;
  if (auto w =
          jobs::updateJobStateWithResultCode(*services->Jobs, jobID, state, status, resultCode);
      !w) {
    return {key, w.error().wrap("mark job as " + state)};
  }
  logger::Info("[Job: {}] Successfully marked job as {}", jobID, state);
  return {key, std::nullopt};
}

void updateJobStateIgnoreError(WorkflowDeps* services, const std::string& jobID,
                               std::string_view state, std::string_view status) {
  if (services == nullptr || services->Jobs == nullptr) return;
  if (auto w = jobs::updateJobState(*services->Jobs, jobID, state, status); !w) {
    logger::Warn("Failed to update job state: {}", w.error().text());
  }
}

void pauseUncancellable(const JobCtx& job, std::chrono::nanoseconds duration) {
  job.ctx.clock().sleepFor(duration, std::stop_token{});
}

common::Status reconnectAfterSessionExpiry(const JobCtx& job, morvaadapter::MORVAAdapter& adapter,
                                           const std::string& operation) {
  logger::Warn("[Server: {}] Session expired during {} - attempting to reconnect...", job.serverID,
               operation);
  createActivityProgress(job, 50, "FIRMWARE_UPDATE_SESSION_EXPIRED", {{{"operation", operation}}});
  (void)adapter.DisconnectNode(job.ctx);
  pauseUncancellable(job, std::chrono::seconds(3));
  auto login = adapter.ConnectNode(job.ctx);
  if (login.StatusCode != 0) return common::Error("failed to reconnect: " + login.Message);
  logger::Info("[Server: {}] Reconnected successfully after session expiry", job.serverID);
  return common::okStatus();
}

}  // namespace fm::fwupdate
