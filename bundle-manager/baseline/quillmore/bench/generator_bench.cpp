// Whole-run cost of tresk-metagen on a generated bundle, next to the system's sha256sum over the
// same package files. QUILLMORE_BENCH_COMPONENTS and QUILLMORE_BENCH_MB size the bundle
// (default 1000 components, 2048 MB of package files).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the same environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Accepts only a whole, positive number. Unset, zero, negative, out-of-range or partly numeric
// text gives the fallback: "2048MB" parses as 2048 but stops at the M, so it is rejected.
long envNumber(const char* name, long fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr) return fallback;
  std::string_view text(value);
  long parsed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  return (ec == std::errc() && end == text.data() + text.size() && parsed > 0) ? parsed : fallback;
}

// Writes a complete input bundle to a temporary folder on construction and removes it on
// destruction.
struct Bundle {
  fs::path root;
  std::vector<std::string> packageFiles;
  std::size_t totalBytes = 0;

  Bundle() {
    long components = envNumber("QUILLMORE_BENCH_COMPONENTS", 1000);
    long megabytes = envNumber("QUILLMORE_BENCH_MB", 2048);
    // The process ID keeps two benchmark runs at the same time out of each other's folder.
    root = fs::temp_directory_path() / ("quillmore-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "packages");
    // Rounded down: 2048 MB over 1000 components is 2147483 bytes each. That is why totalBytes is
    // summed from the real file sizes and not taken from the setting.
    std::size_t perFile =
        static_cast<std::size_t>(megabytes) * 1024 * 1024 / static_cast<std::size_t>(components);

    std::ostringstream bp, meta, md;
    bp << "<bundle><id product='BENCH' version='1'/><name><name_xlate lang='en'>Bench</name_xlate></name>"
          "<version value='1'/><contents>";
    meta << "<manifest><meta lang='en'>";
    md << "<masterdependency><component name='*' type='firmware:nic'><qxostrel_prerequisites><g>"
          "<cpu_type supported='yes'><prerequisite_list relation='AND'><prerequisite><type>local</type>"
          "<product type='firmware:morva' id='MORVA6'/></prerequisite></prerequisite_list></cpu_type></g>"
          "</qxostrel_prerequisites></component></masterdependency>";
    std::vector<char> block(1 << 20);
    // The fixed seed gives the same bytes on every run, so timings of different runs rest on the
    // same input.
    std::mt19937_64 random(42);
    for (auto& byte : block) byte = static_cast<char>(random());
    for (long i = 0; i < components; ++i) {
      // This name links the package list, the metadata entry and the file on disk, so it must be
      // the same in all three.
      std::string name = "component-" + std::to_string(i) + ".fwpkg";
      bp << "<package>" << name << "</package>";
      meta
          << "<product id='P" << i << "'><product_version><id product='P" << i << "' version='1."
          << i << "'/><filename>" << name << "</filename><name><name_xlate lang='en'>Component "
          << i << "</name_xlate></name><files><file size='" << perFile << "'><name>" << name
          << "</name><file_list><file>image.bin</file></file_list></file></files><payload><Type>Firmware</Type>"
             "<Devices><Device><Target>T-"
          << i << "</Target></Device></Devices></payload><sw_keys><sw_keys_and><sw_key name='k" << i
          << "'><sw_key_expectedpath>firmware:nic</sw_key_expectedpath></sw_key></sw_keys_and></sw_keys>"
             "</product_version></product>";
      fs::path file = root / "packages" / name;
      std::ofstream out(file, std::ios::binary);
      // Changes one byte per component, so neighbouring files differ without a new random block
      // for each.
      block[0] = static_cast<char>(i);
      // Writes whole blocks and then the rest: 2147483 bytes become two blocks of 1048576 and a
      // last piece of 50331.
      for (std::size_t written = 0; written < perFile; written += block.size()) {
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min(block.size(), perFile - written)));
      }
      packageFiles.push_back(file.string());
      totalBytes += perFile;
    }
    bp << "</contents></bundle>";
    meta << "</meta></manifest>";
    // Each temporary stream closes at the end of its statement, so the files are complete before a
    // benchmark reads them.
    std::ofstream(root / "bp-bench.xml") << bp.str();
    std::ofstream(root / "meta.xml") << meta.str();
    std::ofstream(root / "masterdependency.xml") << md.str();
  }
  ~Bundle() {
    // Errors are ignored, as a destructor should not throw over a leftover temporary folder.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Bundle& bundle() {
  // Built on first use and shared, so both benchmarks read the same files and the costly setup
  // happens once, outside the timed loops.
  static Bundle instance;
  return instance;
}

void BM_GenerateMetadata(benchmark::State& state) {
  Bundle& b = bundle();
  std::vector<std::string> args = {"-bpxml",    (b.root / "bp-bench.xml").string(),
                                   "-metaxml",  (b.root / "meta.xml").string(),
                                   "-mdxml",    (b.root / "masterdependency.xml").string(),
                                   "-packages", (b.root / "packages").string(),
                                   "-out",      (b.root / "out" / "metadata.json").string()};
  for (auto _ : state) {
    std::ostringstream out, err;
    // The generator runs inside this process, so its time holds no process start, unlike the
    // sha256sum run.
    int status = quillmore::runGenerator(args, out, err);
    if (status != 0) state.SkipWithError(err.str().c_str());
  }
  // Both benchmarks count the same bytes per iteration, which makes their throughput directly
  // comparable.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(b.totalBytes));
  state.counters["components"] = static_cast<double>(b.packageFiles.size());
}

// The same files through the system's sha256sum, for comparison.
void BM_Sha256sumCommand(benchmark::State& state) {
  Bundle& b = bundle();
  std::string tool = "/usr/bin/sha256sum";
  // argv holds pointers into tool and the shared file names, so those strings must stay unchanged
  // while children are started.
  std::vector<char*> argv{tool.data()};
  for (auto& file : b.packageFiles) argv.push_back(file.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard output to /dev/null, so printing the digests does not disturb the
  // benchmark's own report.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start sha256sum");
      break;
    }
    int status = 0;
    // Waiting inside the loop makes the iteration cover the child's whole run and also reaps it.
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(b.totalBytes));
}

// Wall-clock time is used because the child's work does not show in this process's CPU time. The
// iteration count is fixed, as each pass goes through the whole bundle.
BENCHMARK(BM_GenerateMetadata)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sha256sumCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
