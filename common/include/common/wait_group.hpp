// Counts running pieces of work; a waiter blocks until the count drops to zero or a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace common {

class WaitGroup {
 public:
  void Add(int delta = 1) {
    std::lock_guard lock(mutex_);
    count_ += delta;
    if (count_ <= 0) changed_.notify_all();
  }
  void Done() { Add(-1); }
  // True when the count reached zero before `timeout` passed.
  template <class Rep, class Period> bool WaitFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return count_ <= 0; });
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

}  // namespace common
