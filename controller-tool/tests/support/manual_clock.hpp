// A command clock on a manual clock that moves only when slept on or advanced, and remembers each
// wait.
#pragma once

#include <chrono>
#include <vector>

#include "common/clock.hpp"
#include "redfishlib/internal/model/wait_clock.hpp"

namespace morvarest::testing {

// Holds the manual clock, so it is made before the command clock that reads it.
struct ManualTime {
  common::ManualClock time{common::ManualClock::Mode::kAdvanceOnSleep, common::Clock::TimePoint{}};
};

class ManualWaitClock final : private ManualTime, public model::WaitClock {
 public:
  ManualWaitClock() : model::WaitClock(ManualTime::time) {}
  // Moves the clock without a wait: time passing while a request is in flight.
  void Advance(std::chrono::milliseconds duration) { ManualTime::time.advance(duration); }
  // Each sleep moves the clock by at least `stride`, so long deadlines pass in a few waits.
  void SetStride(std::chrono::milliseconds stride) { ManualTime::time.setStride(stride); }
  std::vector<std::chrono::milliseconds> Waits() const {
    std::vector<std::chrono::milliseconds> waits;
    for (auto sleep : ManualTime::time.sleeps()) {
      waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(sleep));
    }
    return waits;
  }
};

}  // namespace morvarest::testing
