// A 256 MiB upload through the common server and client into a file, against a raw loopback relay
// of the same bytes (a socket read in 64 KiB blocks and written to a file) in the same iteration.
// Counters: the ratio of the upload's time to the relay's, over plain HTTP and over TLS, and the
// upload's MiB/s.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "common/temp_folder.hpp"
#include "common/test_certs.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times a 256 MiB upload through the common HTTP server and client against a bare socket-to-file
// relay of the same bytes. Each iteration runs the relay first and then the upload, both fed from
// the same 64 KiB block, and adds up the two times; the counters come from the sums after the
// loop. A time of 0 means that the relay could not listen or the upload failed, and ends the run
// with an error. One server serves all iterations of a run.
constexpr std::size_t kBodyBytes = std::size_t{256} * 1024 * 1024;
// The body is exactly 4,096 of these blocks, which the relay's loop relies on as it sends whole
// blocks only.
constexpr std::size_t kBlock = std::size_t{64} * 1024;

const std::string& block() {
  static const std::string bytes = [] {
    std::string out(kBlock, '\0');
    // Values run from 0 to 250 and repeat every 251 bytes: index 1 gives 31, index 9 gives 279 %
    // 251 = 28.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 31 % 251);
    return out;
  }();
  return bytes;
}

// The reference: bytes from one socket to a file, nothing else.
double rawRelaySeconds(const fs::path& target) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener, 1) != 0) {
    ::close(listener);
    return 0;
  }
  // The port was left at 0, so the system picked one; this reads it back for the connect below.
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  auto start = Clock::now();
  // Holds target by reference, which is sound because the thread is joined before the function
  // returns.
  std::thread receiver([listener, &target] {
    int connection = ::accept(listener, nullptr, nullptr);
    int file = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    while (true) {
      ssize_t got = ::recv(connection, buffer.get(), kBlock, 0);
      // 0 means the sender has closed its end, the normal way out.
      if (got <= 0) break;
      if (::write(file, buffer.get(), static_cast<std::size_t>(got)) != got) break;
    }
    ::close(file);
    ::close(connection);
  });
  int sender = ::socket(AF_INET, SOCK_STREAM, 0);
  bool connected = ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  for (std::size_t sent = 0; connected && sent < kBodyBytes; sent += kBlock) {
    // MSG_NOSIGNAL turns a receiver that has gone away into an error return instead of a SIGPIPE
    // that ends the process.
    if (::send(sender, block().data(), kBlock, MSG_NOSIGNAL) != static_cast<ssize_t>(kBlock)) break;
  }
  ::close(sender);
  if (!connected) ::shutdown(listener, SHUT_RDWR);  // wakes the receiver's accept
  // The clock is read after this, so the time includes the receiver's last write and close.
  receiver.join();
  ::close(listener);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A server with one PUT route that saves the body to a file. Check ok before calling seconds(): if
// the certificates fail, the constructor returns early and server stays null.
struct Upload {
  explicit Upload(bool tls) {
    common::http::ServerOptions options;
    options.maxStreamBytes = 0;
    if (tls) {
      auto certificates = common::writeTestCertificates(folder.path());
      if (!certificates.ok()) return;
      options.tls = common::http::TlsFiles{certificates->certificateFile, certificates->keyFile};
      clientOptions.caFile = certificates->caFile;
    }
    server = std::make_unique<common::http::Server>(options);
    fs::path target = folder.path() / "upload.bin";
    server->router().put(
        "/upload",
        [target](auto& request, auto& response) {
          common::Status saved = request.saveBodyTo(target);
          response.setText(saved.ok() ? 200 : 500, saved.ok() ? "ok" : saved.error().text());
        },
        common::http::RouteOptions{true});
    ok = server->start().ok();
  }

  double seconds() {
    common::http::Client client(clientOptions);
    common::http::ClientRequest request;
    request.method = "PUT";
    request.url = server->baseUrl() + "/upload";
    request.bodyLength = static_cast<std::int64_t>(kBodyBytes);
    std::size_t sent = 0;
    request.bodyReader = [&sent](char* buffer, std::size_t capacity) -> long {
      // Takes the smallest of the room offered, the bytes left and the rest of the block. With a
      // capacity of 40,000 the first call gives 40,000 and the second 65,536 - 40,000 = 25,536; at
      // the end of the body it gives 0.
      std::size_t count = std::min({capacity, kBodyBytes - sent, kBlock - sent % kBlock});
      std::memcpy(buffer, block().data() + sent % kBlock, count);
      sent += count;
      return static_cast<long>(count);
    };
    auto start = Clock::now();
    auto answer = client.send(request);
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return answer.ok() && answer->status == 200 ? elapsed : 0;
  }

  // Declared before server, so the folder outlives the server that writes into it.
  common::testing::TempFolder folder;
  common::http::ClientOptions clientOptions;
  std::unique_ptr<common::http::Server> server;
  bool ok = false;
};

void BM_UploadAgainstRawRelay(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  Upload upload(tls);
  if (!upload.ok) return state.SkipWithError("the server did not start");
  double uploadSeconds = 0;
  double relaySeconds = 0;
  for (auto _ : state) {
    double relay = rawRelaySeconds(upload.folder.path() / "relay.bin");
    if (relay <= 0) return state.SkipWithError("the raw relay could not listen");
    relaySeconds += relay;
    double took = upload.seconds();
    if (took <= 0) return state.SkipWithError("the upload failed");
    uploadSeconds += took;
    // Only the upload counts as the benchmark's own time; the relay shows up in the ratio alone.
    state.SetIterationTime(took);
  }
  // A ratio of sums, not a mean of ratios: uploads of 0.9 s in total against relays of 0.6 s give
  // 1.5.
  state.counters["ratio"] = relaySeconds > 0 ? uploadSeconds / relaySeconds : 0;
  state.counters["upload_MiBps"] = static_cast<double>(state.iterations()) *
                                   static_cast<double>(kBodyBytes) / (1024.0 * 1024.0) /
                                   uploadSeconds;
}
// Runs once over plain HTTP (0) and once over TLS (1). UseManualTime makes the library take the
// times set in the loop.
BENCHMARK(BM_UploadAgainstRawRelay)
    ->ArgName("tls")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
