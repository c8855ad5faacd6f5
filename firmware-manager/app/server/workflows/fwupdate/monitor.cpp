#include "app/server/workflows/fwupdate/monitor.hpp"

#include "app/server/workflows/poweroff.hpp"
#include "app/server/taskqueue/task_state.hpp"
#include "app/server/taskqueue/watch.hpp"
#include "app/server/deps/workflow_deps.hpp"
#include "app/server/config/config.hpp"
#include "app/server/logger/logger.hpp"
#include "common/files.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::fwupdate {

using morvaadapter::OperationResult;

namespace {

constexpr std::string_view kTaskQueuePath = "/redfish/v1/UpdateService/UpdateTaskQueue/";

// The wait between two reads of the task queue: the setting, else the standard minute.
std::chrono::seconds taskQueuePollInterval(const JobCtx& job) {
  const int seconds = job.services != nullptr
                          ? job.services->Settings.MORVA.Timeouts.TaskQueuePollIntervalSeconds
                          : 0;
  return seconds > 0 ? std::chrono::seconds(seconds) : kPollInterval;
}

// A wait through the job's clock that ends early with the job; `what` names the wait in the error.
common::Status wait(const JobCtx& job, std::chrono::nanoseconds duration, std::string_view what) {
  if (auto waited = job.ctx.sleep(duration); !waited) {
    return waited.error().wrap(std::string("context cancelled during ") + std::string(what));
  }
  return common::okStatus();
}

}  // namespace

std::set<std::string> ownTaskNames(const std::vector<SequenceItem>& sequence) {
  std::set<std::string> names;
  for (const auto& item : sequence) {
    if (!item.Filename.empty()) names.insert(item.Filename);
    if (!item.Name.empty()) names.insert(item.Name);
  }
  return names;
}

std::optional<std::string> componentFailureList(const common::Error& error) {
  if (const auto* failed = error.as<FailedComponents>()) return failed->list;
  return std::nullopt;
}

common::Result<std::vector<TaskState>> getTaskQueueDetails(const JobCtx& job,
                                                           morvaadapter::MORVAAdapter& adapter) {
  OperationResult r = adapter.ExecuteRawGetCommand(job.ctx, std::string(kTaskQueuePath), true);
  if (workflows::isSessionExpired(r)) return errMorvaSessionExpired;
  if (r.StatusCode == 0) {
    auto doc = common::json::Document::parseObject(r.Payload.text);
    if (!doc) {
      logger::Warn("Failed to parse UpdateTaskQueue response: {}", doc.error().text());
      return std::move(doc).error().wrap("failed to parse taskqueue response");
    }
    auto members = doc->root().member("Members");
    if (!members.isArray()) {
      logger::Warn("UpdateTaskQueue response has no Members array - treating as fetch failure");
      return common::Error("taskqueue response missing Members array");
    }
    std::vector<TaskState> tasks;
    if (members.size() == 0) {
      logger::Debug("UpdateTaskQueue returned empty Members array");
      return tasks;
    }
    for (size_t i = 0; i < members.size(); ++i) {
      auto m = members.element(i);
      if (!m.isObject()) continue;
      auto id = m.member("@odata.id").string();
      auto state = m.member("State").string();
      if (!id || id->empty() || !state || state->empty()) continue;
      TaskState task;
      task.TaskURI = std::string(*id);
      task.State = std::string(*state);
      if (auto f = m.member("Filename").string()) {
        task.Filename = std::string(*f);
      } else if (auto n = m.member("Name").string()) {
        task.Filename = std::string(*n);
      }
      logger::Debug("Task from JSON: Filename={}, State={}, URI={}", task.Filename, task.State,
                    task.TaskURI);
      tasks.push_back(std::move(task));
    }
    logger::Debug("Found {} tasks in UpdateTaskQueue via JSON API", tasks.size());
    return tasks;
  }
  using morvaadapter::models::AdapterStatus;
  if (r.is(AdapterStatus::kFailed) || r.is(AdapterStatus::kConnectionError) ||
      r.is(AdapterStatus::kConnectionLost)) {
    logger::Warn("Connection error while fetching UpdateTaskQueue (status={}, legacyCode={}): {}",
                 r.StatusCode, r.LegacyCode, r.Message);
    return common::Error(fmt::format("connection error fetching taskqueue (status={}): {}",
                                     r.StatusCode, r.Message));
  }
  logger::Warn("Failed to get UpdateTaskQueue (status={}): {}", r.StatusCode, r.Message);
  return common::Error(
      fmt::format("failed to get taskqueue details (status={}): {}", r.StatusCode, r.Message));
}

