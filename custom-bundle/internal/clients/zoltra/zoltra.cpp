/*
 * Posts a bundle-details request to the solver and turns each outcome into a final answer or a
 * reason to try again. Server errors and most transport failures are kept in `last` and retried
 * after a wait; other outcomes return at once. The caller's context is checked before each attempt
 * and after each wait, and its remaining time bounds each exchange.
 */
#include "internal/clients/zoltra/zoltra.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/http_client.hpp"
#include "common/service_credential.hpp"
#include "internal/logging/logging.hpp"

namespace pendrall::zoltra {

namespace {

// Three attempts have at most two waits between them, so waiting adds up to four seconds.
constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kRetryWait{2000};

}  // namespace

Client::Client(std::string baseURL, const common::Clock& clock)
    : baseURL_(std::move(baseURL)), clock_(&clock) {
  // Without a loadable credential the string stays empty and the header is left out of the call.
  if (auto credential = common::loadServiceCredential(); credential.ok())
    credential_ = credential->secret();
}

std::string Client::localURL(int64_t port) {
  return fmt::format("http://127.0.0.1:{}", port < 1 ? 5030 : port);
}

common::Result<BundleDetailsResponse>
Client::CalculateBundleDetails(const common::Context& context,
                               const BundleDetailsRequest& request) {
  logging::Logger log = logging::For("zoltra-client");
  // Encoded once, so each attempt sends the same bytes.
  std::string body = common::json::encode(request);

  std::optional<common::Error> last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (common::Status ended = context.err(); !ended.ok()) {
      return common::Error::wrap("zoltra: request failed", ended.error());
    }
    // No time-out of the client's own: the caller's context bounds the exchange.
    common::http::ClientOptions options;
    options.userAgent.clear();
    if (auto left = context.remaining()) {
      // The floor of 1 ms keeps a deadline that has just passed from giving a zero or negative
      // time-out.
      options.timeout = std::max(*left, std::chrono::milliseconds(1));
    }
    common::http::Client http(options);
    common::http::ClientRequest post;
    post.method = "POST";
    post.url = baseURL_ + "/api/zoltra/bundles/details/calculate";
    post.headers.set("Content-Type", "application/json");
    if (!credential_.empty())
      post.headers.set(std::string(common::kServiceCredentialHeader), credential_);
    post.body = body;
    post.cancelled = [stop = context.stopToken()] { return stop.stop_requested(); };

    common::Result<common::http::ClientResponse> sent = http.send(post);
    if (!sent.ok()) {
      const common::http::TransportError* transport =
          sent.error().as<common::http::TransportError>();
      if (transport != nullptr &&
          transport->kind == common::http::TransportErrorKind::kInvalidRequest) {
        return common::Error::wrap("zoltra: create request", sent.error());
      }
      // Nothing was sent, and another try would meet the same listener.
      if (transport != nullptr && transport->kind == common::http::TransportErrorKind::kForeignPeer)
        return common::Error::wrap("zoltra", sent.error());
      // A non-zero status means the reply had begun, so the failure is reported as one of reading
      // the body.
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
      // A 200 reply can still report failure: a StatusCode of -1 becomes an error without a retry,
      // while 0 or above is success.
      if (reply->StatusCode >= 0) return reply;
      return common::Error(
          fmt::format("zoltra: bundle details calculation failed (StatusCode={}): {}",
                      reply->StatusCode, reply->Status));
    } else {
      common::Error failed(fmt::format("zoltra: returned HTTP {}: {}", sent->status, sent->body));
      // A 404 ends the call here; a 503 is kept and tried again.
      if (sent->status < 500) return failed;
      last = failed;
    }

    log.warn("bundle details attempt failed", {{"attempt", attempt}, {"err", *last}});
    if (attempt == kAttempts) break;
    clock_->sleepFor(kRetryWait, context.stopToken());
    // A context that ended during the wait returns its own error, not the one from the last
    // attempt.
    if (common::Status ended = context.err(); !ended.ok()) return ended.error();
  }
  return *last;
}

}  // namespace pendrall::zoltra
