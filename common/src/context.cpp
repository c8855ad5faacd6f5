#include "common/context.hpp"

#include <atomic>
#include <thread>

namespace common {

const Error kErrCanceled = Error::sentinel("context canceled");
const Error kErrDeadlineExceeded = Error::sentinel("context deadline exceeded");

namespace {

enum Reason : int { kRunning = 0, kCancelled = 1, kDeadline = 2 };

// Why a stop source was stopped: set before the stop is requested, so whoever sees the stop
// reads the reason. Shared with the deadline watcher, which holds no reference to the state: the
// last copy of a context may then go away while the watcher fires, without it joining itself.
struct Trip {
  std::stop_source source;
  std::shared_ptr<std::atomic<int>> reason = std::make_shared<std::atomic<int>>(kRunning);

  void operator()(Reason why) const {
    int expected = kRunning;
    reason->compare_exchange_strong(expected, why);
    std::stop_source(source).request_stop();
  }
};

struct Forward {
  std::stop_source to;
  void operator()() const noexcept { std::stop_source(to).request_stop(); }
};

// A stop from outside ends the context as cancelled: a deadline passing later does not make it
// read as a time-out.
struct Cancel {
  Trip trip;
  void operator()() const noexcept { trip(kCancelled); }
};

// Deadlines further off than this are only checked on the clock, never watched by a thread.
constexpr auto kWatchedDeadline = std::chrono::hours(24 * 366);

}  // namespace

struct Context::State {
  const Clock* clock = &systemClock();
  std::optional<Clock::TimePoint> deadline;
  Trip trip;
  std::shared_ptr<State> parent;
  std::optional<std::stop_callback<Forward>> onStop;
  std::optional<std::stop_callback<Cancel>> onOutsideStop;
  std::jthread watcher;  // last: stopped and joined first

  // The first reason on the way to the root; a stop from outside counts as a cancel.
  Reason reason() const {
    for (const State* state = this; state != nullptr; state = state->parent.get()) {
      if (auto why = static_cast<Reason>(state->trip.reason->load()); why != kRunning) return why;
    }
    return kCancelled;
  }

  void watch() {
    if (!deadline) return;
    if (clock->now() >= *deadline) {
      trip(kDeadline);
      return;
    }
    if (*deadline - clock->now() > kWatchedDeadline) return;
    watcher =
        std::jthread([trip = trip, clock = clock, until = *deadline](const std::stop_token& own) {
          if (clock->waitUntil(until, own) && !own.stop_requested()) trip(kDeadline);
        });
  }
};

Context::Context() : state_(std::make_shared<State>()) {}

Context::Context(std::stop_token stop, const Clock& clock, std::string requestID)
    : state_(std::make_shared<State>()), requestID_(std::move(requestID)) {
  state_->clock = &clock;
  state_->onOutsideStop.emplace(std::move(stop), Cancel{state_->trip});
}

Context::Context(std::stop_token stop, Clock::TimePoint deadline, const Clock& clock,
                 std::string requestID)
    : Context(std::move(stop), clock, std::move(requestID)) {
  if (deadline == Clock::TimePoint::max()) return;
  state_->deadline = deadline;
  state_->watch();
}

Context Context::child(const Context& parent, std::optional<Clock::TimePoint> deadline) {
  Context derived;
  derived.requestID_ = parent.requestID_;
  auto& state = *derived.state_;
  state.clock = parent.state_->clock;
  state.parent = parent.state_;
  const auto& inherited = parent.state_->deadline;
  if (inherited && (!deadline || *inherited < *deadline)) deadline = inherited;
  state.deadline = deadline;
  state.onStop.emplace(parent.state_->trip.source.get_token(), Forward{state.trip.source});
  state.watch();
  return derived;
}

Context Context::withDeadline(Clock::TimePoint deadline) const { return child(*this, deadline); }

Context Context::withTimeout(std::chrono::nanoseconds timeout) const {
  return child(*this, now() + std::chrono::duration_cast<Clock::Duration>(timeout));
}

Context Context::withCancel() const { return child(*this, std::nullopt); }

Context Context::withRequestID(std::string requestID) const {
  Context same = *this;
  same.requestID_ = std::move(requestID);
  return same;
}

void Context::cancel() const { state_->trip(kCancelled); }

Status Context::err() const {
  if (state_->trip.source.stop_requested()) {
    return state_->reason() == kDeadline ? kErrDeadlineExceeded : kErrCanceled;
  }
  // A deadline passed on the clock counts before its watcher wakes (or where none watches).
  if (state_->deadline && now() >= *state_->deadline) {
    state_->trip(kDeadline);
    return state_->reason() == kDeadline ? kErrDeadlineExceeded : kErrCanceled;
  }
  return okStatus();
}

std::stop_token Context::stopToken() const {
  (void)err();  // a deadline already passed trips the token before the call takes it
  return state_->trip.source.get_token();
}

const Clock& Context::clock() const { return *state_->clock; }

std::optional<Clock::TimePoint> Context::deadline() const { return state_->deadline; }

std::optional<std::chrono::milliseconds> Context::remaining() const {
  if (!state_->deadline) return std::nullopt;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*state_->deadline - now());
  return std::max(left, std::chrono::milliseconds::zero());
}

Status Context::sleep(std::chrono::nanoseconds duration) const {
  if (auto ended = err(); !ended.ok()) return ended;
  auto wait = duration;
  bool capped = false;
  if (state_->deadline) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*state_->deadline - now());
    if (left < wait) {
      wait = left;
      capped = true;
    }
  }
  clock().sleepFor(wait, state_->trip.source.get_token());
  if (auto ended = err(); !ended.ok()) return ended;
  if (capped) {
    state_->trip(kDeadline);
    return err();
  }
  return okStatus();
}

}  // namespace common