common::Status deleteTaskFromQueue(const JobCtx& job, morvaadapter::MORVAAdapter& adapter,
                                   const std::string& uri, const std::string& filename) {
  logger::Info("[Server: {}] Deleting task from queue: {} (URI: {})", job.serverID, filename, uri);
  OperationResult r = adapter.ExecuteRawDeleteCommand(job.ctx, uri, {});
  if (workflows::isSessionExpired(r)) {
    if (auto again = reconnectAfterSessionExpiry(job, adapter, "task deletion"); !again) {
      logger::Error("[Server: {}] Failed to reconnect during task deletion for {}: {}",
                    job.serverID, filename, again.error().text());
      return again.error().wrap("failed to reconnect after session expiry");
    }
    logger::Info("[Server: {}] Retrying task deletion for {}", job.serverID, filename);
    r = adapter.ExecuteRawDeleteCommand(job.ctx, uri, {});
  }
  if (r.StatusCode != 0) {
    // A failed task that stays in the queue would hold the watch until its time-out; the caller
    // ends the run instead.
    logger::Warn("[Server: {}] Failed to delete task {} (status={}): {}", job.serverID, uri,
                 r.StatusCode, r.Message);
    return common::Error(fmt::format("controller refused to delete task {} (status={}): {}", uri,
                                     r.StatusCode, r.Message));
  }
  logger::Info("[Server: {}] Successfully deleted task from queue: {}", job.serverID, filename);
  return common::okStatus();
}

namespace {

// Re-login after an expired session: logout, 3 s, then up to three logins 15 s and 30 s apart.
common::Status renewSession(const JobCtx& job, morvaadapter::MORVAAdapter& adapter) {
  logger::Warn("[Server: {}] Session expired - attempting to reconnect to Morva...", job.serverID);
  (void)adapter.DisconnectNode(job.ctx);
  if (auto w = wait(job, std::chrono::seconds(3), "Morva reconnection"); !w) return w;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    OperationResult r = adapter.ConnectNode(job.ctx);
    if (r.StatusCode == 0) {
      logger::Info("[Server: {}] Successfully reconnected to Morva (attempt {})", job.serverID,
                   attempt);
      return common::okStatus();
    }
    logger::Warn("[Server: {}] Reconnect attempt {} failed (status={}): {}", job.serverID, attempt,
                 r.StatusCode, r.Message);
    if (attempt < 3) {
      const auto pause = std::chrono::seconds(15 * attempt);
      logger::Info("[Server: {}] Waiting {} before retry (Morva may be rebooting)...", job.serverID,
                   common::text::formatDuration(pause));
      if (auto w = wait(job, pause, "reconnection retry"); !w) return w;
    }
  }
  logger::Error("[Server: {}] Failed to reconnect to Morva after session expiry", job.serverID);
  return common::Error("failed to reconnect to Morva after session expiry");
}

// One update's watch of the task queue: what the polls have seen so far, round by round.
class UpdateWatch {
 public:
  UpdateWatch(const JobCtx& job, TaskStateMap& taskStates, morvaadapter::MORVAAdapter& adapter,
              const std::set<std::string>& ownNames, const ProgressMilestones& milestones)
      : job_(job), taskStates_(taskStates), adapter_(adapter), ownNames_(ownNames),
        milestones_(milestones), pollInterval_(taskQueuePollInterval(job)) {}

