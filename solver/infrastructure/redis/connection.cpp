/*
 * Opens one TCP connection to a Redis server, optionally with TLS, and exchanges commands and
 * replies over it within time limits. The socket is non-blocking: an operation is tried first, and
 * WaitFor polls until its deadline when the socket is not ready. With TLS, OpenSSL works on two
 * memory buffers, and this code moves the bytes between them and the socket, so both forms share
 * readRaw and writeRaw. Pipeline writes the requests, then parses replies from buffer_, calling
 * readMore while one is incomplete. A failure reported through fail marks the connection broken,
 * and Pipeline refuses to use it again.
 */
#include "infrastructure/redis/connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/files.hpp"
#include "common/text.hpp"

namespace solver::redis {
namespace {

using Clock = std::chrono::steady_clock;

// Reports the oldest queued error and clears the rest, so that a later failure on this thread does
// not pick up a stale one.
std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS failure";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Never returns a negative number, which poll would take as "wait forever". The cap keeps a very
// distant deadline within the range of int.
int RemainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1LL << 30));
}

// Waits for `events` on the socket; false on time-out.
common::Result<bool> WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, RemainingMs(deadline));
    // poll also reports a socket in error as ready; the caller's next socket call then brings up
    // the actual cause.
    if (ready > 0) return true;
    if (ready == 0) return false;
    // After a signal the loop computes the remaining time anew, so interruptions do not extend the
    // deadline.
    if (errno != EINTR) return common::Error(fmt::format("poll: {}", std::strerror(errno)));
  }
}

// Tells Open whether to check the certificate against an address or a host name. The buffer has
// the size of an IPv6 address, which also holds an IPv4 one.
bool IsIpAddress(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Connects one resolved address within the deadline; returns the socket or an error text.
common::Result<int> ConnectAddress(const addrinfo& address, Clock::time_point deadline) {
  // A non-blocking socket makes connect return at once with EINPROGRESS, so that the wait can be
  // bounded by the deadline.
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) return common::Error(fmt::format("socket: {}", std::strerror(errno)));
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      // errno is saved first because close may overwrite it.
      const int error = errno;
      ::close(fd);
      return common::Error(fmt::format("connect: {}", std::strerror(error)));
    }
    auto ready = WaitFor(fd, POLLOUT, deadline);
    if (!ready.ok() || !*ready) {
      ::close(fd);
      if (!ready.ok()) return std::move(ready).error();
      return common::Error("i/o timeout", TransportFailure{true});
    }
    int error = 0;
    socklen_t size = sizeof error;
    // A socket also becomes writable when its connection attempt fails, so the real outcome has to
    // be fetched with SO_ERROR.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error != 0) {
      ::close(fd);
      return common::Error(fmt::format("connect: {}", std::strerror(error)));
    }
  }
  // Switches off the delay that gathers small writes, which would hold back short commands. The
  // result is ignored because the connection works without it.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

// ---- TLS context ----

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

common::Result<std::shared_ptr<TlsContext>> TlsContext::Create(const std::string& caFile) {
  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  if (raw == nullptr) return common::Error("redis: TLS context: " + OpenSslError());
  // From here the shared pointer owns the context, so the error returns below release it too.
  std::shared_ptr<TlsContext> context(new TlsContext(raw));
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  // The handshake fails unless the server's certificate chains up to a trusted root.
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  if (caFile.empty()) {
    if (SSL_CTX_set_default_verify_paths(raw) != 1)
      return common::Error("redis: system roots: " + OpenSslError());
    return context;
  }
  auto pem = common::readWholeFile(caFile);
  if (!pem.ok()) {
    return common::Error::wrap(fmt::format("redis: read CA cert {}", common::text::quote(caFile)),
                               std::move(pem).error());
  }
  // With a CA file given, the system's roots are not loaded, so the certificates in the file are
  // the ones trusted.
  X509_STORE* store = SSL_CTX_get_cert_store(raw);
  // The BIO reads straight from pem without copying it, so pem must stay alive until the loop is
  // done.
  BIO* input = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  int added = 0;
  while (X509* certificate = PEM_read_bio_X509(input, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, certificate) == 1) ++added;
    // The store holds its own reference to an added certificate; this releases ours, whether or
    // not adding it worked.
    X509_free(certificate);
  }
  BIO_free(input);
  ERR_clear_error();  // the read that ended the loop
  if (added == 0)
    return common::Error(
        fmt::format("redis: no valid PEM certificates found in {}", common::text::quote(caFile)));
  return context;
}

// ---- connection ----

struct Connection::Tls {
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // bytes from the socket, owned by ssl
  BIO* out = nullptr;  // bytes for the socket, owned by ssl
  // SSL_free also releases the two BIOs once SSL_set_bio has handed them over, so they must not be
  // freed separately.
  ~Tls() { SSL_free(ssl); }
};

