// A wait clock that moves only when slept on or advanced, and remembers each wait.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "redfishlib/internal/model/wait_clock.hpp"

namespace morvarest::testing {

class ManualWaitClock final : public model::WaitClock {
 public:
  TimePoint Now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void Sleep(std::chrono::milliseconds duration) override {
    std::lock_guard lock(mutex_);
    now_ += std::max(duration, stride_);
    waits_.push_back(duration);
  }
  // Moves the clock without a wait: time passing while a request is in flight.
  void Advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }
  // Each sleep moves the clock by at least `stride`, so long deadlines pass in a few waits.
  void SetStride(std::chrono::milliseconds stride) {
    std::lock_guard lock(mutex_);
    stride_ = stride;
  }
  std::vector<std::chrono::milliseconds> Waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_{};
  std::chrono::milliseconds stride_{0};
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace morvarest::testing
