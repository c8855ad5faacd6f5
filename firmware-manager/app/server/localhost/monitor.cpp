#include "app/server/localhost/monitor.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "app/server/taskqueue/task_state.hpp"
#include "app/server/taskqueue/watch.hpp"
#include "app/server/logger/logger.hpp"
#include "common/child_process.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::localhost {

namespace {

using common::Error;
using common::Status;
using morvaadapter::OperationResult;

constexpr std::string_view kTaskQueuePath = "/redfish/v1/UpdateService/UpdateTaskQueue/";

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

bool isUEFIItem(const clients::SequenceItem& item) {
  if (item.Filename.empty()) return false;
  return std::any_of(item.UpdatableBy.begin(), item.UpdatableBy.end(),
                     [](const std::string& by) { return common::text::asciiLower(by) == "uefi"; });
}

Status cancelled(const Error& cause) { return Error::wrap("context cancelled", cause); }

Status localhostDeleteTask(const common::Context& ctx, morvaadapter::MORVAAdapter& adapter,
                           const std::string& uri) {
  OperationResult result = adapter.ExecuteRawDeleteCommand(ctx, uri, {});
  if (result.StatusCode != 0) {
    return Error("DELETE task failed (status=" + std::to_string(result.StatusCode) +
                 "): " + result.Message);
  }
  return {};
}

Status localhostReconnect(const common::Context& ctx, morvaadapter::MORVAAdapter& adapter) {
  (void)adapter.DisconnectNode(ctx);
  if (Status waited = ctx.sleep(std::chrono::seconds(3)); !waited) return waited;
  constexpr int kAttempts = 3;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    OperationResult login = adapter.ConnectNode(ctx);
    if (login.StatusCode == 0) {
      logger::Info("Reconnected after session expiry (attempt {})", attempt);
      return {};
    }
    logger::Warn("Reconnect attempt {}/{} failed: {}", attempt, kAttempts, login.Message);
    if (attempt < kAttempts) {
      if (Status waited = ctx.sleep(std::chrono::seconds(15 * attempt)); !waited) return waited;
    }
  }
  return Error("failed to reconnect after session expiry (3 attempts)");
}

// What the watch keeps across polls.
struct Watch {
  std::set<std::string> uefi;
  int nonUEFI = 0;
  int start = 55;
  int end = 95;
  std::set<std::string> completed;
  std::set<std::string> staged;
  std::set<std::string> deleted;
  std::vector<std::string> failedNames;
  size_t mostTasks = 0;
  int emptyPolls = 0;
  std::vector<std::string> stillWorking;  // of the last poll with tasks

  int progress() const {
    if (nonUEFI <= 0) return start;
    const int done = static_cast<int>(completed.size());
    if (done >= nonUEFI) return end;
    return start + done * (end - start) / nonUEFI;
  }
};

// The job's progress line for one server, when the caller asked for one.
struct Reporter {
  const LocalhostMonitorOptions& options;
  const std::string& serverName;
  const std::string& serverID;
  const std::string& jobID;

  void operator()(int percent, const std::string& key, const ProgressParams& params) const {
    if (options.ReportProgress)
      options.ReportProgress(serverName, serverID, jobID, percent, key, params);
  }
};

// What one poll with tasks found.
struct PollTally {
  int pending = 0;
  bool running = false;
  std::vector<const QueueTask*> failedNow;
};

PollTally tallyPoll(const taskqueue::TaskQueuePoll& queue, Watch& watch,
                    taskqueue::TaskStateMap& taskStates, const Reporter& report) {
  PollTally tally;
  for (const taskqueue::PolledTask& polled : queue.tasks) {
    const QueueTask& task = *polled.task;
    const std::string& state = polled.state;
    const taskqueue::TaskPhase phase = polled.phase;
    const bool changed = polled.changed();
    if (changed) {
      logger::Info("Component {} state: {}", task.Filename, state);
      taskStates[task.Filename] = state;
    }
    if (phase == taskqueue::TaskPhase::kFailed) {
      if (watch.deleted.count(task.TaskURI) != 0) continue;
      tally.failedNow.push_back(&task);
      watch.failedNames.push_back(task.Filename);
      logger::Warn("Component {} failed: {}", task.Filename, state);
      continue;
    }
    // A word nobody knows may still be working on the controller: the watch goes on.
    if (phase == taskqueue::TaskPhase::kUnknown) {
      watch.stillWorking.push_back(task.Filename);
      continue;
    }
    const bool working = phase == taskqueue::TaskPhase::kWorking;
    if (working) {
      tally.running = true;
      watch.stillWorking.push_back(task.Filename);
    }
    if (watch.uefi.count(task.Filename) != 0) {
      if (phase == taskqueue::TaskPhase::kQueued && watch.staged.insert(task.Filename).second) {
        report(watch.progress(), "LOCALHOST_FW_STAGING_COMPONENT",
               {{{"component", task.Filename}}});
      }
      continue;
    }
    if (phase == taskqueue::TaskPhase::kQueued) {
      ++tally.pending;
      watch.stillWorking.push_back(task.Filename);
    } else if (working) {
      ++tally.pending;
      if (changed)
        report(watch.progress(), "LOCALHOST_FW_INSTALLING_COMPONENT",
               {{{"component", task.Filename}}});
    } else if (phase == taskqueue::TaskPhase::kFinished) {
      watch.completed.insert(task.Filename);
    }
  }
  return tally;
}

