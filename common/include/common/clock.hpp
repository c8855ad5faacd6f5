// The one clock every wait goes through: the time now, the wall time, and a sleep that a stop
// ends at once. Production code takes a `const Clock&` (systemClock() by default); tests hand in
// a ManualClock, so waits of minutes run at once and no test sleeps on the host's time.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <vector>

namespace common {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  using WallTimePoint = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time, for deadlines and intervals.
  virtual TimePoint now() const = 0;
  // Calendar time, for what is shown or stored.
  virtual WallTimePoint wallTime() const = 0;
  // Waits `duration`, or less when `stop` is requested; true when the whole duration passed.
  virtual bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop = {}) const = 0;
  // Waits until the clock reads `until` without driving it: for watchers (a deadline timer)
  // that must not move a test clock the way a sleeper may. True unless stopped first.
  virtual bool waitUntil(TimePoint until, std::stop_token stop = {}) const = 0;
  bool sleepUntil(TimePoint until, std::stop_token stop = {}) const {
    return sleepFor(std::max(until - now(), Duration::zero()), std::move(stop));
  }
};

// The host's steady and system clocks. Kept in this header so that code built into a library of
// its own (the installer's) needs no source of ours for it.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  WallTimePoint wallTime() const override { return std::chrono::system_clock::now(); }
  // The only place the process waits on the host's time; a stop wakes it at once.
  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop = {}) const override {
    if (duration <= std::chrono::nanoseconds::zero()) return !stop.stop_requested();
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
  }
  bool waitUntil(TimePoint until, std::stop_token stop = {}) const override {
    return sleepUntil(until, std::move(stop));
  }
};

// The process's real clock.
inline const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

// A clock that moves only when told. In kBlocking mode a sleeper waits until advance() carries the
// clock past its end (or its stop is requested); in kAdvanceOnSleep mode each sleep moves the
// clock by its own length (at least the stride) and returns at once. Safe across threads.
class ManualClock final : public Clock {
 public:
  enum class Mode { kBlocking, kAdvanceOnSleep };

  explicit ManualClock(Mode mode = Mode::kBlocking, TimePoint start = kDefaultStart,
                       WallTimePoint wallStart = kDefaultWallStart);

  TimePoint now() const override;
  WallTimePoint wallTime() const override;
  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop = {}) const override;
  bool waitUntil(TimePoint until, std::stop_token stop = {}) const override;

  // Moves the clock (and its wall time) on and wakes every sleeper whose end has come.
  void advance(std::chrono::nanoseconds duration);
  // kAdvanceOnSleep: each sleep moves the clock by at least `stride`, so long waits pass quickly.
  void setStride(std::chrono::nanoseconds stride);
  // Each sleep asked for, in order.
  std::vector<std::chrono::nanoseconds> sleeps() const;
  // Sleepers and watchers blocked right now.
  std::size_t waiting() const;
  // Blocks until at least `count` sleepers or watchers are blocked: a test then advances knowing
  // the other thread is in its wait.
  void waitForWaiting(std::size_t count) const;

  static constexpr TimePoint kDefaultStart = TimePoint(std::chrono::hours(1000));
  static constexpr WallTimePoint kDefaultWallStart =
      WallTimePoint(std::chrono::seconds(1767225600));  // 2026-01-01T00:00:00Z

 private:
  bool blockUntil(std::unique_lock<std::mutex>& lock, TimePoint until,
                  const std::stop_token& stop) const;

  const Mode mode_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  mutable TimePoint now_;  // mutable: in kAdvanceOnSleep a const sleep moves it
  mutable WallTimePoint wall_;
  std::chrono::nanoseconds stride_{0};
  mutable std::vector<std::chrono::nanoseconds> sleeps_;
  mutable std::size_t waiting_ = 0;
};

}  // namespace common
