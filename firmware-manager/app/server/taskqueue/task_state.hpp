// How a watch reads the state word of one task of the controller's update task queue. The remote
// and the local-server watch share it, so a word means the same to both.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"

namespace fm::taskqueue {

enum class TaskPhase {
  kFinished,  // "complete", "completed"
  kFailed,    // "failed", "error", "exception"
  kQueued,    // "pending", "starting"
  kWorking,   // "inprogress", "running"
  kUnknown,   // any other word: the task may still be working
};

inline TaskPhase classifyTaskState(std::string_view state) {
  const std::string word = common::text::asciiLower(state);
  if (word == "complete" || word == "completed") return TaskPhase::kFinished;
  if (word == "failed" || word == "error" || word == "exception") return TaskPhase::kFailed;
  if (word == "pending" || word == "starting") return TaskPhase::kQueued;
  if (word == "inprogress" || word == "running") return TaskPhase::kWorking;
  return TaskPhase::kUnknown;
}

// Only a task that finished or failed has ended; a word nobody knows keeps the watch going.
inline bool taskEnded(TaskPhase phase) {
  return phase == TaskPhase::kFinished || phase == TaskPhase::kFailed;
}

// Component file name -> last seen task state, lower case; shared by all install sets of a job.
using TaskStateMap = std::map<std::string, std::string>;

// One member of the controller's update task queue.
struct QueueTask {
  std::string Filename;  // its Filename, else its Name
  std::string State;
  std::string TaskURI;
};

// One task of one poll, read against what the watch saw before.
struct PolledTask {
  const QueueTask* task = nullptr;
  std::string state;  // the state word, lower case
  TaskPhase phase = TaskPhase::kUnknown;
  std::optional<std::string> previous;  // the word last seen for this file name, if any
  bool changed() const { return !previous || *previous != state; }
};

// What one poll of the queue says, before either watch applies its own rules to it.
struct TaskQueuePoll {
  std::vector<PolledTask> tasks;  // in queue order
  int finished = 0;
  int failed = 0;
  int queued = 0;
  int working = 0;
  int unknown = 0;
  // Every task finished or failed; an empty queue has not ended.
  bool allEnded() const {
    return !tasks.empty() && finished + failed == static_cast<int>(tasks.size());
  }
};

// Pure: reads `tasks` against `known` (file name -> last state word). A file name met twice in
// one poll is read the second time against its first entry, as the watches record each in turn.
TaskQueuePoll pollTaskQueueOnce(const std::vector<QueueTask>& tasks, const TaskStateMap& known);

}  // namespace fm::taskqueue