// Brackets an IPv6 host so that its colons are not confused with the one before the port: "::1"
// and 6379 give "[::1]:6379".
std::string Endpoint::text() const {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Connection::Connection(int fd, Endpoint endpoint, ConnectionOptions options)
    : fd_(fd), endpoint_(std::move(endpoint)), options_(std::move(options)) {}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

// Marks the connection unusable, because after a partial write or read it is unknown where the
// next reply begins. The attached TransportFailure lets the client decide whether to try again.
common::Error Connection::fail(std::string message, bool timeout) {
  broken_ = true;
  return common::Error(std::move(message), TransportFailure{timeout});
}

common::Result<std::unique_ptr<Connection>> Connection::Open(const Endpoint& endpoint,
                                                             const ConnectionOptions& options) {
  const std::string where = fmt::format("dial tcp {}", endpoint.text());
  // One deadline is shared by the addresses tried in turn, and the time spent on the lookup counts
  // towards it.
  const Clock::time_point deadline = Clock::now() + options.connectTimeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(endpoint.port);
  const int resolved = ::getaddrinfo(endpoint.host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0)
    return common::Error(
        fmt::format("{}: lookup {}: {}", where, endpoint.host, ::gai_strerror(resolved)),
        TransportFailure{.timeout = false, .dial = true});
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);

  // This error remains if the list turns out to be empty; otherwise the result of the last address
  // tried replaces it.
  common::Result<int> fd = common::Error("no address");
  for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
    fd = ConnectAddress(*address, deadline);
    if (fd.ok()) break;
  }
  if (!fd.ok()) {
    const TransportFailure* failure = fd.error().as<TransportFailure>();
    // The timeout mark of the last attempt is carried over, so a caller can tell a slow node from
    // one that refused.
    return common::Error(where, TransportFailure{.timeout = failure != nullptr && failure->timeout,
                                                 .dial = true})
        .withCause(std::move(fd).error());
  }

  // The connection owns the socket from here on, so the returns below close it.
  std::unique_ptr<Connection> connection(new Connection(*fd, endpoint, options));
  if (options.tls) {
    connection->tls_ = std::make_unique<Tls>();
    Tls& tls = *connection->tls_;
    tls.ssl = SSL_new(options.tls->get());
    tls.in = BIO_new(BIO_s_mem());
    tls.out = BIO_new(BIO_s_mem());
    if (tls.ssl == nullptr || tls.in == nullptr || tls.out == nullptr) {
      // Until SSL_set_bio has run, the BIOs belong to this function and are freed here; the Tls
      // destructor still releases ssl.
      BIO_free(tls.in);
      BIO_free(tls.out);
      tls.in = tls.out = nullptr;
      return common::Error(fmt::format("{}: TLS set-up: {}", where, OpenSslError()));
    }
    SSL_set_bio(tls.ssl, tls.in, tls.out);
    // The server's certificate must name the host we dialled.
    if (IsIpAddress(endpoint.host)) {
      // An address is compared with the certificate's IP entries. Server name indication is sent
      // only for host names, as it does not allow literal addresses.
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls.ssl), endpoint.host.c_str());
    } else {
      SSL_set1_host(tls.ssl, endpoint.host.c_str());
      SSL_set_tlsext_host_name(tls.ssl, endpoint.host.c_str());
    }
    SSL_set_connect_state(tls.ssl);
    common::Status shaken = connection->handshake();
    if (!shaken.ok()) return common::Error::wrap(where, std::move(shaken).error());
  }
  return connection;
}

// Alternates between letting OpenSSL advance and moving bytes over the socket until the handshake
// completes. It starts a fresh connectTimeout, so with 5 seconds Open may spend 5 on connecting
// and another 5 here.
common::Status Connection::handshake() {
  const Clock::time_point deadline = Clock::now() + options_.connectTimeout;
  char chunk[16 * 1024];
  for (;;) {
    const int result = SSL_do_handshake(tls_->ssl);
    // Flushed before the result is examined, since even the final step can leave output: on
    // success the server still needs our last message, and on failure an alert.
    common::Status flushed = flushTls(deadline);
    if (!flushed.ok()) return flushed;
    if (result == 1) return common::okStatus();
    const int error = SSL_get_error(tls_->ssl, result);
    if (error != SSL_ERROR_WANT_READ) {
      // A rejected certificate gets its own message, which says more than the general handshake
      // error.
      const long verify = SSL_get_verify_result(tls_->ssl);
      if (verify != X509_V_OK) {
        ERR_clear_error();
        return fail(fmt::format("tls: failed to verify certificate: {}",
                                X509_verify_cert_error_string(verify)));
      }
      return fail("tls: handshake: " + OpenSslError());
    }
    auto read = readRaw(chunk, sizeof chunk, deadline);
    if (!read.ok()) return std::move(read).error();
    if (*read == 0) return fail("tls: handshake: connection closed by peer");
    BIO_write(tls_->in, chunk, static_cast<int>(*read));
  }
}

common::Status Connection::flushTls(Clock::time_point deadline) {
  char chunk[16 * 1024];
  // Sends in pieces of up to 16 KiB, so 40 KiB of pending output goes out as 16, 16 and 8.
  while (BIO_ctrl_pending(tls_->out) > 0) {
    const int size = BIO_read(tls_->out, chunk, sizeof chunk);
    if (size <= 0) break;
    common::Status written = writeRaw(std::string_view(chunk, static_cast<size_t>(size)), deadline);
    if (!written.ok()) return written;
  }
  return common::okStatus();
}

