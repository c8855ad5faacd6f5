#include "app/server/clients/cbl_client.hpp"

#include <fmt/format.h>

#include "app/server/clients/baseline_client.hpp"
#include "app/server/logger/logger.hpp"
#include "internal/config/config.hpp"

namespace fm::clients {
namespace {

using common::Error;
using common::Result;

constexpr std::string_view kPathComponentPackages = "/brantis/v1/component-packages";
constexpr std::string_view kPathBuild = "/internal/v1/custom-tresk/build";
constexpr auto kRetryPause = std::chrono::seconds(2);

struct cblErrorEnvelope {
  std::string message;
};
OSTREL_JSON_FIELDS(cblErrorEnvelope, field("message", &cblErrorEnvelope::message))

common::http::Client makeClient(std::chrono::milliseconds timeout) {
  common::http::ClientOptions options;
  options.timeout = timeout;
  return common::http::Client(std::move(options));
}

}  // namespace

std::string pendrallComponentFolder() {
  const std::string path = pendrall::config::DefaultConfigPath();
  auto loaded = pendrall::config::Load(path);
  if (!loaded.ok()) {
    logger::Warn("cannot read Pendrall's component folder from {}: {}", path,
                 loaded.error().text());
    return {};
  }
  return loaded->ComponentStoragePath;
}

CBLClient::CBLClient(std::string baseURL, std::chrono::milliseconds listTimeout,
                     std::chrono::milliseconds buildTimeout, int maxRetries)
    : baseURL_(std::move(baseURL)), httpClient_(makeClient(listTimeout)),
      buildHTTPClient_(makeClient(buildTimeout)), maxRetries_(maxRetries < 1 ? 1 : maxRetries) {
  while (!baseURL_.empty() && baseURL_.back() == '/') baseURL_.pop_back();
}

CBLClient NewCBLClient(int port) {
  return NewCBLClientForAddress(fmt::format("http://127.0.0.1:{}", port));
}

CBLClient NewCBLClientForAddress(const std::string& address) {
  return CBLClient(address, std::chrono::seconds(30), std::chrono::hours(1), 3);
}

Result<std::vector<CBLComponentPackage>>
CBLClient::ListComponentPackages(const Context& ctx, const std::string& userName) const {
  std::vector<CBLComponentPackage> all;
  int64_t offset = 0;
  while (true) {
    auto page = listComponentPackagesPage(ctx, offset, kCBLPageSize, userName);
    if (!page.ok()) return page.error();
    int64_t received = static_cast<int64_t>(page->items.size());
    for (auto& item : page->items) all.push_back(std::move(item));
    if (received == 0 || static_cast<int64_t>(all.size()) >= page->total) return all;
    offset += received;
  }
}

Result<cblListComponentPackagesResponse>
CBLClient::listComponentPackagesPage(const Context& ctx, int64_t offset, int64_t limit,
                                     const std::string& userName) const {
  const std::string url =
      fmt::format("{}{}?offset={}&limit={}", baseURL_, kPathComponentPackages, offset, limit);
  Error last;
  for (int attempt = 1; attempt <= maxRetries_; ++attempt) {
    common::http::ClientRequest request;
    request.method = "GET";
    request.url = url;
    if (!userName.empty()) request.headers.set(std::string(kForwardedUserHeader), userName);
    presentServiceCredential(credential_, request.headers);
    request.cancelled = [&ctx] { return ctx.done(); };
    auto response = httpClient_.send(request);
    if (!response.ok()) {
      const auto* transport = response.error().as<common::http::TransportError>();
      if (common::http::isInvalidRequest(response.error())) {
        return Error::wrap("failed to create request", response.error());
      }
      if (transport != nullptr && transport->status != 0) {
        return Error::wrap("failed to read response body", response.error());
      }
      // Nothing was sent, and another try would meet the same listener.
      if (common::http::isForeignPeer(response.error())) {
        logger::Warn("CBL client: {}", response.error().text());
        return Error::wrap("CBL", response.error());
      }
      last = Error::wrap("request failed", response.error());
      logger::Warn("CBL client: attempt {}/{} to {} failed: {}", attempt, maxRetries_,
                   kPathComponentPackages, last.text());
      if (attempt == maxRetries_) return last;
      if (common::Status waited = ctx.sleep(kRetryPause); !waited.ok()) return waited.error();
      continue;
    }
    if (response->status == 200) {
      auto parsed = common::json::decode<cblListComponentPackagesResponse>(response->body);
      if (!parsed.ok()) return Error::wrap("failed to parse CBL response", parsed.error());
      return parsed;
    }
    last = Error(fmt::format("CBL returned HTTP {}: {}", response->status, response->body));
    logger::Warn("CBL client: attempt {}/{} to {} failed: {}", attempt, maxRetries_,
                 kPathComponentPackages, last.text());
    if (attempt == maxRetries_ || (response->status != 502 && response->status != 503)) return last;
    ctx.clock().sleepFor(kRetryPause, std::stop_token{});
  }
  return last;
}

Result<CBLBuildResponse> CBLClient::Build(const Context& ctx,
                                          const CBLBuildRequest& buildRequest) const {
  common::http::ClientRequest request;
  request.method = "POST";
  request.url = baseURL_ + std::string(kPathBuild);
  request.body = common::json::encode(buildRequest);
  request.headers.set("Content-Type", "application/json");
  request.headers.set(std::string(kForwardedUserHeader), std::string(kCBLServiceUser));
  presentServiceCredential(credential_, request.headers);
  request.cancelled = [&ctx] { return ctx.done(); };
  auto response = buildHTTPClient_.send(request);
  if (!response.ok()) {
    const auto* transport = response.error().as<common::http::TransportError>();
    if (common::http::isInvalidRequest(response.error())) {
      return Error::wrap("failed to create build request", response.error());
    }
    if (transport != nullptr && transport->status != 0) {
      return Error::wrap("failed to read build response body", response.error());
    }
    return Error::wrap("build request failed", response.error());
  }
  if (response->status == 200) {
    auto parsed = common::json::decode<CBLBuildResponse>(response->body);
    if (!parsed.ok()) return Error::wrap("failed to parse CBL build response", parsed.error());
    return parsed;
  }
  std::string message = response->body;
  if (auto envelope = common::json::decode<cblErrorEnvelope>(response->body);
      envelope.ok() && !envelope->message.empty()) {
    message = envelope->message;
  }
  return Error(fmt::format("CBL build failed (HTTP {}): {}", response->status, message));
}

}  // namespace fm::clients
