// Decoding a 10 MB pkg_details.json and a solve request into records, beside the raw parse of the
// same bytes into a DOM: the difference is the cost of the field tables.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include "lib/payload/payload_json.hpp"
#include "support/catalogue_generator.hpp"

namespace {

const std::string& pkgDetails() {
  static const std::string text = solver::bench::GeneratePkgDetailsJson(10u * 1024 * 1024);
  return text;
}

const std::string& solveRequest() {
  static const std::string text = [] {
    solver::bench::CatalogueShape shape;
    shape.entries = 2000;
    const auto catalogue = solver::bench::GenerateCatalogue(shape);
    return solver::bench::GenerateSolveRequestJson(catalogue, solver::bench::GenerateInventory(800, catalogue));
  }();
  return text;
}

void rawParse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (document.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_RawParsePkgDetails(benchmark::State& state) { rawParse(state, pkgDetails()); }

void BM_DecodePkgDetails(benchmark::State& state) {
  const std::string& text = pkgDetails();
  for (auto _ : state) {
    auto decoded = solver::payload::DecodePackagesInfo(text);
    if (!decoded.ok()) state.SkipWithError(decoded.error().text().c_str());
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_RawParseSolveRequest(benchmark::State& state) { rawParse(state, solveRequest()); }

void BM_DecodeSolveRequest(benchmark::State& state) {
  const std::string& text = solveRequest();
  for (auto _ : state) {
    auto decoded = solver::payload::DecodeCalculateISPayload(text);
    if (!decoded.ok()) state.SkipWithError(decoded.error().text().c_str());
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_RawParsePkgDetails)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePkgDetails)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawParseSolveRequest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSolveRequest)->Unit(benchmark::kMillisecond);

}  // namespace
