// Install-set calculate over HTTP at 1, 8 and 32 concurrent clients as installed, the installed
// logger writing its real file and its console lines going through a pipe to the launcher's
// labeller into a file, against the same server with logging off in alternate rounds of the same
// run; and compliance of one server against 1, 5 and 20 bundle folders, solved in
// process, and 20 folders against one, alternated and each alone after a warm-up run, with the
// ratio ("vs_one_bundle") beside its goal.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/paired_bench.hpp"
#include "common/files.hpp"
#include "common/platform_paths.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/service_credential.hpp"
#include "handler/rest/installset_handlers.hpp"
#include "handler/rest/routes.hpp"
#include "handler/rest/server.hpp"
#include "lib/bootstrap/bootstrap.hpp"
#include "lib/logger/logger.hpp"
#include "lib/api/compliance/compliance.hpp"
#include "lib/compliance/client/zoltra_client.hpp"
#include "lib/compliance/models/models.hpp"
#include "lib/service/solver_service.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kCase = "tests/data/solve/halvo_update_online/";

struct Load {
  std::vector<double> latencies;  // milliseconds
  double seconds = 0;
  int failures = 0;
};

Load drive(const std::string& url, const std::string& body, int clients, int perClient,
           const std::string& credential = {}) {
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::vector<int> failures(static_cast<size_t>(clients), 0);
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      common::http::Client client;
      for (int i = 0; i < perClient; ++i) {
        auto begin = Clock::now();
        common::http::ClientRequest request;
        request.method = "POST";
        request.url = url;
        request.body = body;
        request.headers.set("Content-Type", "application/json");
        if (!credential.empty())
          request.headers.set(std::string(common::kServiceCredentialHeader), credential);
        auto response = client.send(request);
        latencies[static_cast<size_t>(c)].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        if (!response.ok() || response->status != 200) ++failures[static_cast<size_t>(c)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Load load;
  load.seconds = seconds;
  for (size_t c = 0; c < latencies.size(); ++c) {
    load.latencies.insert(load.latencies.end(), latencies[c].begin(), latencies[c].end());
    load.failures += failures[c];
  }
  return load;
}

struct Summary {
  double requestsPerSecond = 0;
  double p99Milliseconds = 0;
  int failures = 0;
};

// Requests over the time the rounds took, and the 99th percentile of every request's time.
Summary summarise(const std::vector<Load>& loads) {
  Summary summary;
  std::vector<double> all;
  double seconds = 0;
  for (const Load& load : loads) {
    all.insert(all.end(), load.latencies.begin(), load.latencies.end());
    seconds += load.seconds;
    summary.failures += load.failures;
  }
  std::sort(all.begin(), all.end());
  summary.requestsPerSecond = seconds > 0 ? static_cast<double>(all.size()) / seconds : 0;
  summary.p99Milliseconds = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return summary;
}

std::string solveBody(const std::string& folder) {
  auto request = common::readWholeFile(kCase + "request.json");
  return request->substr(0, request->rfind('}')) + R"(, "PkgJsonPath": )" +
         common::json::encode(folder) + "}";
}

// The logger as the installed service starts it (its log folder where ZOLTRA_LOG_FOLDER names
// it), or none: without one nothing is formatted or written.
void setLogging(bool on, const fs::path& folder) {
  solver::logger::ResetForTest();
  if (!on) return;
  ::setenv("ZOLTRA_LOG_FOLDER", folder.c_str(), 1);
  static_cast<void>(solver::bootstrap::InitLogging());
}

std::uintmax_t folderBytes(const fs::path& folder) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec)) bytes += entry.file_size(ec);
  return bytes;
}

