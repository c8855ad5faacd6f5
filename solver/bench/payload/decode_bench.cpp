// Decoding a 10 MB pkg_details.json and a solve request into records, timed in the same iterations
// as the raw parse of the same bytes into a DOM and printed as a ratio to it ("vs_raw_parse"),
// beside its goal ("goal": the records no slower than the DOM).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <optional>
#include <string>

#include "common/paired_bench.hpp"
#include "lib/payload/payload_json.hpp"
#include "support/catalogue_generator.hpp"

namespace {

constexpr double kGoal = 1.0;

const std::string& pkgDetails() {
  static const std::string text = solver::bench::GeneratePkgDetailsJson(10u * 1024 * 1024);
  return text;
}

const std::string& solveRequest() {
  static const std::string text = [] {
    solver::bench::CatalogueShape shape;
    shape.entries = 2000;
    const auto catalogue = solver::bench::GenerateCatalogue(shape);
    return solver::bench::GenerateSolveRequestJson(
        catalogue, solver::bench::GenerateInventory(800, catalogue));
  }();
  return text;
}

void rawParse(const std::string& text) {
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  benchmark::DoNotOptimize(document);
}

void rawParse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) rawParse(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

template <class Decode>
void decodeAgainstRawParse(benchmark::State& state, const std::string& text, Decode decode) {
  common::bench::pairedRatio(
      state, "vs_raw_parse",
      [&] {
        auto decoded = decode(text);
        if (!decoded.ok()) state.SkipWithError(decoded.error().text().c_str());
        benchmark::DoNotOptimize(decoded);
      },
      [&] { rawParse(text); });
  state.counters["goal"] = kGoal;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same with each side's result freed outside the timing: the decoding apart from freeing the
// records (many small blocks), against the parse apart from freeing the document (a few large
// ones).
template <class Decode>
void decodeAgainstRawParseFreedApart(benchmark::State& state, const std::string& text,
                                     Decode decode) {
  std::optional<decltype(decode(text))> decoded;
  std::optional<rapidjson::Document> document;
  common::bench::pairedRatio(
      state, "vs_raw_parse", [&] { decoded.reset(); },
      [&] {
        decoded.emplace(decode(text));
        if (!decoded->ok()) state.SkipWithError(decoded->error().text().c_str());
      },
      [&] { document.reset(); },
      [&] {
        document.emplace();
        document->Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
        benchmark::DoNotOptimize(*document);
      });
  state.counters["goal"] = kGoal;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_RawParsePkgDetails(benchmark::State& state) { rawParse(state, pkgDetails()); }

void BM_DecodePkgDetails(benchmark::State& state) {
  decodeAgainstRawParse(state, pkgDetails(), [](const std::string& text) {
    return solver::payload::DecodePackagesInfo(text);
  });
}

void BM_RawParseSolveRequest(benchmark::State& state) { rawParse(state, solveRequest()); }

void BM_DecodeSolveRequest(benchmark::State& state) {
  decodeAgainstRawParse(state, solveRequest(), [](const std::string& text) {
    return solver::payload::DecodeCalculateISPayload(text);
  });
}

void BM_DecodePkgDetailsFreedApart(benchmark::State& state) {
  decodeAgainstRawParseFreedApart(state, pkgDetails(), [](const std::string& text) {
    return solver::payload::DecodePackagesInfo(text);
  });
}

void BM_DecodeSolveRequestFreedApart(benchmark::State& state) {
  decodeAgainstRawParseFreedApart(state, solveRequest(), [](const std::string& text) {
    return solver::payload::DecodeCalculateISPayload(text);
  });
}

BENCHMARK(BM_RawParsePkgDetails)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePkgDetails)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_RawParseSolveRequest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSolveRequest)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_DecodePkgDetailsFreedApart)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_DecodeSolveRequestFreedApart)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
