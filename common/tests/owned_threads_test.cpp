#include "common/owned_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>

namespace common {
namespace {

// Threads that ended are joined by the next start; the owner joins the rest, including threads
// started from inside one of its own while it ends.
TEST(OwnedThreads, EndedThreadsAreJoinedAndTheOwnerJoinsTheRest) {
  std::atomic<int> ran{0};
  std::latch release(1);
  auto held = std::make_shared<int>(1);
  {
    OwnedThreads threads;
    threads.start([&ran, keep = held] { ++ran; });
    while (threads.running() > 0) std::this_thread::yield();
    // What the work held went with it, before the thread counted as ended.
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_TRUE(threads.joinEnded());

    threads.start([&] {
      release.wait();
      threads.start([&ran] { ++ran; });  // the next one, from inside
      ++ran;
    });
    EXPECT_EQ(threads.running(), 1);
    EXPECT_FALSE(threads.joinEnded());
    release.count_down();
  }
  EXPECT_EQ(ran.load(), 3);
}

}  // namespace
}  // namespace common
