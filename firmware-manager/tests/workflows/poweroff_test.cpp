#include "app/server/workflows/poweroff.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "support/idle_adapter.hpp"
#include "common/undriven_wait.hpp"

namespace fm::workflows {
namespace {

using morvaadapter::Context;
using morvaadapter::OperationResult;
using namespace std::chrono_literals;

// Records every pause instead of waiting; a stop during a pause ends it like a shutdown would.
class RecordingClock : public common::Clock {
 public:
  WallTimePoint wallTime() const override { return common::systemClock().wallTime(); }
  bool waitUntil(TimePoint, std::stop_token stop) const override {
    return common::testing::waitWithoutDriving(stop);
  }
  std::chrono::steady_clock::time_point now() const override { return {}; }
  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const override {
    pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(duration));
    if (stopOnPause) stopOnPause->request_stop();
    return !stop.stop_requested();
  }
  mutable std::vector<std::chrono::seconds> pauses;
  std::stop_source* stopOnPause = nullptr;
};

OperationResult ok(std::string payload = "{}") {
  OperationResult r;
  r.Payload.text = std::move(payload);
  return r;
}
OperationResult failed(int code, std::string message) {
  OperationResult r;
  r.StatusCode = code;
  r.Message = std::move(message);
  return r;
}

// A controller whose answers are scripted per call.
class ScriptedController : public fm::testing::IdleAdapter {
 public:
  std::deque<OperationResult> posts, gets;
  OperationResult connectResult = ok();
  int connects = 0, disconnects = 0, postCount = 0, getCount = 0;
  std::string lastBody, lastPostPath, lastGetPath;

  OperationResult ConnectNode(const Context&) override {
    ++connects;
    return connectResult;
  }
  OperationResult DisconnectNode(const Context&) override {
    ++disconnects;
    return ok();
  }
  OperationResult ExecuteRawPostCommand(const Context&, std::string_view body,
                                        const std::string& path) override {
    ++postCount;
    lastBody = body;
    lastPostPath = path;
    return next(posts);
  }
  OperationResult ExecuteRawGetCommand(const Context&, const std::string& path, bool) override {
    ++getCount;
    lastGetPath = path;
    return next(gets);
  }

 private:
  static OperationResult next(std::deque<OperationResult>& queue) {
    if (queue.empty()) return ok(R"({"PowerState":"On"})");
    auto r = queue.front();
    queue.pop_front();
    return r;
  }
};

class PowerOff : public ::testing::Test {
 protected:
  common::Context ctx() { return common::Context(stop_.get_token(), clock_, ""); }
  RecordingClock clock_;
  std::stop_source stop_;
  ScriptedController controller_;
};

TEST_F(PowerOff, StateReadsAndPauses) {
  struct Case {
    std::string name;
    std::vector<OperationResult> reads;
    int expectedReads;
    std::vector<std::chrono::seconds> pauses;
  };
  const std::vector<Case> cases = {
      {"off at once", {ok(R"({"PowerState":"Off"})")}, 1, {}},
      {"stays on", {}, 3, {15s, 15s}},
      {"case counts", {ok(R"({"PowerState":"off"})"), ok(R"({"PowerState":"Off"})")}, 2, {15s}},
      {"bad replies count as failed reads",
       {failed(7, "down"), ok("not json"), ok(R"({"PowerState":1})")},
       3,
       {15s, 15s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller_ = ScriptedController{};
    clock_.pauses.clear();
    controller_.gets.assign(c.reads.begin(), c.reads.end());
    EXPECT_TRUE(executeServerPowerOff(ctx(), controller_, "P+S").ok());
    EXPECT_EQ(controller_.postCount, 1);
    EXPECT_EQ(controller_.lastBody, R"({"ResetType":"ForceOff"})");
    EXPECT_EQ(controller_.lastPostPath, "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset");
    EXPECT_EQ(controller_.lastGetPath, "/redfish/v1/Systems/1/");
    EXPECT_EQ(controller_.getCount, c.expectedReads);
    EXPECT_EQ(clock_.pauses, c.pauses);
  }
  auto missed = verifyServerPowerState(ctx(), controller_, "Off", 3);
  ASSERT_FALSE(missed.ok());
  EXPECT_EQ(missed.error().text(),
            "power state verification failed after 3 attempts: expected Off");
}

TEST_F(PowerOff, ExpiredSessionIsRenewedOnce) {
  controller_.posts = {failed(3, "Session expired"), ok()};
  controller_.gets = {ok(R"({"PowerState":"Off"})")};
  EXPECT_TRUE(executeServerPowerOff(ctx(), controller_, "P+S").ok());
  EXPECT_EQ(controller_.disconnects, 1);
  EXPECT_EQ(controller_.connects, 1);
  EXPECT_EQ(controller_.postCount, 2);
  EXPECT_EQ(clock_.pauses, std::vector<std::chrono::seconds>{10s});

  controller_ = ScriptedController{};
  OperationResult expired = failed(1, "x");
  expired.Text = "Please LOGIN AGAIN WITH PROPER CREDENTIALS";
  controller_.posts = {expired, expired};
  auto again = executeServerPowerOff(ctx(), controller_, "P+S");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "power-off command failed (status=1): x");
  EXPECT_EQ(controller_.postCount, 2);
  EXPECT_EQ(controller_.getCount, 0);

  controller_ = ScriptedController{};
  controller_.posts = {failed(4, "m")};
  controller_.posts.front().LegacyCode = 149;
  controller_.connectResult = failed(9, "login refused");
  auto reconnect = executeServerPowerOff(ctx(), controller_, "P+S");
  ASSERT_FALSE(reconnect.ok());
  EXPECT_EQ(reconnect.error().text(), "failed to reconnect after session expiry: login refused");
}

TEST_F(PowerOff, ShutdownDuringAWaitEndsTheCheckButNotTheOperation) {
  clock_.stopOnPause = &stop_;
  EXPECT_TRUE(executeServerPowerOff(ctx(), controller_, "P+S").ok());
  EXPECT_EQ(controller_.getCount, 1);
  auto waited = waitForPowerStateRetry(common::Context(stop_.get_token(), {}, clock_, ""), 15s);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().text(),
            "context cancelled during power state verification: context canceled");
}

}  // namespace
}  // namespace fm::workflows
