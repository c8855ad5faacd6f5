#include "common/tls_peer.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/text.hpp"

namespace common::tls {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kSlice{50};

Error failure(PeerStep step, std::string message) {
  return Error(std::move(message), PeerFailure{step});
}

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Splits "host:port" and "[v6]:port".
bool splitHostPort(std::string_view address, std::string& host, std::string& port) {
  if (!address.empty() && address.front() == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
      return false;
    host = std::string(address.substr(1, close - 1));
    port = std::string(address.substr(close + 2));
  } else {
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos || address.find(':') != colon) return false;
    host = std::string(address.substr(0, colon));
    port = std::string(address.substr(colon + 1));
  }
  return !host.empty() && !port.empty();
}

// Waits until `fd` is ready for `events`, the deadline passes or a stop is requested.
bool waitReady(int fd, short events, Clock::time_point deadline, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::min(left, kSlice).count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

Result<int> dial(const std::string& host, const std::string& port,
                 std::chrono::milliseconds timeout, const std::stop_token& stop) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int code = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (code != 0) return Error(std::string("lookup ") + host + ": " + ::gai_strerror(code));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  const auto deadline = Clock::now() + timeout;
  std::string last = "no address";
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    Socket socket{::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                           entry->ai_protocol)};
    if (socket.fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    if (::connect(socket.fd, entry->ai_addr, entry->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = std::strerror(errno);
        continue;
      }
      if (!waitReady(socket.fd, POLLOUT, deadline, stop)) {
        last = stop.stop_requested() ? "canceled" : "i/o timeout";
        continue;
      }
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) {
        last = std::strerror(error);
        continue;
      }
    }
    int fd = socket.fd;
    socket.fd = -1;
    return fd;
  }
  return Error(last);
}

std::string sslError() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "connection closed during handshake";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  ERR_clear_error();
  return buffer;
}

}  // namespace

Result<std::string> peerLeafCertificate(std::string_view address,
                                        std::chrono::milliseconds dialTimeout,
                                        std::chrono::milliseconds handshakeTimeout,
                                        std::stop_token stop) {
  std::string host;
  std::string port;
  if (!splitHostPort(address, host, port)) {
    return failure(PeerStep::kDial,
                   "address " + std::string(address) + ": missing port or brackets");
  }
  auto dialed = dial(host, port, dialTimeout, stop);
  if (!dialed) return failure(PeerStep::kDial, dialed.error().text());
  Socket socket{*dialed};

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  if (!context) return failure(PeerStep::kHandshake, sslError());
  // Deliberately unverified: the caller compares the leaf with the pinned fingerprint.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  if (!ssl) return failure(PeerStep::kHandshake, sslError());
  SSL_set_fd(ssl.get(), socket.fd);
  if (host.find(':') == std::string::npos) SSL_set_tlsext_host_name(ssl.get(), host.c_str());

  const auto deadline = Clock::now() + handshakeTimeout;
  for (;;) {
    ERR_clear_error();
    int result = SSL_connect(ssl.get());
    if (result == 1) break;
    int reason = SSL_get_error(ssl.get(), result);
    short events = reason == SSL_ERROR_WANT_READ    ? POLLIN
                   : reason == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                    : 0;
    if (events == 0) return failure(PeerStep::kHandshake, sslError());
    if (!waitReady(socket.fd, events, deadline, stop)) {
      return failure(PeerStep::kHandshake,
                     stop.stop_requested() ? "context canceled" : "handshake timed out");
    }
  }
  std::unique_ptr<X509, decltype(&X509_free)> leaf(SSL_get1_peer_certificate(ssl.get()), X509_free);
  (void)SSL_shutdown(ssl.get());
  if (!leaf) return failure(PeerStep::kNoCertificate, "no certificate");
  unsigned char* der = nullptr;
  int size = i2d_X509(leaf.get(), &der);
  if (size <= 0) return failure(PeerStep::kNoCertificate, "certificate cannot be encoded");
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(size));
  OPENSSL_free(der);
  return out;
}

std::string normalizeFingerprint(std::string_view fingerprint) {
  std::string out;
  for (char c : text::trimSpace(fingerprint)) {
    if (c != ':') out += c;
  }
  return text::asciiLower(out);
}

}  // namespace common::tls
