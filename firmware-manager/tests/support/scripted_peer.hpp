// The shared scripted loopback HTTP peer; and a job clock whose waits return at once and are
// recorded.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "app/server/jobs/engine.hpp"
#include "common/scripted_peer.hpp"
#include "common/undriven_wait.hpp"

namespace fm::testing {

// The shared loopback peer, under the names these tests use.
using common::testing::ScriptedAnswer;
using common::testing::ScriptedPeer;
using common::testing::SeenRequest;

// Waits return at once; the time moves on by what was asked.
class InstantClock : public common::Clock {
 public:
  std::chrono::steady_clock::time_point now() const override;
  WallTimePoint wallTime() const override { return common::systemClock().wallTime(); }
  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const override;
  bool waitUntil(TimePoint, std::stop_token stop) const override {
    return common::testing::waitWithoutDriving(stop);
  }
  std::vector<std::chrono::nanoseconds> sleeps() const;

 private:
  mutable std::mutex mutex_;
  mutable std::chrono::nanoseconds offset_{0};
  mutable std::vector<std::chrono::nanoseconds> sleeps_;
};

// A job context on `clock` without a deadline.
common::Context contextOn(const common::Clock& clock, std::stop_token stop = {});

// A port nothing listens on at the moment of the call.
int unusedPort();

}  // namespace fm::testing
