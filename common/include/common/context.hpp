// What a piece of work carries through every call it makes: a stop token, an optional deadline,
// the clock the deadline is kept on, and the request id its logs name. Copies share one state;
// a child ends when its parent ends. A blocking call that takes stopToken() ends at the deadline
// too: a watcher on the clock trips the token when the deadline comes.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "common/clock.hpp"
#include "common/error.hpp"

namespace common {

// The two ways a context ends; compare with is().
extern const Error kErrCanceled;          // "context canceled"
extern const Error kErrDeadlineExceeded;  // "context deadline exceeded"

class Context {
 public:
  // Never ends unless cancelled, on the system clock.
  Context();
  // Ends when `stop` is requested; keeps time on `clock`, which must outlive the context.
  explicit Context(std::stop_token stop, const Clock& clock = systemClock(),
                   std::string requestID = {});
  // The same, ending at `deadline` too (Clock::TimePoint::max() for none).
  Context(std::stop_token stop, Clock::TimePoint deadline, const Clock& clock = systemClock(),
          std::string requestID = {});

  // A child ending at the earlier of this context's deadline and `deadline`.
  Context withDeadline(Clock::TimePoint deadline) const;
  // A child ending at the earlier of this context's deadline and now + `timeout`.
  Context withTimeout(std::chrono::nanoseconds timeout) const;
  // A child that cancel() ends without ending this context.
  Context withCancel() const;
  // The same context (sharing its stop) naming another request.
  Context withRequestID(std::string requestID) const;

  // Ends this context, its copies and its children; later calls do nothing.
  void cancel() const;
  // Ok while the work may go on, else kErrCanceled or kErrDeadlineExceeded.
  Status err() const;
  bool done() const { return !err().ok(); }
  // Requested once the context ended (a stop, a cancel or the deadline).
  std::stop_token stopToken() const;

  const Clock& clock() const;
  Clock::TimePoint now() const { return clock().now(); }
  std::optional<Clock::TimePoint> deadline() const;
  // Time left before the deadline (zero once passed); none without a deadline.
  std::optional<std::chrono::milliseconds> remaining() const;
  const std::string& requestID() const { return requestID_; }

  // Waits `duration` on the clock, returning err() early when the context ends first.
  Status sleep(std::chrono::nanoseconds duration) const;

 private:
  struct State;
  static Context child(const Context& parent, std::optional<Clock::TimePoint> deadline);

  std::shared_ptr<State> state_;
  std::string requestID_;
};

}  // namespace common
