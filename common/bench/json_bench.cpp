// Throughput of the JSON binding on a generated ~10 MB catalogue. Decoding is timed in the same
// iterations as RapidJSON's own DOM parse of the same bytes, the two alternated and each run alone
// after a warm-up run of its own, and printed as the ratio of their mean wall times
// ("vs_dom_parse"; the goal is at most 1). The binding's side runs under the hub's allocator
// settings ("hub_allocator" 1 when the allocator took them), set for that side only and put back
// after it; the DOM parse runs under the allocator's defaults, as its users run it. "Time" is the
// mean wall time of one decode; "CPU" is the process time of a decode and its paired parse with
// their warm-ups.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/arena.hpp"
#include "common/clock.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/allocator.hpp"
#include "common/json_arena.hpp"
#include "common/json_dom.hpp"
#include "common/paired_bench.hpp"

namespace bench {
namespace {

// The binding's side under the hub's allocator settings, the reference under the values the
// process had before (the allocator's defaults); ratio as in common::bench::pairedRatio.
template <class PrepareWork, class Work, class PrepareReference, class Reference>
void hubAgainstDomParse(benchmark::State& state, PrepareWork&& prepareWork, Work&& work,
                        PrepareReference&& prepareReference, Reference&& reference) {
  std::optional<common::ScopedAllocatorSettings> hub;
  bool applied = false;
  common::bench::pairedRatio(
      state, "vs_dom_parse",
      [&] {
        if (!hub) applied = hub.emplace(common::hubAllocatorSettings()).applied();
        prepareWork();
      },
      work,
      [&] {
        hub.reset();
        prepareReference();
      },
      reference);
  hub.reset();
  state.counters["hub_allocator"] = applied ? 1 : 0;
}

template <class Work, class Reference>
void hubAgainstDomParse(benchmark::State& state, Work&& work, Reference&& reference) {
  hubAgainstDomParse(
      state, [] {}, work, [] {}, reference);
}

}  // namespace

struct Version {
  std::string text;
  int64_t major = 0;
  int64_t minor = 0;
  std::optional<int64_t> build;
};
OSTREL_JSON_FIELDS(Version, field("Text", &Version::text), field("Major", &Version::major),
                   field("Minor", &Version::minor), field("Build", &Version::build, omitEmpty))

struct Package {
  std::string name;
  std::string fileName;
  std::string description;
  Version version;
  int64_t size = 0;
  double score = 0;
  bool reboot = false;
  std::vector<std::string> targets;
  std::map<std::string, std::string> attributes;
};
OSTREL_JSON_FIELDS(Package, field("Name", &Package::name), field("FileName", &Package::fileName),
                   field("Description", &Package::description), field("Version", &Package::version),
                   field("Size", &Package::size), field("Score", &Package::score),
                   field("RebootRequired", &Package::reboot, omitEmpty),
                   field("Targets", &Package::targets), field("Attributes", &Package::attributes))

struct Catalogue {
  std::string schemaVersion;
  std::vector<Package> packages;
};
OSTREL_JSON_FIELDS(Catalogue, field("SchemaVersion", &Catalogue::schemaVersion),
                   field("Packages", &Catalogue::packages))

// The same records without the per-package map (its members are skipped as unknown keys): shows
// how much of the decode time goes to building std::map nodes rather than to the binding.
struct PackageSummary {
  std::string name;
  std::string fileName;
  std::string description;
  Version version;
  int64_t size = 0;
  double score = 0;
  bool reboot = false;
  std::vector<std::string> targets;
};
OSTREL_JSON_FIELDS(PackageSummary, field("Name", &PackageSummary::name),
                   field("FileName", &PackageSummary::fileName),
                   field("Description", &PackageSummary::description),
                   field("Version", &PackageSummary::version), field("Size", &PackageSummary::size),
                   field("Score", &PackageSummary::score),
                   field("RebootRequired", &PackageSummary::reboot, omitEmpty),
                   field("Targets", &PackageSummary::targets))

struct CatalogueSummary {
  std::string schemaVersion;
  std::vector<PackageSummary> packages;
};
OSTREL_JSON_FIELDS(CatalogueSummary, field("SchemaVersion", &CatalogueSummary::schemaVersion),
                   field("Packages", &CatalogueSummary::packages))

// The same records again with their texts, lists and map in the decoded document's arena.
struct ArenaVersion {
  common::ArenaText text;
  int64_t major = 0;
  int64_t minor = 0;
  std::optional<int64_t> build;
};
OSTREL_JSON_FIELDS(ArenaVersion, field("Text", &ArenaVersion::text),
                   field("Major", &ArenaVersion::major), field("Minor", &ArenaVersion::minor),
                   field("Build", &ArenaVersion::build, omitEmpty))

struct ArenaPackage {
  common::ArenaText name;
  common::ArenaText fileName;
  common::ArenaText description;
  ArenaVersion version;
  int64_t size = 0;
  double score = 0;
  bool reboot = false;
  common::ArenaList<common::ArenaText> targets;
  common::ArenaMap<common::ArenaText> attributes;
};
OSTREL_JSON_FIELDS(ArenaPackage, field("Name", &ArenaPackage::name),
                   field("FileName", &ArenaPackage::fileName),
                   field("Description", &ArenaPackage::description),
                   field("Version", &ArenaPackage::version), field("Size", &ArenaPackage::size),
                   field("Score", &ArenaPackage::score),
                   field("RebootRequired", &ArenaPackage::reboot, omitEmpty),
                   field("Targets", &ArenaPackage::targets),
                   field("Attributes", &ArenaPackage::attributes))

struct ArenaCatalogue {
  common::ArenaText schemaVersion;
  common::ArenaList<ArenaPackage> packages;
};
OSTREL_JSON_FIELDS(ArenaCatalogue, field("SchemaVersion", &ArenaCatalogue::schemaVersion),
                   field("Packages", &ArenaCatalogue::packages))

Catalogue makeCatalogue(size_t targetBytes) {
  Catalogue catalogue;
  catalogue.schemaVersion = "2.0";
  size_t bytes = 0;
  for (int64_t i = 0; bytes < targetBytes; ++i) {
    Package package;
    package.name = "Firmware package " + std::to_string(i);
    package.fileName = "fw-" + std::to_string(i * 7919 % 100000) + ".fwpkg";
    package.description = "Updates the controller firmware of device family " +
                          std::to_string(i % 97) + " <with notes> & fixes for reported issues";
    package.version = {std::to_string(i % 9) + "." + std::to_string(i % 31) + ".b" +
                           std::to_string(i),
                       i % 9, i % 31, i % 2 == 0 ? std::optional<int64_t>(i) : std::nullopt};
    package.size = 1000003 * (i % 4099);
    package.score = static_cast<double>(i) / 7.0;
    package.reboot = i % 3 == 0;
    for (int t = 0; t < 4; ++t)
      package.targets.push_back("target-" + std::to_string((i + t) % 211));
    package.attributes = {{"vendor", "maker"}, {"class", "storage"}, {"id", std::to_string(i)}};
    bytes += 420;
    catalogue.packages.push_back(std::move(package));
  }
  return catalogue;
}

const std::string& documentText() {
  static const std::string text = common::json::encode(makeCatalogue(size_t{10} << 20));
  return text;
}

void rawDomParse(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  benchmark::DoNotOptimize(doc.IsObject());
}

void rawDomParse(benchmark::State& state) {
  const std::string& text = documentText();
  for (auto _ : state) rawDomParse(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(rawDomParse)->Unit(benchmark::kMillisecond);

template <class Records> void decodeAgainstDomParse(benchmark::State& state) {
  const std::string& text = documentText();
  hubAgainstDomParse(
      state,
      [&] {
        auto records = common::json::decode<Records>(text);
        if (!records.ok()) state.SkipWithError(records.error().text().c_str());
        benchmark::DoNotOptimize(records);
      },
      [&] { rawDomParse(text); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void decodeRecords(benchmark::State& state) { decodeAgainstDomParse<Catalogue>(state); }
BENCHMARK(decodeRecords)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same catalogue into records held in one arena, freed with it inside the timing.
void decodeRecordsInArena(benchmark::State& state) {
  const std::string& text = documentText();
  size_t arenaBytes = 0;
  hubAgainstDomParse(
      state,
      [&] {
        auto records = common::json::decodeInArena<ArenaCatalogue>(text);
        if (!records.ok()) {
          state.SkipWithError(records.error().text().c_str());
          return;
        }
        arenaBytes = records->arena().capacity();
        benchmark::DoNotOptimize(records);
      },
      [&] { rawDomParse(text); });
  state.counters["goal"] = 1.0;
  state.counters["arena_bytes"] = static_cast<double>(arenaBytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(decodeRecordsInArena)->Unit(benchmark::kMillisecond)->UseManualTime();

// The decoded records copied, against the same DOM parse: every text, list and map node of them
// built and freed with the hub's allocator settings and no text read at all, the least any decode
// into these record types can cost.
void copyRecords(benchmark::State& state) {
  const std::string& text = documentText();
  const auto catalogue = common::json::decode<Catalogue>(text);
  hubAgainstDomParse(
      state,
      [&] {
        Catalogue copy = *catalogue;
        benchmark::DoNotOptimize(copy);
      },
      [&] { rawDomParse(text); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(copyRecords)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same text read with every value skipped (a record with no matching key), against the same DOM
// parse: the input check and the reader alone, the other part of the least any decode costs beside
// copyRecords.
struct Unmatched {
  int64_t none = 0;
};
OSTREL_JSON_FIELDS(Unmatched, field("None", &Unmatched::none))

void readWithoutRecords(benchmark::State& state) { decodeAgainstDomParse<Unmatched>(state); }
BENCHMARK(readWithoutRecords)->Unit(benchmark::kMillisecond)->UseManualTime();

void decodeRecordsWithoutMaps(benchmark::State& state) {
  decodeAgainstDomParse<CatalogueSummary>(state);
}
BENCHMARK(decodeRecordsWithoutMaps)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same with each side's result freed outside the timing: the decoding apart from freeing the
// records (many small blocks), against the parse apart from freeing the document (a few large
// ones).
void decodeRecordsFreedApart(benchmark::State& state) {
  const std::string& text = documentText();
  std::optional<common::Result<Catalogue>> records;
  std::optional<rapidjson::Document> doc;
  hubAgainstDomParse(
      state, [&] { records.reset(); },
      [&] {
        records.emplace(common::json::decode<Catalogue>(text));
        if (!records->ok()) state.SkipWithError(records->error().text().c_str());
      },
      [&] { doc.reset(); },
      [&] {
        doc.emplace();
        doc->Parse(text.data(), text.size());
        benchmark::DoNotOptimize(doc->IsObject());
      });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(decodeRecordsFreedApart)->Unit(benchmark::kMillisecond)->UseManualTime();

// Only the freeing of decoded records, against the same DOM parse: the part of decodeRecords spent
// after the text is read, on returning every text, list and map node (with the hub's settings
// with the old per-free decommit most of it was the allocator giving each emptied small-block page
// back to the system).
void freeRecords(benchmark::State& state) {
  const std::string& text = documentText();
  std::optional<common::Result<Catalogue>> records;
  hubAgainstDomParse(
      state, [&] { records.emplace(common::json::decode<Catalogue>(text)); },
      [&] { records.reset(); }, [] {}, [&] { rawDomParse(text); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(freeRecords)->Unit(benchmark::kMillisecond)->UseManualTime();

void encodeRecords(benchmark::State& state) {
  const std::string& text = documentText();
  const auto catalogue = common::json::decode<Catalogue>(text);
  for (auto _ : state) {
    std::string out = common::json::encode(*catalogue);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(encodeRecords)->Unit(benchmark::kMillisecond);

void parseDocument(benchmark::State& state) {
  const std::string& text = documentText();
  hubAgainstDomParse(
      state,
      [&] {
        auto doc = common::json::Document::parse(text);
        benchmark::DoNotOptimize(doc);
      },
      [&] { rawDomParse(text); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parseDocument)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace bench

namespace bench {
namespace {

size_t residentKiB() {
  auto status = common::readWholeFile("/proc/self/status");
  if (!status.ok()) return 0;
  const size_t at = status->find("VmRSS:");
  return at == std::string::npos ? 0 : std::strtoull(status->c_str() + at + 6, nullptr, 10);
}

// Eight callers decoding the catalogue at once (twice each, the records of all held until every
// one is done), as a fleet's jobs and list pages land on the hub together: the resident size at
// its highest (sampled every millisecond) and after the burst, with freed spans given back on
// every free (the hub's setting before, "decommit_*") and with the hub's settings now and one
// round of its releaser ("release_*"), in MiB.
struct BurstMemory {
  double peak = 0;
  double after = 0;
};

BurstMemory burst(const std::string& text, bool decommitOnFree) {
  common::AllocatorSettings settings = common::hubAllocatorSettings();
  if (decommitOnFree) settings.decommitOnFree = 1;
  common::ScopedAllocatorSettings scoped(settings);
  common::releaseFreedMemory();
  std::atomic<bool> done{false};
  std::atomic<size_t> peak{residentKiB()};
  std::thread sampler([&] {
    while (!done.load()) {
      const size_t now = residentKiB();
      if (now > peak.load()) peak.store(now);
      common::systemClock().sleepFor(std::chrono::milliseconds(1));
    }
  });
  {
    std::vector<std::thread> callers;
    std::vector<std::vector<Catalogue>> held(8);
    for (size_t i = 0; i < held.size(); ++i) {
      callers.emplace_back([&, i] {
        for (int round = 0; round < 2; ++round) {
          auto records = common::json::decode<Catalogue>(text);
          if (records.ok()) held[i].push_back(std::move(*records));
        }
      });
    }
    for (auto& caller : callers) caller.join();
  }
  done.store(true);
  sampler.join();
  // What the hub's releaser does once the burst is over: nothing more freed for a period.
  const size_t freed = common::allocatorFreeBytes();
  if (!decommitOnFree && common::releaseDue(freed, freed, size_t{4} << 20))
    common::releaseFreedMemory();
  return BurstMemory{static_cast<double>(peak.load()) / 1024.0,
                     static_cast<double>(residentKiB()) / 1024.0};
}

void hubMemoryAfterBurst(benchmark::State& state) {
  const std::string& text = documentText();
  BurstMemory before;
  BurstMemory now;
  for (auto _ : state) {
    before = burst(text, true);
    now = burst(text, false);
  }
  state.counters["decommit_peak_MiB"] = before.peak;
  state.counters["decommit_after_MiB"] = before.after;
  state.counters["release_peak_MiB"] = now.peak;
  state.counters["release_after_MiB"] = now.after;
}
BENCHMARK(hubMemoryAfterBurst)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace bench
