#include "redfishlib/internal/commands/common/poll.hpp"

namespace morvarest::helpers {

const common::Error ErrPollDeadline =
    common::Error::sentinel("the controller did not finish in time");
const common::Error ErrPollStopped =
    common::Error::sentinel("stopped while waiting for the controller");

common::Status PollUntil(const common::Context& waits, std::chrono::milliseconds deadline,
                         const std::function<PollStep()>& step) {
  const common::Clock::TimePoint end = waits.now() + deadline;
  while (waits.now() < end) {
    if (waits.done()) return ErrPollStopped;
    PollStep next = step();
    if (next.State == PollState::Done) return common::okStatus();
    if (next.State == PollState::Failed) return next.Failure;
    if (next.Wait.count() > 0) (void)waits.sleep(next.Wait);
  }
  return ErrPollDeadline;
}

}  // namespace morvarest::helpers