// The console as installed: standard output a pipe to the launcher's labeller (built beside this
// program), which writes into a file, while a logged round runs; the process's own standard output
// again after it.
class ConsolePipe {
 public:
  explicit ConsolePipe(const fs::path& file) {
    auto folder = common::executableFolder();
    int fds[2];
    if (!folder.ok() || ::pipe(fds) != 0) return;
    const std::string labeller = (*folder / "ostrel-label").string();
    const pid_t child = ::fork();
    if (child == 0) {
      const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fds[0], STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execl(labeller.c_str(), labeller.c_str(), "ostrel-server", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    child_ = child;
    pipe_ = fds[1];
    saved_ = ::dup(STDOUT_FILENO);
  }
  ~ConsolePipe() { finish(); }
  ConsolePipe(const ConsolePipe&) = delete;
  ConsolePipe& operator=(const ConsolePipe&) = delete;
  // Ends the labeller once it has written everything.
  void finish() {
    restore();
    if (pipe_ >= 0) ::close(pipe_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    if (saved_ >= 0) ::close(saved_);
    pipe_ = saved_ = child_ = -1;
  }
  bool ok() const { return child_ > 0; }
  void attach() {
    std::fflush(stdout);
    if (ok()) ::dup2(pipe_, STDOUT_FILENO);
  }
  void restore() {
    std::fflush(stdout);
    if (saved_ >= 0) ::dup2(saved_, STDOUT_FILENO);
  }

 private:
  pid_t child_ = -1;
  int pipe_ = -1;
  int saved_ = -1;
};

size_t countLines(const fs::path& file, std::string_view with) {
  auto text = common::readWholeFile(file);
  if (!text.ok()) return 0;
  size_t count = 0;
  for (size_t at = text->find(with); at != std::string::npos; at = text->find(with, at + 1))
    ++count;
  return count;
}

void BM_InstallSetCalculate(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  // Rounds long enough that the logged ones rotate the file (20 MB) and compress its backups, as a
  // long-running service does: shorter ones at many clients never reach a rotation.
  const int perClient = std::max(128, 4096 / clients);
  constexpr int kRounds = 3;
  fs::path folder = fs::temp_directory_path() / ("zoltra-bench-" + std::to_string(::getpid()));
  const fs::path logs = folder / "logs";
  fs::create_directories(folder);
  fs::copy_file(kCase + "catalogue.json", folder / "pkg_details.json",
                fs::copy_options::overwrite_existing);
  std::string body = solveBody(folder.string());

  solver::rest::ServerSettings settings;
  settings.host = "127.0.0.1";
  settings.port = 0;
  auto credential = common::ServiceCredential::create(folder / "service.credential");
  if (!credential.ok()) state.SkipWithError("no service credential");
  settings.credential = std::make_shared<const common::ServiceCredential>(*credential);
  auto app = solver::rest::AppServer::NewAppServer(settings);
  auto service = solver::service::StartSolverService();
  solver::rest::MountAppRoutes((*app)->Router(),
                               {solver::rest::CalculateInstallSetHandler(service), {}, {}, {}});
  if (!(*app)->Start().ok()) state.SkipWithError("solver server did not start");
  const std::string solveUrl =
      "http://127.0.0.1:" + std::to_string((*app)->Port()) + "/api/zoltra/installset/calculate";

  const fs::path consoleFile = folder / "console.log";
  ConsolePipe console(consoleFile);
  if (!console.ok()) state.SkipWithError("the console labeller did not start");
  // Rounds alternate, the side that goes first changing each round, so that both sides see the
  // same load on a busy machine; each side gets an untimed warm-up before its timed run.
  std::vector<Load> quiet;
  std::vector<Load> logged;
  size_t answered = 0;
  const int warmUp = std::max(8, perClient / 8);
  auto runQuiet = [&] {
    setLogging(false, logs);
    drive(solveUrl, body, clients, warmUp, credential->secret());
    quiet.push_back(drive(solveUrl, body, clients, perClient, credential->secret()));
  };
  auto runLogged = [&] {
    setLogging(true, logs);
    console.attach();
    drive(solveUrl, body, clients, warmUp, credential->secret());
    logged.push_back(drive(solveUrl, body, clients, perClient, credential->secret()));
    // The round ends when its lines are in the file, not when the writer thread got them.
    const auto flushStart = Clock::now();
    static_cast<void>(solver::logger::Sync());
    logged.back().seconds += std::chrono::duration<double>(Clock::now() - flushStart).count();
    console.restore();
    answered += static_cast<size_t>(clients) * static_cast<size_t>(warmUp + perClient);
  };
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      if (round % 2 == 0) {
        runQuiet();
        runLogged();
      } else {
        runLogged();
        runQuiet();
      }
    }
  }
  setLogging(false, logs);
  const Summary off = summarise(quiet);
  const Summary on = summarise(logged);
  if (off.failures != 0 || on.failures != 0) state.SkipWithError("requests failed");
  state.counters["logged_rps"] = on.requestsPerSecond;
  state.counters["logged_p99_ms"] = on.p99Milliseconds;
  state.counters["quiet_rps"] = off.requestsPerSecond;
  state.counters["quiet_p99_ms"] = off.p99Milliseconds;
  state.counters["rps_ratio"] = on.requestsPerSecond / off.requestsPerSecond;
  state.counters["goal_rps_ratio"] = 0.8;
  if (clients == 8) state.counters["goal_logged_p99_ms"] = 50;
  state.counters["log_MiB"] = static_cast<double>(folderBytes(logs)) / (1024.0 * 1024.0);
  static_cast<void>((*app)->Stop(std::chrono::seconds(10)));
  // Every request's first line reached the console's file (its later ones go to its requestor's
  // file).
  console.finish();
  state.counters["console_lines_missing"] = static_cast<double>(
      answered - std::min(answered, countLines(consoleFile, "HTTP request started")));
  fs::remove_all(folder);
}
BENCHMARK(BM_InstallSetCalculate)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// n bundle folders, each with the case's catalogue and a metadata.json for platform U30.
fs::path writeBundles(int count) {
  fs::path root =
      fs::temp_directory_path() /
      ("zoltra-bench-bundles-" + std::to_string(::getpid()) + "-" + std::to_string(count));
  fs::remove_all(root);
  std::string catalogue = *common::readWholeFile(kCase + "catalogue.json");
  for (int i = 0; i < count; ++i) {
    fs::path folder = root / ("b" + std::to_string(i));
    fs::create_directories(folder);
    std::ofstream(folder / "pkg_details.json") << catalogue;
    std::ofstream(folder / "metadata.json") << R"({"SchemaVersion": "2.0", "Bundles": [{
      "Id": {"Product": "TRESK", "Version": "2024.0)"
                                            << i << R"("},
      "Version": {"Value": "B)" << i << R"("}, "Name": [{"Lang": "en", "Value": "Bundle"}],
      "AnnouncementDate": "2024-01-01T00:00:00Z", "BundleType": "servicepack", "TRESKGeneration": ["Kyr11"],
      "SupportedProducts": [{"Family": "U30", "Model": "U30"}]}]})";
  }
  return root;
}

