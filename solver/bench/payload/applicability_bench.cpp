// The per-component inventory look-ups the pipeline makes for every catalogue entry and target,
// over a grid of catalogue sizes and inventory sizes. The maps are built once per request.
#include <benchmark/benchmark.h>

#include "common/paired_bench.hpp"
#include "lib/rules/common_rules.hpp"
#include "lib/payload/installable.hpp"
#include "support/catalogue_generator.hpp"

namespace {

struct Fixture {
  solver::payload::PackagesInfo catalogue;
  solver::payload::Inventory inventory;
};

Fixture makeFixture(int64_t entries, int64_t items) {
  solver::bench::CatalogueShape shape;
  shape.entries = static_cast<size_t>(entries);
  Fixture fixture;
  fixture.catalogue = solver::bench::GenerateCatalogue(shape);
  fixture.inventory =
      solver::bench::GenerateInventory(static_cast<size_t>(items), fixture.catalogue);
  return fixture;
}

void BM_ApplicabilityLookups(benchmark::State& state) {
  Fixture fixture = makeFixture(state.range(0), state.range(1));
  auto& inventory = fixture.inventory.ServerInventory;
  inventory.InitializeDeviceMaps(fixture.inventory.ProcessorVendor);
  const auto& entries = fixture.catalogue.Manifests.front().Manifest;
  const solver::commonrules::DeviceCounter counter = [&inventory](std::string_view deviceClass,
                                                                  std::string_view target) {
    return inventory.GetMatchingFWDeviceCount(deviceClass, target);
  };
  for (auto _ : state) {
    int64_t found = 0;
    for (const auto& entry : entries) {
      const auto targets = entry.PopulateTargetGUIDs();
      found += entry.HasPCIDeviceGUIDInSet(inventory.GetPCISet()) ? 1 : 0;
      found += static_cast<int64_t>(entry.GetComponentType());
      for (const auto& target : targets)
        found += inventory.CheckDeviceExistsInInventory(entry.DeviceClass, target);
      found += static_cast<int64_t>(inventory.GetDevices(entry.DeviceClass, targets).size());
      found += solver::commonrules::GetExecutionTimeout(entry.PerDeviceInstallTimeSeconds,
                                                        entry.IsSoftwareComponent(), entry.Name,
                                                        entry.DeviceClass, targets, counter);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * entries.size()));
}

// Building the maps over the inventory and over a quarter of it, printed as the ratio between the
// two ("vs_quarter"): four times the items should cost about four times the time.
void BM_InitializeDeviceMaps(benchmark::State& state) {
  const Fixture large = makeFixture(2000, state.range(0));
  const Fixture small = makeFixture(2000, state.range(0) / 4);
  solver::payload::ServerInventory work;
  solver::payload::ServerInventory reference;
  // A fresh copy before each run: the previous maps are freed untimed, and both inventories are
  // equally warm.
  common::bench::pairedRatio(
      state, "vs_quarter", [&] { work = large.inventory.ServerInventory; },
      [&] {
        work.InitializeDeviceMaps(large.inventory.ProcessorVendor);
        benchmark::DoNotOptimize(work.GetPCIList().size());
      },
      [&] { reference = small.inventory.ServerInventory; },
      [&] {
        reference.InitializeDeviceMaps(small.inventory.ProcessorVendor);
        benchmark::DoNotOptimize(reference.GetPCIList().size());
      });
}

BENCHMARK(BM_ApplicabilityLookups)
    ->ArgsProduct({{100, 500, 2000}, {50, 200, 800}})
    ->ArgNames({"entries", "items"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InitializeDeviceMaps)
    ->Arg(200)
    ->Arg(800)
    ->Arg(3200)
    ->ArgName("items")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