common::Status Connection::writeRaw(std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns writing to a closed connection into an error; otherwise SIGPIPE could end
    // the process.
    const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      // send may accept only part of the data; the rest goes out in the next round.
      data.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto ready = WaitFor(fd_, POLLOUT, deadline);
      if (!ready.ok()) return fail(ready.error().text());
      if (!*ready) return fail(fmt::format("write tcp {}: i/o timeout", endpoint_.text()), true);
      continue;
    }
    return fail(fmt::format("write tcp {}: {}", endpoint_.text(), std::strerror(errno)));
  }
  return common::okStatus();
}

common::Result<size_t> Connection::readRaw(char* out, size_t size, Clock::time_point deadline) {
  for (;;) {
    const ssize_t got = ::recv(fd_, out, size, 0);
    // Returns as soon as some bytes have arrived, possibly fewer than size. Zero means that the
    // peer has closed the connection, which the callers report as a failure.
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      auto ready = WaitFor(fd_, POLLIN, deadline);
      if (!ready.ok()) return fail(ready.error().text());
      if (!*ready) return fail(fmt::format("read tcp {}: i/o timeout", endpoint_.text()), true);
      continue;
    }
    return fail(fmt::format("read tcp {}: {}", endpoint_.text(), std::strerror(errno)));
  }
}

common::Status Connection::writeAll(std::string_view data) {
  const Clock::time_point deadline = Clock::now() + options_.writeTimeout;
  if (!tls_) return writeRaw(data, deadline);
  // A memory BIO takes the whole record at once; the socket write below is what may wait.
  if (!data.empty() && SSL_write(tls_->ssl, data.data(), static_cast<int>(data.size())) <= 0) {
    return fail("tls: write: " + OpenSslError());
  }
  return flushTls(deadline);
}

common::Status Connection::readMore() {
  // The deadline is set per call, so a long reply arriving in several parts gets a new readTimeout
  // for each part.
  const Clock::time_point deadline = Clock::now() + options_.readTimeout;
  char chunk[16 * 1024];
  if (!tls_) {
    auto got = readRaw(chunk, sizeof chunk, deadline);
    if (!got.ok()) return std::move(got).error();
    if (*got == 0) return fail("EOF");
    buffer_.append(chunk, *got);
    return common::okStatus();
  }
  for (;;) {
    // Decryption is tried before the socket is read, because an earlier read may already have
    // brought in a complete record; waiting for more bytes first could time out for nothing.
    const int got = SSL_read(tls_->ssl, chunk, sizeof chunk);
    if (got > 0) {
      buffer_.append(chunk, static_cast<size_t>(got));
      return common::okStatus();
    }
    const int error = SSL_get_error(tls_->ssl, got);
    common::Status flushed = flushTls(deadline);  // e.g. a key update answer
    if (!flushed.ok()) return flushed;
    if (error == SSL_ERROR_ZERO_RETURN) return fail("EOF");
    if (error != SSL_ERROR_WANT_READ) return fail("tls: read: " + OpenSslError());
    auto raw = readRaw(chunk, sizeof chunk, deadline);
    if (!raw.ok()) return std::move(raw).error();
    if (*raw == 0) return fail("EOF");
    BIO_write(tls_->in, chunk, static_cast<int>(*raw));
  }
}

// Sends the commands in one write and returns their replies in the same order. Error replies from
// the server are returned as ordinary elements, not as a failure.
common::Result<std::vector<Reply>>
Connection::Pipeline(const std::vector<std::vector<std::string>>& commands) {
  // The failure carries neither the timeout nor the dial mark, so runOn may try once more with
  // another connection.
  if (broken_) return common::Error("redis: connection is closed", TransportFailure{});
  std::string request;
  for (const auto& args : commands) request += EncodeCommand(args);
  common::Status written = writeAll(request);
  if (!written.ok()) return std::move(written).error();
  std::vector<Reply> replies;
  replies.reserve(commands.size());
  while (replies.size() < commands.size()) {
    Reply reply;
    auto used = ParseReply(buffer_, reply);
    if (!used.ok()) return fail(used.error().text());
    // Zero means that buffer_ does not yet hold a complete reply; more bytes are appended and
    // parsing starts again from its beginning.
    if (*used == 0) {
      common::Status read = readMore();
      if (!read.ok()) return std::move(read).error();
      continue;
    }
    // Removes just the bytes of this reply; what remains is the start of the next one.
    buffer_.erase(0, *used);
    replies.push_back(std::move(reply));
  }
  return replies;
}

common::Result<Reply> Connection::Command(const std::vector<std::string>& args) {
  auto replies = Pipeline({args});
  if (!replies.ok()) return std::move(replies).error();
  // front() is valid because a successful Pipeline returns one reply per command, and one was
  // sent.
  return std::move(replies->front());
}

}  // namespace solver::redis
