// The clock and sleeper every wait of a command goes through. Commands read it from their context;
// tests hand in a clock that moves only when slept on, so waits of minutes run at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace morvarest::model {

class WaitClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~WaitClock() = default;
  virtual TimePoint Now() const = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  // True once the tool is being stopped: waits end early and polls give up.
  virtual bool Stopped() const { return false; }
};

// The steady clock and a real sleep that ends early when the clock is stopped.
class StoppableWaitClock final : public WaitClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void Sleep(std::chrono::milliseconds duration) override;
  bool Stopped() const override;
  void Stop();

 private:
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
};

// The clock of this process's run; a signal to stop the tool stops it.
std::shared_ptr<StoppableWaitClock> SystemWaitClock();

}  // namespace morvarest::model
