#include "internal/clients/zoltra/zoltra.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "common/http_client.hpp"
#include "internal/logging/logging.hpp"

namespace pendrall::zoltra {

namespace {

constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kRetryWait{2000};

}  // namespace

Context Context::withTimeout(std::chrono::steady_clock::duration timeout) {
  Context context;
  context.deadline = std::chrono::steady_clock::now() + timeout;
  return context;
}

std::optional<common::Error> Context::err() const {
  if (cancelled && cancelled()) return ErrCanceled;
  if (deadline && std::chrono::steady_clock::now() >= *deadline) return ErrDeadlineExceeded;
  return std::nullopt;
}

Sleeper realSleeper() {
  return [](std::chrono::milliseconds duration, const Context& context) -> common::Status {
    auto until = std::chrono::steady_clock::now() + duration;
    // The real clock, in short slices, so a cancelled context ends the wait soon.
    while (true) {
      if (std::optional<common::Error> ended = context.err()) return *ended;
      auto now = std::chrono::steady_clock::now();
      if (now >= until) return {};
      // real clock
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          until - now, std::chrono::milliseconds(50)));
    }
  };
}

Client::Client(std::string baseURL, Sleeper sleeper)
    : baseURL_(std::move(baseURL)), sleeper_(std::move(sleeper)) {}

std::string Client::localURL(int64_t port) {
  return fmt::format("http://127.0.0.1:{}", port < 1 ? 5030 : port);
}

common::Result<BundleDetailsResponse>
Client::CalculateBundleDetails(const Context& context, const BundleDetailsRequest& request) {
  logging::Logger log = logging::For("zoltra-client");
  std::string body = common::json::encode(request);

  std::optional<common::Error> last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (std::optional<common::Error> ended = context.err()) {
      return common::Error::wrap("zoltra: request failed", *ended);
    }
    // No time-out of the client's own: the caller's context bounds the exchange.
    common::http::ClientOptions options;
    options.userAgent.clear();
    if (context.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *context.deadline - std::chrono::steady_clock::now());
      options.timeout = std::max(left, std::chrono::milliseconds(1));
    }
    common::http::Client http(options);
    common::http::ClientRequest post;
    post.method = "POST";
    post.url = baseURL_ + "/api/zoltra/bundles/details/calculate";
    post.headers.set("Content-Type", "application/json");
    post.body = body;
    if (context.cancelled) post.cancelled = context.cancelled;

    common::Result<common::http::ClientResponse> sent = http.send(post);
    if (!sent.ok()) {
      const common::http::TransportError* transport =
          sent.error().as<common::http::TransportError>();
      if (transport != nullptr &&
          transport->kind == common::http::TransportErrorKind::kInvalidRequest) {
        return common::Error::wrap("zoltra: create request", sent.error());
      }
      if (transport != nullptr && transport->status != 0) {
        last = common::Error::wrap("zoltra: read response body", sent.error());
      } else {
        last = common::Error::wrap("zoltra: request failed", sent.error());
      }
    } else if (sent->status == 200) {
      common::Result<BundleDetailsResponse> reply =
          common::json::decode<BundleDetailsResponse>(sent->body);
      if (!reply.ok()) {
        return common::Error::wrap("zoltra: parse bundle details response", reply.error());
      }
      if (reply->StatusCode >= 0) return reply;
      return common::Error(
          fmt::format("zoltra: bundle details calculation failed (StatusCode={}): {}",
                      reply->StatusCode, reply->Status));
    } else {
      common::Error failed(fmt::format("zoltra: returned HTTP {}: {}", sent->status, sent->body));
      if (sent->status < 500) return failed;
      last = failed;
    }

    log.warn("bundle details attempt failed", {{"attempt", attempt}, {"err", *last}});
    if (attempt == kAttempts) break;
    common::Status waited = sleeper_(kRetryWait, context);
    if (!waited.ok()) return waited.error();
  }
  return *last;
}

}  // namespace pendrall::zoltra
