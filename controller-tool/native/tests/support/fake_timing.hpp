// A channel-layer timing for tests: sleeps only advance a counter, and the one-second clock
// moves forward one second each time it is read.
#pragma once

#include <atomic>
#include <cstdint>

#include "drell/channel.hpp"

namespace native_testing {

struct FakeTiming {
  std::atomic<uint64_t> clockReads{0};
  std::atomic<uint64_t> sleptMs{0};
  std::atomic<uint64_t> sleeps{0};
  // A driver read returns as soon as a packet arrives; only reads that see nothing wait it out.
  uint32_t readSliceMs = 2000;

  DrellTiming timing() {
    DrellTiming t;
    t.nowSeconds = [this] { return clockReads.fetch_add(1); };
    t.sleep = [this](uint32_t ms) {
      sleptMs += ms;
      ++sleeps;
    };
    t.readSliceMs = readSliceMs;
    return t;
  }
};

}  // namespace native_testing
