// Refinement, dependency evaluation and install ordering over generated registries of 500 to 5,000
// components, each also printed as a ratio to the same work on 500 components ("vs_500"). Each
// component needs the previous one of its chain (chains of 10), and for refinement every device is
// offered in two versions. The goal beside each ratio ("goal_vs_500") is n log n growth from the
// reference size: about 13.7 for 5,000 components. Both sizes are timed the same way: alternated,
// each alone after a warm-up run, by mean wall time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/paired_bench.hpp"
#include "lib/core/registry/registry.hpp"
#include "lib/dependency/orchestrator.hpp"

namespace solver {
namespace {

constexpr const char* kFirmwareClass = "0A0B0C0D-1111-2222-3333-444455556666";
constexpr int kChainLength = 10;

payload::Installable makeComponent(const std::string& name, const std::string& target,
                                   const std::string& version, int64_t index) {
  payload::Installable installable;
  installable.ComponentName = name;
  installable.Filename = name;
  installable.ComponentType = "D";
  installable.ComponentVersion = version;
  installable.DeviceGuid = kFirmwareClass;
  installable.TargetGUIDs = {target};
  payload::ManifestFile file;
  file.Name = name;
  file.TargetGUIDs.emplace_back(target);
  installable.ManifestFile = std::move(file);
  installable.IsSelected = true;
  installable.IsValid = true;
  installable.ManifestIndex = index;
  return installable;
}

std::string target(int i) { return "0000" + std::to_string(i) + "-TARGET-GUID"; }

// Component i needs component i-1 unless it starts a chain.
std::vector<payload::Installable> chainedComponents(int count) {
  std::vector<payload::Installable> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    payload::Installable component =
        makeComponent("fw-" + std::to_string(i) + ".fwpkg", target(i), "2.0", count - i);
    if (i % kChainLength != 0) {
      payload::Requirement requirement;
      requirement.Condition = "INSTALLEDBEFORE";
      requirement.DeviceGUID = kFirmwareClass;
      requirement.RequirementGUID = target(i - 1);
      requirement.Type = "GTE";
      requirement.Version = "1.0";
      payload::DependencyRequirementGroup group{"AND", {{"AND", {requirement}}}};
      component.ManifestEntry.mutate().InstallationDependency.DependencyRequirement = {group};
    }
    out.push_back(std::move(component));
  }
  return out;
}

// Two versions of every device: half the registry loses.
std::vector<payload::Installable> versionedComponents(int count, std::vector<std::string>& names) {
  std::vector<payload::Installable> out;
  for (int i = 0; i < count; ++i) {
    const int device = i / 2;
    const std::string name =
        "dev-" + std::to_string(device) + (i % 2 == 0 ? "-old.fwpkg" : "-new.fwpkg");
    out.push_back(makeComponent(name, target(device), i % 2 == 0 ? "1.0" : "2.0", i));
    names.push_back(name);
  }
  return out;
}

// Times `run` on the benchmark's registry size and on the reference size in every iteration, the
// two alternated and each alone after an untimed run of its own (common::bench::timedAlone), so
// neither is timed with the caches full of the other; the growth is the ratio of their mean wall
// times. `prepare` runs untimed before each run: each timed refinement gets a registry just
// populated, its filing index built within the call.
constexpr int kReferenceSize = 500;

template <class Fixture, class Prepare, class Run>
void againstReference(benchmark::State& state, Fixture& work, Fixture& reference, Prepare&& prepare,
                      Run&& run) {
  double workSeconds = 0;
  double referenceSeconds = 0;
  auto prepareWork = [&] { prepare(work); };
  auto runWork = [&] { run(work); };
  auto prepareReference = [&] { prepare(reference); };
  auto runReference = [&] { run(reference); };
  bool workFirst = true;
  for (auto _ : state) {
    double seconds = 0;
    if (workFirst) {
      seconds = common::bench::timedAlone(prepareWork, runWork);
      referenceSeconds += common::bench::timedAlone(prepareReference, runReference);
    } else {
      referenceSeconds += common::bench::timedAlone(prepareReference, runReference);
      seconds = common::bench::timedAlone(prepareWork, runWork);
    }
    workFirst = !workFirst;
    workSeconds += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["vs_500"] = referenceSeconds > 0 ? workSeconds / referenceSeconds : 0;
  const double n = static_cast<double>(state.range(0));
  state.counters["goal_vs_500"] = n * std::log(n) / (kReferenceSize * std::log(kReferenceSize));
  state.SetComplexityN(state.range(0));
}

struct Refinement {
  explicit Refinement(int count) : components(versionedComponents(count, names)) {}
  std::vector<std::string> names;
  std::vector<payload::Installable> components;
  std::unique_ptr<registry::Registry> registry;
};

// Holds a registry of n components just populated, untimed, with its records in one block as the
// solver's own registries are; times one refinement of every name: the call's filing index built,
// half the components removed as outdated. Removed records stay in the block until the registry
// goes with the next untimed populate.
void BM_RefineRegistry(benchmark::State& state) {
  Refinement work(static_cast<int>(state.range(0)));
  Refinement reference(kReferenceSize);
  // The previous registry is freed here, untimed: only the refinement is measured.
  auto prepare = [](Refinement& fixture) {
    fixture.registry = std::make_unique<registry::Registry>();
    (void)fixture.registry->PopulateRegistry(fixture.components);
  };
  againstReference(state, work, reference, prepare, [](Refinement& fixture) {
    fixture.registry->RefineRegistry(fixture.names, false, "");
    benchmark::DoNotOptimize(fixture.registry->GetTotalComponentCount());
  });
}

struct Evaluation {
  explicit Evaluation(int count) : size(count) {
    (void)registry.PopulateRegistry(chainedComponents(count));
  }
  int size;
  registry::Registry registry;
  payload::PackagesInfo packages;
  payload::Inventory inventory;
  payload::ZoltraOptions options;

  common::Result<dependency::DependencyGraphBuilder> Evaluate() {
    dependency::DependencyOrchestrator orchestrator;
    return orchestrator.EvaluateDependencies(&registry, packages, "online", inventory, options,
                                             false);
  }
};

// Holds a registry of n chained components, populated once; times one evaluation: the working
// copies of the records, the graph with an edge per requirement, the cleanup, and freeing it all.
void BM_EvaluateDependencies(benchmark::State& state) {
  Evaluation work(static_cast<int>(state.range(0)));
  Evaluation reference(kReferenceSize);
  againstReference(
      state, work, reference, [](Evaluation&) {},
      [&state](Evaluation& evaluation) {
        auto graph = evaluation.Evaluate();
        if (!graph || graph.value().NodeCount() != static_cast<size_t>(evaluation.size))
          state.SkipWithError("bad graph");
      });
}

struct Ordering {
  explicit Ordering(int count) : evaluation(count), graph(evaluation.Evaluate()) {}
  Evaluation evaluation;
  common::Result<dependency::DependencyGraphBuilder> graph;
};

// Holds the evaluated graph of n chained components; times one install ordering of it and freeing
// the ordered list.
void BM_TopologicalSort(benchmark::State& state) {
  Ordering work(static_cast<int>(state.range(0)));
  Ordering reference(kReferenceSize);
  if (!work.graph || !reference.graph) {
    state.SkipWithError("evaluation failed");
    return;
  }
  againstReference(
      state, work, reference, [](Ordering&) {},
      [&state](Ordering& ordering) {
        auto sorted = ordering.graph.value().TopologicalSort();
        if (sorted.size() != static_cast<size_t>(ordering.evaluation.size))
          state.SkipWithError("bad sort");
        benchmark::DoNotOptimize(sorted);
      });
}

BENCHMARK(BM_RefineRegistry)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_EvaluateDependencies)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_TopologicalSort)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
}  // namespace solver
