#include "redfishlib/internal/commands/common/poll.hpp"

namespace morvarest::helpers {

const common::Error ErrPollDeadline =
    common::Error::sentinel("the controller did not finish in time");
const common::Error ErrPollStopped =
    common::Error::sentinel("stopped while waiting for the controller");

common::Status PollUntil(model::WaitClock& clock, std::chrono::milliseconds deadline,
                         const std::function<PollStep()>& step) {
  const model::WaitClock::TimePoint end = clock.Now() + deadline;
  while (clock.Now() < end) {
    if (clock.Stopped()) return ErrPollStopped;
    PollStep next = step();
    if (next.State == PollState::Done) return common::okStatus();
    if (next.State == PollState::Failed) return next.Failure;
    if (next.Wait.count() > 0) clock.Sleep(next.Wait);
  }
  return ErrPollDeadline;
}

}  // namespace morvarest::helpers
