// The local-server task-queue watch over a scripted controller and a clock that only counts: the
// UEFI/non-UEFI split, failures and their deletion, session renewal, the end states of the job
// and the reboot, and the watch that runs out of polls while tasks still work.
#include <gtest/gtest.h>

#include <deque>

#include "app/server/clients/zoltra_files.hpp"
#include "app/server/localhost/monitor.hpp"
#include "support/idle_adapter.hpp"
#include "common/undriven_wait.hpp"

namespace fm::localhost {
namespace {

using morvaadapter::Context;
using morvaadapter::OperationResult;

OperationResult ok(std::string payload = "") {
  OperationResult result;
  result.Payload.text = std::move(payload);
  return result;
}
OperationResult failed(int status, std::string message, int legacy = 1) {
  OperationResult result;
  result.StatusCode = status;
  result.Message = std::move(message);
  result.LegacyCode = legacy;
  return result;
}

// "name:State" pairs -> a task-queue answer.
OperationResult queue(std::initializer_list<std::pair<const char*, const char*>> tasks) {
  std::string members;
  int n = 0;
  for (const auto& [name, state] : tasks) {
    if (!members.empty()) members += ",";
    members += R"({"@odata.id":"/tq/)" + std::to_string(++n) + R"(","Filename":")" + name +
               R"(","State":")" + state + "\"}";
  }
  return ok(R"({"Members":[)" + members + "]}");
}

class ScriptedController final : public fm::testing::IdleAdapter {
 public:
  std::deque<OperationResult> polls;  // the last one repeats
  std::deque<OperationResult> logins;
  OperationResult deleteAnswer = ok();
  std::vector<std::string> deleted;
  int disconnects = 0;

  OperationResult ExecuteRawGetCommand(const Context&, const std::string& path,
                                       bool expand) override {
    EXPECT_EQ(path, "/redfish/v1/UpdateService/UpdateTaskQueue/");
    EXPECT_TRUE(expand);
    OperationResult next = polls.front();
    if (polls.size() > 1) polls.pop_front();
    return next;
  }
  OperationResult ExecuteRawDeleteCommand(const Context&, const std::string& uri,
                                          const std::map<std::string, std::string>&) override {
    deleted.push_back(uri);
    return deleteAnswer;
  }
  OperationResult ConnectNode(const Context&) override {
    if (logins.empty()) return ok();
    OperationResult next = logins.front();
    logins.pop_front();
    return next;
  }
  OperationResult DisconnectNode(const Context&) override {
    ++disconnects;
    return ok();
  }
};

// Time moves only when the watch sleeps.
struct CountingClock final : common::Clock {
  WallTimePoint wallTime() const override { return common::systemClock().wallTime(); }
  bool waitUntil(TimePoint, std::stop_token stop) const override {
    return common::testing::waitWithoutDriving(stop);
  }
  mutable std::chrono::steady_clock::time_point at{};
  mutable std::vector<int64_t> sleeps;  // seconds
  std::chrono::steady_clock::time_point now() const override { return at; }
  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const override {
    sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    at += duration;
    return !stop.stop_requested();
  }
};

clients::SequenceItem step(const std::string& file, bool uefi = false,
                           std::string command = "ApplyUpdate") {
  clients::SequenceItem item;
  item.Command = std::move(command);
  item.Filename = file;
  item.Name = "step " + file;
  if (uefi) item.UpdatableBy = std::vector<std::string>{"Bmc", "Uefi"};
  return item;
}

class LocalMonitor : public ::testing::Test {
 protected:
  common::Status run(bool rebootRequired = false) {
    common::Context ctx(stop_.get_token(), clock_.at + std::chrono::hours(1000), clock_, "req");
    options_.Adapter = &controller_;
    options_.TaskStates = &states_;
    options_.UpdateJobState = [this](const std::string& job, const std::string& state,
                                     const std::string& message) {
      jobStates_.push_back(job + " " + state + " " + message);
      return common::Status{};
    };
    options_.ReportProgress = [this](const std::string&, const std::string&, const std::string&,
                                     int percent, const std::string& key,
                                     const ProgressParams& params) {
      std::string line = std::to_string(percent) + " " + key;
      for (const auto& map : params) {
        for (const auto& [k, v] : map) line += " " + k + "=" + v;
      }
      progress_.push_back(line);
    };
    options_.UpdateFirmwareMetadata = [this]() {
      ++metadataUpdates_;
      return common::Status{};
    };
    options_.Reboot = [this](const common::Context&) {
      ++reboots_;
      return common::Status{};
    };
    return MonitorTaskQueueForLocalhost(ctx, "srv", "P+S", "J1", rebootRequired, options_);
  }

