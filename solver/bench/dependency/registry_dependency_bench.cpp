// Refinement, dependency evaluation and install ordering over generated registries of 500 to 5,000
// components. Each component needs the previous one of its chain (chains of 10), and for refinement
// every device is offered in two versions.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/core/registry/registry.hpp"
#include "lib/dependency/orchestrator.hpp"

namespace solver {
namespace {

constexpr const char* kFirmwareClass = "0A0B0C0D-1111-2222-3333-444455556666";
constexpr int kChainLength = 10;

payload::Installable makeComponent(const std::string& name, const std::string& target, const std::string& version,
                                   int64_t index) {
  payload::Installable installable;
  installable.ComponentName = name;
  installable.Filename = name;
  installable.ComponentType = "D";
  installable.ComponentVersion = version;
  installable.DeviceGuid = kFirmwareClass;
  installable.TargetGUIDs = {target};
  payload::ManifestFile file;
  file.Name = name;
  file.TargetGUIDs = {target};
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
    payload::Installable component = makeComponent("fw-" + std::to_string(i) + ".fwpkg", target(i), "2.0", count - i);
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
    const std::string name = "dev-" + std::to_string(device) + (i % 2 == 0 ? "-old.fwpkg" : "-new.fwpkg");
    out.push_back(makeComponent(name, target(device), i % 2 == 0 ? "1.0" : "2.0", i));
    names.push_back(name);
  }
  return out;
}

void BM_RefineRegistry(benchmark::State& state) {
  std::vector<std::string> names;
  const auto components = versionedComponents(static_cast<int>(state.range(0)), names);
  for (auto _ : state) {
    state.PauseTiming();
    registry::Registry registry;
    (void)registry.PopulateRegistry(components);
    state.ResumeTiming();
    registry.RefineRegistry(names, false, "");
    benchmark::DoNotOptimize(registry.GetTotalComponentCount());
  }
  state.SetComplexityN(state.range(0));
}

struct Evaluation {
  registry::Registry registry;
  payload::PackagesInfo packages;
  payload::Inventory inventory;
  payload::ZoltraOptions options;
};

void BM_EvaluateDependencies(benchmark::State& state) {
  Evaluation evaluation;
  (void)evaluation.registry.PopulateRegistry(chainedComponents(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    dependency::DependencyOrchestrator orchestrator;
    auto graph = orchestrator.EvaluateDependencies(&evaluation.registry, evaluation.packages, "online",
                                                   evaluation.inventory, evaluation.options, false);
    if (!graph || graph.value().NodeCount() != static_cast<size_t>(state.range(0))) state.SkipWithError("bad graph");
  }
  state.SetComplexityN(state.range(0));
}

void BM_TopologicalSort(benchmark::State& state) {
  Evaluation evaluation;
  (void)evaluation.registry.PopulateRegistry(chainedComponents(static_cast<int>(state.range(0))));
  dependency::DependencyOrchestrator orchestrator;
  auto graph = orchestrator.EvaluateDependencies(&evaluation.registry, evaluation.packages, "online",
                                                 evaluation.inventory, evaluation.options, false);
  if (!graph) {
    state.SkipWithError("evaluation failed");
    return;
  }
  for (auto _ : state) {
    auto sorted = graph.value().TopologicalSort();
    if (sorted.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("bad sort");
    benchmark::DoNotOptimize(sorted);
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_RefineRegistry)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_EvaluateDependencies)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_TopologicalSort)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace solver
