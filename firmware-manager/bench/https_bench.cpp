// The hub's HTTPS serving against nginx on the same machine, driven by the same client (wrk):
// authenticated GET /brantis/v1/servers through the full request path (CORS, HSTS, logging,
// language, recovery, bearer check, the servers list from the store) beside nginx serving a static
// file of the same size over TLS with the same P-256 key. Counters are printed per run:
//   BM_ServersListAgainstNginx/<clients>: requests per second and p99 of both, and their ratio;
//   BM_NewConnectionsAgainstNginx: new TLS connections per second (one request each) and ratio;
//   BM_IdleConnections: p50/p99 of 16 clients with 2,000 idle TLS connections held open against
//   the hub, over the same without them.
//
// A shared machine's load moves from second to second, so the server under test (the hub in this
// process, or nginx) runs on one CPU set and wrk on another, and the two servers take turns in
// short runs: the ratio printed is the median of the rounds' ratios, with their range, and the
// load average is printed beside it. Environment: FM_BENCH_SERVER_CPUS (default "0-3"),
// FM_BENCH_CLIENT_CPUS (default "4-7"), FM_BENCH_ROUNDS (default 10), FM_BENCH_SECONDS (default 5).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sched.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/server/api/auth/tokens.hpp"
#include "app/server/api/routes.hpp"
#include "app/server/api/servers.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/database/schema.hpp"
#include "app/server/database/server_repository.hpp"
#include "app/server/localization/localization.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/web.hpp"
#include "common/child_process.hpp"
#include "common/clock.hpp"
#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "common/test_certs.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kWrk = "/usr/bin/wrk";
constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kTaskset = "/usr/bin/taskset";
constexpr const char* kPath = "/brantis/v1/servers";
constexpr int kIdleConnections = 2000;

std::string setting(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::move(fallback);
}

int settingNumber(const char* name, int fallback) {
  const std::string text = setting(name, std::to_string(fallback));
  int value = 0;
  auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  return failed == std::errc() && end == text.data() + text.size() && value > 0 ? value : fallback;
}

// "0-3,8" as its CPU numbers; empty when the text is no such list.
std::vector<int> cpuList(std::string_view text) {
  std::vector<int> cpus;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const size_t dash = part.find('-');
    int first = 0;
    int last = 0;
    std::string_view low = part.substr(0, dash);
    std::string_view high = dash == std::string_view::npos ? low : part.substr(dash + 1);
    if (std::from_chars(low.data(), low.data() + low.size(), first).ec != std::errc() ||
        std::from_chars(high.data(), high.data() + high.size(), last).ec != std::errc() ||
        first < 0 || last < first || last >= CPU_SETSIZE) {
      return {};
    }
    for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
  }
  return cpus;
}

// Where the servers and the client run, and how long each of them is driven.
struct Placement {
  std::string serverCpus = setting("FM_BENCH_SERVER_CPUS", "0-3");
  std::string clientCpus = setting("FM_BENCH_CLIENT_CPUS", "4-7");
  int serverCpuCount = static_cast<int>(cpuList(serverCpus).size());
  int clientCpuCount = static_cast<int>(cpuList(clientCpus).size());
  int rounds = settingNumber("FM_BENCH_ROUNDS", 10);
  std::chrono::seconds runTime{settingNumber("FM_BENCH_SECONDS", 5)};
};

const Placement& placement() {
  static const Placement instance;
  return instance;
}

// Pins the calling thread, and so every thread it starts later, to the server CPU set.
bool pinToServerCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpuList(placement().serverCpus)) CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof(set), &set) == 0;
}

double loadAverage() {
  std::ifstream file("/proc/loadavg");
  double value = 0;
  file >> value;
  return value;
}

struct Run {
  double perSecond = 0;
  double p50Micros = 0;
  double p99Micros = 0;
  std::string error;
};

// "1.23ms" and the like as microseconds.
double micros(std::string_view text) {
  double value = 0;
  auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failed != std::errc()) return 0;
  std::string_view unit(end, static_cast<size_t>(text.data() + text.size() - end));
  if (unit == "ms") return value * 1e3;
  if (unit == "s") return value * 1e6;
  return value;  // "us"
}

std::string fieldAfter(const std::string& output, std::string_view label) {
  size_t at = output.find(label);
  if (at == std::string::npos) return {};
  at = output.find_first_not_of(' ', at + label.size());
  size_t end = output.find_first_of(" \n", at);
  return output.substr(at, end - at);
}