// Every component reached its end: the job's last state, and the reboot when this host does it.
Status finishLocalhostUpdate(const common::Context& ctx, const std::string& jobID,
                             bool rebootRequired, const LocalhostMonitorOptions& options,
                             const Watch& watch, const Reporter& report) {
  if (options.ManualReboot) {
    const bool rebootNeeded = rebootRequired || !watch.uefi.empty();
    logger::Info("Firmware update complete \xE2\x80\x94 reboot needed: {}", rebootNeeded);
    if (options.UpdateFirmwareMetadata) {
      if (Status updated = options.UpdateFirmwareMetadata(); !updated) {
        logger::Warn("Failed to update server firmware metadata for manual reboot: {}",
                     updated.error().text());
      }
    }
    const std::string message =
        rebootNeeded
            ? "A server reboot is required to install or activate some of the firmware/software"
            : "Firmware update completed successfully \xE2\x80\x94 no reboot required";
    if (options.UpdateJobState) {
      if (Status marked = options.UpdateJobState(jobID, "COMPLETE", message); !marked) {
        logger::Error("Failed to mark job as COMPLETE for manual reboot: {}",
                      marked.error().text());
      }
    }
    report(100, message, {});
    return {};
  }

  if (rebootRequired) {
    logger::Info(
        "All non-UEFI components succeeded \xE2\x80\x94 persisting job state and triggering OS reboot");
    if (options.UpdateFirmwareMetadata) {
      if (Status updated = options.UpdateFirmwareMetadata(); !updated) {
        logger::Warn("Failed to update server firmware metadata before reboot: {}",
                     updated.error().text());
      }
    }
    if (options.UpdateJobState) {
      logger::Info("[Job: {}] Marking job as COMPLETE before reboot", jobID);
      if (Status marked = options.UpdateJobState(
              jobID, "COMPLETE",
              "Firmware update completed - system rebooting to activate updates");
          !marked) {
        logger::Error("[Job: {}] CRITICAL: Failed to mark job COMPLETE before reboot: {}", jobID,
                      marked.error().text());
      } else {
        logger::Info("[Job: {}] Successfully marked job as COMPLETE before reboot", jobID);
      }
    }
    report(100, "LOCALHOST_FW_COMPLETE_REBOOTING", {});
    const auto& reboot = options.Reboot ? options.Reboot : ExecuteOSReboot;
    if (Status rebooted = reboot(ctx); !rebooted) {
      logger::Error("OS reboot failed: {} \xE2\x80\x94 firmware staged, manual reboot required",
                    rebooted.error().text());
    }
    return {};
  }
  logger::Info("Firmware update complete \xE2\x80\x94 no reboot required");
  return {};
}

}  // namespace

std::pair<bool, std::optional<clients::InstallSet>>
FilterResetTasksFromInstallSet(const std::optional<clients::InstallSet>& set) {
  if (!set) return {false, std::nullopt};
  clients::InstallSet out = *set;
  out.Sequence.clear();
  out.Sequence.sent = true;
  int dropped = 0;
  for (const clients::SequenceItem& item : set->Sequence) {
    if (item.Command == "ResetServer") {
      logger::Debug("Filtering out ResetServer task: {}", item.Name);
      ++dropped;
      continue;
    }
    out.Sequence.push_back(item);
  }
  if (dropped > 0) {
    logger::Info("Filtered {} ResetServer task(s), kept {} component tasks", dropped,
                 out.Sequence.size());
  }
  return {dropped > 0, std::move(out)};
}

