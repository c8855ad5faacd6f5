#include "redfishlib/internal/restclient/context.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace morvarest::restclient {

const common::Error ErrCanceled = common::Error::sentinel("context canceled");
const common::Error ErrDeadlineExceeded = common::Error::sentinel("context deadline exceeded");

namespace {

// A wait on a command's clock wakes this often to see a cancel from another thread; a stop of the
// clock ends the wait at once.
constexpr std::chrono::milliseconds kCancelCheck{250};

}  // namespace

struct Context::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  std::shared_ptr<model::WaitClock> clock;  // empty: the steady clock, never stopped
  bool outlivesStop = false;                // a stop of the clock does not end it

  bool stopped() const { return !outlivesStop && clock && clock->Stopped(); }

  void cancel() {
    std::vector<std::weak_ptr<State>> toCancel;
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
      cancelled = true;
      toCancel.swap(children);
    }
    changed.notify_all();
    for (auto& weak : toCancel) {
      if (auto child = weak.lock()) child->cancel();
    }
  }

  Clock::time_point now() const { return clock ? clock->Now() : Clock::now(); }
};

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::Background(std::shared_ptr<model::WaitClock> clock) {
  auto state = std::make_shared<State>();
  state->clock = std::move(clock);
  return Context(std::move(state));
}

Context Context::Cleanup(std::shared_ptr<model::WaitClock> clock) {
  Context context = Background(std::move(clock));
  context.state_->outlivesStop = true;
  return context;
}

Context Context::child(const Context& parent, std::optional<Clock::time_point> deadline) {
  auto state = std::make_shared<State>();
  state->clock = parent.state_->clock;
  state->outlivesStop = parent.state_->outlivesStop;
  std::optional<Clock::time_point> parentDeadline = parent.Deadline();
  if (parentDeadline && (!deadline || *parentDeadline < *deadline)) deadline = parentDeadline;
  state->deadline = deadline;
  bool parentCancelled = false;
  {
    std::lock_guard lock(parent.state_->mutex);
    parentCancelled = parent.state_->cancelled;
    if (!parentCancelled) {
      auto& children = parent.state_->children;
      // Children that ended are dropped so a long-lived parent does not grow without bound.
      std::erase_if(children, [](const std::weak_ptr<State>& weak) { return weak.expired(); });
      children.push_back(state);
    }
  }
  if (parentCancelled) state->cancelled = true;
  return Context(std::move(state));
}

Context Context::WithTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
  return child(parent, parent.Now() + std::chrono::duration_cast<Clock::duration>(timeout));
}

Context Context::WithCancel(const Context& parent) { return child(parent, std::nullopt); }

void Context::Cancel() const { state_->cancel(); }

bool Context::Done() const { return !Err().ok(); }

common::Status Context::Err() const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return ErrCanceled;
  }
  // The clock is read outside the lock: a test clock may take its own.
  if (state_->stopped()) return ErrCanceled;
  auto deadline = Deadline();
  if (deadline && Now() >= *deadline) return ErrDeadlineExceeded;
  return common::okStatus();
}

bool Context::OnClock() const { return state_->clock != nullptr; }

Context::Clock::time_point Context::Now() const { return state_->now(); }

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mutex);
  return state_->deadline;
}

std::optional<std::chrono::milliseconds> Context::Remaining() const {
  auto deadline = Deadline();
  if (!deadline) return std::nullopt;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Now());
  return left.count() < 0 ? std::chrono::milliseconds(0) : left;
}

common::Status Context::Wait(std::chrono::nanoseconds duration) const {
  Clock::time_point until = Now() + std::chrono::duration_cast<Clock::duration>(duration);
  if (state_->clock) {
    while (true) {
      if (auto ended = Err(); !ended.ok()) return ended;
      Clock::time_point now = Now();
      if (now >= until) return common::okStatus();
      // A clean-up context after a stop: the clock's sleeps return at once.
      if (state_->clock->Stopped()) return common::okStatus();
      Clock::time_point end = until;
      if (auto deadline = Deadline()) end = std::min(end, *deadline);
      auto step = std::chrono::ceil<std::chrono::milliseconds>(end - now);
      state_->clock->Sleep(std::clamp(step, std::chrono::milliseconds(1), kCancelCheck));
    }
  }
  std::unique_lock lock(state_->mutex);
  bool deadlineFirst = state_->deadline && *state_->deadline <= until;
  if (deadlineFirst) until = *state_->deadline;
  // The steady clock of a context no command clock drives.
  state_->changed.wait_until(lock, until, [this] { return state_->cancelled; });
  if (state_->cancelled) return ErrCanceled;
  if (deadlineFirst) return ErrDeadlineExceeded;
  return common::okStatus();
}

}  // namespace morvarest::restclient
