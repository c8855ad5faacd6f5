#include "redfishlib/internal/model/wait_clock.hpp"

#include <thread>

namespace morvarest::model {
namespace {

class SteadyWaitClock final : public WaitClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  // The real clock of the tool.
  void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<WaitClock> SystemWaitClock() {
  static const std::shared_ptr<WaitClock> kClock = std::make_shared<SteadyWaitClock>();
  return kClock;
}

}  // namespace morvarest::model
