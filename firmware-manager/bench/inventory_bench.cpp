// A whole controller inventory read through the adapter with the real tool against the simulated
// controller, against the same tool commands run from a shell loop. InventoryVsShellWithoutOptional
// runs both back to back on a controller lacking its second virtual medium and network protocol,
// and prints the ratio ("vs_shell"; goal at most 1.2).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "app/server/morvaadapter/factory.hpp"
#include "app/server/morvaadapter/inventory.hpp"
#include "common/child_process.hpp"
#include "common/clock.hpp"
#include "common/context.hpp"
#include "redfish_sim/simulator.hpp"
#include "support/confined_tool.hpp"

namespace {

#ifdef MORVAREST_BIN

using namespace fm::morvaadapter;

// The tool trusts only the system's certificate folder: a private mount namespace shows it the
// simulator's CA there.
struct Rig {
  std::filesystem::path dir;
  std::unique_ptr<redfish_sim::Simulator> sim;
  std::string tool;
  std::string address;

  Rig() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fm-bench-XXXXXX").string();
    // mkdtemp replaces the X's inside the buffer itself, so the pattern must be a writable string,
    // and afterwards it holds the real folder name.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    redfish_sim::Options options;
    options.cert_dir = dir / "sim-ca";
    sim = std::move(redfish_sim::Simulator::start(options)).value();
    // Lies under the folder that adapterEnvironment sets as installRoot, while the shell runs get
    // this full path. Change the two together, so that both sides keep measuring the same tool.
    tool = (dir / "install" / "rest" / "morvarest" / "morvarest").string();
    // Needs the running simulator, since the CA path comes from it.
    fm::testing::writeConfinedTool(tool, MORVAREST_BIN, sim->caCertificatePath(), dir / "certs",
                                   dir / "home");
    address = sim->url().substr(std::string("https://").size());
  }
  ~Rig() {
    // Stopped before the folder goes, because the simulator's certificate folder lies inside it.
    sim->stop();
    std::filesystem::remove_all(dir);
  }
};

Environment adapterEnvironment(const Rig& rig) {
  Environment env;
  env.settings.LogDir = (rig.dir / "logs").string();
  env.settings.CLIVersion = "v2";
  env.settings.Runtime.installRoot = (rig.dir / "install").string();
  return env;
}

// The waits between retries pass at once on this clock, so a retry shows in the count of runs
// rather than in seconds of waiting.
struct WaitsSkipped {
  // Declared before ctx, which is built from it: members are initialised in declaration order.
  common::ManualClock clock{common::ManualClock::Mode::kAdvanceOnSleep};
  // A default stop_token has no stop source behind it, so the context is never cancelled midway
  // through a measurement.
  const common::Context ctx{std::stop_token{}, clock};
};

Target adapterTarget(const Rig& rig) {
  // The same login as in shellScript; keep the two equal so both sides do the same work.
  return Target{.address = rig.address,
                .username = "admin",
                .password = "admin-password",
                .morvaType = "Morva 6",
                .fingerprint = ""};
}

// The inventory's tool runs as a shell script taking the tool as $0.
std::string shellScript(const Rig& rig) {
  const std::string cache = "--cache-dir=" + (rig.dir / "shell").string();
  // Also the working directory of runShell, so it has to exist before the first run.
  std::filesystem::create_directories(rig.dir / "shell");
  const std::string auth = " --url=" + rig.address + " -u admin -p admin-password " + cache;
  // Commands are joined with ";", so a failed read does not end the script, and the shell's exit
  // status is that of the final logout. The benchmark with removed resources relies on this, as
  // the script still asks for them.
  std::string script = "t=\"$0\"; \"$t\" login" + auth + " >/dev/null";
  for (const char* path :
       {"/redfish/v1/Systems/1/", "/redfish/v1/UpdateService/FirmwareInventory/ --expand",
        "/redfish/v1/UpdateService/SoftwareInventory/ --expand", "/redfish/v1/Systems/1/qxkeld/",
        "/redfish/v1/Systems/1/qxkeld/settings/", "/redfish/v1/UpdateService/",
        "/redfish/v1/Managers/1/", "/redfish/v1/Managers/1/SecurityService/",
        "/redfish/v1/Managers/1/VirtualMedia/2/", "/redfish/v1/Managers/1/NetworkProtocol/",
        "/redfish/v1/Systems/1/Bios/"}) {
    // The path is left unquoted so that the shell splits "--expand" off as an argument of its own.
    // With 11 paths, one script starts the tool 13 times: login, 11 reads, logout.
    script += "; \"$t\" rawget " + std::string(path) + auth + " >/dev/null";
  }
  return script + "; \"$t\" logout " + cache + " >/dev/null";
}

bool runShell(const Rig& rig, const std::string& script) {
  auto run =
      common::process::run(common::process::Command{.program = "/bin/sh",
                                                    .args = {"-c", script, rig.tool},
                                                    .workingDir = (rig.dir / "shell").string()});
  return run.ok();
}

void WholeInventoryThroughAdapter(benchmark::State& state) {
  Rig rig;
  Environment env = adapterEnvironment(rig);
  const Target target = adapterTarget(rig);
  const WaitsSkipped waits;
  for (auto _ : state) {
    auto inventory = GetFullInventoryFromMORVA(waits.ctx, env, target, true, "bench");
    if (!inventory.ok()) state.SkipWithError(inventory.error().text().c_str());
  }
}
// Real time, because the work happens in child processes that the benchmark thread's CPU time
// would leave out.
BENCHMARK(WholeInventoryThroughAdapter)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void WholeInventoryFromShell(benchmark::State& state) {
  Rig rig;
  const std::string script = shellScript(rig);
  for (auto _ : state) {
    if (!runShell(rig, script)) state.SkipWithError("shell failed");
  }
}
BENCHMARK(WholeInventoryFromShell)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void InventoryVsShellWithoutOptional(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Rig rig;
  // Removed before the loop, so both sides meet the same reduced controller in every iteration.
  for (const char* path :
       {"/redfish/v1/Managers/1/VirtualMedia/2", "/redfish/v1/Managers/1/NetworkProtocol"})
    (void)rig.sim->removeResource(path);
  Environment env = adapterEnvironment(rig);
  const Target target = adapterTarget(rig);
  const std::string script = shellScript(rig);
  const WaitsSkipped waits;
  double adapterSeconds = 0;
  double shellSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!runShell(rig, script)) state.SkipWithError("shell failed");
    // Ends the shell's span and starts the adapter's. Running both in one iteration lets a slow
    // spell of the machine weigh on both.
    const auto middle = Clock::now();
    auto inventory = GetFullInventoryFromMORVA(waits.ctx, env, target, true, "bench");
    if (!inventory.ok()) state.SkipWithError(inventory.error().text().c_str());
    const auto end = Clock::now();
    shellSeconds += std::chrono::duration<double>(middle - start).count();
    const double seconds = std::chrono::duration<double>(end - middle).count();
    adapterSeconds += seconds;
    // Only the adapter's time is reported as the iteration time; the shell's shows up through the
    // ratio alone.
    state.SetIterationTime(seconds);
  }
  // A ratio of sums, not a mean of ratios: 6.3 s of adapter time over 6.0 s of shell time gives
  // 1.05. With no shell time recorded it reports 0 instead of dividing by zero.
  state.counters["vs_shell"] = shellSeconds > 0 ? adapterSeconds / shellSeconds : 0;
  // Printed beside the result for comparison; going over it does not fail the run.
  state.counters["goal_vs_shell"] = 1.2;
}
BENCHMARK(InventoryVsShellWithoutOptional)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

#endif

}  // namespace
