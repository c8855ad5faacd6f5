/*
 * Checks how a context ends, by a cancel, an outside stop token or a deadline, and how that end
 * reaches copies, children and blocked sleeps. The deadline tests use a ManualClock, so time
 * passes only through advance() or, in kAdvanceOnSleep mode, through the sleep itself. The stop
 * token says only that an end came; err() says which, as kErrCanceled or kErrDeadlineExceeded.
 * Where a sleeper runs on another thread, the test first waits until it is blocked on the clock.
 */
#include "common/context.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

using common::Context;
using common::kErrCanceled;
using common::kErrDeadlineExceeded;
using common::ManualClock;
using namespace std::chrono_literals;

// Compares by identity along the error's chain, so context wrapped around the sentinel does not
// matter. error() is read only once ok() is known to be false.
bool endedWith(const common::Status& status, const common::Error& sentinel) {
  return !status.ok() && status.error().is(sentinel);
}

// What a blocking call that only watches the token sees: it returns once the token is stopped.
void blockOn(const std::stop_token& token) {
  // Both objects are local, so nothing can notify them, and the predicate stays false: only a stop
  // request ends the wait. An already stopped token returns at once; one that is never stopped
  // hangs the test.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait(lock, token, [] { return false; });
}

TEST(ContextTest, ABackgroundContextRunsUntilCancelled) {
  Context context;
  EXPECT_TRUE(context.err().ok());
  EXPECT_FALSE(context.deadline().has_value());
  EXPECT_FALSE(context.remaining().has_value());
  EXPECT_EQ(&context.clock(), &common::systemClock());
  // A copy shares the stop.
  Context copy = context;  // NOLINT(performance-unnecessary-copy-initialization)
  copy.cancel();
  EXPECT_TRUE(endedWith(context.err(), kErrCanceled));
  EXPECT_TRUE(context.stopToken().stop_requested());
  EXPECT_TRUE(endedWith(context.sleep(24h), kErrCanceled));
}

TEST(ContextTest, HowEachEndReachesParentAndChild) {
  struct Case {
    const char* name;
    bool endParent;  // else the child is ended
    bool byDeadline;
    bool parentEnds;
    const common::Error* childErr;
  };
  const Case cases[] = {
      {"outside stop ends both", true, false, true, &kErrCanceled},
      {"parent deadline ends the child as a deadline", true, true, true, &kErrDeadlineExceeded},
      {"child cancel leaves the parent", false, false, false, &kErrCanceled},
      {"child deadline leaves the parent", false, true, false, &kErrDeadlineExceeded},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    std::stop_source app;
    Context root(app.get_token(), clock, "req-1");
    // Only the context meant to run out of time gets the minute. When the parent has it, the child
    // is made with withCancel() and has to inherit the deadline.
    Context parent = c.endParent && c.byDeadline ? root.withTimeout(1min) : root.withCancel();
    Context child = c.endParent || !c.byDeadline ? parent.withCancel() : parent.withTimeout(1min);
    EXPECT_EQ(child.requestID(), "req-1") << c.name;
    auto token = child.stopToken();
    // Just one of the three triggers fires for a row. The outside stop enters at the root and has
    // to pass through the parent to reach the child.
    if (c.endParent && !c.byDeadline) app.request_stop();
    if (!c.endParent && !c.byDeadline) child.cancel();
    if (c.byDeadline) clock.advance(1min);
    blockOn(token);  // the deadline's watcher trips the token with nobody asking
    EXPECT_TRUE(endedWith(child.err(), *c.childErr)) << c.name;
    EXPECT_EQ(parent.done(), c.parentEnds) << c.name;
    if (c.parentEnds) {
      EXPECT_TRUE(endedWith(parent.err(), *c.childErr)) << c.name;
    }
  }
}

TEST(ContextTest, AChildNeverOutlivesItsParentsDeadline) {
  ManualClock clock;
  Context parent = Context(std::stop_token{}, clock).withTimeout(10s);
  // The nearer deadline wins: 1h is cut to the parent's 10s, while 2s lies before it and is kept.
  EXPECT_EQ(parent.withTimeout(1h).deadline(), parent.deadline());
  EXPECT_EQ(parent.withCancel().deadline(), parent.deadline());
  EXPECT_EQ(parent.withTimeout(2s).deadline(), clock.now() + 2s);
  EXPECT_EQ(parent.remaining(), 10s);
  clock.advance(15s);
  // The clock is now 5s past the deadline, yet the time left is given as zero, not as -5s.
  EXPECT_EQ(parent.remaining(), 0ms);
  EXPECT_TRUE(endedWith(parent.withTimeout(1h).err(), kErrDeadlineExceeded));
  EXPECT_TRUE(endedWith(parent.withTimeout(-1s).err(), kErrDeadlineExceeded));
}

