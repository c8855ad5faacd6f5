// For benchmarks: times a piece of work and its reference back to back in every iteration, so
// their ratio holds on a busy machine. The benchmark's own time is the work's (register it with
// ->UseManualTime()); the ratio is reported as the named counter.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace common::bench {

template <class Work, class Reference>
void pairedRatio(benchmark::State& state, const std::string& counter, Work&& work,
                 Reference&& reference) {
  using Clock = std::chrono::steady_clock;
  double workSeconds = 0;
  double referenceSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    reference();
    const auto middle = Clock::now();
    work();
    const auto end = Clock::now();
    const double seconds = std::chrono::duration<double>(end - middle).count();
    referenceSeconds += std::chrono::duration<double>(middle - start).count();
    workSeconds += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters[counter] = referenceSeconds > 0 ? workSeconds / referenceSeconds : 0;
}

}  // namespace common::bench
