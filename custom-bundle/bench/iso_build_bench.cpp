// A custom bundle image built from a base bundle folder (the whole build: selection, staging tree,
// catalogues and the image) against xorriso alone writing the same staged tree with the same
// command line. The selected components reach the staging tree as links to the base bundle's
// files, so the build should cost little more than the image itself.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/child_process.hpp"
#include "common/temp_folder.hpp"
#include "internal/createcustom/builder.hpp"
#include "internal/createcustom/packing.hpp"
#include "internal/logging/logging.hpp"

namespace {

namespace cc = pendrall::createcustom;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kGoal = 1.15;

// Component sizes of a typical service pack, as parts of the tree: a few large firmware images,
// more mid-sized ones and many small drivers and utilities (1/4 + 1/4 + 1/4 + 1/4).
std::vector<int64_t> componentSizes(int64_t bytes) {
  std::vector<int64_t> sizes;
  for (auto [count, share] : {std::pair{4, 4}, {16, 4}, {32, 4}, {128, 4}}) {
    for (int i = 0; i < count; ++i) sizes.push_back(bytes / share / count);
  }
  return sizes;
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A base bundle of components sharing `bytes`, each its own product with one file, all selected.
std::vector<std::string> writeBase(const fs::path& root, int64_t bytes) {
  std::vector<std::string> names;
  std::string manifest, components;
  std::string chunk(1 << 20, '\0');
  uint64_t state = 88172645463325252ull;
  const std::vector<int64_t> sizes = componentSizes(bytes);
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string name = "cp" + std::to_string(i) + ".exe";
    const std::string product = "p" + std::to_string(i);
    names.push_back(name);
    fs::create_directories(root / "packages");
    std::ofstream out(root / "packages" / name, std::ios::binary);
    for (int64_t left = sizes[i]; left > 0; left -= static_cast<int64_t>(chunk.size())) {
      for (size_t at = 0; at + 8 <= chunk.size(); at += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(chunk.data() + at, &state, 8);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(std::min<int64_t>(left, chunk.size())));
    }
    if (!manifest.empty()) manifest += ',';
    manifest += fmt::format(R"({{"package":{{"id":{{"product":"{}","version":"v1"}},)"
                            R"("files":[{{"name":"{}","version":"1.0"}}]}}}})",
                            product, name);
    if (!components.empty()) components += ',';
    components += fmt::format(
        R"({{"ProductId":"{}","Versions":[{{"VersionId":"v1","Package":{{"Category":[{{"Lang":"en",)"
        R"("Value":"Driver - Network"}}],"Files":[{{"Name":"{}","Version":"1.0"}}],)"
        R"("UpgradeRequirements":"Critical","Prerequisites":{{"SupportedOperatingSystems":[]}},)"
        R"("SupportedProducts":[]}}}}]}})",
        product, name);
  }
  writeText(root / "manifest" / "manifest.json", R"({"manifest":[)" + manifest + "]}");
  writeText(root / "manifest" / "metadata.json",
            R"({"Bundles":[{"TRESKGeneration":["Kyr11"]}],"Components":[)" + components + "]}");
  writeText(root / "packages" / "cygwin" / "bin" / "xorriso.exe", "the bundle's own image tool");
  writeText(root / "readme.txt", "base bundle notes");
  return names;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_ISOBuildAgainstXorriso(benchmark::State& state) {
  const int64_t bytes = state.range(0) << 20;
  common::testing::TempFolder dir;
  (void)pendrall::logging::Init(dir.file("logs"), false);
  cc::Options options;
  options.TRESKLocation = dir.file("base");
  options.ComponentList = writeBase(options.TRESKLocation, bytes);
  options.OutputLocation = dir.file("staging");
  options.OutputFilename = "custom.iso";
  options.ArtifactPath = dir.file("custom.iso");
  options.Name = "Custom";
  options.Bootable = false;
  options.KeepStaging = true;
  cc::Hooks hooks;
  hooks.freeBytes = [](const std::string&) -> common::Result<uint64_t> {
    return uint64_t{1} << 40;
  };
  hooks.ostrelVersion = [](const std::string&) { return std::string(); };
  cc::PackingInputs packing;
  packing.TRESKLocation = options.TRESKLocation;
  packing.OutputLocation = options.OutputLocation;
  packing.OutputFilename = options.OutputFilename;
  packing.ArtifactPath = dir.file("reference.iso");
  packing.Name = options.Name;
  packing.Bootable = false;
  auto command = cc::buildISOCommand(packing);
  if (!command.ok()) {
    state.SkipWithError(command.error().text().c_str());
    return;
  }
  // Each timed run starts with the other's output gone and written back, so neither pays for
  // the other's dirty pages.
  auto settle = [&] {
    fs::remove(options.ArtifactPath);
    fs::remove(packing.ArtifactPath);
    ::sync();
  };
  auto runBuild = [&] {
    fs::remove_all(options.OutputLocation);
    fs::create_directories(options.OutputLocation);
    settle();
    const auto start = Clock::now();
    common::Status built = cc::CreateCustomTRESK(options, hooks);
    const double took = seconds(Clock::now() - start);
    if (!built.ok()) state.SkipWithError(built.error().text().c_str());
    return took;
  };
  runBuild();  // the staged tree xorriso is first given
  double build = 0, xorriso = 0;
  for (auto _ : state) {
    // The same command line on the tree the build left behind, into an image of its own.
    settle();
    const auto start = Clock::now();
    auto ran = common::process::run({.program = cc::kHostXorriso, .args = command->args});
    xorriso += seconds(Clock::now() - start);
    if (!ran.ok() || ran->exitStatus != 0) {
      state.SkipWithError("xorriso failed");
      break;
    }
    build += runBuild();
  }
  settle();
  const double runs = std::max<double>(1, static_cast<double>(state.iterations()));
  state.counters["build_s"] = build / runs;
  state.counters["xorriso_s"] = xorriso / runs;
  state.counters["ratio_to_xorriso"] = xorriso > 0 ? build / xorriso : 0;
  state.counters["goal"] = kGoal;
}
BENCHMARK(BM_ISOBuildAgainstXorriso)->Arg(2048)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