Run drive(int port, int clients, const std::vector<std::string>& headers,
          std::string_view path = kPath) {
  const Placement& place = placement();
  common::process::Command command;
  command.program = kTaskset;
  int threads = std::min(clients, place.clientCpuCount);
  command.args = {"-c",
                  place.clientCpus,
                  kWrk,
                  "-t",
                  std::to_string(threads),
                  "-c",
                  std::to_string(clients),
                  "-d",
                  fmt::format("{}s", place.runTime.count()),
                  "--latency"};
  for (const std::string& header : headers) {
    command.args.push_back("-H");
    command.args.push_back(header);
  }
  command.args.push_back(fmt::format("https://127.0.0.1:{}{}", port, path));
  command.timeout = place.runTime + 30s;
  auto outcome = common::process::run(command);
  Run run;
  if (!outcome.ok()) {
    run.error = outcome.error().text();
    return run;
  }
  const std::string& out = outcome->output;
  std::string rate = fieldAfter(out, "Requests/sec:");
  std::from_chars(rate.data(), rate.data() + rate.size(), run.perSecond);
  const size_t distribution = out.find("Latency Distribution");
  if (distribution != std::string::npos) {
    const std::string percentiles = out.substr(distribution);
    run.p50Micros = micros(fieldAfter(percentiles, "50%"));
    run.p99Micros = micros(fieldAfter(percentiles, "99%"));
  }
  if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos)
    run.error = "wrk saw failures: " + out;
  if (run.perSecond <= 0) run.error = "wrk gave no rate: " + out;
  return run;
}

int freePort() {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(probe);
    return 0;
  }
  ::close(probe);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(probe);
  return ok;
}

// nginx in the foreground as our child, serving `body` as a static file under kPath.
class Nginx {
 public:
  Nginx(const fs::path& folder, const fs::path& certificate, const fs::path& key,
        const std::string& body)
      : port_(freePort()) {
    fs::create_directories(folder / "www/brantis/v1");
    fs::create_directories(folder / "temp");
    std::ofstream(folder / "www/brantis/v1/servers", std::ios::binary) << body;
    std::ofstream(folder / "nginx.conf") << fmt::format(
        R"({user}
worker_processes {workers};
daemon off;
error_log {dir}/error.log;
pid {dir}/nginx.pid;
events {{ worker_connections 16384; }}
http {{
  access_log off;
  client_body_temp_path {dir}/temp;
  proxy_temp_path {dir}/temp;
  fastcgi_temp_path {dir}/temp;
  uwsgi_temp_path {dir}/temp;
  scgi_temp_path {dir}/temp;
  keepalive_requests 10000;
  keepalive_timeout 120s;
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {certificate};
    ssl_certificate_key {key};
    ssl_protocols TLSv1.2 TLSv1.3;
    root {dir}/www;
    default_type application/json;
  }}
}}
)",
        fmt::arg("user", ::geteuid() == 0 ? "user root;" : ""),
        fmt::arg("workers", placement().serverCpuCount), fmt::arg("dir", folder.string()),
        fmt::arg("port", port_), fmt::arg("certificate", certificate.string()),
        fmt::arg("key", key.string()));
    std::string config = (folder / "nginx.conf").string();
    std::string prefix = folder.string();
    // On the hub's CPUs, one worker per CPU.
    std::vector<std::string> args = {kTaskset, "-c",  placement().serverCpus, kNginx, "-c", config,
                                     "-p",     prefix};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, kTaskset, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // nginx takes its own time to start listening.
    for (int i = 0; i < 200 && pid_ > 0 && !accepts(port_); ++i) {
      common::systemClock().sleepFor(std::chrono::milliseconds(20));
    }
  }
  ~Nginx() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGQUIT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool running() const { return pid_ > 0 && accepts(port_); }
  int port() const { return port_; }

 private:
  int port_;
  pid_t pid_ = -1;
};

