// The component-package proxy carrying 1 GiB each way between a client and a stand-in upstream
// service, all on loopback in this process. The bodies are made and dropped on the fly, so the
// process's peak resident size shows what the proxy holds. Counters: MiB/s of each direction,
// peak resident size and its growth over the run (both in MiB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "app/server/api/component_packages.hpp"
#include "common/http_client.hpp"
#include "common/http_server.hpp"

// Under AddressSanitizer freed blocks are held back in a quarantine, which would show as growth.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0:detect_leaks=0"; }
#endif

namespace {

constexpr std::uint64_t kBodyBytes = 1024ull * 1024 * 1024;
constexpr std::size_t kChunk = 64 * 1024;

double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

struct Stand {
  common::http::Server upstream{common::http::ServerOptions{}};
  common::http::Server proxy{common::http::ServerOptions{}};
  fm::api::Services services;
  std::atomic<std::uint64_t> received{0};

  Stand() {
    upstream.router().get("/brantis/v1/component-packages/big", [](common::http::Request&,
                                                                   common::http::Response& r) {
      r.setStream(200, "application/octet-stream", [](const common::http::DataSink& sink) {
        std::array<char, kChunk> block{};
        for (std::uint64_t sent = 0; sent < kBodyBytes; sent += block.size()) {
          if (!sink(std::string_view(block.data(), block.size()))) return false;
        }
        return true;
      });
      r.streamLength = kBodyBytes;
    });
    upstream.router().post("/brantis/v1/component-packages",
                           [this](common::http::Request& q, common::http::Response& r) {
                             auto read = q.readBody([this](std::string_view chunk) {
                               received += chunk.size();
                               return true;
                             });
                             r.setJson(read ? 200 : 400, R"({"count":0,"items":[]})");
                           },
                           {.streamBody = true});
    if (!upstream.start().ok()) std::abort();
    auto handler = fm::api::newComponentPackagesProxyHandler(services, upstream.baseUrl());
    if (!handler) std::abort();
    proxy.router().get("/brantis/v1/component-packages/{id}", *handler);
    proxy.router().post("/brantis/v1/component-packages", *handler, {.streamBody = true});
    if (!proxy.start().ok()) std::abort();
  }
};

void BM_ProxyOneGiBEachWay(benchmark::State& state) {
  Stand stand;
  common::http::Client client;
  const double before = peakResidentMiB();
  double downSeconds = 0;
  double upSeconds = 0;
  for (auto _ : state) {
    std::uint64_t got = 0;
    common::http::ClientRequest down;
    down.url = stand.proxy.baseUrl() + "/brantis/v1/component-packages/big";
    down.onBody = [&got](std::string_view chunk) {
      got += chunk.size();
      return true;
    };
    auto start = std::chrono::steady_clock::now();
    auto answer = client.send(down);
    downSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!answer || answer->status != 200 || got != kBodyBytes)
      state.SkipWithError("download through the proxy failed");

    common::http::ClientRequest up;
    up.method = "POST";
    up.url = stand.proxy.baseUrl() + "/brantis/v1/component-packages";
    up.headers.set("Content-Type", "application/octet-stream");
    up.bodyLength = static_cast<std::int64_t>(kBodyBytes);
    std::uint64_t sent = 0;
    up.bodyReader = [&sent](char* buffer, std::size_t capacity) -> long {
      std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(capacity, kBodyBytes - sent));
      std::memset(buffer, 'x', count);
      sent += count;
      return static_cast<long>(count);
    };
    start = std::chrono::steady_clock::now();
    auto posted = client.send(up);
    upSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!posted || posted->status != 200 || stand.received != kBodyBytes) {
      state.SkipWithError("upload through the proxy failed");
    }
  }
  const double mib =
      static_cast<double>(kBodyBytes) / (1024.0 * 1024.0) * static_cast<double>(state.iterations());
  state.counters["down_MiB_per_s"] = mib / downSeconds;
  state.counters["up_MiB_per_s"] = mib / upSeconds;
  state.counters["peak_rss_MiB"] = peakResidentMiB();
  state.counters["rss_growth_MiB"] = peakResidentMiB() - before;
}
BENCHMARK(BM_ProxyOneGiBEachWay)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
