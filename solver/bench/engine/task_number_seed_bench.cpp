// The task-number seed over a 1.5 MB request-like text, timed in the same iterations as the plain
// FNV-1a byte loop over the same text and printed as a ratio to it ("vs_byte_loop"), beside its
// goal ("goal": at most 0.25 of the loop).
#include <benchmark/benchmark.h>

#include <string>

#include "common/paired_bench.hpp"
#include "lib/options/engine_options.hpp"
#include "lib/options/task_number_seed.hpp"

namespace {

constexpr double kGoal = 0.25;

const std::string& body() {
  static const std::string text = [] {
    std::string out;
    for (unsigned i = 0; out.size() < 1'500'000; ++i) {
      out += R"({"ComponentID":")" + std::to_string(100000 + i * 7919 % 900000) +
             R"(","Version":")" + std::to_string(i % 13) + "." + std::to_string(i % 97) +
             R"(","Path":"FOLDER)" + std::to_string(i * 31 % 100000) + R"(/fw.bin"},)";
    }
    return out;
  }();
  return text;
}

// The seed as the byte loop computes it.
uint64_t byteLoop(std::string_view requestId, std::string_view text) {
  using solver::engine::fnv_detail::Fnv1a64Bytes;
  const uint64_t hash = Fnv1a64Bytes(solver::engine::kFnvOffset, requestId);
  return Fnv1a64Bytes(Fnv1a64Bytes(hash, std::string_view("\0", 1)), text);
}

void BM_TaskNumberSeed(benchmark::State& state) {
  const std::string& text = body();
  if (solver::engine::TaskNumberSeed("request-1", text) != byteLoop("request-1", text)) {
    state.SkipWithError("seed differs from the byte loop");
  }
  common::bench::pairedRatio(
      state, "vs_byte_loop",
      [&] { benchmark::DoNotOptimize(solver::engine::TaskNumberSeed("request-1", text)); },
      [&] { benchmark::DoNotOptimize(byteLoop("request-1", text)); });
  state.counters["goal"] = kGoal;
  state.counters["vector_path"] = solver::engine::fnv_detail::HasVectorPath() ? 1 : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_TaskNumberSeed)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
