// A cancellation context for controller requests: an optional deadline and a cancel signal that
// bound a whole exchange, waits between retries included. Copies share one state; a child ends
// when its parent ends. A context on a command's clock reads its deadline from that clock, waits
// on it, and ends when the tool is stopped. Built on the common context.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "common/context.hpp"
#include "common/error.hpp"
#include "redfishlib/internal/model/wait_clock.hpp"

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
  // A context that ends only when the tool is stopped; its children keep time on `clock`. An
  // empty clock gives Background().
  static Context Background(std::shared_ptr<model::WaitClock> clock);
  // Like Background(clock), but a stop of the tool does not end it: for requests that must still
  // go out after a stop (logout, unlock, clean-up). Once the tool is stopped its waits end at
  // once, so the clean-up retries without holding up the stop.
  static Context Cleanup(std::shared_ptr<model::WaitClock> clock);
  // A child that ends at the earlier of the parent's deadline and now + timeout, or when cancelled.
  static Context WithTimeout(const Context& parent, std::chrono::nanoseconds timeout);
  // A child that ends when cancelled (or with its parent).
  static Context WithCancel(const Context& parent);

  // Ends this context and its children; later calls do nothing.
  void Cancel() const { context_.cancel(); }
  bool Done() const { return context_.done(); }
  // Why the context ended, or an empty status while it runs.
  common::Status Err() const { return context_.err(); }
  // True on a command's clock (Background(clock), Cleanup(clock) and their children).
  bool OnClock() const { return clock_ != nullptr; }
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
  Context(common::Context context, std::shared_ptr<model::WaitClock> clock, bool cleanup)
      : context_(std::move(context)), clock_(std::move(clock)), cleanup_(cleanup) {}

  common::Context context_;
  std::shared_ptr<model::WaitClock> clock_;  // keeps the context's clock alive
  bool cleanup_ = false;                     // a stop of the tool does not end it
};

}  // namespace morvarest::restclient
