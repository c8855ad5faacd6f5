// Custom-baseline dependency resolution over generated pools of 500, 1,500 and 5,000 entries:
// chains of ten components, each needing the one before it, every fifth also with an OR of two
// targets, every tenth with a minimum active version met by a prerequisite, and a folder of
// uploaded packages whose consumers fall back to the bundle. One pick per chain pulls in the whole
// chain. BM_ResolveVs500 times 5,000 entries and 500 alternated, each alone after a warm-up run, in
// 40 iterations and prints the ratio of their mean wall times ("vs_500") beside its goal of 13.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/paired_bench.hpp"
#include "common/temp_folder.hpp"
#include "lib/cbl/resolve_dependencies/resolver.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::cbl::resolve_dependencies {
namespace {

constexpr const char* kDeviceClass = "0A1B2C3D-0000-4000-8000-00000000C0DE";
constexpr int kChainLength = 10;

std::string target(int i) { return "TARGET-" + std::to_string(i); }
std::string name(int i) { return "fw-" + std::to_string(i) + ".fwpkg"; }

payload::ManifestEntry component(const std::string& file, const std::string& targetGuid,
                                 const std::string& version) {
  payload::ManifestEntry entry;
  entry.DeviceClass = kDeviceClass;
  entry.Name = file;
  payload::ManifestFile f;
  f.Name = file;
  f.TargetGUIDs.emplace_back(targetGuid);
  f.Version = version;
  entry.Files = {std::move(f)};
  return entry;
}

payload::Requirement requirement(const std::string& targetGuid) {
  payload::Requirement r;
  r.RequirementGUID = targetGuid;
  r.Type = "GTE";
  r.Version = "1.0";
  r.Message = "needs " + targetGuid;
  return r;
}

struct Generated {
  std::vector<payload::PackagesInfo> files;  // Tresk bundle, then the package folder
  std::vector<std::string> picked;
};

// `entries` in all: 85% bundle components, 10% prerequisites, 5% uploaded packages.
Generated generate(int entries) {
  const int prerequisites = entries / 10;
  const int uploads = entries / 20;
  const int components = entries - prerequisites - uploads;
  payload::ManifestBundle bundle;
  bundle.BundleId = "Kyr11-bench";
  bundle.PrerequisiteOSAndPlatformInformation.SupportedProducts = {
      {{{"0x1A", "Server One"}}, "Rack", 1}};
  Generated out;
  for (int i = 0; i < components; ++i) {
    payload::ManifestEntry entry = component(name(i), target(i), "2.0");
    payload::List<payload::DependencyRequirementGroup> groups;
    if (i % kChainLength != 0) groups.push_back({"AND", {{"AND", {requirement(target(i - 1))}}}});
    if (i % 5 == 4)
      groups.push_back(
          {"AND",
           {{"OR", {requirement("MISSING-" + std::to_string(i)), requirement(target(i - 2))}}}});
    entry.InstallationDependency.DependencyRequirement = std::move(groups);
    if (i % kChainLength == 5) entry.MinimumActiveVersion = "1.5";
    bundle.Manifest.push_back(std::move(entry));
    if (i % kChainLength == kChainLength - 1) out.picked.push_back(name(i));
  }
  for (int i = 0; i < prerequisites; ++i) {
    // Carries 1.5 for the fifth member of chain i.
    const int consumer = i * kChainLength + 5;
    bundle.Prerequisites.push_back(
        component("pre-" + std::to_string(i) + ".fwpkg", target(consumer), "1.5"));
  }
  payload::ManifestBundle packages;
  for (int i = 0; i < uploads; ++i) {
    payload::ManifestEntry entry =
        component("up-" + std::to_string(i) + ".fwpkg", "UP-" + std::to_string(i), "1.0");
    entry.SupportedProducts = {"0x1A"};
    entry.InstallationDependency.DependencyRequirement = {
        {"AND", {{"AND", {requirement(target((i * 7) % components))}}}}};
    packages.Manifest.push_back(std::move(entry));
    out.picked.push_back("up-" + std::to_string(i) + ".fwpkg");
  }
  out.files.push_back({{std::move(bundle)}, "2.0"});
  out.files.push_back({{std::move(packages)}, "2.0"});
  return out;
}

std::vector<ResolveDependenciesMember> members(const std::string& location) {
  return {{"Kyr11", "tresk", location, {"Red Hat 9"}, {"Server One"}},
          {"", "uploads", location, {}, {}}};
}

// Both bundles' files in a folder of this run's own, so runs at the same time do not remove each
// other's files.
void writeFiles(const common::testing::TempFolder& folder, const Generated& generated) {
  for (const auto& [id, index] : {std::pair{"tresk", 0}, std::pair{"uploads", 1}})
    folder.write(std::filesystem::path(id) / "manifest" / "pkg_details.json",
                 common::json::encode(generated.files[index]));
}

// Pool building (indexing included) and the work queue, from files already in memory.
void BM_BuildAndResolveGeneration(benchmark::State& state) {
  const Generated generated = generate(static_cast<int>(state.range(0)));
  const std::vector<ResolveDependenciesMember> request = members("/bench");
  size_t selected = 0;
  for (auto _ : state) {
    state.PauseTiming();
    LoadedFiles files;
    for (const payload::PackagesInfo& file : generated.files) {
      LoadedFile held = common::json::makeInArena<payload::PackagesInfo>();
      held.edit() = file;
      files.push_back(std::move(held));
    }
    state.ResumeTiming();
    auto pools = BuildGenerationPoolsFromFiles(generated.picked, request, std::move(files));
    if (!pools.ok()) {
      state.SkipWithError(pools.error().text().c_str());
      return;
    }
    GenerationPool& pool = pools->Pools.at("Kyr11");
    const GenerationResult result = resolveGeneration(pool);
    selected = pool.DiscoveredCount - result.Failed.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["kept"] = static_cast<double>(selected);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildAndResolveGeneration)
    ->Arg(500)
    ->Arg(1500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The whole request: reading and decoding both files, pools, resolution and the answer.
void BM_ResolveFromFiles(benchmark::State& state) {
  const Generated generated = generate(static_cast<int>(state.range(0)));
  const common::testing::TempFolder folder("cbl-bench");
  writeFiles(folder, generated);
  const std::vector<ResolveDependenciesMember> request = members(folder.str());
  for (auto _ : state) {
    auto answer = Resolve(generated.picked, request);
    if (!answer.ok()) {
      state.SkipWithError(answer.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ResolveFromFiles)
    ->Arg(500)
    ->Arg(1500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// One request's files on disk, removed with the fixture.
class FilesOnDisk {
 public:
  explicit FilesOnDisk(int entries) : generated_(generate(entries)), folder_("cbl-bench-vs") {
    writeFiles(folder_, generated_);
    request_ = members(folder_.str());
  }

  bool Resolve() const {
    auto answer = resolve_dependencies::Resolve(generated_.picked, request_);
    benchmark::DoNotOptimize(answer);
    return answer.ok();
  }

 private:
  Generated generated_;
  common::testing::TempFolder folder_;
  std::vector<ResolveDependenciesMember> request_;
};

// The whole request over n entries against the same over 500 in every iteration, the two
// alternated and each alone after an untimed run of its own, so the growth holds on a busy
// machine: the ratio of their mean wall times ("vs_500", what a caller waits) beside its goal, and
// of their least CPU times beside it.
void BM_ResolveVs500(benchmark::State& state) {
  const FilesOnDisk work(static_cast<int>(state.range(0)));
  const FilesOnDisk reference(500);
  double workWall = 0;
  double referenceWall = 0;
  double workFastest = 0;
  double referenceFastest = 0;
  bool ok = true;
  auto runWork = [&] { ok = work.Resolve() && ok; };
  auto runReference = [&] { ok = reference.Resolve() && ok; };
  bool workFirst = true;
  for (auto _ : state) {
    common::bench::RunTime workTime;
    common::bench::RunTime referenceTime;
    if (workFirst) {
      workTime = common::bench::timedAloneWithCpu(runWork);
      referenceTime = common::bench::timedAloneWithCpu(runReference);
    } else {
      referenceTime = common::bench::timedAloneWithCpu(runReference);
      workTime = common::bench::timedAloneWithCpu(runWork);
    }
    workFirst = !workFirst;
    if (!ok) {
      state.SkipWithError("resolve failed");
      break;
    }
    if (referenceFastest == 0 || referenceTime.cpu < referenceFastest)
      referenceFastest = referenceTime.cpu;
    if (workFastest == 0 || workTime.cpu < workFastest) workFastest = workTime.cpu;
    referenceWall += referenceTime.wall;
    workWall += workTime.wall;
    state.SetIterationTime(workTime.wall);
  }
  state.counters["vs_500"] = referenceWall > 0 ? workWall / referenceWall : 0;
  state.counters["vs_500_least_cpu"] = referenceFastest > 0 ? workFastest / referenceFastest : 0;
  state.counters["goal_vs_500"] = 13;
}
BENCHMARK(BM_ResolveVs500)
    ->Arg(5000)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace solver::cbl::resolve_dependencies
