#include "app/server/taskqueue/task_state.hpp"

#include <gtest/gtest.h>

namespace fm::taskqueue {
namespace {

TEST(PollTaskQueueOnce, ReadsEachTaskAgainstWhatWasSeen) {
  const std::vector<QueueTask> tasks = {
      {"bios.fwpkg", "Complete", "/t/1"},  {"nic.fwpkg", "Running", "/t/2"},
      {"cpld.fwpkg", "Exception", "/t/3"}, {"psu.fwpkg", "Pending", "/t/4"},
      {"raid.fwpkg", "Deferred", "/t/5"},
  };
  const std::map<std::string, std::string> known = {{"bios.fwpkg", "running"},
                                                    {"nic.fwpkg", "running"}};
  const TaskQueuePoll poll = pollTaskQueueOnce(tasks, known);
  struct Expected {
    const char* state;
    TaskPhase phase;
    bool changed;
  };
  const Expected expected[] = {
      {"complete", TaskPhase::kFinished, true}, {"running", TaskPhase::kWorking, false},
      {"exception", TaskPhase::kFailed, true},  {"pending", TaskPhase::kQueued, true},
      {"deferred", TaskPhase::kUnknown, true},
  };
  ASSERT_EQ(poll.tasks.size(), std::size(expected));
  for (size_t i = 0; i < poll.tasks.size(); ++i) {
    SCOPED_TRACE(tasks[i].Filename);
    EXPECT_EQ(poll.tasks[i].task, &tasks[i]);
    EXPECT_EQ(poll.tasks[i].state, expected[i].state);
    EXPECT_EQ(poll.tasks[i].phase, expected[i].phase);
    EXPECT_EQ(poll.tasks[i].changed(), expected[i].changed);
  }
  EXPECT_EQ(poll.finished, 1);
  EXPECT_EQ(poll.working, 1);
  EXPECT_EQ(poll.failed, 1);
  EXPECT_EQ(poll.queued, 1);
  EXPECT_EQ(poll.unknown, 1);
  // A word nobody knows keeps the set open.
  EXPECT_FALSE(poll.allEnded());
}

TEST(PollTaskQueueOnce, EndsOnlyWhenEveryTaskFinishedOrFailed) {
  EXPECT_FALSE(pollTaskQueueOnce({}, {}).allEnded());
  EXPECT_TRUE(pollTaskQueueOnce({{"a", "Completed", "/1"}, {"b", "Failed", "/2"}}, {}).allEnded());
  EXPECT_FALSE(
      pollTaskQueueOnce({{"a", "Completed", "/1"}, {"b", "Starting", "/2"}}, {}).allEnded());
}

TEST(PollTaskQueueOnce, ASecondEntryOfOneFileIsReadAgainstTheFirst) {
  const TaskQueuePoll poll = pollTaskQueueOnce(
      {{"a", "Running", "/1"}, {"a", "RUNNING", "/2"}, {"a", "Failed", "/3"}}, {{"a", "pending"}});
  ASSERT_EQ(poll.tasks.size(), 3u);
  EXPECT_EQ(poll.tasks[0].previous, "pending");
  EXPECT_TRUE(poll.tasks[0].changed());
  EXPECT_EQ(poll.tasks[1].previous, "running");
  EXPECT_FALSE(poll.tasks[1].changed());
  EXPECT_EQ(poll.tasks[2].previous, "running");
  EXPECT_TRUE(poll.tasks[2].changed());
}

}  // namespace
}  // namespace fm::taskqueue
