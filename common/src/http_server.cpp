#include "common/http_server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace common::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBlock =
    std::size_t{64} * 1024;  // one socket read, and the body hand-over size
constexpr std::size_t kMaxHead = std::size_t{32} * 1024;  // request line and headers
constexpr std::size_t kHoldBytes =
    std::size_t{16} * 1024;  // an answer's head waits for its body up to this
constexpr std::size_t kRequestsPerConnection = 10000;
constexpr auto kLingerTime = std::chrono::seconds(5);  // reading away an unread body, at most
constexpr auto kLingerWait = std::chrono::seconds(1);  // for each piece of it
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

template <class Rep, class Period>
Clock::time_point after(Clock::time_point from, std::chrono::duration<Rep, Period> span) {
  if (span.count() <= 0) return kNoDeadline;
  return from + std::chrono::duration_cast<Clock::duration>(span);
}

// IPv4 peers of a dual-stack socket are shown as plain IPv4 addresses.
void describeAddress(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof(text));
    } else {
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
    }
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

// Pieces of the answer that wait in `pending_` are joined with the next write, so a short answer
// leaves in one segment (and one TLS record) instead of a head and a body apart.
class Connection : public httplib::Stream {
 public:
  Connection(int socket, SSL* ssl, const ServerOptions& options, int wakeFd)
      : socket_(socket), ssl_(ssl), options_(options), wakeFd_(wakeFd),
        buffer_(std::make_unique<char[]>(kReadBlock)) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      describeAddress(address, remoteAddress_, remotePort_);
    length = sizeof(address);
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      describeAddress(address, localAddress_, localPort_);
  }
  ~Connection() override {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ::close(socket_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool handshake(Clock::time_point deadline) {
    if (SSL_set_fd(ssl_, socket_) != 1) return false;
    while (true) {
      ERR_clear_error();
      int done = SSL_accept(ssl_);
      if (done == 1) return true;
      int error = SSL_get_error(ssl_, done);
      short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                     : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                     : 0;
      if (events == 0 || wait(events, deadline, true) != Wait::kReady) return false;
    }
  }

  // Waits for the first byte of the next request; false on the time-out, a stop or a hang-up.
  bool awaitRequest(Clock::time_point deadline) {
    if (begin_ < end_) return true;
    if (ssl_ != nullptr && SSL_has_pending(ssl_) == 1) return true;
    return wait(POLLIN, deadline, true) == Wait::kReady;
  }

  enum class Head { kComplete, kTooLarge, kFailed };
  // Reads until the blank line that ends the request head is buffered.
  Head readHead(Clock::time_point deadline) {
    std::size_t scanned = begin_;
    while (true) {
      for (std::size_t at = std::max(scanned, begin_ + 1); at < end_; ++at) {
        if (buffer_[at] != '\n') continue;
        std::size_t before = at - 1;
        bool blankLine = buffer_[before] == '\n' || (buffer_[before] == '\r' && before > begin_ &&
                                                     buffer_[before - 1] == '\n');
        if (blankLine) return at - begin_ >= kMaxHead ? Head::kTooLarge : Head::kComplete;
      }
      scanned = end_ > begin_ + 2 ? end_ - 2 : begin_;
      if (end_ - begin_ >= kMaxHead) return Head::kTooLarge;
      std::size_t offset = scanned - begin_;
      if (fill(deadline, true) <= 0) return Head::kFailed;
      scanned = begin_ + offset;  // the buffer may have moved down
    }
  }

  void beginRequest(Clock::time_point deadline) {
    deadline_ = deadline;
    holdNext_ = true;
    mustClose_ = false;
    dispatched_ = false;
  }
  void setDeadline(Clock::time_point deadline) { deadline_ = deadline; }
  void markClose() { mustClose_ = true; }
  void markDispatched() { dispatched_ = true; }
  // An answer httplib gave by itself (a malformed head) leaves the stream at an unknown place.
  bool dispatched() const { return dispatched_; }
  void markUnreadBody() { mustClose_ = linger_ = true; }
  bool mustClose() const { return mustClose_; }

  // Sends what is held back; false when the peer is gone.
  bool flush() {
    holdNext_ = false;
    if (pending_.empty()) return true;
    bool sent = send(pending_.data(), pending_.size());
    pending_.clear();
    return sent;
  }

  // Ends the connection after its last answer. A client still sending a body nobody read would
  // get a reset that can cost it the answer, so that body is read away for a while first.
  void finish() {
    if (ssl_ != nullptr) {
      ERR_clear_error();
      SSL_shutdown(ssl_);  // a best-effort close_notify; the socket closes either way
    }
    if (!linger_) return;
    ::shutdown(socket_, SHUT_WR);
    auto end = Clock::now() + kLingerTime;
    char discarded[16 * 1024];
    while (wait(POLLIN, std::min(end, Clock::now() + kLingerWait), true) == Wait::kReady) {
      ssize_t got = ::recv(socket_, discarded, sizeof(discarded), 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
  }

  bool is_readable() const override {
    if (begin_ < end_) return true;
    if (ssl_ != nullptr && SSL_has_pending(ssl_) == 1) return true;
    auto* self = const_cast<Connection*>(this);
    if (!pending_.empty() && !self->flush()) return false;  // the peer may wait for it
    return self->wait(POLLIN, readLimit(), false) == Wait::kReady;
  }
  bool is_writable() const override {
    return const_cast<Connection*>(this)->wait(POLLOUT, writeLimit(), false) == Wait::kReady;
  }

  ssize_t read(char* data, size_t size) override {
    // Only what is already held goes out first (a 100 Continue); the parser reading the request
    // must not end the hold, or every answer's head and body leave as two TLS records.
    if (!pending_.empty() && !flush()) return -1;
    if (begin_ == end_) {
      if (size >= kReadBlock) return receive(data, size, readLimit(), false);
      ssize_t got = fill(readLimit(), false);
      if (got <= 0) return got;
    }
    std::size_t count = std::min(size, end_ - begin_);
    std::memcpy(data, buffer_.get() + begin_, count);
    begin_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* data, size_t size) override {
    if (holdNext_ && pending_.empty() && size <= kHoldBytes) {
      pending_.assign(data, size);
      return static_cast<ssize_t>(size);
    }
    bool sent = true;
    if (!pending_.empty()) {
      holdNext_ = false;
      if (pending_.size() + size <= kReadBlock) {
        pending_.append(data, size);
        sent = send(pending_.data(), pending_.size());
        pending_.clear();
        return sent ? static_cast<ssize_t>(size) : -1;
      }
      sent = flush();
    }
    holdNext_ = false;
    return sent && send(data, size) ? static_cast<ssize_t>(size) : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = remoteAddress_;
    port = remotePort_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = localAddress_;
    port = localPort_;
  }
  socket_t socket() const override { return socket_; }

 private:
  enum class Wait { kReady, kTimeout, kWoken, kFailed };

  Clock::time_point readLimit() const {
    return std::min(deadline_, after(Clock::now(), options_.readTimeout));
  }
  Clock::time_point writeLimit() const { return after(Clock::now(), options_.writeTimeout); }

  // `wakeable` waits also end when the server stops: only between requests and in a request's
  // head, never in a body a handler is reading.
  Wait wait(short events, Clock::time_point deadline, bool wakeable) {
    pollfd fds[2] = {{socket_, events, 0}, {wakeFd_, POLLIN, 0}};
    while (true) {
      int timeout = -1;
      if (deadline != kNoDeadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Wait::kTimeout;
        timeout = static_cast<int>(std::min<long long>(left, 60'000));
      }
      int ready = ::poll(fds, wakeable ? 2 : 1, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Wait::kFailed;
      }
      if (ready == 0) continue;
      if (wakeable && fds[1].revents != 0) return Wait::kWoken;
      if (fds[0].revents != 0) return Wait::kReady;  // errors and hang-ups show in the next call
    }
  }

  // One socket read into `data`: the count, 0 at the end of the stream, -1 on failure or time-out.
  ssize_t receive(char* data, std::size_t size, Clock::time_point deadline, bool wakeable) {
    int ask = static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
    while (true) {
      short events = POLLIN;
      if (ssl_ != nullptr) {
        ERR_clear_error();
        int got = SSL_read(ssl_, data, ask);
        if (got > 0) return got;
        int error = SSL_get_error(ssl_, got);
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        if (error == SSL_ERROR_WANT_WRITE) {
          events = POLLOUT;
        } else if (error != SSL_ERROR_WANT_READ) {
          return -1;
        }
      } else {
        ssize_t got = ::recv(socket_, data, static_cast<std::size_t>(ask), 0);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      }
      if (wait(events, deadline, wakeable) != Wait::kReady) return -1;
    }
  }

  // Reads once into the buffer's free end, and on for whatever TLS already holds decrypted.
  ssize_t fill(Clock::time_point deadline, bool wakeable) {
    if (begin_ == end_) {
      begin_ = end_ = 0;
    } else if (end_ == kReadBlock) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    ssize_t got = receive(buffer_.get() + end_, kReadBlock - end_, deadline, wakeable);
    if (got <= 0) return got;
    end_ += static_cast<std::size_t>(got);
    while (ssl_ != nullptr && end_ < kReadBlock && SSL_pending(ssl_) > 0) {
      ssize_t more = receive(buffer_.get() + end_, kReadBlock - end_, deadline, wakeable);
      if (more <= 0) break;
      end_ += static_cast<std::size_t>(more);
      got += more;
    }
    return got;
  }

  bool send(const char* data, std::size_t size) {
    while (size > 0) {
      int ask = static_cast<int>(std::min<std::size_t>(size, 1U << 30));
      short events = POLLOUT;
      if (ssl_ != nullptr) {
        ERR_clear_error();
        int sent = SSL_write(ssl_, data, ask);
        if (sent > 0) {
          data += sent;
          size -= static_cast<std::size_t>(sent);
          continue;
        }
        int error = SSL_get_error(ssl_, sent);
        if (error == SSL_ERROR_WANT_READ) {
          events = POLLIN;
        } else if (error != SSL_ERROR_WANT_WRITE) {
          return false;
        }
      } else {
        ssize_t sent = ::send(socket_, data, static_cast<std::size_t>(ask), MSG_NOSIGNAL);
        if (sent >= 0) {
          data += sent;
          size -= static_cast<std::size_t>(sent);
          continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      }
      if (wait(events, writeLimit(), false) != Wait::kReady) return false;
    }
    return true;
  }

  int socket_;
  SSL* ssl_;
  const ServerOptions& options_;
  int wakeFd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  Clock::time_point deadline_ = kNoDeadline;
  std::string pending_;
  bool holdNext_ = false;
  bool mustClose_ = false;
  bool linger_ = false;
  bool dispatched_ = false;
  std::string remoteAddress_;
  int remotePort_ = 0;
  std::string localAddress_;
  int localPort_ = 0;
};

// The connection the calling thread serves, for the handlers' body reads and close requests.
thread_local Connection* currentConnection = nullptr;

// A request body still on the socket, read through httplib's content reader.
// The sink gets the body in blocks of kReadBlock (the last one shorter), not in the parser's
// small pieces, so a file sink writes in large blocks.
class SocketBody : public BodySource {
 public:
  SocketBody(const httplib::ContentReader& reader, bool multipart, std::size_t limit,
             Connection* connection)
      : reader_(reader), multipart_(multipart), limit_(limit), connection_(connection) {}

  bool isMultipart() const override { return multipart_; }
  bool consumed() const { return consumed_; }

  void setReadDeadline(std::chrono::steady_clock::time_point deadline) override;

  Status read(const DataSink& sink) override {
    if (multipart_) return badBodyError().withMessage("multipart body must be read part by part");
    if (used_) return badBodyError().withMessage("request body already read");
    used_ = true;
    bool ok = reader_([this, &sink](const char* data, size_t size) {
      return count(size) && deliver(sink, data, size);
    });
    ok = handOver(sink) && ok;
    return finish(ok);
  }

  Status readMultipart(const PartStart& onPart, const DataSink& onData) override {
    if (!multipart_) return badBodyError().withMessage("body is not multipart/form-data");
    if (used_) return badBodyError().withMessage("request body already read");
    used_ = true;
    bool ok = reader_(
        [this, &onPart, &onData](const httplib::MultipartFormData& header) {
          if (!handOver(onData)) return false;
          return onPart(FormPart{header.name, header.filename, header.content_type, {}});
        },
        [this, &onData](const char* data, size_t size) {
          return count(size) && deliver(onData, data, size);
        });
    ok = handOver(onData) && ok;
    return finish(ok);
  }

 private:
  // What arrived before a failure still reaches the sink, as it would have piece by piece; a sink
  // that said stop is not called again.
  bool deliver(const DataSink& sink, const char* data, size_t size) {
    if (block_.empty() && size >= kReadBlock) return pass(sink, std::string_view(data, size));
    block_.append(data, size);
    return block_.size() < kReadBlock || handOver(sink);
  }
  bool handOver(const DataSink& sink) {
    if (block_.empty() || stopped_) return !stopped_;
    bool ok = pass(sink, block_);
    block_.clear();
    return ok;
  }
  bool pass(const DataSink& sink, std::string_view data) {
    if (!sink(data)) stopped_ = true;
    return !stopped_;
  }

  bool count(size_t size) {
    total_ += size;
    if (limit_ != 0 && total_ > limit_) tooLarge_ = true;
    return !tooLarge_;
  }
  Status finish(bool ok) {
    if (tooLarge_) return bodyTooLargeError();
    if (!ok) return badBodyError().withMessage("request body read failed or was stopped");
    consumed_ = true;
    return okStatus();
  }

  const httplib::ContentReader& reader_;
  bool multipart_;
  std::size_t limit_;
  Connection* connection_;
  std::string block_;
  bool stopped_ = false;
  std::size_t total_ = 0;
  bool used_ = false;
  bool consumed_ = false;
  bool tooLarge_ = false;
};

void SocketBody::setReadDeadline(std::chrono::steady_clock::time_point deadline) {
  if (connection_ != nullptr) connection_->setDeadline(deadline);
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t mark = target.find('?');
  if (mark == std::string_view::npos) return out;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    if (!item.empty()) {
      size_t eq = item.find('=');
      std::string_view key = item.substr(0, eq);
      std::string_view val =
          eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
      auto decodedKey = percentDecode(key, true);
      auto decodedVal = percentDecode(val, true);
      out.emplace_back(decodedKey ? *decodedKey : std::string(key),
                       decodedVal ? *decodedVal : std::string(val));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::string loadTlsFiles(SSL_CTX& context, const TlsFiles& files) {
  if (SSL_CTX_use_certificate_chain_file(&context, files.certificateFile.c_str()) != 1) {
    return "cannot load certificate " + files.certificateFile.string();
  }
  if (SSL_CTX_use_PrivateKey_file(&context, files.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return "cannot load private key " + files.keyFile.string();
  }
  if (SSL_CTX_check_private_key(&context) != 1) {
    return "private key does not match certificate " + files.certificateFile.string();
  }
  return {};
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

std::string loadTlsPem(SSL_CTX& context, const TlsPem& pem) {
  std::unique_ptr<BIO, BioFree> certs(
      BIO_new_mem_buf(pem.certificatePem.data(), static_cast<int>(pem.certificatePem.size())));
  if (!certs) return "cannot read certificate";
  std::unique_ptr<X509, X509Free> leaf(PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr));
  if (!leaf || SSL_CTX_use_certificate(&context, leaf.get()) != 1) return "cannot load certificate";
  while (true) {
    std::unique_ptr<X509, X509Free> extra(
        PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr));
    if (!extra) break;
    if (SSL_CTX_add_extra_chain_cert(&context, extra.get()) != 1)
      return "cannot load certificate chain";
    extra.release();  // owned by the context now
  }
  ERR_clear_error();  // the loop ends on a "no start line" error
  std::unique_ptr<BIO, BioFree> keyBio(
      BIO_new_mem_buf(pem.privateKeyPem.data(), static_cast<int>(pem.privateKeyPem.size())));
  if (!keyBio) return "cannot read private key";
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!key || SSL_CTX_use_PrivateKey(&context, key.get()) != 1) return "cannot load private key";
  if (SSL_CTX_check_private_key(&context) != 1) return "private key does not match certificate";
  return {};
}

bool hasRequestBody(const httplib::Request& in) {
  if (in.has_header("Transfer-Encoding")) return true;
  std::string length = in.get_header_value("Content-Length");
  return !length.empty() && length != "0";
}

struct Listener {
  int socket = -1;
  int port = 0;
  std::string error;
};

Listener bindAndListen(int family, const sockaddr* address, socklen_t length, bool dualStack) {
  Listener out;
  int socket = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    out.error = std::strerror(errno);
    return out;
  }
  int yes = 1;
  // SO_REUSEADDR only: SO_REUSEPORT would let a second server take a port already in use and
  // silently split its connections.
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  if (family == AF_INET6) {
    int v6Only = dualStack ? 0 : 1;
    ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof(v6Only));
  }
  if (::bind(socket, address, length) != 0 || ::listen(socket, SOMAXCONN) != 0) {
    out.error = std::strerror(errno);
    ::close(socket);
    return out;
  }
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof(bound);
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  std::string ignored;
  describeAddress(bound, ignored, out.port);
  out.socket = socket;
  return out;
}

// An empty host is every interface: one IPv6 socket that takes IPv4 as well, or IPv4 alone on a
// host without IPv6. "::" is every interface too.
Listener openListener(const std::string& host, int port) {
  if (host.empty() || host == "::") {
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_any;
    any6.sin6_port = htons(static_cast<std::uint16_t>(port));
    Listener both = bindAndListen(AF_INET6, reinterpret_cast<sockaddr*>(&any6), sizeof(any6), true);
    if (both.socket >= 0 || !host.empty()) return both;
    sockaddr_in any4{};
    any4.sin_family = AF_INET;
    any4.sin_addr.s_addr = htonl(INADDR_ANY);
    any4.sin_port = htons(static_cast<std::uint16_t>(port));
    Listener v4 = bindAndListen(AF_INET, reinterpret_cast<sockaddr*>(&any4), sizeof(any4), false);
    if (v4.socket < 0) v4.error = both.error;
    return v4;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int failed = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failed != 0) {
    return Listener{-1, 0, ::gai_strerror(failed)};
  }
  Listener out{-1, 0, "no address"};
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    out = bindAndListen(entry->ai_family, entry->ai_addr, entry->ai_addrlen, false);
    if (out.socket >= 0) break;
  }
  ::freeaddrinfo(found);
  return out;
}

}  // namespace

// httplib parses each request and writes its answer on our connection; the connections, their
// threads and time limits are ours.
class Server::Engine : public httplib::Server {
 public:
  using httplib::Server::process_request;
  // httplib ends streamed answers early once its own listening socket is gone; it has none here.
  void markServing(int socket) { svr_sock_ = socket; }
};

Server::Server(ServerOptions options) : options_(std::move(options)) {}

Server::~Server() {
  if (started_) {
    if (!stopping_.exchange(true)) beginStop();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, thread] : connections_) threads.push_back(std::move(thread));
      connections_.clear();
      finished_.clear();
    }
    for (std::thread& thread : threads) thread.join();
  }
  if (listenSocket_ >= 0) ::close(listenSocket_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
}

std::size_t Server::openConnections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::string Server::baseUrl() const {
  const std::string& address = options_.address;
  std::string host = address.empty() || address == "::" || address == "0.0.0.0" ? "127.0.0.1"
                     : address.find(':') != std::string::npos ? "[" + address + "]"
                                                              : address;
  return fmt::format("{}://{}:{}", tls() ? "https" : "http", host, port_);
}

void Server::beginStop() {
  // A listening socket shut down refuses new connections at once; the acceptor closes it.
  ::shutdown(listenSocket_, SHUT_RDWR);
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof(one));
}

