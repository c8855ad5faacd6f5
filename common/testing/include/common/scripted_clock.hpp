// A clock whose reading a test computes (time that jumps once the child under test has started);
// its waits pass on the host's clock.
#pragma once

#include <functional>
#include <utility>

#include "common/clock.hpp"

namespace common::testing {

class ScriptedClock final : public Clock {
 public:
  explicit ScriptedClock(std::function<TimePoint()> reading) : reading_(std::move(reading)) {}
  TimePoint now() const override { return reading_(); }
  WallTimePoint wallTime() const override { return systemClock().wallTime(); }
  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop = {}) const override {
    return systemClock().sleepFor(duration, std::move(stop));
  }
  bool waitUntil(TimePoint until, std::stop_token stop = {}) const override {
    return systemClock().sleepFor(until - now(), std::move(stop));
  }

 private:
  std::function<TimePoint()> reading_;
};

}  // namespace common::testing