solver::compliance::models::ZoltraComplianceRequest complianceRequest(const fs::path& root) {
  auto request = solver::compliance::models::DecodeComplianceRequest(
      R"({"MetadataPath": )" + common::json::encode(root.string()) +
          R"(, "Payload": {"RequestorType": "HALVO", "Inventory": {"HostOS": {}, "Bios": {"Family": "U30"},
          "Model": "U30", "ProcessorVendor": "Intel", "ServerInventory": {"FWInventory": []}}}})",
      {});
  return request.ok() ? std::move(request).value()
                      : solver::compliance::models::ZoltraComplianceRequest{};
}

void BM_ComplianceBundles(benchmark::State& state) {
  const int bundles = static_cast<int>(state.range(0));
  fs::path root = writeBundles(bundles);
  auto service = solver::service::StartSolverService();
  solver::compliance::client::ZoltraInstallsetClient client(service);
  const auto request = complianceRequest(root);
  int status = 0;
  for (auto _ : state) {
    auto outcome = solver::api::compliance::CalculateCompliance(nullptr, request, client);
    status = outcome.status;
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["status"] = status;
  fs::remove_all(root);
}

// The same compliance over n folders and over one in every iteration, the two alternated and each
// alone after an untimed run of its own, so the ratio holds on a busy machine. Goal: 20 folders
// cost at most 22 times one.
void BM_ComplianceVsOneBundle(benchmark::State& state) {
  const int bundles = static_cast<int>(state.range(0));
  const fs::path oneRoot = writeBundles(1);
  const fs::path manyRoot = writeBundles(bundles);
  auto service = solver::service::StartSolverService();
  solver::compliance::client::ZoltraInstallsetClient client(service);
  const auto one = complianceRequest(oneRoot);
  const auto many = complianceRequest(manyRoot);
  common::bench::pairedRatio(
      state, "vs_one_bundle",
      [&] {
        benchmark::DoNotOptimize(
            solver::api::compliance::CalculateCompliance(nullptr, many, client));
      },
      [&] {
        benchmark::DoNotOptimize(
            solver::api::compliance::CalculateCompliance(nullptr, one, client));
      });
  state.counters["goal_vs_one_bundle"] = 22;
  fs::remove_all(oneRoot);
  fs::remove_all(manyRoot);
}
BENCHMARK(BM_ComplianceVsOneBundle)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ComplianceBundles)
    ->Arg(1)
    ->Arg(5)
    ->Arg(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
