// For benchmarks: times a piece of work and its reference the same way in every iteration, so
// their ratio holds on a busy machine: the two alternate (one iteration the work first, the next
// the reference first), and each is run once untimed just before its timed run, so neither is
// timed with the caches full of the other. The ratio is that of their mean wall times. The
// benchmark's own time is the work's (register it with ->UseManualTime()); the ratio is reported as
// the named counter.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <string>
#include <utility>

namespace common::bench {

// Runs `prepare` and `side` once as a warm-up, then `prepare` again and `side` timed; its wall
// seconds.
template <class Prepare, class Side> double timedAlone(Prepare& prepare, Side& side) {
  using Clock = std::chrono::steady_clock;
  prepare();
  side();
  prepare();
  const auto start = Clock::now();
  side();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One timed run's wall time and the process's CPU time during it.
struct RunTime {
  double wall = 0;
  double cpu = 0;
};

// CPU seconds of the whole process: on a machine shared with other work, time spent waiting for a
// core is not counted, and the work of the process's other threads is.
inline double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// timedAlone with the CPU time of the timed run beside its wall time.
template <class Side> RunTime timedAloneWithCpu(Side& side) {
  using Clock = std::chrono::steady_clock;
  side();
  const auto start = Clock::now();
  const double cpuStart = processCpuSeconds();
  side();
  const double cpuEnd = processCpuSeconds();
  return RunTime{std::chrono::duration<double>(Clock::now() - start).count(), cpuEnd - cpuStart};
}

// Each piece of work gets an untimed step of its own before each of its runs (e.g. to free the
// previous result, so its destructor is not counted, to copy its input, so both start equally
// warm, or to set what the allocator should do for that side).
template <class PrepareWork, class Work, class PrepareReference, class Reference>
void pairedRatio(benchmark::State& state, const std::string& counter, PrepareWork&& prepareWork,
                 Work&& work, PrepareReference&& prepareReference, Reference&& reference) {
  double workSeconds = 0;
  double referenceSeconds = 0;
  bool workFirst = true;
  for (auto _ : state) {
    double seconds = 0;
    if (workFirst) {
      seconds = timedAlone(prepareWork, work);
      referenceSeconds += timedAlone(prepareReference, reference);
    } else {
      referenceSeconds += timedAlone(prepareReference, reference);
      seconds = timedAlone(prepareWork, work);
    }
    workFirst = !workFirst;
    workSeconds += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters[counter] = referenceSeconds > 0 ? workSeconds / referenceSeconds : 0;
}

template <class Work, class Reference>
void pairedRatio(benchmark::State& state, const std::string& counter, Work&& work,
                 Reference&& reference) {
  auto none = [] {};
  pairedRatio(state, counter, none, std::forward<Work>(work), none,
              std::forward<Reference>(reference));
}

}  // namespace common::bench
