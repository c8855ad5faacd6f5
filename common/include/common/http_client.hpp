// HTTP(S) client on libcurl. One call is one exchange: no retries here. A transport failure is an
// Error carrying a TransportError; any HTTP status (404 and 500 included) is a response.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/http_headers.hpp"
#include "common/socket_owner.hpp"

namespace common::http {

enum class TransportErrorKind {
  kInvalidRequest,  // bad URL, unsupported scheme, unreadable upload file
  kResolve,
  kConnect,  // refused or unreachable
  kTimeout,  // connect, overall or stalled-transfer limit
  kTls,      // handshake or certificate verification
  kCancelled,
  kRedirect,     // a redirect the policy refuses, or too many
  kTooLarge,     // response body over the configured cap
  kFile,         // local download/upload file failure
  kNetwork,      // connection broken while sending or receiving
  kForeignPeer,  // the connection's check refused its peer; nothing was sent
  kOther,
};
std::string_view toString(TransportErrorKind kind);

struct TransportError {
  TransportErrorKind kind = TransportErrorKind::kOther;
  int curlCode = 0;
  // Status of a response whose headers had fully arrived before the failure (the body broke
  // off); 0 when the failure came before that.
  long status = 0;
};
// Whether a failed send never left this host because the request itself could not be built (a bad
// URL, an unreadable upload file): the caller's fault, not the peer's.
bool isInvalidRequest(const Error& error);
// Whether a send stopped unsent because the connection's peer was refused
// (ClientRequest::checkPeer).
bool isForeignPeer(const Error& error);

enum class RedirectPolicy {
  kNone,        // 3xx responses are returned as they are
  kSameOrigin,  // follow when scheme, host and port stay the same; refuse others
};

// Keeps finished connections (and TLS sessions) open for later exchanges with the same host, so
// a run of requests to one host costs one connect and one handshake. Exchanges through one pool
// may run at once: each takes a transfer handle of its own (kept for later ones, with the trusted
// CA store it read) and a kept connection no other exchange is using.
class ConnectionPool {
 public:
  enum class Reuse {
    kConnections,  // keep connections open between exchanges
    // Each exchange on a new connection, closed after it; the CA store and TLS sessions are
    // still reused. For peers whose connections cannot be trusted to stay in step.
    kTlsStateOnly,
  };
  explicit ConnectionPool(Reuse reuse = Reuse::kConnections);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Connections opened so far by exchanges through this pool.
  long connectsMade() const;

 private:
  friend class Client;
  void* lease();
  void giveBack(void* handle);

  std::unique_ptr<std::mutex[]> shareLocks_;  // one per kind of data the exchanges share
  void* share_ = nullptr;
  std::mutex idleMutex_;
  std::vector<void*> idle_;  // transfer handles between exchanges
  bool keepConnections_;
  std::atomic<long> connects_{0};
};

struct ClientOptions {
  std::filesystem::path caFile;          // empty: the system's CA store
  bool caFileAddsToSystemRoots = false;  // with caFile: the system's CA store is trusted too
  bool insecureSkipVerify = false;       // explicit opt-out of certificate and host checks
  std::string proxy;                     // e.g. "http://proxy:3128"; empty: direct
  bool useEnvironmentProxy = false;  // honour http_proxy/https_proxy/no_proxy when no proxy is set
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds timeout{0};  // whole exchange; 0 = no limit
  // Abort when fewer than lowSpeedBytes per second arrive for lowSpeedTime (0 = off).
  long lowSpeedBytes = 0;
  std::chrono::seconds lowSpeedTime{0};
  RedirectPolicy redirects = RedirectPolicy::kNone;
  int maxRedirects = 10;
  std::size_t maxBodyBytes = 0;  // in-memory response body cap; 0 = none
  // Lowest TLS version accepted, as its wire number (0x0303 TLS 1.2, 0x0304 TLS 1.3); 0 and
  // anything lower mean TLS 1.2, a number above TLS 1.3 fails the exchange as invalid.
  std::uint16_t minimumTlsVersion = 0;
  std::string userAgent = "ostrel/1";           // empty: no User-Agent header
  std::shared_ptr<ConnectionPool> connections;  // empty: the client makes one of its own
};

// One field of a multipart/form-data body. A field with `file` set is streamed from disk.
struct MultipartField {
  std::string name;
  std::string value;
  std::filesystem::path file;
  std::string filename;  // defaults to the file's name when `file` is set
  std::string contentType;
};

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;                       // sent as is (set Content-Type in headers)
  std::filesystem::path bodyFile;         // upload this file instead of `body`
  std::vector<MultipartField> multipart;  // multipart/form-data body instead of `body`
  std::filesystem::path downloadTo;       // write the response body here instead of memory
  std::function<bool()> cancelled;        // polled during the transfer; true aborts it
  // Told the body bytes received and sent so far each time the transfer reports progress (at least
  // about once a second while it waits); false aborts it (a cancelled transfer).
  std::function<bool(std::int64_t received, std::int64_t sent)> onProgress;

  // Streamed upload instead of `body`: asked for the next bytes until it answers 0 (the end); a
  // negative answer aborts the exchange. Sent chunked unless bodyLength gives the size.
  std::function<long(char* buffer, std::size_t capacity)> bodyReader;
  std::int64_t bodyLength = -1;
  // Called once with the final status and headers, before any body bytes; false aborts.
  std::function<bool(long status, const Headers& headers)> onHeaders;
  // Told both ends of the connection, new or kept, each time before the request goes out on it;
  // an error stops the exchange there, nothing sent, as a kForeignPeer failure with its text.
  // A request carrying the service credential header always has its peer checked as well: it
  // goes only to a process of this host running as this process's own account.
  std::function<Status(const net::Endpoint& ours, const net::Endpoint& peer)> checkPeer;
  // Receives the body as it arrives instead of `body`; false aborts (a cancelled transfer).
  std::function<bool(std::string_view chunk)> onBody;
};

struct ClientResponse {
  long status = 0;
  std::string reason;
  Headers headers;                            // of the final response, in arrival order
  std::string body;                           // empty when downloadTo was set
  std::string url;                            // after any followed redirects
  std::vector<std::uint8_t> peerCertificate;  // DER of the server's leaf certificate (HTTPS)
};

class Client {
 public:
  explicit Client(ClientOptions options = {});

  Result<ClientResponse> send(const ClientRequest& request) const;
  Result<ClientResponse> get(std::string url, Headers headers = {}) const;
  Result<ClientResponse> post(std::string url, std::string body, std::string contentType) const;

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

}  // namespace common::http
