// For benchmarks: times a piece of work and its reference back to back in every iteration, so
// their ratio holds on a busy machine. The benchmark's own time is the work's (register it with
// ->UseManualTime()); the ratio is reported as the named counter.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <utility>

namespace common::bench {

// Each piece of work gets an untimed step of its own just before it is timed (e.g. to free the
// previous result, so its destructor is not counted, or to copy its input, so both start equally
// warm).
template <class PrepareWork, class Work, class PrepareReference, class Reference>
void pairedRatio(benchmark::State& state, const std::string& counter, PrepareWork&& prepareWork,
                 Work&& work, PrepareReference&& prepareReference, Reference&& reference) {
  using Clock = std::chrono::steady_clock;
  double workSeconds = 0;
  double referenceSeconds = 0;
  for (auto _ : state) {
    prepareReference();
    const auto start = Clock::now();
    reference();
    const auto middle = Clock::now();
    prepareWork();
    const auto resume = Clock::now();
    work();
    const auto end = Clock::now();
    const double seconds = std::chrono::duration<double>(end - resume).count();
    referenceSeconds += std::chrono::duration<double>(middle - start).count();
    workSeconds += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters[counter] = referenceSeconds > 0 ? workSeconds / referenceSeconds : 0;
}

template <class Work, class Reference>
void pairedRatio(benchmark::State& state, const std::string& counter, Work&& work,
                 Reference&& reference) {
  pairedRatio(
      state, counter, [] {}, std::forward<Work>(work), [] {}, std::forward<Reference>(reference));
}

}  // namespace common::bench
