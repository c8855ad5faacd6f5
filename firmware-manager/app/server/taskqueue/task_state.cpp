#include "app/server/taskqueue/task_state.hpp"

namespace fm::taskqueue {

TaskQueuePoll pollTaskQueueOnce(const std::vector<QueueTask>& tasks, const TaskStateMap& known) {
  TaskQueuePoll poll;
  poll.tasks.reserve(tasks.size());
  std::map<std::string, std::string> thisPoll;
  for (const QueueTask& task : tasks) {
    PolledTask read;
    read.task = &task;
    read.state = common::text::asciiLower(task.State);
    read.phase = classifyTaskState(read.state);
    if (auto earlier = thisPoll.find(task.Filename); earlier != thisPoll.end()) {
      read.previous = earlier->second;
    } else if (auto seen = known.find(task.Filename); seen != known.end()) {
      read.previous = seen->second;
    }
    thisPoll[task.Filename] = read.state;
    switch (read.phase) {
    case TaskPhase::kFinished: ++poll.finished; break;
    case TaskPhase::kFailed: ++poll.failed; break;
    case TaskPhase::kQueued: ++poll.queued; break;
    case TaskPhase::kWorking: ++poll.working; break;
    case TaskPhase::kUnknown: ++poll.unknown; break;
    }
    poll.tasks.push_back(std::move(read));
  }
  return poll;
}

}  // namespace fm::taskqueue
