// Probe throughput: one probe against a live controller, and 200 addresses (live and dead mixed)
// through the five workers.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/http_server.hpp"
#include "probe.hpp"
#include "runner.hpp"
#include "support/fake_controller.hpp"

namespace {

namespace fs = std::filesystem;
using trawlen::testing::ControllerReply;
using trawlen::testing::FakeController;

struct Fleet {
  fs::path folder;
  common::TestCertificateFiles certificates;
  std::vector<std::unique_ptr<FakeController>> live;
  std::vector<std::string> dead;

  Fleet() {
    folder = fs::temp_directory_path() / ("trawlen-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    certificates = common::writeTestCertificates(folder).value();
    ControllerReply reply;
    reply.body = trawlen::testing::validRoot();
    for (int i = 0; i < 5; ++i) live.push_back(FakeController::start(&certificates, reply).value());
    // Ports that were just released: nothing listens there, so connections are refused.
    for (int i = 0; i < 5; ++i) {
      common::http::Server closed(common::http::ServerOptions{});
      if (closed.start().ok()) dead.push_back("127.0.0.1:" + std::to_string(closed.port()));
    }
  }
  ~Fleet() {
    live.clear();
    fs::remove_all(folder);
  }
};

Fleet& fleet() {
  static Fleet instance;
  return instance;
}

void BM_OneProbe(benchmark::State& state) {
  std::string target = fleet().live.front()->target();
  for (auto _ : state) {
    trawlen::ServerInfo info = trawlen::discoverServer(target, 10);
    if (!info.Error.empty()) state.SkipWithError("probe failed");
  }
}
BENCHMARK(BM_OneProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TwoHundredAddresses(benchmark::State& state) {
  std::vector<std::string> addresses;
  for (int i = 0; i < 200; ++i) {
    const Fleet& f = fleet();
    addresses.push_back(i % 4 == 3 ? f.dead[static_cast<size_t>(i) % f.dead.size()]
                                   : f.live[static_cast<size_t>(i) % f.live.size()]->target());
  }
  for (auto _ : state) {
    auto results = trawlen::discoverAll(addresses, 10, trawlen::discoverServer);
    benchmark::DoNotOptimize(results);
  }
  state.counters["addresses"] = 200;
}
BENCHMARK(BM_TwoHundredAddresses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