struct Bench {
  Bench() : sessions(24, common::systemClock(), false) {
    // Before the hub starts: its threads inherit the set.
    pinned = pinToServerCpus();
    char pattern[] = "/tmp/fm-https-bench-XXXXXX";
    folder = ::mkdtemp(pattern);
    fs::permissions(folder, fs::perms(0755));
    // The hub's default threshold: its per-request debug lines are not written.
    fm::config::LogConfig logs;
    logs.Dir = (folder / "logs").string();
    if (!fm::logger::Init(logs).ok()) return;
    fm::logger::Shutdown();  // thresholds stay; the file and console are left alone
    auto authority = common::TestCertificateAuthority::create();
    auto leaf = authority->issue();
    (void)leaf->write(folder / "cert.pem", folder / "key.pem");

    if (!fm::database::Initialize((folder / "ostrel.db").string()).ok()) return;
    auto db = fm::database::GetDB();
    if (!db.ok() || !fm::database::CreateAllTables(**db).ok()) return;
    serversRepository = fm::database::NewServerRepository(**db);
    auto catalogues = fm::localization::Load(false);
    if (!catalogues.ok()) return;
    localization = std::make_unique<fm::localization::Service>(std::move(*catalogues));
    services.Servers = serversRepository.get();
    services.Localization = localization.get();

    jwt = std::move(*fm::auth::JWTManager::New(common::Bytes(48, 9), 2h));
    handler.Sessions = &sessions;
    handler.JWT = jwt.get();
    const auto now = std::chrono::system_clock::now();
    (void)sessions.Create({"bench", "root", "127.0.0.1", "refresh", now, now + 2h});
    token = *jwt->Generate("bench", "root", "127.0.0.1");
    services.Auth = &handler;

    // The hub's own listener settings.
    common::http::ServerOptions options;
    options.tlsPem = common::http::TlsPem{leaf->certificatePem, leaf->keyPem};
    options.headerTimeout = 10s;
    options.requestTimeout = 120s;
    options.readTimeout = 120s;
    options.writeTimeout = 1800s;
    options.idleTimeout = 120s;
    options.alwaysHeaders = {{"Strict-Transport-Security", "max-age=31536000"}};
    hub = std::make_unique<common::http::Server>(options);
    hub->router().use(fm::server::CorsMiddleware);
    // The probe answers the servers list's bytes without the store: the HTTP layer and the
    // middleware alone.
    fm::api::RegisterRoutes(
        hub->router(), services,
        {{"/servers", fm::api::registerServerRoutes},
         {"/probe", [this](common::http::Router& group, fm::api::Services&) {
            group.get("", [this](auto&, auto& response) { response.setJson(200, body); });
          }}});
    if (!hub->start().ok()) return;

    common::http::ClientOptions clientOptions;
    clientOptions.insecureSkipVerify = true;
    auto answer = common::http::Client(clientOptions)
                      .get(hub->baseUrl() + kPath, {{"Authorization", "Bearer " + token}});
    if (!answer.ok() || answer->status != 200) return;
    body = answer->body;
    nginx = std::make_unique<Nginx>(folder, folder / "cert.pem", folder / "key.pem", body);
  }
  ~Bench() {
    nginx.reset();
    if (hub) (void)hub->stop(5s);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  std::string problem() const {
    const Placement& place = placement();
    if (place.serverCpuCount == 0 || place.clientCpuCount == 0 || !pinned)
      return "FM_BENCH_SERVER_CPUS or FM_BENCH_CLIENT_CPUS is no usable CPU list";
    if (!hub || body.empty()) return "the hub did not answer GET /brantis/v1/servers";
    if (!fs::exists(kWrk)) return std::string(kWrk) + " is missing (Debian package wrk)";
    if (!nginx || !nginx->running()) return "nginx did not start (Debian package nginx)";
    return {};
  }
  std::vector<std::string> authorised() const { return {"Authorization: Bearer " + token}; }

  bool pinned = false;
  fs::path folder;
  std::unique_ptr<fm::database::ServerRepository> serversRepository;
  std::unique_ptr<fm::localization::Service> localization;
  fm::auth::SessionStore sessions;
  std::unique_ptr<fm::auth::JWTManager> jwt;
  fm::auth::Handler handler;
  fm::api::Services services;
  std::string token;
  std::string body;
  std::unique_ptr<common::http::Server> hub;
  std::unique_ptr<Nginx> nginx;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One request shape driven against both servers in turns.
struct Turns {
  int clients = 16;
  std::vector<std::string> hubHeaders{};
  std::string hubPath = kPath;
  std::vector<std::string> nginxHeaders{};
};

// The rounds of one row: nginx and the hub alternately, who goes first switching each round, so a
// change of load in the middle weighs on both. The first failing run ends the row.
void alternate(benchmark::State& state, Bench& b, const Turns& turns) {
  const Placement& place = placement();
  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> ratios;
  std::vector<double> oursP99;
  std::vector<double> theirsP99;
  const double loadBefore = loadAverage();
  for (auto _ : state) {
    for (int round = 0; round < place.rounds; ++round) {
      Run hub;
      Run nginx;
      auto driveNginx = [&] { nginx = drive(b.nginx->port(), turns.clients, turns.nginxHeaders); };
      auto driveHub = [&] {
        hub = drive(b.hub->port(), turns.clients, turns.hubHeaders, turns.hubPath);
      };
      if (round % 2 == 0) {
        driveNginx();
        driveHub();
      } else {
        driveHub();
        driveNginx();
      }
      if (!hub.error.empty() || !nginx.error.empty())
        return state.SkipWithError((hub.error + nginx.error).c_str());
      ours.push_back(hub.perSecond);
      theirs.push_back(nginx.perSecond);
      ratios.push_back(hub.perSecond / nginx.perSecond);
      oursP99.push_back(hub.p99Micros);
      theirsP99.push_back(nginx.p99Micros);
    }
  }
  state.counters["hub_rps"] = median(ours);
  state.counters["hub_p99_us"] = median(oursP99);
  state.counters["nginx_rps"] = median(theirs);
  state.counters["nginx_p99_us"] = median(theirsP99);
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["load_before"] = loadBefore;
  state.counters["load_after"] = loadAverage();
  state.SetLabel(fmt::format("{} rounds of {}s each, server CPUs {}, wrk CPUs {}", place.rounds,
                             place.runTime.count(), place.serverCpus, place.clientCpus));
}

void BM_ServersListAgainstNginx(benchmark::State& state) {
  Bench& b = bench();
  if (std::string problem = b.problem(); !problem.empty())
    return state.SkipWithError(problem.c_str());
  alternate(state, b, {.clients = static_cast<int>(state.range(0)), .hubHeaders = b.authorised()});
}
BENCHMARK(BM_ServersListAgainstNginx)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_NewConnectionsAgainstNginx(benchmark::State& state) {
  Bench& b = bench();
  if (std::string problem = b.problem(); !problem.empty())
    return state.SkipWithError(problem.c_str());
  std::vector<std::string> headers = b.authorised();
  headers.push_back("Connection: close");
  alternate(state, b, {.hubHeaders = headers, .nginxHeaders = {"Connection: close"}});
}
// The same at 16 clients with the store left out on the hub's side.
void BM_FixedAnswerAgainstNginx(benchmark::State& state) {
  Bench& b = bench();
  if (std::string problem = b.problem(); !problem.empty())
    return state.SkipWithError(problem.c_str());
  alternate(state, b, {.hubHeaders = b.authorised(), .hubPath = "/brantis/v1/probe"});
}
BENCHMARK(BM_FixedAnswerAgainstNginx)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_NewConnectionsAgainstNginx)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// A TLS connection that made one request and now holds still, as a browser's kept-alive one.
class IdleConnection {
 public:
  IdleConnection(SSL_CTX* context, int port, const std::string& token) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return;
    ssl_.reset(SSL_new(context));
    SSL_set_fd(ssl_.get(), socket_);
    if (SSL_connect(ssl_.get()) != 1) return;
    std::string request = fmt::format(
        "GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n\r\n", kPath, token);
    if (SSL_write(ssl_.get(), request.data(), static_cast<int>(request.size())) <= 0) return;
    char buffer[4096];
    ok_ = SSL_read(ssl_.get(), buffer, sizeof(buffer)) > 0;
  }
  ~IdleConnection() {
    ssl_.reset();
    if (socket_ >= 0) ::close(socket_);
  }
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;
  bool ok() const { return ok_; }

