// A cancellation context for controller requests: an optional deadline and a cancel signal that
// bound a whole exchange, waits between retries included. Copies share one state; a child ends
// when its parent ends. A context made from a command's reads its deadline from that one's clock,
// waits on it, and ends when it ends (the tool being stopped). Built on the common context.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "common/context.hpp"
#include "common/error.hpp"

namespace morvarest::restclient {

// The two ways a context ends; test with is().
extern const common::Error& ErrCanceled;          // "context canceled"
extern const common::Error& ErrDeadlineExceeded;  // "context deadline exceeded"

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends, on the system clock; the default.
  Context() = default;
  static Context Background() { return Context(); }
  // A context that ends only when the command's `waits` ends (the tool is stopped); it and its
  // children keep time on that one's clock.
  static Context Background(const common::Context& waits);
  // Like Background(waits), but the end of `waits` does not end it: for requests that must still
  // go out after a stop (logout, unlock, clean-up). Once `waits` has ended its waits end at once,
  // so the clean-up retries without holding up the stop.
  static Context Cleanup(const common::Context& waits);
  // A child that ends at the earlier of the parent's deadline and now + timeout, or when cancelled.
  static Context WithTimeout(const Context& parent, std::chrono::nanoseconds timeout);
  // A child that ends when cancelled (or with its parent).
  static Context WithCancel(const Context& parent);

  // Ends this context and its children; later calls do nothing.
  void Cancel() const { context_.cancel(); }
  bool Done() const { return context_.done(); }
  // Why the context ended, or an empty status while it runs.
  common::Status Err() const { return context_.err(); }
  // True on a clock other than the system's: a test's, whose waits the context takes itself.
  bool OnClock() const { return &context_.clock() != &common::systemClock(); }
  // The time on this context's clock.
  Clock::time_point Now() const { return context_.now(); }
  std::optional<Clock::time_point> Deadline() const { return context_.deadline(); }
  // Time left before the deadline (zero when passed); none without a deadline.
  std::optional<std::chrono::milliseconds> Remaining() const { return context_.remaining(); }
  // Waits `duration`, returning early with Err() when the context ends first.
  common::Status Wait(std::chrono::nanoseconds duration) const;
  // Requested once the context ended: for calls that block outside the clock.
  std::stop_token StopToken() const { return context_.stopToken(); }

 private:
  Context(common::Context context, std::optional<common::Context> command)
      : context_(std::move(context)), command_(std::move(command)) {}

  common::Context context_;
  // A clean-up's command context: its end does not end this one, but cuts its waits short.
  std::optional<common::Context> command_;
};

}  // namespace morvarest::restclient