  taskqueue::Next round(int attempt);
  common::Status timedOut() const;
  std::chrono::seconds pollInterval() const { return pollInterval_; }

 private:
  // The queue's tasks, the session renewed once when it expired; else how the round ends.
  std::optional<taskqueue::Next> read(std::vector<TaskState>& tasks);
  // Counts and reports what changed since the last poll.
  void tally(const TaskQueuePoll& poll);
  void deleteFailed(const std::vector<const TaskState*>& toDelete);
  // The end of a set whose tasks all ended or whose queue stays empty; nullopt: it goes on.
  std::optional<taskqueue::Next> ending(const std::vector<TaskState>& tasks, int attempt,
                                        bool allDone, int completed);
  std::string failedText() const { return join(failedList_, ", "); }

  const JobCtx& job_;
  TaskStateMap& taskStates_;
  morvaadapter::MORVAAdapter& adapter_;
  const std::set<std::string>& ownNames_;
  const ProgressMilestones& milestones_;
  const std::chrono::seconds pollInterval_;
  std::set<std::string> deleted_;
  // A delete the controller refused is not asked again at every poll.
  std::set<std::string> refused_;
  std::vector<std::string> failedList_;
  size_t largest_ = 0;
  int finished_ = 0;
  std::string lastCliText_;
  bool ownSeen_ = false;
};

std::optional<taskqueue::Next> UpdateWatch::read(std::vector<TaskState>& tasks) {
  auto answer = getTaskQueueDetails(job_, adapter_);
  if (!answer && answer.error().is(errMorvaSessionExpired)) {
    if (auto renewed = renewSession(job_, adapter_); !renewed)
      return taskqueue::Next::endWith(std::move(renewed));
    logger::Info("[Server: {}] Retrying task queue fetch after reconnection...", job_.serverID);
    answer = getTaskQueueDetails(job_, adapter_);
    if (!answer) {
      logger::Warn(
          "[Server: {}] Failed to fetch task queue after reconnection: {} - retrying on next poll",
          job_.serverID, answer.error().text());
      return taskqueue::Next::afterWait("taskqueue polling");
    }
  } else if (!answer) {
    logger::Warn("[Server: {}] Failed to fetch task queue details: {} - retrying on next poll",
                 job_.serverID, answer.error().text());
    return taskqueue::Next::afterWait("taskqueue polling");
  }
  tasks = std::move(*answer);
  return std::nullopt;
}

void UpdateWatch::tally(const TaskQueuePoll& poll) {
  for (const PolledTask& polled : poll.tasks) {
    const TaskState& t = *polled.task;
    if (t.Filename.empty()) continue;
    const std::string& state = polled.state;
    const bool seen = polled.previous.has_value();
    logger::Debug("Task state: Filename={}, State={} (previousState={}, seen={})", t.Filename,
                  t.State, seen ? *polled.previous : std::string(), seen);
    if (ownNames_.empty() || ownNames_.count(t.Filename) > 0) ownSeen_ = true;
    if (!polled.changed()) continue;
    if (polled.phase == TaskPhase::kFailed) {
      if (deleted_.count(t.Filename) == 0 &&
          std::find(failedList_.begin(), failedList_.end(), t.Filename) == failedList_.end()) {
        failedList_.push_back(t.Filename);
      }
      ++finished_;
    } else if (polled.phase == TaskPhase::kFinished) {
      logger::Info("[Server: {}] Successfully installed component: {}", job_.serverID, t.Filename);
      ++finished_;
    } else if (polled.phase == TaskPhase::kWorking) {
      logger::Info("[Server: {}] Installing component: {}", job_.serverID, t.Filename);
      int percent = milestones_.installStart;
      if (largest_ > 0) {
        percent = milestones_.installStart +
                  static_cast<int>((milestones_.installEnd - milestones_.installStart) * finished_ /
                                   static_cast<int>(largest_));
      }
      createActivityProgress(job_, percent, "FIRMWARE_UPDATE_INSTALLING_COMPONENT",
                             {{{"component", t.Filename}}});
    }
    taskStates_[t.Filename] = state;
  }
}

