// A whole solve (decode, facts, validation, pipeline, dry run, response) of a generated catalogue
// and an 800-item inventory, beside decoding the same request alone. Goal: the solve costs at most
// three times the decode; BM_Solve over 500, 1000 and 2000 entries shows how it grows.
#include <benchmark/benchmark.h>

#include <map>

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

BENCHMARK(BM_Decode)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Solve)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
