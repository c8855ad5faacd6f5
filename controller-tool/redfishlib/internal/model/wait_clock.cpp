#include "redfishlib/internal/model/wait_clock.hpp"

namespace morvarest::model {

void StoppableWaitClock::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The real clock of the tool.
  stopped_.wait_for(lock, duration, [this] { return stop_; });
}

bool StoppableWaitClock::Stopped() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

void StoppableWaitClock::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
}

std::shared_ptr<StoppableWaitClock> SystemWaitClock() {
  static const std::shared_ptr<StoppableWaitClock> kClock = std::make_shared<StoppableWaitClock>();
  return kClock;
}

}  // namespace morvarest::model
