#include "redfishlib/internal/restclient/context.hpp"

#include <algorithm>
#include <stop_token>

namespace morvarest::restclient {

const common::Error& ErrCanceled = common::kErrCanceled;
const common::Error& ErrDeadlineExceeded = common::kErrDeadlineExceeded;

// A child, so that cancelling the request's context leaves the command's running.
Context Context::Background(const common::Context& waits) {
  return Context(waits.withCancel(), std::nullopt);
}

Context Context::Cleanup(const common::Context& waits) {
  return Context(common::Context(std::stop_token{}, waits.clock()), waits);
}

Context Context::WithTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
  return Context(parent.context_.withTimeout(timeout), parent.command_);
}

Context Context::WithCancel(const Context& parent) {
  return Context(parent.context_.withCancel(), parent.command_);
}

common::Status Context::Wait(std::chrono::nanoseconds duration) const {
  if (!command_) return context_.sleep(duration);
  if (auto ended = Err(); !ended.ok()) return ended;
  if (command_->done()) return common::okStatus();
  // A clean-up wait also ends at a stop of the tool, so clean-up retries do not hold it up.
  std::stop_source either;
  auto wake = [&either] { either.request_stop(); };
  std::stop_callback onEnd(context_.stopToken(), wake);
  std::stop_callback onStop(command_->stopToken(), wake);
  auto wait = duration;
  if (auto deadline = Deadline())
    wait = std::min<std::chrono::nanoseconds>(wait, *deadline - Now());
  context_.clock().sleepFor(wait, either.get_token());
  return Err();
}

}  // namespace morvarest::restclient
