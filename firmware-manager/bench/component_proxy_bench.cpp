// The component-package proxy carrying 1 GiB each way between a client and a stand-in upstream
// service, all on loopback in this process, and the same upload through a raw loopback relay (a
// thread per direction copying bytes between the two sockets) as the reference. The bodies are
// made and dropped on the fly, so the process's peak resident size shows what the proxy holds.
// Counters, all from wall time: MiB/s of each direction and of the relay's upload, the upload's
// seconds through each, the proxy's upload speed over the relay's (up_vs_relay, a ratio; goal at
// least 0.8), peak resident size and its growth over the run (both in MiB).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <thread>

#include "app/server/api/component_packages.hpp"
#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "common/temp_folder.hpp"
#include "common/test_certs.hpp"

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

int listenOnLoopback(int& port) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(socket, 8) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  port = ntohs(address.sin_port);
  return socket;
}

int connectTo(int port) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (socket < 0 || ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    std::abort();
  return socket;
}

// Copies until the end of `from`, then ends `to`'s sending side.
void copyBytes(int from, int to) {
  std::array<char, kChunk> block;
  for (;;) {
    ssize_t got = ::read(from, block.data(), block.size());
    if (got <= 0) break;
    for (ssize_t sent = 0; sent < got;) {
      ssize_t wrote = ::write(to, block.data() + sent, static_cast<std::size_t>(got - sent));
      if (wrote <= 0) return;
      sent += wrote;
    }
  }
  ::shutdown(to, SHUT_WR);
}

// A plain TCP relay on loopback to `upstreamPort`: one connection at a time, each direction on a
// thread of its own.
class Relay {
 public:
  explicit Relay(int upstreamPort) : listener_(listenOnLoopback(port_)) {
    thread_ = std::thread([this, upstreamPort] {
      for (;;) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        int upstream = connectTo(upstreamPort);
        std::thread back(copyBytes, upstream, client);
        copyBytes(client, upstream);
        back.join();
        ::close(client);
        ::close(upstream);
      }
    });
  }
  ~Relay() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  int listener_;
  std::thread thread_;
};

// Takes an upload's body (or its form's file bytes), counting its bytes into `received`.
void countUploads(common::http::Server& server, std::atomic<std::uint64_t>& received) {
  server.router().post("/brantis/v1/component-packages",
                       [&received](common::http::Request& q, common::http::Response& r) {
                         auto count = [&received](std::string_view chunk) {
                           received += chunk.size();
                           return true;
                         };
                         auto read = q.isMultipart()
                                         ? q.readMultipart([](const auto&) { return true; }, count)
                                         : q.readBody(count);
                         r.setJson(read ? 200 : 400, R"({"count":0,"items":[]})");
                       },
                       {.streamBody = true});
}

struct Stand {
  common::http::Server upstream{common::http::ServerOptions{}};
  common::http::Server proxy;
  fm::api::Services services;
  std::atomic<std::uint64_t> received{0};

  explicit Stand(common::http::ServerOptions proxyOptions = {}) : proxy(std::move(proxyOptions)) {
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
    countUploads(upstream, received);
    if (!upstream.start().ok()) std::abort();
    auto handler = fm::api::newComponentPackagesProxyHandler(services, upstream.baseUrl());
    if (!handler) std::abort();
    proxy.router().get("/brantis/v1/component-packages/{id}", *handler);
    proxy.router().post("/brantis/v1/component-packages", *handler, {.streamBody = true});
    if (!proxy.start().ok()) std::abort();
  }
};