  std::stop_source stop_;
  CountingClock clock_;
  ScriptedController controller_;
  taskqueue::TaskStateMap states_;
  LocalhostMonitorOptions options_;
  std::vector<std::string> jobStates_;
  std::vector<std::string> progress_;
  int metadataUpdates_ = 0;
  int reboots_ = 0;
};

TEST(FilterResetTasks, DropsOnlyResetSteps) {
  EXPECT_FALSE(FilterResetTasksFromInstallSet(std::nullopt).second);
  clients::InstallSet set;
  set.Name = "s";
  set.Sequence =
      std::vector<clients::SequenceItem>{step("a"), step("", false, "ResetServer"), step("b")};
  auto [removed, copy] = FilterResetTasksFromInstallSet(set);
  EXPECT_TRUE(removed);
  ASSERT_EQ(copy->Sequence.size(), 2u);
  EXPECT_EQ(copy->Sequence[1].Filename, "b");
  EXPECT_EQ(copy->Name, "s");
  EXPECT_EQ(set.Sequence.size(), 3u);  // the caller's set is untouched

  set.Sequence = std::vector<clients::SequenceItem>{step("", false, "ResetServer")};
  auto [all, empty] = FilterResetTasksFromInstallSet(set);
  EXPECT_TRUE(all);
  EXPECT_TRUE(empty->Sequence.empty());
  EXPECT_EQ(clients::encodeInstallSetFile(*empty), "{\n  \"Name\": \"s\",\n  \"Sequence\": []\n}\n")
      << "a set left empty still has its list";
  set.Sequence = std::vector<clients::SequenceItem>{step("a")};
  EXPECT_FALSE(FilterResetTasksFromInstallSet(set).first);
}

TEST_F(LocalMonitor, EmptyQueueBeforeAnyTaskFailsOnTheThirdRead) {
  options_.Sequence = {step("a.fwpkg")};
  controller_.polls = {queue({})};
  auto status = run();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(
      status.error().text(),
      "taskqueue remained empty after 3 attempts \xE2\x80\x94 tasks may not have been queued");
  EXPECT_EQ(clock_.sleeps, (std::vector<int64_t>{60, 60}));
}

TEST_F(LocalMonitor, FailedComponentIsDeletedAndReported) {
  options_.Sequence = {step("a.fwpkg"), step("b.fwpkg")};
  options_.FinalizeJob = true;
  controller_.polls = {queue({{"a.fwpkg", "Completed"}, {"b.fwpkg", "Exception"}})};
  controller_.deleteAnswer = failed(9, "refused");  // still counted as deleted
  auto status = run(true);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), "Firmware update failed for components: b.fwpkg");
  EXPECT_EQ(controller_.deleted, std::vector<std::string>{"/tq/2"});
  EXPECT_TRUE(jobStates_.empty());
  EXPECT_EQ(reboots_, 0);
  EXPECT_EQ(states_["b.fwpkg"], "exception");

  // Without finalising, the first poll that shows a failure ends the watch.
  controller_ = {};
  controller_.polls = {queue({{"a.fwpkg", "Running"}, {"b.fwpkg", "Failed"}})};
  options_.FinalizeJob = false;
  EXPECT_EQ(run().error().text(), "Firmware update failed for components: b.fwpkg");
  EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(LocalMonitor, EndStatesOfTheJob) {
  struct Case {
    std::vector<clients::SequenceItem> sequence;
    bool manual;
    bool rebootRequired;
    std::vector<std::string> jobStates;
    int reboots;
    OperationResult answer;
  };
  const OperationResult uefiOnly = queue({{"u1.bin", "Pending"}, {"u2.bin", "Pending"}});
  const OperationResult oneDone = queue({{"a.fwpkg", "Complete"}});
  const Case cases[] = {
      {{step("u1.bin", true), step("u2.bin", true)},
       true,
       false,
       {"J1 COMPLETE A server reboot is required to install or activate some of the firmware/software"},
       0,
       uefiOnly},
      {{step("a.fwpkg")},
       true,
       false,
       {"J1 COMPLETE Firmware update completed successfully \xE2\x80\x94 no reboot required"},
       0,
       oneDone},
      {{step("a.fwpkg")},
       false,
       true,
       {"J1 COMPLETE Firmware update completed - system rebooting to activate updates"},
       1,
       oneDone},
      {{step("a.fwpkg"), step("u1.bin", true)},
       false,
       false,
       {},
       0,
       queue({{"a.fwpkg", "Complete"}, {"u1.bin", "Pending"}})},
  };
  for (const Case& c : cases) {
    jobStates_.clear();
    progress_.clear();
    reboots_ = 0;
    states_.clear();
    options_.Sequence = c.sequence;
    options_.FinalizeJob = true;
    options_.ManualReboot = c.manual;
    controller_.polls = {c.answer};
    ASSERT_TRUE(run(c.rebootRequired).ok()) << c.jobStates.size();
    EXPECT_EQ(jobStates_, c.jobStates);
    EXPECT_EQ(reboots_, c.reboots);
  }
  // The UEFI-only case staged each file once, with the count of the whole sequence first.
  options_.Sequence = {step("u1.bin", true), step("u2.bin", true)};
  options_.ManualReboot = true;
  progress_.clear();
  states_.clear();
  controller_.polls = {queue({{"u1.bin", "Pending"}, {"u2.bin", "Pending"}})};
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(
      progress_,
      (std::vector<std::string>{
          "55 LOCALHOST_FW_MONITORING_COMPONENTS count=2",
          "55 LOCALHOST_FW_STAGING_COMPONENT component=u1.bin",
          "55 LOCALHOST_FW_STAGING_COMPONENT component=u2.bin",
          "100 A server reboot is required to install or activate some of the firmware/software"}));
}

