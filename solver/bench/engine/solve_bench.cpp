// A whole solve (decode, facts, validation, pipeline, dry run, response) of a generated catalogue
// and an 800-item inventory, beside decoding the same request alone. Goal: the solve costs at most
// three times the decode; BM_Solve over 500, 1000 and 2000 entries shows how it grows, and
// BM_SolveVsDecode times both alternated, each alone after a warm-up run, in 30 iterations and
// prints the ratio of their mean wall times ("vs_decode", what a caller waits) beside its goal, and
// of their least CPU times beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

#include "common/paired_bench.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/payload_json.hpp"
#include "lib/service/solver_service.hpp"
#include "support/catalogue_generator.hpp"

namespace {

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
  double decodeWall = 0;
  double solveWall = 0;
  // The least CPU time of each side, which other work on the machine only ever adds to.
  double decodeFastest = 0;
  double solveFastest = 0;
  auto decode = [&] {
    auto decoded = solver::payload::DecodeCalculateISPayload(text);
    if (!decoded.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded);
  };
  auto solve = [&] {
    auto response = service->CalculateInstallSet(text);
    if (!response.ok()) state.SkipWithError(response.error().text().c_str());
    benchmark::DoNotOptimize(response);
  };
  // Alternated, each alone after an untimed run of its own.
  bool solveFirst = true;
  for (auto _ : state) {
    common::bench::RunTime decodeTime;
    common::bench::RunTime solveTime;
    if (solveFirst) {
      solveTime = common::bench::timedAloneWithCpu(solve);
      decodeTime = common::bench::timedAloneWithCpu(decode);
    } else {
      decodeTime = common::bench::timedAloneWithCpu(decode);
      solveTime = common::bench::timedAloneWithCpu(solve);
    }
    solveFirst = !solveFirst;
    if (decodeFastest == 0 || decodeTime.cpu < decodeFastest) decodeFastest = decodeTime.cpu;
    if (solveFastest == 0 || solveTime.cpu < solveFastest) solveFastest = solveTime.cpu;
    decodeWall += decodeTime.wall;
    solveWall += solveTime.wall;
    state.SetIterationTime(solveTime.wall);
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
