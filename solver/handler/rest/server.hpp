// zoltra-ormund's HTTP layer: one router with the fixed middleware chain (recovery, request and
// span ids, per-request logging, metrics), served on one address.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "common/http_server.hpp"
#include "common/service_credential.hpp"
#include "handler/rest/metrics.hpp"

namespace solver::rest {

inline constexpr int kDefaultPort = 5030;

struct ServerSettings {
  std::string host;  // "" listens on every interface ("::", which also takes IPv4)
  int port = kDefaultPort;
  std::size_t maxBodyBytes = 64 * 1024 * 1024;
  // Socket time-outs, per read and per write: a long answer is not cut while it keeps flowing.
  std::chrono::seconds readTimeout{15};
  std::chrono::seconds writeTimeout{30};
  std::chrono::seconds idleTimeout{60};
  // Every route but health wants this secret; a server is not made without one.
  std::shared_ptr<const common::ServiceCredential> credential;
};

// The three HTTP metrics, registered once per server.
struct HttpMetrics {
  std::shared_ptr<CounterVec> requests;
  std::shared_ptr<HistogramVec> duration;
  std::shared_ptr<HistogramVec> durationHighResolution;
};

class AppServer {
 public:
  // Registers the metrics and the middleware chain; no route yet.
  static common::Result<std::unique_ptr<AppServer>> NewAppServer(ServerSettings settings);

  common::http::Router& Router() { return server_->router(); }
  MetricsRegistry& Metrics() { return *registry_; }
  const HttpMetrics& Http() const { return http_; }

  // Binds and serves on background threads; fails when the address cannot be taken.
  common::Status Start();
  common::Status Stop(std::chrono::milliseconds deadline);
  int Port() const { return server_->port(); }
  // "http://[::]:5030" style.
  std::string Address() const;

 private:
  explicit AppServer(ServerSettings settings);

  ServerSettings settings_;
  std::shared_ptr<MetricsRegistry> registry_;
  HttpMetrics http_;
  std::unique_ptr<common::http::Server> server_;
};

// Routes a caller reaches without the service credential; they say nothing but that we run.
bool IsHealthPath(std::string_view path);

// The listen host: "::" for an empty host.
std::string ListenHost(const std::string& host);

}  // namespace solver::rest