TEST_F(LocalMonitor, ProgressAndTheEmptyQueueAfterTasks) {
  options_.Sequence = {step("a"), step("b"), step("c"), step("d")};
  controller_.polls = {
      queue({{"a", "Completed"}, {"b", "Running"}, {"c", "Pending"}, {"d", "Pending"}}), queue({})};
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(progress_[1], "65 LOCALHOST_FW_INSTALLING_COMPONENT component=b");
  EXPECT_EQ(clock_.sleeps, std::vector<int64_t>{60});
}

TEST_F(LocalMonitor, SessionExpiryRenewsTheLogin) {
  options_.Sequence = {step("a")};
  controller_.polls = {failed(7, "unreachable", 149), queue({{"a", "Completed"}})};
  controller_.logins = {failed(2, "login failed"), ok()};
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(clock_.sleeps, (std::vector<int64_t>{3, 15}));
  EXPECT_EQ(controller_.disconnects, 1);
  EXPECT_EQ(progress_[1], "55 LOCALHOST_FW_SESSION_EXPIRED");

  clock_.sleeps.clear();
  controller_.polls = {failed(7, "Your session has EXPIRED", 1)};
  controller_.logins = {failed(2, "x"), failed(2, "y"), failed(2, "z")};
  EXPECT_EQ(
      run().error().text(),
      "reconnect failed after session expiry: failed to reconnect after session expiry (3 attempts)");
  EXPECT_EQ(clock_.sleeps, (std::vector<int64_t>{3, 15, 30}));
}

