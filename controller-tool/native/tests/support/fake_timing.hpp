// A channel-layer timing for tests: sleeps only advance a counter, and the one-second clock
// moves forward one second each time it is read.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/clock.hpp"
#include "drell/channel.hpp"

namespace native_testing {

struct FakeTiming final : common::Clock {
  mutable std::atomic<uint64_t> clockReads{0};
  mutable std::atomic<uint64_t> sleptMs{0};
  mutable std::atomic<uint64_t> sleeps{0};
  // A driver read returns as soon as a packet arrives; only reads that see nothing wait it out.
  uint32_t readSliceMs = 2000;

  TimePoint now() const override {
    return TimePoint(std::chrono::seconds(clockReads.fetch_add(1)));
  }
  WallTimePoint wallTime() const override { return kStartWall + now().time_since_epoch(); }
  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const override {
    sleptMs += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    ++sleeps;
    return !stop.stop_requested();
  }
  // Nothing in the channel layer watches a deadline; a watcher would see it pass at once.
  bool waitUntil(TimePoint, std::stop_token stop) const override { return !stop.stop_requested(); }

  DrellTiming timing() const {
    DrellTiming t;
    t.clock = this;
    t.readSliceMs = readSliceMs;
    return t;
  }

  static constexpr WallTimePoint kStartWall = common::ManualClock::kDefaultWallStart;
};

}  // namespace native_testing
