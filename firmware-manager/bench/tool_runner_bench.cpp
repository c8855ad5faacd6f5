// One spawn-and-capture of the controller tool (a stand-in script) through the runner, against the
// same runs from a shell loop: the cost the runner adds on top of starting a process.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/server/morvaadapter/cli/executor.hpp"
#include "common/child_process.hpp"

namespace {

using namespace fm::morvaadapter;

struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fm-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
    std::filesystem::create_directories(path / "rest" / "morvarest");
    std::ofstream tool(path / "rest" / "morvarest" / "morvarest");
    tool
        << "#!/bin/sh\necho '[200] The operation completed successfully.'\necho '{\"Id\": \"1\"}'\n";
    tool.close();
    std::filesystem::permissions(path / "rest" / "morvarest" / "morvarest",
                                 std::filesystem::perms::owner_all);
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

void SpawnAndCapture(benchmark::State& state) {
  Folder folder;
  cli::Executor executor((folder.path / "rest" / "morvarest").string(), folder.path.string(),
                         nullptr);
  for (auto _ : state) {
    auto run = executor.ExecuteArgs({}, {"rawget", "/redfish/v1/Systems/1/"}, 60000);
    if (run.error || run.exitStatus != 0) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(run.output);
  }
}
BENCHMARK(SpawnAndCapture)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same number of runs from one shell loop, reported per run.
void ShellLoop(benchmark::State& state) {
  Folder folder;
  const int runs = 50;
  const std::string tool = (folder.path / "rest" / "morvarest" / "morvarest").string();
  for (auto _ : state) {
    auto loop = common::process::run(common::process::Command{
        .program = "/bin/sh",
        .args = {"-c",
                 "i=0; while [ $i -lt " + std::to_string(runs) +
                     " ]; do \"$0\" rawget /x > /dev/null; i=$((i+1)); done",
                 tool}});
    if (!loop.ok()) state.SkipWithError("loop failed");
  }
  state.counters["runs_per_iteration"] = runs;
}
BENCHMARK(ShellLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
