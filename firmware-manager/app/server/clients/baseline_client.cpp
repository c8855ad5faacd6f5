#include "app/server/clients/baseline_client.hpp"

#include <fmt/format.h>

#include "app/server/config/config.hpp"
#include "app/server/logger/logger.hpp"
#include "common/http_client.hpp"
#include "common/text.hpp"

namespace fm::clients {
namespace {

using common::Error;
using common::Result;
namespace text = common::text;

constexpr size_t kErrorBodyLimit = 4096;

struct baselineErrorReply {
  struct Inner {
    std::string message;
  };
  Inner error;
};
OSTREL_JSON_FIELDS(baselineErrorReply::Inner, field("message", &baselineErrorReply::Inner::message))
OSTREL_JSON_FIELDS(baselineErrorReply, field("error", &baselineErrorReply::error))

// The same text, with the bundle manager's status for the caller's answer.
Error withStatus(const Error& error, long status) {
  return Error(error.text(), baselineStatusError{status});
}

}  // namespace

void presentServiceCredential(const std::shared_ptr<const common::ServiceCredential>& credential,
                              common::http::Headers& headers) {
  if (credential) headers.set(std::string(common::kServiceCredentialHeader), credential->secret());
}

BaselineForwardSettings
baselineForwardSettingsFromConfig(const config::Config& current,
                                  std::shared_ptr<const common::ServiceCredential> credential) {
  BaselineForwardSettings settings;
  settings.credential = std::move(credential);
  settings.serviceURL = current.BaselineManager.ServiceURL;
  settings.uploadReadTimeoutMinutes = current.Jobs.FirmwareBundleUploadReadTimeoutMinutes;
  settings.uploadWriteTimeoutMinutes = current.Jobs.FirmwareBundleUploadWriteTimeoutMinutes;
  return settings;
}

std::string extractBaselineErrorMessage(std::string_view body) {
  auto parsed = common::json::decode<baselineErrorReply>(body);
  if (parsed.ok() && !parsed->error.message.empty()) return parsed->error.message;
  return std::string(text::trimSpace(body));
}

BaselineClient::BaselineClient(BaselineForwardSettings settings) : settings_(std::move(settings)) {}

std::string BaselineClient::address(std::string_view path) const {
  std::string base = settings_.serviceURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(path);
}

Result<BaselineClient::Accepted>
BaselineClient::callBaselineCreateJob(const common::Context& ctx, const std::string& method,
                                      const std::string& path,
                                      const std::optional<baselineProcessRequest>& body) const {
  if (settings_.serviceURL.empty()) {
    return withStatus(Error("config.BaselineManager.ServiceURL is not configured"), 0);
  }
  std::string encoded = body ? common::json::encode(*body) : std::string();
  const std::string url = address(path);
  logger::Debug("Baseline Manager forward: {} {} body={}", method, url, encoded);

  common::http::ClientOptions options;
  options.timeout = settings_.exchangeTimeout;
  options.maxBodyBytes = std::size_t{1024} * 1024;
  common::http::Client client(options);
  common::http::ClientRequest request;
  request.method = method;
  request.url = url;
  if (body) {
    request.body = encoded;
    request.headers.set("Content-Type", "application/json");
  }
  if (!ctx.requestID().empty()) request.headers.set("X-Request-Id", ctx.requestID());
  presentServiceCredential(settings_.credential, request.headers);
  request.cancelled = [&ctx] { return ctx.done(); };

  auto response = client.send(request);
  if (!response.ok()) {
    if (common::http::isInvalidRequest(response.error())) {
      return withStatus(Error::wrap("build Baseline Manager request", response.error()), 0);
    }
    // A refused peer already names its port; the caller's line says it once.
    if (!common::http::isForeignPeer(response.error())) {
      logger::Error("Baseline Manager forward failed: {} {}: {}", method, url,
                    response.error().text());
    }
    return withStatus(
        Error::wrap(fmt::format("call Baseline Manager service at {}", url), response.error()), 0);
  }
  const long status = response->status;
  if (status < 300) {
    auto reply = common::json::decode<baselineJobIDReply>(response->body);
    if (!reply.ok())
      return withStatus(Error::wrap("decode Baseline Manager response", reply.error()), status);
    if (reply->jobId.empty())
      return withStatus(Error("Baseline Manager response is missing jobId"), status);
    logger::Debug("Baseline Manager forward accepted: {} {}: http {} jobId={}", method, url, status,
                  reply->jobId);
    return Accepted{reply->jobId, status};
  }
  std::string_view head(response->body);
  if (head.size() > kErrorBodyLimit) head = head.substr(0, kErrorBodyLimit);
  std::string message = extractBaselineErrorMessage(head);
  logger::Error("Baseline Manager forward rejected: {} {}: http {}: {}", method, url, status,
                message);
  return withStatus(Error(message), status);
}

}  // namespace fm::clients