Status Server::start() {
  if (started_) return Error("server already started");
  std::string where = fmt::format("listen on {}:{}", options_.address, options_.port);
  if (tls()) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) return Error::wrap(where, Error("TLS set-up failed"));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // Idle connections give their record buffers back; many may be open at once.
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_read_ahead(context, 1);
    std::string tlsError = options_.tls ? loadTlsFiles(*context, *options_.tls)
                                        : loadTlsPem(*context, *options_.tlsPem);
    if (!tlsError.empty()) {
      SSL_CTX_free(context);
      return Error::wrap(where, Error(tlsError));
    }
    tlsContext_ = context;
  }

  engine_ = std::make_unique<Engine>();
  std::size_t payloadCap = std::numeric_limits<std::size_t>::max();
  if (options_.maxStreamBytes != 0 && options_.maxBodyBytes != 0) {
    payloadCap = std::max(options_.maxStreamBytes, options_.maxBodyBytes);
  }
  engine_->set_payload_max_length(payloadCap);
  engine_->set_keep_alive_timeout(options_.idleTimeout.count());
  engine_->set_keep_alive_max_count(kRequestsPerConnection);
  if (!options_.alwaysHeaders.empty()) {
    httplib::Headers always;
    for (const auto& [name, value] : options_.alwaysHeaders) always.emplace(name, value);
    engine_->set_default_headers(std::move(always));
  }
  auto plain = [this](const httplib::Request& in, httplib::Response& out) {
    dispatch(in, out, nullptr);
  };
  auto streamed = [this](const httplib::Request& in, httplib::Response& out,
                         const httplib::ContentReader& reader) { dispatch(in, out, &reader); };
  engine_->Get(".*", plain);
  engine_->Options(".*", plain);
  engine_->Post(".*", streamed);
  engine_->Put(".*", streamed);
  engine_->Patch(".*", streamed);
  engine_->Delete(".*", streamed);
  // The request-line reader knows these two methods but has no handler table for them: they
  // reach the router too, which answers them like any other (404, 405, or a route that takes any
  // method).
  engine_->set_pre_routing_handler([this](const httplib::Request& in, httplib::Response& out) {
    if (in.method != "TRACE" && in.method != "CONNECT")
      return httplib::Server::HandlerResponse::Unhandled;
    dispatch(in, out, nullptr);
    return httplib::Server::HandlerResponse::Handled;
  });
  engine_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& out, std::exception_ptr) {
        out.status = 500;
        out.set_content("internal server error", "text/plain; charset=utf-8");
      });

  Listener listener = openListener(options_.address, options_.port);
  if (listener.socket < 0) return Error::wrap(where, Error(listener.error));
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    ::close(listener.socket);
    return Error::wrap(where, Error(std::strerror(errno)));
  }
  listenSocket_ = listener.socket;
  port_ = listener.port;
  engine_->markServing(listenSocket_);
  acceptor_ = std::thread([this] { acceptLoop(); });
  started_ = true;
  return okStatus();
}

