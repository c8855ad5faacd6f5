// One TCP connection to a Redis node, optionally over TLS, with a time-out on connecting and on
// every read and write. A connection that failed mid-exchange is broken and must be dropped.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "infrastructure/redis/resp.hpp"

struct ssl_ctx_st;

namespace solver::redis {

// A shared TLS client context: minimum TLS 1.2, the server always verified.
class TlsContext {
 public:
  // Trusts only the PEM certificates of `caFile`, or the system's roots when it is empty.
  static common::Result<std::shared_ptr<TlsContext>> Create(const std::string& caFile);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  ssl_ctx_st* get() const { return context_; }

 private:
  explicit TlsContext(ssl_ctx_st* context) : context_(context) {}
  ssl_ctx_st* context_;
};

struct Endpoint {
  std::string host;
  int port = 0;
  std::string text() const;  // "host:port", IPv6 hosts in brackets
};

struct ConnectionOptions {
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds readTimeout{3000};
  std::chrono::milliseconds writeTimeout{3000};
  std::shared_ptr<TlsContext> tls;  // null: plain TCP
};

// Set on errors of the transport (not on error replies), so callers can tell them apart.
struct TransportFailure {
  bool timeout = false;
  bool dial = false;  // no connection could be made (lookup, connect or its time-out)
};

class Connection {
 public:
  static common::Result<std::unique_ptr<Connection>> Open(const Endpoint& endpoint,
                                                          const ConnectionOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends the commands in one write and reads one reply for each. An error reply is a reply, not
  // an error; an error means the connection is broken.
  common::Result<std::vector<Reply>>
  Pipeline(const std::vector<std::vector<std::string>>& commands);
  common::Result<Reply> Command(const std::vector<std::string>& args);

  bool broken() const { return broken_; }
  const Endpoint& endpoint() const { return endpoint_; }

 private:
  struct Tls;
  Connection(int fd, Endpoint endpoint, ConnectionOptions options);

  common::Status handshake();
  common::Status writeAll(std::string_view data);
  common::Status writeRaw(std::string_view data, std::chrono::steady_clock::time_point deadline);
  // Appends decrypted (or plain) bytes to buffer_; waits at most the read time-out.
  common::Status readMore();
  common::Result<size_t> readRaw(char* out, size_t size,
                                 std::chrono::steady_clock::time_point deadline);
  common::Status flushTls(std::chrono::steady_clock::time_point deadline);
  common::Error fail(std::string message, bool timeout = false);

  int fd_;
  Endpoint endpoint_;
  ConnectionOptions options_;
  std::unique_ptr<Tls> tls_;
  std::string buffer_;
  bool broken_ = false;
};

}  // namespace solver::redis
