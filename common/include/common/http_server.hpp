// HTTP(S) server: a Router served on one address, with a body-size cap and a stop that waits for
// running handlers up to a deadline. Connections wait in one event set: a worker takes one only
// when it has bytes to read, and runs a request once its head (and a small body) is in, so an idle
// or slow client holds no thread. A worker in a handler is replaced while every other one is busy,
// so each request still runs on a thread of its own. Connections past the cap are refused at
// accept.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/http_router.hpp"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
class Stream;
}  // namespace httplib

namespace common::http {

struct TlsFiles {
  std::filesystem::path certificateFile;  // PEM, leaf first then any chain
  std::filesystem::path keyFile;          // PEM private key
};

// A certificate and key held in memory (PEM), so the key never has to touch the disk.
struct TlsPem {
  std::string certificatePem;  // leaf first then any chain
  std::string privateKeyPem;
};

struct ServerOptions {
  // "" listens on every interface, IPv6 and IPv4 alike.
  std::string address = "127.0.0.1";
  int port = 0;  // 0 picks a free port; see Server::port()
  std::optional<TlsFiles> tls;
  std::optional<TlsPem> tlsPem;                 // used when `tls` is not set
  std::size_t maxBodyBytes = 16 * 1024 * 1024;  // buffered routes; 0 = no cap
  std::size_t maxStreamBytes = 0;               // streaming routes; 0 = no cap
  // Open connections at most; more are closed as soon as they are accepted.
  std::size_t maxConnections = 4096;
  std::chrono::seconds readTimeout{10};   // each wait for request bytes; 0 = no limit
  std::chrono::seconds writeTimeout{10};  // each wait to send answer bytes; 0 = no limit
  std::chrono::seconds idleTimeout{2};    // keep-alive connections without a request
  // The request line and headers, from the first byte (from the accept, TLS handshake included,
  // on a new connection); 0 = no limit. A client that has not sent them by then is cut off.
  std::chrono::milliseconds headerTimeout{0};
  // The whole request, head and body, counted the same way; 0 = no limit. A handler may move its
  // own request's limit (Request::setReadDeadline).
  std::chrono::milliseconds requestTimeout{0};
  // Headers put on every answer, including the server's own 404/400/503 and error answers.
  std::vector<std::pair<std::string, std::string>> alwaysHeaders;
  // Called on the serving thread when the serving loop ends without stop() having been asked.
  std::function<void()> onServingFailed;
  // Workers waiting for connections' events; more are added while all are held in handlers.
  // 0 = one per CPU the process may use, at least 2.
  std::size_t workers = 0;
  // The time the limits above are counted on; null is systemClock().
  const common::Clock* clock = nullptr;
  // A plain GET (no body, ranges or compression asked for) is read and answered here, byte for
  // byte as httplib answers it, without its parser and writer; false sends every request through
  // httplib.
  bool quickGets = true;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();  // stops (waiting as long as handlers run)
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Register routes before start(); the router is not locked while serving.
  Router& router() { return router_; }

  // Binds and starts serving on a background thread.
  Status start();
  // Stops accepting, answers 503 to requests arriving on open connections, and waits up to
  // `deadline` for running handlers. Fails when some are still running at the deadline; they
  // keep running and the destructor waits for them.
  Status stop(std::chrono::milliseconds deadline);

  int port() const { return port_; }
  const std::string& address() const { return options_.address; }
  bool running() const { return started_ && !stopping_; }
  // Connections open right now.
  std::size_t openConnections() const;
  bool tls() const { return options_.tls.has_value() || options_.tlsPem.has_value(); }
  // "http://127.0.0.1:port" or "https://…", IPv6 addresses in brackets; an every-interface
  // server is named by the IPv4 loopback.
  std::string baseUrl() const;

 private:
  class Engine;
  struct Link;  // one open connection

 public:
  struct QuickHead;  // a plain GET's head, read without httplib

 private:
  void dispatch(const httplib::Request& in, httplib::Response& out,
                const httplib::ContentReader* reader);
  void work(std::uint64_t id, bool extra);
  void acceptSome();
  void advance(Link& link);
  bool runRequest(Link& link, const QuickHead* quick = nullptr);
  bool serveQuick(httplib::Stream& connection, const QuickHead& head, bool last, bool& closed);
  bool writeQuick(httplib::Stream& connection, Response& response, bool close);
  void arm(Link& link, std::uint32_t events, common::Clock::TimePoint deadline);
  void close(Link& link);
  void sweep();
  void scheduleTimer(common::Clock::TimePoint now, common::Clock::TimePoint due);
  void addWorker(bool extra);
  void reapFinished();
  void watchWorkers(const std::stop_token& stop);
  void beginStop();
  void shutIdle();
  void closeAll();

  ServerOptions options_;
  const common::Clock& clock_;
  Router router_;
  std::unique_ptr<Engine> engine_;  // parses requests and writes answers
  // What httplib adds to each answer: the first of each always-header name, and Keep-Alive.
  std::vector<std::pair<std::string, std::string>> defaultHeaders_;
  std::string keepAliveText_;
  void* tlsContext_ = nullptr;  // SSL_CTX, owned
  int listenSocket_ = -1;
  int wakeFd_ = -1;   // readable once stopping: wakes every worker and blocked body reads
  int epollFd_ = -1;  // the listener, the timer and every connection waiting for bytes
  int timerFd_ = -1;  // due at the earliest connection deadline, or within a second
  int port_ = 0;
  std::size_t baseWorkers_ = 0;
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> inFlight_{0};
  std::atomic<std::size_t> free_{0};     // workers not in a request
  std::atomic<std::uint64_t> ended_{0};  // requests ended
  std::atomic<bool> failedReported_{false};
  std::atomic<common::Clock::TimePoint> timerDue_{common::Clock::TimePoint::max()};

  std::jthread monitor_;  // adds a worker while all are held in requests
  std::mutex monitorMutex_;
  std::condition_variable monitorWake_;
  bool monitorWanted_ = false;
  std::atomic<bool> monitorIdle_{false};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t open_ = 0;
  std::uint64_t nextId_ = 0;                                // workers'
  std::unordered_map<Link*, std::unique_ptr<Link>> links_;  // every open connection
  std::vector<std::pair<std::uint64_t, std::thread>> workers_;
  std::vector<std::uint64_t> finished_;
};

}  // namespace common::http