void Server::acceptLoop() {
  bool failed = false;
  pollfd fds[2] = {{listenSocket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  while (!stopping_) {
    reapFinished();
    // Woken at least once a second, so ended connections' threads are joined without new ones.
    int ready = ::poll(fds, 2, 1000);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (ready == 0) continue;
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
      failed = true;
      break;
    }
    int socket = ::accept4(listenSocket_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
      int error = errno;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // Out of descriptors or memory: give open connections a moment to end.
        ::poll(&fds[1], 1, 50);
        continue;
      }
      if (error == EBADF || error == EINVAL || error == ENOTSOCK) {
        failed = true;
        break;
      }
      continue;  // the peer went away before the accept, or a signal
    }
    auto accepted = Clock::now();
    int yes = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    std::lock_guard lock(mutex_);
    if (open_ >= options_.maxConnections) {
      ::close(socket);
      continue;
    }
    std::uint64_t id = nextConnection_++;
    try {
      connections_.emplace_back(id, std::thread([this, socket, accepted, id] {
                                  serve(socket, accepted);
                                  {
                                    std::lock_guard done(mutex_);
                                    --open_;
                                    finished_.push_back(id);
                                  }
                                  changed_.notify_all();
                                }));
      ++open_;
    } catch (const std::system_error&) {
      ::close(socket);  // no thread to spare
    }
  }
  {
    std::lock_guard lock(mutex_);
    acceptorDone_ = true;
  }
  changed_.notify_all();
  if (failed && !stopping_ && options_.onServingFailed) options_.onServingFailed();
}

