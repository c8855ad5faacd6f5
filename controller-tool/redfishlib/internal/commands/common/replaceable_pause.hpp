// A pause between polls of the controller that tests replace, so waits of minutes run at once.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace morvarest::helpers {

class ReplaceablePause {
 public:
  using Sleeper = std::function<void(std::chrono::milliseconds)>;

  void operator()(std::chrono::milliseconds duration) const {
    Sleeper sleeper;
    {
      std::lock_guard lock(mutex_);
      sleeper = sleeper_;
    }
    if (sleeper) {
      sleeper(duration);
    } else {
      // The production real clock when nothing is installed.
      std::this_thread::sleep_for(duration);
    }
  }

  // An empty sleeper restores real waiting.
  void replace(Sleeper sleeper) {
    std::lock_guard lock(mutex_);
    sleeper_ = std::move(sleeper);
  }

 private:
  mutable std::mutex mutex_;
  Sleeper sleeper_;
};

}  // namespace morvarest::helpers