void UpdateWatch::deleteFailed(const std::vector<const TaskState*>& toDelete) {
  for (const TaskState* t : toDelete) {
    if (t->TaskURI.empty()) continue;
    logger::Info("Attempting to delete failed task from queue: {} (state: {})", t->Filename,
                 t->State);
    if (auto removed = deleteTaskFromQueue(job_, adapter_, t->TaskURI, t->Filename); !removed) {
      // A failed task left in the queue has ended all the same; the others are still watched.
      logger::Warn("Failed to delete task {} from queue: {} - continuing anyway", t->Filename,
                   removed.error().text());
      refused_.insert(t->Filename);
      continue;
    }
    deleted_.insert(t->Filename);
  }
}

std::optional<taskqueue::Next> UpdateWatch::ending(const std::vector<TaskState>& tasks, int attempt,
                                                   bool allDone, int completed) {
  if (allDone) {
    logger::Info(
        "[Server: {}] All firmware update tasks completed successfully (total={}, completed={})",
        job_.serverID, tasks.size(), completed);
    if (!failedList_.empty()) {
      const std::string message = "Firmware update failed for components: " + failedText();
      logger::Error("[Server: {}] {}", job_.serverID, message);
      return taskqueue::Next::endWith(common::Error(message, FailedComponents{failedText()}));
    }
    updateJobStateIgnoreError(
        job_.services, job_.jobID, jobs::kStateRunning,
        fmt::format("All {} firmware update tasks completed successfully", tasks.size()));
    return taskqueue::Next::endWith(common::okStatus());
  }
  if (!tasks.empty()) return std::nullopt;
  if (attempt >= 4) {
    logger::Info("[Server: {}] Taskqueue empty after {} attempts - assuming completion",
                 job_.serverID, attempt);
    if (!failedList_.empty()) {
      const std::string message =
          "Firmware update completed with failures. Failed components: " + failedText();
      logger::Error("[Server: {}] {}", job_.serverID, message);
      return taskqueue::Next::endWith(common::Error(message, FailedComponents{failedText()}));
    }
    // Only this set's own tasks count: an entry left by an earlier set proves nothing here.
    bool anyOwn = ownSeen_;
    for (const auto& name : ownNames_) anyOwn = anyOwn || taskStates_.count(name) > 0;
    if (ownNames_.empty()) anyOwn = anyOwn || !taskStates_.empty();
    if (anyOwn) return taskqueue::Next::endWith(common::okStatus());
    logger::Warn("No tasks detected in taskqueue - possible InstallSet invoke failure");
    return taskqueue::Next::endWith(common::Error(
        fmt::format("no firmware update tasks found in taskqueue after {} attempts", attempt)));
  }
  logger::Warn(
      "[Server: {}] Taskqueue is empty on attempt {} - will retry in case of API error or delayed task "
      "queuing",
      job_.serverID, attempt);
  return std::nullopt;
}