void Server::reapFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    if (finished_.empty()) return;
    for (std::uint64_t id : finished_) {
      auto it = std::find_if(connections_.begin(), connections_.end(),
                             [id](const auto& entry) { return entry.first == id; });
      if (it == connections_.end()) continue;
      done.push_back(std::move(it->second));
      *it = std::move(connections_.back());
      connections_.pop_back();
    }
    finished_.clear();
  }
  for (std::thread& thread : done) thread.join();
}

void Server::serve(int socket, Clock::time_point accepted) {
  SSL* ssl = nullptr;
  if (tlsContext_ != nullptr) {
    ssl = SSL_new(static_cast<SSL_CTX*>(tlsContext_));
    if (ssl == nullptr) {
      ::close(socket);
      return;
    }
  }
  Connection connection(socket, ssl, options_, wakeFd_);
  // A new connection's first request is timed from the accept, its handshake included.
  Clock::time_point firstWait = after(accepted, options_.headerTimeout);
  if (firstWait == kNoDeadline) firstWait = after(accepted, options_.readTimeout);
  if (ssl != nullptr && !connection.handshake(firstWait)) return;
  currentConnection = &connection;
  struct Clear {
    ~Clear() { currentConnection = nullptr; }
  } clear;

  Clock::time_point start = accepted;
  for (std::size_t served = 0; served < kRequestsPerConnection; ++served) {
    if (served == 0) {
      if (!connection.awaitRequest(firstWait)) return;
    } else {
      if (!connection.awaitRequest(after(Clock::now(), options_.idleTimeout))) break;
      start = Clock::now();
    }
    Connection::Head head = connection.readHead(after(start, options_.headerTimeout));
    if (head == Connection::Head::kFailed) return;
    connection.beginRequest(after(start, options_.requestTimeout));
    if (head == Connection::Head::kTooLarge) {
      std::string answer = "HTTP/1.1 431 Request Header Fields Too Large\r\n";
      for (const auto& [name, value] : options_.alwaysHeaders)
        answer += fmt::format("{}: {}\r\n", name, value);
      answer += "Connection: close\r\nContent-Length: 0\r\n\r\n";
      connection.write(answer.data(), answer.size());
      connection.flush();
      return;
    }
    bool last = served + 1 == kRequestsPerConnection || stopping_;
    bool closed = false;
    bool answered = engine_->process_request(connection, last, closed, nullptr);
    if (!connection.flush() || !answered) return;
    if (closed || last || connection.mustClose() || !connection.dispatched()) break;
  }
  connection.finish();
}

