#include "redfishlib/internal/restclient/context.hpp"

#include <algorithm>
#include <stop_token>

namespace morvarest::restclient {

const common::Error& ErrCanceled = common::kErrCanceled;
const common::Error& ErrDeadlineExceeded = common::kErrDeadlineExceeded;

Context Context::Background(std::shared_ptr<model::WaitClock> clock) {
  if (!clock) return Context();
  common::Context context(clock->StopToken(), clock->Time());
  return Context(std::move(context), std::move(clock), false);
}

Context Context::Cleanup(std::shared_ptr<model::WaitClock> clock) {
  if (!clock) return Context();
  common::Context context(std::stop_token{}, clock->Time());
  return Context(std::move(context), std::move(clock), true);
}

Context Context::WithTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
  return Context(parent.context_.withTimeout(timeout), parent.clock_, parent.cleanup_);
}

Context Context::WithCancel(const Context& parent) {
  return Context(parent.context_.withCancel(), parent.clock_, parent.cleanup_);
}

common::Status Context::Wait(std::chrono::nanoseconds duration) const {
  if (!cleanup_) return context_.sleep(duration);
  if (auto ended = Err(); !ended.ok()) return ended;
  if (clock_->Stopped()) return common::okStatus();
  // A clean-up wait also ends at a stop of the tool, so clean-up retries do not hold it up.
  std::stop_source either;
  auto wake = [&either] { either.request_stop(); };
  std::stop_callback onEnd(context_.stopToken(), wake);
  std::stop_callback onStop(clock_->StopToken(), wake);
  auto wait = duration;
  if (auto deadline = Deadline())
    wait = std::min<std::chrono::nanoseconds>(wait, *deadline - Now());
  context_.clock().sleepFor(wait, either.get_token());
  return Err();
}

}  // namespace morvarest::restclient
