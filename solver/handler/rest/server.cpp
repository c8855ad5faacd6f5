#include "handler/rest/server.hpp"

#include <arpa/inet.h>

#include <cstdio>
#include <exception>
#include <fmt/format.h>

#include "common/http_json.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "lib/logger/logger.hpp"
#include "handler/rest/request_ids.hpp"

namespace solver::rest {

namespace {

using common::http::Next;
using common::http::Request;
using common::http::Response;
using Clock = std::chrono::steady_clock;

const std::vector<double> kHighResolutionBuckets = {0.01, 0.025, 0.05, 0.075, 0.1, 0.25, 0.5,
                                                    0.75, 1,     1.5,  2,     2.5, 3,    3.5,
                                                    4,    4.5,   5,    7.5,   10,  30,   60};

// A failing handler is answered 500 with an empty body; the ids stay on the answer.
void recoveryStep(Request& request, Response& response, const Next& next) {
  try {
    next();
    return;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "[Recovery] %s %s: panic recovered: %s\n", request.method.c_str(),
                 request.path.c_str(), failure.what());
  } catch (...) {
    std::fprintf(stderr, "[Recovery] %s %s: panic recovered: unknown failure\n",
                 request.method.c_str(), request.path.c_str());
  }
  std::fflush(stderr);
  std::string requestID = response.headers.value("RequestID");
  std::string spanID = response.headers.value("SpanID");
  response = Response{};
  response.status = 500;
  if (!requestID.empty()) response.headers.set("RequestID", requestID);
  if (!spanID.empty()) response.headers.set("SpanID", spanID);
}

void requestIDStep(Request& request, Response& response, const Next& next) {
  std::string requestID = SanitizeRequestID(request.header("RequestID"));
  if (requestID.empty()) requestID = common::newUuid();
  request.setValue(kRequestIDKey, requestID);
  response.headers.set("RequestID", requestID);

  std::string spanID;
  if (auto made = GenerateSpanID(); made.ok()) {
    spanID = std::move(made).value();
  } else {
    logger::Error("failed to generate span ID, omitting span header", "error", made.error().text());
  }
  request.setValue(kSpanIDKey, spanID);
  if (spanID.empty()) {
    response.headers.remove("SpanID");
  } else {
    response.headers.set("SpanID", spanID);
  }
  next();
}

bool isIPAddress(std::string_view text) {
  std::string copy(text);
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, copy.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, copy.c_str(), buffer) == 1;
}

// The client address, honouring the forwarding headers when they hold an address.
std::string clientAddress(const Request& request) {
  std::string forwarded = request.header("X-Forwarded-For");
  if (!forwarded.empty()) {
    std::string_view first =
        common::text::trimSpace(std::string_view(forwarded).substr(0, forwarded.find(',')));
    if (isIPAddress(first)) return std::string(first);
  }
  std::string_view real = common::text::trimSpace(request.header("X-Real-IP"));
  if (!real.empty() && isIPAddress(real)) return std::string(real);
  return request.remoteAddress;
}

struct UnauthorizedBody {
  std::string error;
};
OSTREL_JSON_FIELDS(UnauthorizedBody, field("error", &UnauthorizedBody::error))

// Before the request logger, so a refused call leaves exactly one line. The address is the
// socket's own: forwarding headers are the caller's word.
common::http::Middleware
credentialStep(std::shared_ptr<const common::ServiceCredential> credential) {
  return [credential = std::move(credential)](Request& request, Response& response,
                                              const Next& next) {
    if (IsHealthPath(request.path) || credential->accepts(request.headers)) {
      next();
      return;
    }
    logger::Warn("Refused request without the service credential", "method", request.method,
                 "path", request.path, "remote_addr", request.remoteAddress);
    common::http::respondJson(response, 401, UnauthorizedBody{"Unauthorized"});
  };
}

