// Every wait of the client goes through a Clock, so tests drive time themselves.
#pragma once

#include <chrono>
#include <functional>

namespace ostrel::client {

struct Clock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  static Clock real();
};

}  // namespace ostrel::client