TEST(ContextTest, ASleepStopsAtTheDeadline) {
  ManualClock clock(ManualClock::Mode::kAdvanceOnSleep);
  Context context = Context(std::stop_token{}, clock).withTimeout(90s);
  auto start = clock.now();
  EXPECT_TRUE(context.sleep(60s).ok());
  // The first sleep used 60s of the 90s, so this one is cut to the remaining 30s. It is logged as
  // 30s and the clock stops exactly at the deadline.
  EXPECT_TRUE(endedWith(context.sleep(60s), kErrDeadlineExceeded));
  EXPECT_EQ(clock.now() - start, 90s);
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>{60s, 30s}));
  EXPECT_TRUE(endedWith(context.sleep(1s), kErrDeadlineExceeded));
  EXPECT_EQ(clock.sleeps().size(), 2u);  // an ended context does not sleep
}

TEST(ContextTest, ACancelFromAnotherThreadEndsASleepAtOnce) {
  ManualClock clock;
  Context context = Context(std::stop_token{}, clock).withCancel();
  auto sleeper = std::async(std::launch::async, [&] { return context.sleep(1h); });
  // A sleep begun after the cancel would give the same error, so without this wait the test could
  // pass without ever waking a blocked sleeper.
  clock.waitForWaiting(1);
  context.cancel();
  EXPECT_TRUE(endedWith(sleeper.get(), kErrCanceled));
}

TEST(ContextTest, ADeadlineEndsABlockedSleepWhenTheClockReachesIt) {
  ManualClock clock;
  Context context = Context(std::stop_token{}, clock).withTimeout(5s);
  auto sleeper = std::async(std::launch::async, [&] { return context.sleep(1h); });
  clock.waitForWaiting(2);  // the sleeper and the deadline's watcher
  clock.advance(5s);
  EXPECT_TRUE(endedWith(sleeper.get(), kErrDeadlineExceeded));
}

TEST(ContextTest, TheFirstEndIsTheOneReported) {
  ManualClock clock;
  Context context = Context(std::stop_token{}, clock).withTimeout(5s);
  context.cancel();
  // The deadline passes after the cancel and must not replace the cause already recorded.
  clock.advance(10s);
  EXPECT_TRUE(endedWith(context.err(), kErrCanceled));

  Context late = Context(std::stop_token{}, clock).withTimeout(5s);
  clock.advance(10s);
  // The test does not wait for the watcher's thread before asking, so the deadline has to show as
  // soon as the clock has passed it.
  EXPECT_TRUE(endedWith(late.err(), kErrDeadlineExceeded));
  late.cancel();
  EXPECT_TRUE(endedWith(late.err(), kErrDeadlineExceeded));
}

TEST(ContextTest, ARequestIDChangeKeepsTheStop) {
  Context context = Context().withCancel();
  // Unlike a child from withCancel(), whose cancel leaves its parent running, this context shares
  // one stop with the original, so cancelling either ends both.
  Context named = context.withRequestID("req-2");
  EXPECT_EQ(named.requestID(), "req-2");
  EXPECT_EQ(context.requestID(), "");
  named.cancel();
  EXPECT_TRUE(endedWith(context.err(), kErrCanceled));
}

TEST(ContextTest, ContextsDroppedWhileTheirWatchersRunLeaveNothingBehind) {
  ManualClock clock;
  // Whether the advance or the drop comes first depends on thread scheduling, so many rounds give
  // both orders a chance. Nothing is asserted: a failure would be a crash or a hang.
  for (int i = 0; i < 50; ++i) {
    auto context = std::make_unique<Context>(Context(std::stop_token{}, clock).withTimeout(1s));
    // The token is held beyond reset(), so it outlives the context it came from.
    auto token = context->stopToken();
    std::thread advancer([&] { clock.advance(1s); });
    context.reset();
    advancer.join();
  }
}

}  // namespace
