// HTTP(S) server: a Router served on one address, with a body-size cap and a stop that waits for
// running handlers up to a deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/http_router.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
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
  std::string address = "127.0.0.1";
  int port = 0;  // 0 picks a free port; see Server::port()
  std::optional<TlsFiles> tls;
  std::optional<TlsPem> tlsPem;                 // used when `tls` is not set
  std::size_t maxBodyBytes = 16 * 1024 * 1024;  // buffered routes; 0 = no cap
  std::size_t maxStreamBytes = 0;               // streaming routes; 0 = no cap
  int workerThreads = 8;
  std::chrono::seconds readTimeout{10};
  std::chrono::seconds writeTimeout{10};
  std::chrono::seconds idleTimeout{2};  // keep-alive connections without a request
  // Headers put on every answer, including the server's own 404/400/503 and error answers.
  std::vector<std::pair<std::string, std::string>> alwaysHeaders;
  // Called on the serving thread when the serving loop ends without stop() having been asked.
  std::function<void()> onServingFailed;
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
  bool tls() const { return options_.tls.has_value() || options_.tlsPem.has_value(); }
  // "http://127.0.0.1:port" or "https://…", IPv6 addresses in brackets.
  std::string baseUrl() const;

 private:
  void dispatch(const httplib::Request& in, httplib::Response& out,
                const httplib::ContentReader* reader);

  ServerOptions options_;
  Router router_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  int port_ = 0;
  bool started_ = false;
  std::atomic<bool> stopping_{false};

  std::mutex mutex_;
  std::condition_variable changed_;
  int inFlight_ = 0;
  bool listening_ = false;
  bool listenerDone_ = false;
};

}  // namespace common::http