// Seconds to POST 1 GiB to `base` (the proxy or the relay) and have the upstream read it all:
// as a plain body, or as the one file of a form, as the hub's clients send a package.
double uploadSeconds(Stand& stand, common::http::Client& client, const std::string& base,
                     bool form = false) {
  stand.received = 0;
  common::http::ClientRequest up;
  up.method = "POST";
  up.url = base + "/brantis/v1/component-packages";
  const std::string head = form ? "--b\r\nContent-Disposition: form-data; name=\"files\"; "
                                  "filename=\"p.bin\"\r\nContent-Type: application/octet-stream"
                                  "\r\n\r\n"
                                : "";
  const std::string tail = form ? "\r\n--b--\r\n" : "";
  up.headers.set("Content-Type",
                 form ? "multipart/form-data; boundary=b" : "application/octet-stream");
  const std::uint64_t total = head.size() + kBodyBytes + tail.size();
  up.bodyLength = static_cast<std::int64_t>(total);
  std::uint64_t sent = 0;
  up.bodyReader = [&](char* buffer, std::size_t capacity) -> long {
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, total - sent));
    for (std::size_t i = 0; i < count;) {  // the head and tail in place, 'x' between
      const std::uint64_t at = sent + i;
      if (at < head.size()) {
        buffer[i++] = head[at];
      } else if (at >= head.size() + kBodyBytes) {
        buffer[i++] = tail[at - head.size() - kBodyBytes];
      } else {
        const std::size_t run = static_cast<std::size_t>(
            std::min<std::uint64_t>(count - i, head.size() + kBodyBytes - at));
        std::memset(buffer + i, 'x', run);
        i += run;
      }
    }
    sent += count;
    return static_cast<long>(count);
  };
  auto start = std::chrono::steady_clock::now();
  auto posted = client.send(up);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return posted && posted->status == 200 && stand.received == kBodyBytes ? seconds : -1;
}

// Upload times through the relay and through the proxy, taken in turn so both meet the same load.
struct UploadRace {
  double relaySeconds = 0;
  double proxySeconds = 0;

  void round(benchmark::State& state, Stand& stand, common::http::Client& client,
             const std::string& relayUrl, bool form = false) {
    const double relayed = uploadSeconds(stand, client, relayUrl, form);
    const double proxied = uploadSeconds(stand, client, stand.proxy.baseUrl(), form);
    if (relayed < 0) state.SkipWithError("upload through the relay failed");
    if (proxied < 0) state.SkipWithError("upload through the proxy failed");
    relaySeconds += relayed;
    proxySeconds += proxied;
  }

  void report(benchmark::State& state) const {
    const double iterations = static_cast<double>(state.iterations());
    const double mib = static_cast<double>(kBodyBytes) / (1024.0 * 1024.0) * iterations;
    state.counters["up_MiB_per_s"] = mib / proxySeconds;
    state.counters["relay_up_MiB_per_s"] = mib / relaySeconds;
    state.counters["up_s"] = proxySeconds / iterations;
    state.counters["relay_up_s"] = relaySeconds / iterations;
    state.counters["up_vs_relay"] = relaySeconds / proxySeconds;
  }
};

void BM_ProxyOneGiBEachWay(benchmark::State& state) {
  Stand stand;
  Relay relay(stand.upstream.port());
  common::http::Client client;
  const double before = peakResidentMiB();
  double downSeconds = 0;
  UploadRace race;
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

    race.round(state, stand, client, relay.baseUrl());
  }
  const double mib =
      static_cast<double>(kBodyBytes) / (1024.0 * 1024.0) * static_cast<double>(state.iterations());
  state.counters["down_MiB_per_s"] = mib / downSeconds;
  race.report(state);
  state.counters["peak_rss_MiB"] = peakResidentMiB();
  state.counters["rss_growth_MiB"] = peakResidentMiB() - before;
}
BENCHMARK(BM_ProxyOneGiBEachWay)->Iterations(3)->Unit(benchmark::kSecond);

// The upload as the installed hub takes it, over HTTPS, against the same relay carrying the
// client's TLS to an HTTPS upstream: one TLS end on each path. Argument 1 sends the body as a
// form's file, as the hub's clients do. Counters as above.
void BM_ProxyUploadOverTls(benchmark::State& state) {
  const bool form = state.range(0) == 1;
  common::testing::TempFolder folder;
  auto certificates = common::writeTestCertificates(folder.path());
  if (!certificates) std::abort();
  common::http::ServerOptions secure;
  secure.tlsPem =
      common::http::TlsPem{certificates->server.certificatePem, certificates->server.keyPem};
  Stand stand(secure);
  common::http::Server secureUpstream(secure);
  countUploads(secureUpstream, stand.received);
  if (!secureUpstream.start().ok()) std::abort();
  Relay relay(secureUpstream.port());
  common::http::ClientOptions trusting;
  trusting.caFile = certificates->caFile;
  common::http::Client client(trusting);
  const std::string relayUrl = "https://127.0.0.1:" + std::to_string(relay.port());
  UploadRace race;
  for (auto _ : state) race.round(state, stand, client, relayUrl, form);
  race.report(state);
}
BENCHMARK(BM_ProxyUploadOverTls)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
