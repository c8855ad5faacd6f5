/*
 * Tests the system clock only with sleeps that end at once, and the manual clock with sleeps on
 * other threads. By default a sleep on the manual clock blocks until advance() reaches its end or
 * its stop token trips, so the tests start a sleeper with std::async, call waitForWaiting() until
 * it is blocked, and only then advance or stop. In kAdvanceOnSleep mode a sleep moves the clock
 * itself and is logged in sleeps(), so a second thread appears there only to watch.
 */
#include "common/clock.hpp"

#include <future>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

namespace {

using common::Clock;
using common::ManualClock;
using namespace std::chrono_literals;

TEST(SystemClockTest, StopEndsASleepAtOnce) {
  const Clock& clock = common::systemClock();
  std::stop_source already;
  already.request_stop();
  EXPECT_FALSE(clock.sleepFor(24h, already.get_token()));
  EXPECT_FALSE(clock.waitUntil(clock.now() + 24h, already.get_token()));

  // Stopped from another thread, whether before or during the sleep.
  std::stop_source later;
  auto sleeper =
      std::async(std::launch::async, [&] { return clock.sleepFor(24h, later.get_token()); });
  later.request_stop();
  EXPECT_FALSE(sleeper.get());

  EXPECT_TRUE(clock.sleepFor(0s));
  EXPECT_TRUE(clock.sleepFor(-5s));
}

TEST(ManualClockTest, AdvancingWakesOnlySleepersWhoseEndCame) {
  ManualClock clock;
  auto start = clock.now();
  auto wallStart = clock.wallTime();
  auto sleeper = std::async(std::launch::async, [&] { return clock.sleepFor(10s); });
  // Without this wait, advance(9s) could run before the sleeper has fixed its end. Its 10s would
  // then count from the later time, the last 1s would not wake it, and get() would hang.
  clock.waitForWaiting(1);
  clock.advance(9s);
  EXPECT_EQ(clock.waiting(), 1u);
  EXPECT_EQ(sleeper.wait_for(0s), std::future_status::timeout);
  clock.advance(1s);
  EXPECT_TRUE(sleeper.get());
  EXPECT_EQ(clock.waiting(), 0u);
  EXPECT_EQ(clock.now() - start, 10s);
  EXPECT_EQ(clock.wallTime() - wallStart, 10s);
}

TEST(ManualClockTest, StopEndsABlockedSleep) {
  ManualClock clock;
  std::stop_source stop;
  auto sleeper =
      std::async(std::launch::async, [&] { return clock.sleepFor(1h, stop.get_token()); });
  clock.waitForWaiting(1);
  stop.request_stop();
  EXPECT_FALSE(sleeper.get());
  EXPECT_EQ(clock.waiting(), 0u);
}

TEST(ManualClockTest, SleepsMoveTheClockInAdvanceMode) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds stride;
    std::chrono::nanoseconds sleep;
    std::chrono::nanoseconds moved;
  };
  // The clock moves by the larger of stride and sleep: a 1min stride over a 10ms sleep moves it
  // 1min, while a 1s stride under a 90s sleep moves it 90s.
  const Case cases[] = {
      {"no stride", 0s, 90s, 90s},
      {"stride below the sleep", 1s, 90s, 90s},
      {"stride above the sleep", 1min, 10ms, 1min},
      {"zero sleep with stride", 5s, 0s, 5s},
      {"zero sleep", 0s, 0s, 0s},
  };
  for (const auto& c : cases) {
    ManualClock clock(ManualClock::Mode::kAdvanceOnSleep);
    clock.setStride(c.stride);
    auto start = clock.now();
    auto wallStart = clock.wallTime();
    EXPECT_TRUE(clock.sleepFor(c.sleep)) << c.name;
    EXPECT_EQ(clock.now() - start, c.moved) << c.name;
    EXPECT_EQ(clock.wallTime() - wallStart, c.moved) << c.name;
    // The log holds the length asked for, not the distance moved, so a 10ms sleep under a 1min
    // stride is logged as 10ms.
    EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::nanoseconds>{c.sleep}) << c.name;
  }
}

TEST(ManualClockTest, AWatcherWaitsForSleepersInsteadOfMovingTheClock) {
  ManualClock clock(ManualClock::Mode::kAdvanceOnSleep);
  auto until = clock.now() + 30s;
  auto watcher = std::async(std::launch::async, [&] { return clock.waitUntil(until); });
  clock.waitForWaiting(1);
  EXPECT_TRUE(clock.sleepFor(20s));
  EXPECT_EQ(watcher.wait_for(0s), std::future_status::timeout);
  // The 20s sleep left 10s until the watcher's end, so this logs 10s. The watcher's own wait is
  // not logged.
  EXPECT_TRUE(clock.sleepUntil(until));
  EXPECT_TRUE(watcher.get());
  EXPECT_EQ(clock.now(), until);
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>{20s, 10s}));
}

TEST(ManualClockTest, AStoppedSleepInAdvanceModeLeavesTheClock) {
  ManualClock clock(ManualClock::Mode::kAdvanceOnSleep);
  std::stop_source stop;
  stop.request_stop();
  auto start = clock.now();
  EXPECT_FALSE(clock.sleepFor(1h, stop.get_token()));
  EXPECT_EQ(clock.now(), start);
}

}  // namespace
