#include "redfishlib/internal/model/wait_clock.hpp"

namespace morvarest::model {

std::shared_ptr<WaitClock> SystemWaitClock() {
  static const std::shared_ptr<WaitClock> kClock = std::make_shared<WaitClock>();
  return kClock;
}

}  // namespace morvarest::model