Status Server::stop(std::chrono::milliseconds deadline) {
  if (!started_) return okStatus();
  auto end = Clock::now() + deadline;
  if (!stopping_.exchange(true)) beginStop();
  std::unique_lock lock(mutex_);
  if (!changed_.wait_until(lock, end, [this] { return inFlight_ == 0; })) {
    return Error(fmt::format("stop: {} request(s) still running after {}ms", inFlight_.load(),
                             deadline.count()));
  }
  bool done = changed_.wait_until(lock, end, [this] { return acceptorDone_; });
  lock.unlock();
  if (done && acceptor_.joinable()) {
    acceptor_.join();
    ::close(listenSocket_);  // refuses new connections from here on
    listenSocket_ = -1;
  }
  return okStatus();
}

void Server::dispatch(const httplib::Request& in, httplib::Response& out,
                      const httplib::ContentReader* reader) {
  if (currentConnection != nullptr) currentConnection->markDispatched();
  // Counted before stopping_ is read, and stop() sets stopping_ before it reads the count: one of
  // them sees the other, without a lock every request would take.
  inFlight_.fetch_add(1);
  struct Done {
    Server* server;
    ~Done() {
      if (server->inFlight_.fetch_sub(1) == 1 && server->stopping_) {
        std::lock_guard lock(server->mutex_);
        server->changed_.notify_all();
      }
    }
  } done{this};
  if (stopping_) {
    if (currentConnection != nullptr) currentConnection->markClose();
    out.status = 503;
    out.set_header("Connection", "close");
    out.set_content("server is stopping", "text/plain; charset=utf-8");
    return;
  }

  Request request;
  request.method = in.method;
  request.path = in.path;
  request.target = in.target;
  request.query = parseQuery(in.target);
  for (const auto& [name, value] : in.headers) request.headers.add(name, value);
  request.remoteAddress = in.remote_addr;
  request.remotePort = in.remote_port;
  request.localAddress = in.local_addr;
  request.localPort = in.local_port;
  request.maxBufferedBody = options_.maxBodyBytes;

  Response response;
  std::shared_ptr<SocketBody> body;
  // A request without Content-Length or Transfer-Encoding has an empty body, nothing to read.
  if (reader != nullptr && hasRequestBody(in)) {
    body = std::make_shared<SocketBody>(*reader, in.is_multipart_form_data(),
                                        options_.maxStreamBytes, currentConnection);
    request.bodySource = body;
  } else {
    request.body = in.body;
  }
  if (reader == nullptr && options_.maxBodyBytes != 0 &&
      request.body.size() > options_.maxBodyBytes) {
    response.setText(413, "request body too large");
  } else {
    router_.handle(request, response);
  }
  // An unread body is still on the socket: the connection cannot carry another request.
  if (body && !body->consumed() && hasRequestBody(in)) {
    response.headers.set("Connection", "close");
    if (currentConnection != nullptr) currentConnection->markUnreadBody();
  }
  if (currentConnection != nullptr &&
      equalsIgnoreCase(response.headers.value("Connection"), "close"))
    currentConnection->markClose();

  // Byte ranges are the handlers' business (serveContent); httplib would otherwise cut any
  // buffered answer, error bodies included, to the requested range.
  const_cast<httplib::Request&>(in).ranges.clear();
  out.status = response.status;
  if (response.bodyWriter) {
    std::string contentType = response.headers.value("Content-Type", "application/octet-stream");
    response.headers.remove("Content-Type");
    response.headers.remove("Content-Length");
    for (const auto& [name, value] : response.headers) out.set_header(name, value);
    if (response.streamLength) {
      // httplib asks again while bytes are missing; the writer runs once, so a short body fails.
      out.set_content_provider(static_cast<size_t>(*response.streamLength), contentType,
                               [writer = std::move(response.bodyWriter),
                                called = false](size_t, size_t, httplib::DataSink& sink) mutable {
                                 if (called) return false;
                                 called = true;
                                 return writer([&sink](std::string_view chunk) {
                                   return sink.write(chunk.data(), chunk.size());
                                 });
                               });
      return;
    }
    out.set_chunked_content_provider(
        contentType, [writer = std::move(response.bodyWriter)](size_t, httplib::DataSink& sink) {
          bool ok = writer(
              [&sink](std::string_view chunk) { return sink.write(chunk.data(), chunk.size()); });
          if (ok) sink.done();
          return ok;
        });
    return;
  }
  for (const auto& [name, value] : response.headers) out.set_header(name, value);
  out.body = std::move(response.body);
}

}  // namespace common::http
