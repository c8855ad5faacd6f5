/*
 * A clock that moves only through advance() or, in kAdvanceOnSleep mode, through sleepFor().
 * Steady and wall time move together under mutex_, and changed_ signals both time moves and new
 * waiters.
 */
#include "common/clock.hpp"

#include <algorithm>

namespace common {

ManualClock::ManualClock(Mode mode, TimePoint start, WallTimePoint wallStart)
    : mode_(mode), now_(start), wall_(wallStart) {}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Clock::WallTimePoint ManualClock::wallTime() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

// The caller holds the lock, and the wait releases it so advance() can run. Returns false if
// stopped before the time is reached.
bool ManualClock::blockUntil(std::unique_lock<std::mutex>& lock, TimePoint until,
                             const std::stop_token& stop) const {
  // The lock is held from here until the wait begins, so a counted waiter cannot miss a later
  // advance().
  ++waiting_;
  changed_.notify_all();  // a test in waitForWaiting() sees this waiter
  bool reached = changed_.wait(lock, stop, [&] { return now_ >= until; });
  --waiting_;
  return reached;
}

bool ManualClock::sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const {
  std::unique_lock lock(mutex_);
  // Recorded before the stop check, so sleeps() includes refused sleeps.
  sleeps_.push_back(duration);
  if (stop.stop_requested()) return false;
  if (mode_ == Mode::kAdvanceOnSleep) {
    // The stride is a minimum: sleeping 1 ms with a 10 ms stride moves the clock 10 ms, though
    // sleeps_ keeps 1 ms.
    auto step = std::chrono::duration_cast<Duration>(std::max(duration, stride_));
    if (step > Duration::zero()) {
      now_ += step;  // a sleep is what moves this clock
      wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
      changed_.notify_all();
    }
    return true;
  }
  return blockUntil(lock, now_ + std::chrono::duration_cast<Duration>(duration), stop);
}

bool ManualClock::waitUntil(TimePoint until, std::stop_token stop) const {
  std::unique_lock lock(mutex_);
  return blockUntil(lock, until, stop);
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
  {
    std::lock_guard lock(mutex_);
    now_ += std::chrono::duration_cast<Duration>(duration);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
  }
  changed_.notify_all();
}

void ManualClock::setStride(std::chrono::nanoseconds stride) {
  std::lock_guard lock(mutex_);
  stride_ = stride;
}

std::vector<std::chrono::nanoseconds> ManualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

std::size_t ManualClock::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

// Blocks without a time limit until enough waiters are present at once; only a rise in waiting_
// can satisfy it, so blockUntil() signals no drop.
void ManualClock::waitForWaiting(std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return waiting_ >= count; });
}

}  // namespace common