 private:
  int socket_ = -1;
  std::unique_ptr<SSL, SslFree> ssl_;
  bool ok_ = false;
};

void BM_IdleConnections(benchmark::State& state) {
  Bench& b = bench();
  if (std::string problem = b.problem(); !problem.empty())
    return state.SkipWithError(problem.c_str());
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  Run quiet;
  Run crowded;
  for (auto _ : state) {
    quiet = drive(b.hub->port(), 16, b.authorised());
    std::vector<std::unique_ptr<IdleConnection>> idle;
    for (int i = 0; i < kIdleConnections; ++i) {
      idle.push_back(std::make_unique<IdleConnection>(context.get(), b.hub->port(), b.token));
      if (!idle.back()->ok()) return state.SkipWithError("an idle connection could not be made");
    }
    crowded = drive(b.hub->port(), 16, b.authorised());
    state.counters["open_connections"] = static_cast<double>(b.hub->openConnections());
  }
  if (!quiet.error.empty() || !crowded.error.empty())
    return state.SkipWithError((quiet.error + crowded.error).c_str());
  state.counters["quiet_p50_us"] = quiet.p50Micros;
  state.counters["quiet_p99_us"] = quiet.p99Micros;
  state.counters["idle_p50_us"] = crowded.p50Micros;
  state.counters["idle_p99_us"] = crowded.p99Micros;
  state.counters["p50_ratio"] = quiet.p50Micros > 0 ? crowded.p50Micros / quiet.p50Micros : 0;
  state.counters["p99_ratio"] = quiet.p99Micros > 0 ? crowded.p99Micros / quiet.p99Micros : 0;
  state.counters["rps_ratio"] = quiet.perSecond > 0 ? crowded.perSecond / quiet.perSecond : 0;
}
BENCHMARK(BM_IdleConnections)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