taskqueue::Next UpdateWatch::round(int attempt) {
  logger::Info("[Server: {}] Polling taskqueue (attempt {}/{})...", job_.serverID, attempt,
               kMonitorPolls);
  std::vector<TaskState> tasks;
  if (auto failed = read(tasks)) return std::move(*failed);

  OperationResult cli = adapter_.ExecuteTaskQueue(job_.ctx);
  if (cli.StatusCode == 0 && !cli.Text.empty() && (attempt == 1 || cli.Text != lastCliText_)) {
    logger::Debug("Taskqueue CLI output (for reference):\n{}", cli.Text);
    lastCliText_ = cli.Text;
  }

  const TaskQueuePoll poll = taskqueue::pollTaskQueueOnce(tasks, taskStates_);
  const int completed = poll.finished;
  const bool running = poll.queued + poll.working > 0;
  std::vector<const TaskState*> toDelete;
  for (const PolledTask& polled : poll.tasks) {
    if (polled.phase == TaskPhase::kFailed && deleted_.count(polled.task->Filename) == 0 &&
        refused_.count(polled.task->Filename) == 0)
      toDelete.push_back(polled.task);
  }
  // The set is done once every task finished or failed; any other word, known or not, may
  // still be working on the controller.
  const bool allDone = poll.allEnded();
  logger::Debug(
      "Task queue state (from JSON API): totalTasks={}, completedTasks={}, hasRunning={}, "
      "tasksToDelete={}, allTasksCompleted={}",
      tasks.size(), completed, running, toDelete.size(), allDone);
  largest_ = std::max(largest_, tasks.size());

  tally(poll);
  deleteFailed(toDelete);
  if (auto ended = ending(tasks, attempt, allDone, completed)) return std::move(*ended);

  logger::Debug("Continuing monitoring: totalTasks={}, completedTasks={}, hasRunning={}",
                tasks.size(), completed, running);
  logger::Info("[Server: {}] Tasks still in progress, waiting {} before next check...",
               job_.serverID, common::text::formatDuration(pollInterval_));
  return taskqueue::Next::afterWait("taskqueue monitoring");
}

common::Status UpdateWatch::timedOut() const {
  logger::Error("[Server: {}] Taskqueue monitoring timed out after {} attempts", job_.serverID,
                kMonitorPolls);
  if (!failedList_.empty()) {
    return common::Error(
        fmt::format("Taskqueue monitoring timed out after {} attempts. Failed components: {}",
                    kMonitorPolls, failedText()),
        FailedComponents{failedText()});
  }
  return common::Error(
      fmt::format("taskqueue monitoring timed out after {} attempts", kMonitorPolls));
}

}  // namespace

common::Status monitorTaskQueue(const JobCtx& job, TaskStateMap& taskStates,
                                morvaadapter::MORVAAdapter& adapter,
                                const std::set<std::string>& ownNames,
                                const ProgressMilestones& milestones) {
  UpdateWatch watch(job, taskStates, adapter, ownNames, milestones);
  const taskqueue::WatchRules rules{
      .rounds = kMonitorPolls,
      .interval = watch.pollInterval(),
      .waitCut = [](const common::Error& ended, std::string_view what) -> common::Status {
        return ended.wrap(std::string("context cancelled during ") + std::string(what));
      }};
  if (auto ended =
          taskqueue::watchRounds(job.ctx, rules, [&](int attempt) { return watch.round(attempt); }))
    return std::move(*ended);
  return watch.timedOut();
}

