// For test clocks that move only when the code under test sleeps. A watcher's wait (a context's
// deadline timer) must not move them, so it lasts until the watcher is stopped; the context still
// sees a passed deadline the next time it reads the clock.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace common::testing {

inline bool waitWithoutDriving(const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait(lock, stop, [] { return false; });
  return false;
}

}  // namespace common::testing
