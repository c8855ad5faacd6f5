// The per-component inventory look-ups the pipeline makes for every catalogue entry and target,
// over a grid of catalogue sizes and inventory sizes. The maps are built once per request.
#include <benchmark/benchmark.h>

#include "lib/common/common_rules.hpp"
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

void BM_InitializeDeviceMaps(benchmark::State& state) {
  Fixture fixture = makeFixture(2000, state.range(0));
  for (auto _ : state) {
    fixture.inventory.ServerInventory.InitializeDeviceMaps(fixture.inventory.ProcessorVendor);
    benchmark::DoNotOptimize(fixture.inventory.ServerInventory.GetPCIList().size());
  }
}

BENCHMARK(BM_ApplicabilityLookups)
    ->ArgsProduct({{100, 500, 2000}, {50, 200, 800}})
    ->ArgNames({"entries", "items"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InitializeDeviceMaps)
    ->Arg(50)
    ->Arg(200)
    ->Arg(800)
    ->ArgName("items")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