common::Status invokeAndMonitorInstallSet(const JobCtx& job, const InvokeRequest& request) {
  auto& adapter = *request.adapter;
  bool missing = false;
  auto text = common::readWholeFile(request.installSetPath, &missing);
  if (!text) {
    logger::Error("Failed to read installset.json at {}: {}", request.installSetPath,
                  text.error().text());
    return text.error().wrap("failed to read installset.json");
  }
  auto doc = common::json::Document::parseObject(*text);
  if (!doc) {
    logger::Error("Failed to parse installset.json: {}", doc.error().text());
    return std::move(doc).error().wrap("failed to parse installset.json");
  }
  const std::string name(doc->root().member("Name").string().value_or(""));
  if (name.empty()) {
    logger::Error("[Server: {}] Installset name not found in installset.json", job.serverID);
    return common::Error("installset name not found in installset.json");
  }
  logger::Info("[Server: {}] InstallSet name: {}", job.serverID, name);
  // Nothing is invoked for a job that has ended: nobody would watch the flash.
  if (auto ended = job.ctx.err(); !ended) {
    logger::Warn("[Server: {}] Installset {} not invoked: {}", job.serverID, name,
                 ended.error().text());
    return ended.error().wrap("job ended before the installset invoke");
  }
  logger::Info("[Server: {}] Invoking installset: {}", job.serverID, name);
  OperationResult invoked = adapter.ExecuteInstallSetInvoke(job.ctx, name);
  if (invoked.StatusCode != 0) {
    logger::Error("[Server: {}] Installset invoke failed for {} (status={}): {}", job.serverID,
                  name, invoked.StatusCode, invoked.Message);
    return common::Error(fmt::format("installset invoke failed (status={}): {}", invoked.StatusCode,
                                     invoked.Message));
  }
  logger::Info("[Server: {}] Successfully invoked installset: {}", job.serverID, name);
  if (request.report != nullptr) request.report->InstallInvoked = true;
  logger::Debug("Invoke output: {}",
                invoked.Payload.text.empty() ? invoked.Text : invoked.Payload.text);
  createActivityProgress(job, request.milestones.installSetInvoked,
                         "FIRMWARE_UPDATE_INSTALLSET_INVOKED");

  TaskStateMap scratch;
  TaskStateMap& states = request.taskStates != nullptr ? *request.taskStates : scratch;
  common::Status monitored = common::okStatus();
  if (request.isLocalhost || request.manualRebootRequired) {
    logger::Info("[Server: {}] Starting taskqueue monitoring", job.serverID);
    if (!request.localMonitor) {
      monitored = common::Error("local-server task monitoring is not available");
    } else {
      LocalMonitorOptions options;
      options.adapter = &adapter;
      options.sequence = request.sequence;
      options.manualRebootRequired = request.manualRebootRequired;
      options.isMainSet = request.isMainSet;
      options.taskStates = &states;
      WorkflowDeps* services = job.services;
      options.setJobState = [services](const std::string& id, const std::string& state,
                                       const std::string& status) {
        if (services != nullptr && services->Jobs != nullptr) {
          (void)jobs::updateJobState(*services->Jobs, id, state, status);
        }
      };
      options.progress = [&job](int percent, const std::string& reason,
                                const std::vector<ArgMap>& extra) {
        createActivityProgress(job, percent, reason, extra);
      };
      options.onComplete = request.onComplete;
      options.startPercent = request.milestones.localMonitorStart;
      options.endPercent = request.milestones.updateComplete;
      monitored = request.localMonitor(job, request.resetTasksRemoved, options);
    }
  } else {
    logger::Info("[Server: {}] Starting taskqueue monitoring...", job.serverID);
    monitored =
        monitorTaskQueue(job, states, adapter, ownTaskNames(request.sequence), request.milestones);
  }
  if (!monitored) {
    logger::Error("[Server: {}] Failed to monitor taskqueue: {}", job.serverID,
                  monitored.error().text());
    return monitored;
  }
  logger::Info("[Server: {}] Firmware update completed successfully", job.serverID);
  logger::Info("[Server: {}] Starting post-firmware-update cleanup...", job.serverID);
  OperationResult cleared = adapter.ExecuteInstallSetClearTaskQueue(job.ctx);
  if (cleared.StatusCode != 0) {
    logger::Warn("[Server: {}] Failed to clear taskqueue (status={}): {}", job.serverID,
                 cleared.StatusCode, cleared.Message);
  } else {
    logger::Info("[Server: {}] Successfully cleared taskqueue", job.serverID);
  }
  logger::Info("[Server: {}] Deleting installset: {}", job.serverID, name);
  OperationResult removed = adapter.ExecuteInstallSetDelete(job.ctx, name);
  if (removed.StatusCode != 0) {
    logger::Warn("[Server: {}] Failed to delete installset (status={}): {}", job.serverID,
                 removed.StatusCode, removed.Message);
  } else {
    logger::Info("[Server: {}] Successfully deleted installset: {}", job.serverID, name);
  }
  logger::Info("[Server: {}] Post-firmware-update cleanup completed", job.serverID);
  if (request.isMainSet && !request.isLocalhost && !request.manualRebootRequired) {
    createActivityProgress(job, request.milestones.updateComplete, "FIRMWARE_UPDATE_COMPLETE");
  }
  return common::okStatus();
}

}  // namespace fm::fwupdate