bool localhostIsSessionExpired(const OperationResult* result) {
  if (result == nullptr) return false;
  if (result->LegacyCode == 30 || result->LegacyCode == 31 || result->LegacyCode == 149)
    return true;
  const std::string message = common::text::asciiLower(result->Message);
  return message.find("session has expired") != std::string::npos ||
         message.find("session is invalid") != std::string::npos ||
         message.find("login again with proper credentials") != std::string::npos;
}

common::Result<std::vector<QueueTask>> localhostGetTaskQueue(const common::Context& ctx,
                                                             morvaadapter::MORVAAdapter& adapter) {
  OperationResult result = adapter.ExecuteRawGetCommand(ctx, std::string(kTaskQueuePath), true);
  if (localhostIsSessionExpired(&result)) return ErrMorvaSessionExpired;
  if (result.StatusCode != 0) {
    return Error("task queue GET failed (status=" + std::to_string(result.StatusCode) +
                 "): " + result.Message);
  }
  auto document = common::json::Document::parseObject(result.Payload.text);
  if (!document)
    return Error::wrap("failed to parse task queue response", std::move(document).error());
  common::json::View root = document->root();
  std::vector<QueueTask> tasks;
  common::json::View members = root.member("Members");
  if (!members.isArray()) return tasks;
  auto text = [](common::json::View value) { return std::string(value.string().value_or("")); };
  for (size_t i = 0; i < members.size(); ++i) {
    common::json::View member = members.element(i);
    if (!member.isObject()) continue;
    QueueTask task;
    task.TaskURI = text(member.member("@odata.id"));
    task.State = text(member.member("State"));
    task.Filename = text(member.member("Filename"));
    if (task.Filename.empty()) task.Filename = text(member.member("Name"));
    if (task.TaskURI.empty() || task.State.empty()) continue;
    logger::Debug("Task: Filename={}, State={}, URI={}", task.Filename, task.State, task.TaskURI);
    tasks.push_back(std::move(task));
  }
  return tasks;
}

