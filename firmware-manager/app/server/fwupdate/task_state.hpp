// How a watch reads the state word of one task of the controller's update task queue. The remote
// and the local-server watch share it, so a word means the same to both.
#pragma once

#include <string_view>

#include "common/text.hpp"

namespace fm::fwupdate {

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

}  // namespace fm::fwupdate
