// Authenticated GETs over HTTPS through the full request path (CORS, HSTS, logging, language,
// recovery, bearer check), beside a bare TLS server answering a fixed body in the same run. Each
// connection is one keep-alive client on its own thread sending a fixed number of requests.
// Counters: requests per second and p99 latency of both, and the ratio of the two rates.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/server/api/auth/tokens.hpp"
#include "app/server/api/routes.hpp"
#include "app/server/web.hpp"
#include "common/http_server.hpp"
#include "common/test_certs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRequestsPerConnection = 300;
const std::string kBody = R"({"id":"probe","state":"ok"})";

struct Measure {
  double perSecond = 0;
  double p99Micros = 0;
};

Measure drive(int port, int connections, const httplib::Headers& headers) {
  std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      httplib::SSLClient client("127.0.0.1", port);
      client.enable_server_certificate_verification(false);
      client.set_keep_alive(true);
      auto& mine = latencies[static_cast<size_t>(c)];
      mine.reserve(kRequestsPerConnection);
      for (int i = 0; i < kRequestsPerConnection; ++i) {
        const auto sent = Clock::now();
        auto answer = client.Get("/brantis/v1/probe", headers);
        if (!answer || answer->status != 200) return;
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& list : latencies) all.insert(all.end(), list.begin(), list.end());
  if (all.empty()) return {};
  std::sort(all.begin(), all.end());
  return {static_cast<double>(all.size()) / seconds, all[all.size() * 99 / 100]};
}

struct Servers {
  Servers() : sessions(24, nullptr, false) {
    auto authority = common::TestCertificateAuthority::create();
    auto leaf = authority->issue();
    char pattern[] = "/tmp/fm-https-bench-XXXXXX";
    folder = ::mkdtemp(pattern);
    (void)leaf->write(folder / "cert.pem", folder / "key.pem");

    bare = std::make_unique<httplib::SSLServer>((folder / "cert.pem").c_str(),
                                                (folder / "key.pem").c_str());
    bare->Get("/brantis/v1/probe", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kBody, "application/json");
    });
    // The same footing as ours: no Nagle delay, one worker per connection of the largest run.
    bare->set_tcp_nodelay(true);
    bare->new_task_queue = [] { return new httplib::ThreadPool(64); };
    barePort = bare->bind_to_any_port("127.0.0.1");
    bareThread = std::thread([this] { bare->listen_after_bind(); });

    jwt = std::move(*fm::auth::JWTManager::New(common::Bytes(48, 9), 2h));
    handler.Sessions = &sessions;
    handler.JWT = jwt.get();
    const auto now = std::chrono::system_clock::now();
    (void)sessions.Create({"bench", "root", "127.0.0.1", "refresh", now, now + 1h});
    token = *jwt->Generate("bench", "root", "127.0.0.1");
    services.Auth = &handler;

    common::http::ServerOptions options;
    options.tlsPem = common::http::TlsPem{leaf->certificatePem, leaf->keyPem};
    options.idleTimeout = 120s;
    options.alwaysHeaders = {{"Strict-Transport-Security", "max-age=31536000"}};
    ours = std::make_unique<common::http::Server>(options);
    ours->router().use(fm::server::CorsMiddleware);
    fm::api::RegisterRoutes(
        ours->router(), services,
        {{"/probe", [](common::http::Router& group, fm::api::Services&) {
            group.get("", [](auto&, auto& response) { response.setJson(200, kBody); });
          }}});
    (void)ours->start();
  }
  ~Servers() {
    (void)ours->stop(5s);
    bare->stop();
    bareThread.join();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  fs::path folder;
  std::unique_ptr<httplib::SSLServer> bare;
  int barePort = 0;
  std::thread bareThread;
  fm::auth::SessionStore sessions;
  std::unique_ptr<fm::auth::JWTManager> jwt;
  fm::auth::Handler handler;
  fm::api::Services services;
  std::string token;
  std::unique_ptr<common::http::Server> ours;
};

Servers& servers() {
  static Servers instance;
  return instance;
}

void BM_AuthenticatedGet(benchmark::State& state) {
  Servers& s = servers();
  const int connections = static_cast<int>(state.range(0));
  Measure ours;
  Measure bare;
  for (auto _ : state) {
    bare = drive(s.barePort, connections, {});
    ours = drive(s.ours->port(), connections, {{"Authorization", "Bearer " + s.token}});
  }
  state.counters["ours_rps"] = ours.perSecond;
  state.counters["ours_p99_us"] = ours.p99Micros;
  state.counters["bare_rps"] = bare.perSecond;
  state.counters["bare_p99_us"] = bare.p99Micros;
  state.counters["ratio"] = bare.perSecond > 0 ? ours.perSecond / bare.perSecond : 0;
}
BENCHMARK(BM_AuthenticatedGet)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
