// Whole runs of the built tool against a simulated controller on loopback, each paired in the same
// iterations with its yardstick: one curl GET of the service root, and one run of the tool alone.
// Ten curl GETs at once against one show what the machine alone does to ten processes at once.
// A run logs in with credentials, so it first ends the session the previous run stored.
// Needs root (a private mount namespace; see PrivateTrust). MORVAREST_BENCH_BIN names another build
// of the tool to time instead of this tree's.
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/child_process.hpp"
#include "common/paired_bench.hpp"
#include "common/test_certs.hpp"
#include "redfish_sim/simulator.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCurl = "/usr/bin/curl";
constexpr int kConcurrentRuns = 10;

// The tool trusts the system's roots only. Before any thread starts, this process moves into a
// mount namespace of its own, where the system's trust folder is later replaced by a copy that
// also holds the simulator's CA, in the bundle and under its hash. The tool and curl inherit it:
// the tool looks the root up in the folder, curl reads the whole bundle, as each does by default.
struct PrivateTrust {
  PrivateTrust() {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      failure = std::string("no private mount namespace: ") + std::strerror(errno);
    }
  }
  std::string failure;
};
const PrivateTrust kTrust;

class Peer {
 public:
  static Peer& get() {
    static Peer peer;
    return peer;
  }

  const std::string& failure() const { return failure_; }

  bool runTool(int home) const {
    common::process::Command command;
    command.program = tool_;
    command.args = {"rawget", "/redfish/v1/", "--url",          sim_->url(), "-u",
                    "admin",  "-p",           "admin-password", "--nologo"};
    command.environment = common::process::environmentWith({"HOME=" + homes_[home].string()});
    command.workingDir = homes_[home].string();  // its log folder goes there
    command.timeout = std::chrono::seconds(60);
    auto outcome = common::process::run(command);
    return outcome.ok() && outcome->exitStatus == 0;
  }

  bool runCurl() const {
    common::process::Command command;
    command.program = kCurl;
    command.args = {"-s", "-f", "-o", "/dev/null", sim_->url() + "/redfish/v1/"};
    command.timeout = std::chrono::seconds(60);
    auto outcome = common::process::run(command);
    return outcome.ok() && outcome->exitStatus == 0;
  }

 private:
  Peer() {
    if (!kTrust.failure.empty()) {
      failure_ = kTrust.failure;
      return;
    }
    const char* other = std::getenv("MORVAREST_BENCH_BIN");
    tool_ = other != nullptr && *other != '\0' ? other : MORVAREST_BIN;
    folder_ = fs::temp_directory_path() / ("morvarest-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    redfish_sim::Options options;
    options.cert_dir = folder_ / "sim-ca";
    auto started = redfish_sim::Simulator::start(options);
    if (!started.ok()) {
      failure_ = started.error().text();
      return;
    }
    sim_ = std::move(started).value();
    if (common::Status trust = common::writeTrustFolder(
            folder_ / "certs", sim_->caCertificatePath(), common::SystemRoots::kKept);
        !trust.ok()) {
      failure_ = trust.error().text();
      return;
    }
    if (::mount((folder_ / "certs").c_str(), common::kSystemTrustFolder, nullptr, MS_BIND,
                nullptr) != 0) {
      failure_ = std::string("cannot bind the trust folder: ") + std::strerror(errno);
      return;
    }
    // Each home holds a stored session from a first run, as after an earlier use of the tool.
    for (int i = 0; i < kConcurrentRuns; ++i) {
      homes_.push_back(folder_ / ("home" + std::to_string(i)));
      fs::create_directories(homes_.back());
      if (!runTool(i)) {
        failure_ = "the tool failed against the simulator: " + tool_;
        return;
      }
    }
    if (!runCurl()) failure_ = "curl failed against the simulator";
  }

  ~Peer() {
    if (sim_) sim_->stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::string failure_;
  std::string tool_;
  fs::path folder_;
  std::unique_ptr<redfish_sim::Simulator> sim_;
  std::vector<fs::path> homes_;
};

// The started peer, or null with the benchmark skipped when it could not start.
Peer* readyPeer(benchmark::State& state) {
  Peer& peer = Peer::get();
  if (peer.failure().empty()) return &peer;
  state.SkipWithError(peer.failure().c_str());
  return nullptr;
}

// `morvarest rawget /redfish/v1/` as a whole command against one curl GET of the same resource.
void BM_RawgetRootVsCurlGet(benchmark::State& state) {
  Peer* ready = readyPeer(state);
  if (ready == nullptr) return;
  Peer& peer = *ready;
  bool ok = true;
  common::bench::pairedRatio(
      state, "vs_curl_get", [&] { ok = peer.runTool(0) && ok; },
      [&] { ok = peer.runCurl() && ok; });
  if (!ok) state.SkipWithError("a run failed");
}
BENCHMARK(BM_RawgetRootVsCurlGet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// CPU seconds (user and system) used so far by the children this process waited for.
double childrenCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `each` `kConcurrentRuns` times at once, each on a thread of its own.
template <class Each> void atOnce(Each&& each) {
  std::vector<std::thread> runs;
  runs.reserve(kConcurrentRuns);
  for (int i = 0; i < kConcurrentRuns; ++i) runs.emplace_back([&each, i] { each(i); });
  for (std::thread& run : runs) run.join();
}

// Ten runs at once, each with its own home, against one run alone. "cpu_per_run_vs_one" compares
// the CPU time of a run among ten with that of a run alone: near 1, the runs do not slow each other
// down, and what the wall clock adds is waiting for a free CPU.
void BM_TenRunsAtOnceVsOne(benchmark::State& state) {
  Peer* ready = readyPeer(state);
  if (ready == nullptr) return;
  Peer& peer = *ready;
  std::vector<char> ok(kConcurrentRuns, 1);
  double cpuAtOnce = 0;
  double cpuAlone = 0;
  common::bench::pairedRatio(
      state, "vs_one_run",
      [&] {
        const double before = childrenCpuSeconds();
        atOnce([&](int i) { ok[i] = static_cast<char>(peer.runTool(i) && ok[i]); });
        cpuAtOnce += childrenCpuSeconds() - before;
      },
      [&] {
        const double before = childrenCpuSeconds();
        ok[0] = static_cast<char>(peer.runTool(0) && ok[0]);
        cpuAlone += childrenCpuSeconds() - before;
      });
  state.counters["cpu_per_run_vs_one"] =
      cpuAlone > 0 ? cpuAtOnce / (kConcurrentRuns * cpuAlone) : 0;
  for (char each : ok) {
    if (each == 0) state.SkipWithError("a run failed");
  }
}
BENCHMARK(BM_TenRunsAtOnceVsOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The same for curl GETs of the service root: the machine's own share of the figure above.
void BM_TenCurlGetsAtOnceVsOne(benchmark::State& state) {
  Peer* ready = readyPeer(state);
  if (ready == nullptr) return;
  Peer& peer = *ready;
  std::vector<char> ok(kConcurrentRuns, 1);
  common::bench::pairedRatio(
      state, "curl_vs_one_get",
      [&] { atOnce([&](int i) { ok[i] = static_cast<char>(peer.runCurl() && ok[i]); }); },
      [&] { ok[0] = static_cast<char>(peer.runCurl() && ok[0]); });
  for (char each : ok) {
    if (each == 0) state.SkipWithError("a GET failed");
  }
}
BENCHMARK(BM_TenCurlGetsAtOnceVsOne)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
