// A cancellation context for controller requests: an optional deadline and a cancel signal that
// bound a whole exchange, waits between retries included. Copies share one state; a child ends
// when its parent ends. A context on a command's clock reads its deadline from that clock, waits
// on it, and ends when the clock is stopped (the tool being stopped).
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "common/error.hpp"
#include "redfishlib/internal/model/wait_clock.hpp"

namespace morvarest::restclient {

// The two ways a context ends; test with is().
extern const common::Error ErrCanceled;          // "context canceled"
extern const common::Error ErrDeadlineExceeded;  // "context deadline exceeded"

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends, on the steady clock; the default.
  Context();
  static Context Background() { return Context(); }
  // A context that ends only when `clock` is stopped; its children keep time on `clock`. An empty
  // clock gives Background().
  static Context Background(std::shared_ptr<model::WaitClock> clock);
  // Like Background(clock), but a stop of the clock does not end it: for requests that must still
  // go out after a stop (logout, unlock, clean-up). Once the clock is stopped its waits end at
  // once, so the clean-up retries without holding up the stop.
  static Context Cleanup(std::shared_ptr<model::WaitClock> clock);
  // A child that ends at the earlier of the parent's deadline and now + timeout, or when cancelled.
  static Context WithTimeout(const Context& parent, std::chrono::nanoseconds timeout);
  // A child that ends when cancelled (or with its parent).
  static Context WithCancel(const Context& parent);

  // Ends this context and its children; later calls do nothing.
  void Cancel() const;
  bool Done() const;
  // Why the context ended, or an empty status while it runs.
  common::Status Err() const;
  // True on a command's clock (Background(clock), Cleanup(clock) and their children).
  bool OnClock() const;
  // The time on this context's clock.
  Clock::time_point Now() const;
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline (zero when passed); none without a deadline.
  std::optional<std::chrono::milliseconds> Remaining() const;
  // Waits `duration`, returning early with Err() when the context ends first.
  common::Status Wait(std::chrono::nanoseconds duration) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static Context child(const Context& parent, std::optional<Clock::time_point> deadline);

  std::shared_ptr<State> state_;
};

}  // namespace morvarest::restclient