void loggerStep(Request& request, Response& response, const Next& next) {
  const auto start = Clock::now();
  std::string id = request.value(kRequestIDKey) + ":" + request.value(kSpanIDKey);
  logger::RequestBinding binding(logger::WithContext(logger::RequestContext{}, std::move(id)));
  logger::Info("HTTP request started", "method", request.method, "path", request.path,
               "remote_addr", clientAddress(request));
  next();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  logger::Info("HTTP request completed", "method", request.method, "path", request.path, "status",
               static_cast<int64_t>(response.status), "duration_ms",
               static_cast<int64_t>(elapsed.count()));
}

std::string statusClass(int status) { return std::to_string(status / 100) + "xx"; }

}  // namespace

bool IsHealthPath(std::string_view path) { return path == "/healthz" || path == "/readyz"; }

std::string ListenHost(const std::string& host) { return host.empty() ? "::" : host; }

AppServer::AppServer(ServerSettings settings) : settings_(std::move(settings)) {
  common::http::ServerOptions options;
  options.address = ListenHost(settings_.host);
  options.port = settings_.port;
  options.maxBodyBytes = settings_.maxBodyBytes;
  // The read time-out bounds the whole request, head and body, and each read within it.
  options.requestTimeout = settings_.readTimeout;
  options.readTimeout = settings_.readTimeout;
  options.writeTimeout = settings_.writeTimeout;
  options.idleTimeout = settings_.idleTimeout;
  server_ = std::make_unique<common::http::Server>(std::move(options));
  registry_ = std::make_shared<MetricsRegistry>();
}

common::Result<std::unique_ptr<AppServer>> AppServer::NewAppServer(ServerSettings settings) {
  if (settings.credential == nullptr) return common::Error("no service credential for the server");
  std::unique_ptr<AppServer> app(new AppServer(std::move(settings)));
  auto requests = app->registry_->NewCounter("http_requests_total", "Total number of HTTP requests",
                                             {"handler", "method", "status"});
  if (!requests.ok()) return std::move(requests).error();
  auto duration = app->registry_->NewHistogram("http_request_duration_seconds",
                                               "Histogram of request durations",
                                               {"handler", "method"}, DefaultBuckets());
  if (!duration.ok()) return std::move(duration).error();
  auto highResolution = app->registry_->NewHistogram(
      "http_request_duration_highr_seconds", "High-resolution histogram of request durations",
      {"handler", "method"}, kHighResolutionBuckets);
  if (!highResolution.ok()) return std::move(highResolution).error();
  app->http_ = HttpMetrics{*requests, *duration, *highResolution};

  common::http::Router& router = app->Router();
  router.setMethodMismatch(common::http::MethodMismatch::kNotFound);
  router.setNotFoundHandler(
      [](Request&, Response& response) { response.setText(404, "404 page not found"); });
  router.setRedirectTrailingSlash(true);
  router.setPropagateHandlerFailures(true);
  router.use(recoveryStep);
  router.use(requestIDStep);
  router.use(credentialStep(app->settings_.credential));
  router.use(loggerStep);
  router.use([metrics = app->http_](Request& request, Response& response, const Next& next) {
    const auto start = Clock::now();
    next();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::string handler = request.routePattern.empty() ? request.path : request.routePattern;
    if (handler == "/metrics") return;
    metrics.requests->Add({handler, request.method, statusClass(response.status)});
    metrics.duration->Observe({handler, request.method}, seconds);
    metrics.durationHighResolution->Observe({handler, request.method}, seconds);
  });
  return app;
}

common::Status AppServer::Start() { return server_->start(); }

common::Status AppServer::Stop(std::chrono::milliseconds deadline) {
  return server_->stop(deadline);
}

std::string AppServer::Address() const {
  std::string host = ListenHost(settings_.host);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return fmt::format("http://{}:{}", host, server_->port() != 0 ? server_->port() : settings_.port);
}

}  // namespace solver::rest
