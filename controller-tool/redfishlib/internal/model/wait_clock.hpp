// The clock and sleeper every wait of a command goes through. Commands read it from their context;
// tests hand in a clock that moves only when slept on, so waits of minutes run at once.
#pragma once

#include <chrono>
#include <memory>

namespace morvarest::model {

class WaitClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~WaitClock() = default;
  virtual TimePoint Now() const = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The steady clock and a real sleep.
std::shared_ptr<WaitClock> SystemWaitClock();

}  // namespace morvarest::model