TEST_F(LocalMonitor, OutOfPollsWhileFlashingIsATimeOutNotACompletion) {
  options_.Sequence = {step("a.fwpkg"), step("b.fwpkg")};
  options_.FinalizeJob = true;
  controller_.polls = {queue({{"a.fwpkg", "Completed"}, {"b.fwpkg", "Running"}})};
  auto status = run(true);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(),
            "task queue monitoring timed out after 120 polls; tasks still running: b.fwpkg");
  EXPECT_TRUE(jobStates_.empty());
  EXPECT_EQ(reboots_, 0);
  EXPECT_EQ(clock_.sleeps.size(), 119u);
}

TEST_F(LocalMonitor, OnlyFinishedOrFailedWordsEndANonUEFITask) {
  struct Case {
    const char* state;
    bool ends;
  };
  const std::vector<Case> cases = {
      {"Complete", true},    {"completed", true},  {"Failed", true},
      {"ERROR", true},       {"exception", true},  {"Pending", false},
      {"Starting", false},   {"Running", false},   {"InProgress", false},
      {"New", false},        {"Suspended", false}, {"Cancelled", false},
      {"Expired", false},    {"Verifying", false}, {"staged-for-boot", false},
      {"Completing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    options_ = {};
    options_.Sequence = {step("a.fwpkg"), step("b.fwpkg")};
    controller_ = {};
    controller_.polls = {queue({{"a.fwpkg", "Completed"}, {"b.fwpkg", c.state}}),
                         queue({{"a.fwpkg", "Completed"}, {"b.fwpkg", "Completed"}})};
    states_.clear();
    clock_.sleeps.clear();
    options_.FinalizeJob = true;
    auto status = run();
    const bool failedWord = std::string_view(c.state) == "Failed" ||
                            std::string_view(c.state) == "ERROR" ||
                            std::string_view(c.state) == "exception";
    EXPECT_EQ(status.ok(), !failedWord);
    EXPECT_EQ(clock_.sleeps.size(), c.ends ? 0u : 1u);
  }
}

TEST_F(LocalMonitor, StopEndsTheWait) {
  options_.Sequence = {step("a")};
  controller_.polls = {queue({{"a", "Running"}})};
  stop_.request_stop();
  EXPECT_EQ(run().error().text(), "context cancelled: context canceled");
}

TEST(TaskQueueRead, MembersAndSessionSigns) {
  ScriptedController controller;
  controller.polls = {ok(R"({"Members":[{"@odata.id":"/t/1","State":"Pending","Name":"by-name"},
      {"@odata.id":"/t/2","State":""},{"State":"Running"},7,{"@odata.id":"/t/3","State":"Complete","Filename":5}]})")};
  auto tasks = localhostGetTaskQueue({}, controller);
  ASSERT_TRUE(tasks.ok());
  ASSERT_EQ(tasks->size(), 2u);
  EXPECT_EQ((*tasks)[0].Filename, "by-name");
  EXPECT_EQ((*tasks)[1].Filename, "");
  controller.polls = {ok(R"({"Members":{}})")};
  EXPECT_TRUE(localhostGetTaskQueue({}, controller)->empty());
  controller.polls = {ok("[")};
  EXPECT_TRUE(localhostGetTaskQueue({}, controller)
                  .error()
                  .text()
                  .starts_with("failed to parse task queue response"));
  controller.polls = {failed(4, "bad gateway")};
  EXPECT_EQ(localhostGetTaskQueue({}, controller).error().text(),
            "task queue GET failed (status=4): bad gateway");

  OperationResult reset = failed(1, "", 31);
  EXPECT_TRUE(localhostIsSessionExpired(&reset));
  OperationResult proper = failed(1, "Please login again with proper credentials");
  EXPECT_TRUE(localhostIsSessionExpired(&proper));
  OperationResult other = failed(1, "timeout", 3);
  EXPECT_FALSE(localhostIsSessionExpired(&other));
  EXPECT_FALSE(localhostIsSessionExpired(nullptr));
}

}  // namespace
}  // namespace fm::localhost
