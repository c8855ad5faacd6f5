// A whole solve (decode, facts, validation, pipeline, dry run, response) of a generated catalogue
// and an 800-item inventory, beside decoding the same request alone. Goal: the solve costs at most
// three times the decode; BM_Solve over 500, 1000 and 2000 entries shows how it grows, and
// BM_SolveVsDecode times both back to back in 30 iterations and prints the ratio of their mean wall
// times ("vs_decode", what a caller waits) beside its goal, and of their least CPU times beside it.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <map>

#include "lib/logger/logger.hpp"
#include "lib/payload/payload_json.hpp"
#include "lib/service/solver_service.hpp"
#include "support/catalogue_generator.hpp"

namespace {

// CPU seconds of the whole process: on a machine shared with other work, time spent waiting for a
// core is not counted, and the loader threads' work is.
double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

const std::string& request(size_t entries) {
  static std::map<size_t, std::string> texts;
  auto found = texts.find(entries);
  if (found != texts.end()) return found->second;
  solver::bench::CatalogueShape shape;
  shape.entries = entries;
  const auto catalogue = solver::bench::GenerateCatalogue(shape);
  std::string text = solver::bench::GenerateSolveRequestJson(
      catalogue, solver::bench::GenerateInventory(800, catalogue));
  return texts.emplace(entries, std::move(text)).first->second;
}

void BM_Decode(benchmark::State& state) {
  const std::string& text = request(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto decoded = solver::payload::DecodeCalculateISPayload(text);
    if (!decoded.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded);
  }
}

void BM_Solve(benchmark::State& state) {
  const std::string& text = request(static_cast<size_t>(state.range(0)));
  static const auto service = solver::service::StartSolverService();
  for (auto _ : state) {
    auto response = service->CalculateInstallSet(text);
    if (!response.ok()) state.SkipWithError(response.error().text().c_str());
    benchmark::DoNotOptimize(response);
  }
}

void BM_SolveVsDecode(benchmark::State& state) {
  const std::string& text = request(static_cast<size_t>(state.range(0)));
  static const auto service = solver::service::StartSolverService();
  using Clock = std::chrono::steady_clock;
  double decodeWall = 0;
  double solveWall = 0;
  // The least CPU time of each side, which other work on the machine only ever adds to.
  double decodeFastest = 0;
  double solveFastest = 0;
  for (auto _ : state) {
    const auto wallStart = Clock::now();
    const double start = cpuSeconds();
    {
      auto decoded = solver::payload::DecodeCalculateISPayload(text);
      if (!decoded.ok()) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(decoded);
    }
    const double middle = cpuSeconds();
    const auto wallMiddle = Clock::now();
    {
      auto response = service->CalculateInstallSet(text);
      if (!response.ok()) state.SkipWithError(response.error().text().c_str());
      benchmark::DoNotOptimize(response);
    }
    const double end = cpuSeconds();
    const auto wallEnd = Clock::now();
    const double decodeSeconds = middle - start;
    const double seconds = end - middle;
    if (decodeFastest == 0 || decodeSeconds < decodeFastest) decodeFastest = decodeSeconds;
    if (solveFastest == 0 || seconds < solveFastest) solveFastest = seconds;
    const double wallSeconds = std::chrono::duration<double>(wallEnd - wallMiddle).count();
    decodeWall += std::chrono::duration<double>(wallMiddle - wallStart).count();
    solveWall += wallSeconds;
    state.SetIterationTime(wallSeconds);
  }
  state.counters["vs_decode"] = decodeWall > 0 ? solveWall / decodeWall : 0;
  state.counters["vs_decode_least_cpu"] = decodeFastest > 0 ? solveFastest / decodeFastest : 0;
  state.counters["goal_vs_decode"] = 3;
}

BENCHMARK(BM_Decode)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Solve)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolveVsDecode)
    ->Arg(500)
    ->Arg(2000)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
