// A command context on a manual clock that moves only when slept on or advanced, and remembers
// each wait.
#pragma once

#include <chrono>
#include <stop_token>
#include <vector>

#include "common/clock.hpp"
#include "common/context.hpp"

namespace morvarest::testing {

class ManualWaitClock {
 public:
  // The context a command runs on: its waits and requests keep time on this clock. It must not
  // outlive this record.
  const common::Context& Run() const { return run_; }
  common::Clock::TimePoint Now() const { return time_.now(); }
  // The tool being stopped: the command's waits end and its requests end before they are sent.
  void Stop() const { run_.cancel(); }
  // Moves the clock without a wait: time passing while a request is in flight.
  void Advance(std::chrono::milliseconds duration) { time_.advance(duration); }
  // Each sleep moves the clock by at least `stride`, so long deadlines pass in a few waits.
  void SetStride(std::chrono::milliseconds stride) { time_.setStride(stride); }
  std::vector<std::chrono::milliseconds> Waits() const {
    std::vector<std::chrono::milliseconds> waits;
    for (auto sleep : time_.sleeps()) {
      waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(sleep));
    }
    return waits;
  }

 private:
  common::ManualClock time_{common::ManualClock::Mode::kAdvanceOnSleep, common::Clock::TimePoint{}};
  common::Context run_{std::stop_token{}, time_};
};

}  // namespace morvarest::testing
