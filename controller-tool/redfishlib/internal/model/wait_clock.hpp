// A command's clock and the tool's stop: every wait of a command goes through it. Commands read it
// from their context; tests hand in a manual clock, so waits of minutes run at once.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

#include "common/clock.hpp"

namespace morvarest::model {

class WaitClock {
 public:
  using TimePoint = common::Clock::TimePoint;

  // `clock` must outlive this record.
  explicit WaitClock(const common::Clock& clock = common::systemClock()) : clock_(&clock) {}
  WaitClock(const WaitClock&) = delete;
  WaitClock& operator=(const WaitClock&) = delete;

  TimePoint Now() const { return clock_->now(); }
  // Waits `duration`, or less once the tool is stopped.
  void Sleep(std::chrono::milliseconds duration) const {
    clock_->sleepFor(duration, stop_.get_token());
  }
  // True once the tool is being stopped: waits end early and polls give up.
  bool Stopped() const { return stop_.stop_requested(); }
  void Stop() { stop_.request_stop(); }
  std::stop_token StopToken() const { return stop_.get_token(); }
  const common::Clock& Time() const { return *clock_; }

 private:
  const common::Clock* clock_;
  std::stop_source stop_;
};

// The clock of this process's run; a signal to stop the tool stops it.
std::shared_ptr<WaitClock> SystemWaitClock();

}  // namespace morvarest::model
