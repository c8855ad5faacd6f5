// Building the folder repository over a depot of unpacked bundles: the walk, every metadata.json
// read and every pkg_details.json checked, on the loading pool.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "infrastructure/bundle/repository/fs_repository.hpp"
#include "tests/support/bundle_tree.hpp"

namespace {

namespace fs = std::filesystem;

// One generated depot per size, made on first use and removed at exit.
class Depots {
 public:
  ~Depots() {
    std::error_code ignored;
    for (const auto& [count, root] : roots_) fs::remove_all(root, ignored);
  }
  const fs::path& Get(size_t bundles) {
    auto found = roots_.find(bundles);
    if (found != roots_.end()) return found->second;
    std::string pattern = (fs::temp_directory_path() / "solver-bench-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
    for (size_t i = 0; i < bundles; ++i) {
      solver::testing::BundleDef def;
      // Half the bundles sit one level down, half two levels down, as depots hold them.
      def.folder = i % 2 == 0 ? "bundle-" + std::to_string(i)
                              : "line-" + std::to_string(i % 7) + "/bundle-" + std::to_string(i);
      def.treskId = "2024." + std::to_string(i) + ".0";
      def.manifestEntries = 40;
      solver::testing::WriteBundle(root, def);
    }
    return roots_.emplace(bundles, root).first->second;
  }

 private:
  std::map<size_t, fs::path> roots_;
};

Depots& depots() {
  static Depots instance;
  return instance;
}

void BM_BuildFolderRepository(benchmark::State& state) {
  const fs::path& root = depots().Get(static_cast<size_t>(state.range(0)));
  solver::bundle::FSRepositoryOptions options;
  options.log = nullptr;
  for (auto _ : state) {
    auto repository = solver::bundle::NewFSBundleRepository(root, options);
    if (!repository.ok()) {
      state.SkipWithError(repository.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(repository);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildFolderRepository)
    ->Arg(50)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Construction followed by what a compliance run reads first: every bundle's catalogue entry.
void BM_BuildAndListBundles(benchmark::State& state) {
  const fs::path& root = depots().Get(static_cast<size_t>(state.range(0)));
  solver::bundle::FSRepositoryOptions options;
  options.log = nullptr;
  for (auto _ : state) {
    auto repository = solver::bundle::NewFSBundleRepository(root, options);
    auto bundles = (*repository)->ListBundles();
    benchmark::DoNotOptimize(bundles);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildAndListBundles)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
