#include "redfishlib/internal/restclient/retry_transport.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "redfishlib/internal/security/url_mask.hpp"

namespace morvarest::restclient {
namespace {

using logging::Field;

// Requests are described as "METHOD url" like the HTTP client's own errors.
common::Error contextError(const common::http::ClientRequest& request,
                           const common::Status& reason) {
  return common::Error::wrap(request.method + " " + security::MaskURLParameters(request.url),
                             reason.error());
}

// Requests that bring no pool share their thread's, so a run talks to its controller over one
// kept connection and reads the CA store once. (The client ends a connection after a bodyless
// answer and never sends a request with effects twice, so keeping one is safe.)
std::shared_ptr<common::http::ConnectionPool> threadConnections() {
  thread_local auto pool = std::make_shared<common::http::ConnectionPool>();
  return pool;
}

}  // namespace

Transport newPlainTransport(std::string proxyURL,
                            std::shared_ptr<common::http::ConnectionPool> connections,
                            std::uint16_t minimumTlsVersion) {
  return [proxyURL = std::move(proxyURL), connections = std::move(connections),
          minimumTlsVersion](const Context& ctx, const common::http::ClientRequest& request)
             -> common::Result<common::http::ClientResponse> {
    if (auto ended = ctx.Err(); !ended.ok()) return contextError(request, ended);
    TransportSettings settings = CurrentTransportSettings();
    common::http::ClientOptions options;
    options.caFile = settings.caFile;
    options.proxy = proxyURL;
    options.useEnvironmentProxy = false;
    options.connectTimeout = settings.connectTimeout;
    if (auto left = ctx.Remaining()) {
      options.connectTimeout =
          std::min(options.connectTimeout, std::max(*left, std::chrono::milliseconds(1)));
    }
    options.redirects = common::http::RedirectPolicy::kSameOrigin;
    options.userAgent = "morvarest";
    options.minimumTlsVersion = minimumTlsVersion;
    options.maxBodyBytes = settings.maxAnswerBytes;
    options.connections = connections ? connections : threadConnections();
    common::http::Client client(options);

    // The deadline, a cancel and the no-data limit are kept on the context's clock, checked each
    // time the transfer reports progress, so a command's clock bounds the transfer like its waits.
    // Bytes that arrive after a silence longer than the limit came too late.
    struct Progress {
      std::int64_t bytes = 0;
      Context::Clock::time_point moved;
      bool stalled = false;
    };
    auto progress = std::make_shared<Progress>();
    progress->moved = ctx.Now();
    common::http::ClientRequest copy = request;
    copy.cancelled = [ctx] { return ctx.Done(); };
    copy.onProgress = [ctx, progress, limit = settings.stallTimeout](std::int64_t received,
                                                                     std::int64_t sent) {
      if (ctx.Done()) return false;
      Context::Clock::time_point now = ctx.Now();
      if (now - progress->moved >= limit) {
        progress->stalled = true;
        return false;
      }
      if (received + sent != progress->bytes) {
        progress->bytes = received + sent;
        progress->moved = now;
      }
      return true;
    };
    auto response = client.send(copy);
    if (!response.ok()) {
      // A transfer cut short by the caller's deadline or cancel reports that, not curl's words.
      if (auto ended = ctx.Err(); !ended.ok()) return contextError(request, ended);
      const auto* failure = response.error().as<common::http::TransportError>();
      if (failure != nullptr && failure->kind == common::http::TransportErrorKind::kTooLarge) {
        return contextError(request,
                            common::Error("controller answer over the limit of " +
                                              std::to_string(settings.maxAnswerBytes) + " bytes",
                                          *failure));
      }
      if (progress->stalled) {
        return contextError(request,
                            common::Error("timed out: nothing received for " +
                                              std::to_string(settings.stallTimeout.count()) + "s",
                                          common::http::TransportError{
                                              common::http::TransportErrorKind::kTimeout, 0}));
      }
    }
    return response;
  };
}

common::Result<common::http::ClientResponse>
retryTransport::RoundTrip(const Context& ctx, const common::http::ClientRequest& request) const {
  std::string url = security::MaskURLParameters(request.url);
  int retries = std::max(maxRetries, 1);
  int backoff = std::max(backoffSeconds, 0);
  std::optional<common::Result<common::http::ClientResponse>> last;
  for (int attempt = 0; attempt <= retries; ++attempt) {
    if (attempt > 0) {
      log.Debug("retrying HTTP request",
                {Field::Int("attempt", attempt), Field::Int("max_retries", retries),
                 Field::String("url", url)});
      // A context on a command's clock waits on it; the retry clock serves only clock-less ones,
      // and the context's end still cuts that wait short.
      common::Status waited;
      if (retryClock != nullptr && !ctx.OnClock()) {
        retryClock->sleepFor(std::chrono::seconds(backoff), ctx.StopToken());
        waited = ctx.Err();
      } else {
        waited = ctx.Wait(std::chrono::seconds(backoff));
      }
      if (!waited.ok()) return contextError(request, waited);
    }
    last.emplace(transport(ctx, request));
    bool transportFailed = !last->ok();
    bool serverError = !transportFailed && (*last)->status >= 500;
    if (!transportFailed && !serverError) {
      if (attempt > 0) {
        log.Info("HTTP request succeeded after retry",
                 {Field::Int("attempts", attempt + 1), Field::String("url", url)});
      }
      return std::move(*last);
    }
    if (attempt < retries) {
      if (transportFailed) {
        log.Warn("HTTP request failed, will retry",
                 {Field::Err(last->error()), Field::Int("attempt", attempt + 1),
                  Field::String("url", url)});
      } else {
        log.Warn("HTTP request returned server error, will retry",
                 {Field::Int("status_code", (*last)->status), Field::Int("attempt", attempt + 1),
                  Field::String("url", url)});
      }
    }
  }
  if (!last->ok()) {
    log.Error("HTTP request failed after all retries",
              {Field::Err(last->error()), Field::Int("total_attempts", retries + 1),
               Field::String("url", url)});
  } else {
    log.Error("HTTP request failed after all retries",
              {Field::Int("total_attempts", retries + 1), Field::String("url", url)});
  }
  return std::move(*last);
}

}  // namespace morvarest::restclient