common::Status MonitorTaskQueueForLocalhost(const common::Context& ctx,
                                            const std::string& serverName,
                                            const std::string& serverID, const std::string& jobID,
                                            bool rebootRequired,
                                            const LocalhostMonitorOptions& options) {
  morvaadapter::MORVAAdapter& adapter = *options.Adapter;
  taskqueue::TaskStateMap scratch;
  taskqueue::TaskStateMap& taskStates =
      options.TaskStates != nullptr ? *options.TaskStates : scratch;
  const Reporter report{options, serverName, serverID, jobID};

  Watch watch;
  for (const clients::SequenceItem& item : options.Sequence) {
    if (isUEFIItem(item)) watch.uefi.insert(item.Filename);
  }
  watch.nonUEFI = static_cast<int>(options.Sequence.size()) - static_cast<int>(watch.uefi.size());
  if (options.ProgressStart != 0 || options.ProgressEnd != 0) {
    watch.start = options.ProgressStart;
    watch.end = options.ProgressEnd;
  }
  logger::Info("Task queue monitoring: {} non-UEFI (must complete), {} UEFI (staged for reboot)",
               watch.nonUEFI, watch.uefi.size());
  report(watch.start, "LOCALHOST_FW_MONITORING_COMPONENTS",
         {{{"count", std::to_string(options.Sequence.size())}}});

  using taskqueue::Next;
  auto round = [&](int poll) -> Next {
    if (auto ended = ctx.err(); !ended) return Next::endWith(cancelled(ended.error()));
    logger::Debug("Task queue poll {}/{}", poll, kMonitorMaxPolls);
    auto tasks = localhostGetTaskQueue(ctx, adapter);
    if (!tasks) {
      if (tasks.error().is(ErrMorvaSessionExpired)) {
        logger::Warn("Session expired during task queue monitoring \xE2\x80\x94 reconnecting");
        report(watch.progress(), "LOCALHOST_FW_SESSION_EXPIRED", {});
        if (Status again = localhostReconnect(ctx, adapter); !again) {
          if (auto ended = ctx.err(); !ended) return Next::endWith(cancelled(ended.error()));
          return Next::endWith(
              Error::wrap("reconnect failed after session expiry", std::move(again).error()));
        }
        return Next::now();
      }
      logger::Warn("Failed to fetch task queue: {} \xE2\x80\x94 retrying next poll",
                   tasks.error().text());
      return Next::afterWait();
    }
    if (tasks->empty()) {
      if (watch.mostTasks > 0) {
        logger::Info("TaskQueue empty after processing \xE2\x80\x94 evaluating final outcome");
        watch.stillWorking.clear();
        return Next::endWith(common::okStatus());
      }
      if (++watch.emptyPolls >= kMonitorMaxEmptyPolls) {
        return Next::endWith(Error("taskqueue remained empty after " +
                                   std::to_string(kMonitorMaxEmptyPolls) +
                                   " attempts \xE2\x80\x94 tasks may not have been queued"));
      }
      logger::Debug("TaskQueue empty, waiting for tasks (empty attempt {})", watch.emptyPolls);
      return Next::afterWait();
    }

    watch.emptyPolls = 0;
    watch.mostTasks = std::max(watch.mostTasks, tasks->size());
    watch.stillWorking.clear();
    const taskqueue::TaskQueuePoll queue = taskqueue::pollTaskQueueOnce(*tasks, taskStates);
    const int unknown = queue.unknown;
    const auto [pending, running, failedNow] = tallyPoll(queue, watch, taskStates, report);
    for (const QueueTask* task : failedNow) {
      if (!watch.deleted.insert(task->TaskURI).second) continue;
      logger::Info("Deleting failed task: {} ({})", task->Filename, task->TaskURI);
      if (Status removed = localhostDeleteTask(ctx, adapter, task->TaskURI); !removed) {
        logger::Warn("Could not delete task {}: {} (non-fatal)", task->Filename,
                     removed.error().text());
      }
    }
    if (!options.FinalizeJob && !watch.failedNames.empty()) {
      return Next::endWith(
          Error("Firmware update failed for components: " + join(watch.failedNames)));
    }
    if (pending == 0 && unknown == 0 && !running &&
        (watch.nonUEFI <= 0 || !watch.completed.empty())) {
      logger::Info("All non-UEFI components reached terminal state ({} completed, {} failed)",
                   watch.completed.size(), watch.failedNames.size());
      return Next::endWith(common::okStatus());
    }
    logger::Debug("In progress: completed={}, pending={}, running={}, unknown={}",
                  watch.completed.size(), pending, running, unknown);
    // No wait after the last poll: the watch has timed out.
    return poll < kMonitorMaxPolls ? Next::afterWait() : Next::now();
  };
  const taskqueue::WatchRules rules{
      .rounds = kMonitorMaxPolls,
      .interval = kMonitorPollInterval,
      .waitCut = [](const Error& ended, std::string_view) -> Status { return cancelled(ended); }};
  const std::optional<Status> ended = taskqueue::watchRounds(ctx, rules, round);
  if (ended && !*ended) return *ended;

  // Polls ran out with work outstanding: the controller may still be flashing, so the job is
  // neither completed nor the machine restarted.
  if (!ended) {
    std::string text =
        "task queue monitoring timed out after " + std::to_string(kMonitorMaxPolls) + " polls";
    if (!watch.stillWorking.empty()) text += "; tasks still running: " + join(watch.stillWorking);
    logger::Error("{}", text);
    return Error(text);
  }

  if (!watch.failedNames.empty()) {
    std::string text = "Firmware update failed for components: " + join(watch.failedNames);
    logger::Error("{}", text);
    return Error(text);
  }
  if (!options.FinalizeJob) return {};
  return finishLocalhostUpdate(ctx, jobID, rebootRequired, options, watch, report);
}

common::Status ExecuteOSReboot(const common::Context& ctx) {
  std::string program;
  for (const char* candidate : {"/usr/bin/systemctl", "/bin/systemctl"}) {
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) {
      program = candidate;
      break;
    }
  }
  logger::Info("Executing reboot command: systemctl reboot");
  if (program.empty()) {
    logger::Error("Reboot command failed: {}, output: {}", "systemctl not found", "");
    return Error("reboot command failed: systemctl not found");
  }
  auto outcome = common::process::run(
      {.program = program, .args = {"reboot"}, .timeout = std::chrono::seconds(10)},
      ctx.stopToken());
  if (!outcome) {
    logger::Error("Reboot command failed: {}, output: {}", outcome.error().text(), "");
    return Error::wrap("reboot command failed", std::move(outcome).error());
  }
  if (outcome->timedOut) {
    logger::Info("Reboot command timed out \xE2\x80\x94 system is likely rebooting immediately");
    return {};
  }
  if (outcome->exitStatus != 0) {
    const std::string cause = "exit status " + std::to_string(outcome->exitStatus);
    logger::Error("Reboot command failed: {}, output: {}", cause, outcome->output);
    return Error("reboot command failed: " + cause);
  }
  logger::Info("Reboot command completed, output: {}", outcome->output);
  return {};
}

}  // namespace fm::localhost
