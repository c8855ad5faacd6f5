#include "infrastructure/search/client.hpp"

#include <fmt/format.h>

#include "common/crypto.hpp"
#include "common/text.hpp"

namespace solver::opensearch {
namespace {

constexpr std::size_t kMaxResponseBytes = 256 * 1024 * 1024;

// A short, single-line excerpt of an error answer for the error text.
std::string StatusError(const common::http::ClientResponse& response) {
  std::string excerpt = response.body.substr(0, 512);
  for (char& c : excerpt) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return fmt::format("[{}] {}", response.status, excerpt);
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string EscapePathSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    if (IsUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  // "." and ".." would be resolved as path steps by the peer.
  if (out == "." || out == "..") out = out == "." ? "%2E" : "%2E%2E";
  return out;
}

HttpSearchClient::HttpSearchClient(std::vector<common::Url> addresses, std::string authorization,
                                   common::http::ClientOptions options)
    : addresses_(std::move(addresses)), authorization_(std::move(authorization)),
      http_(std::move(options)) {}

common::Result<common::http::ClientResponse>
HttpSearchClient::send(std::string method, std::string_view path, std::string body) const {
  std::optional<common::Error> lastError;
  for (const common::Url& address : addresses_) {
    auto url = common::joinUrlPath(address, path);
    if (!url.ok()) return std::move(url).error();
    common::http::ClientRequest request;
    request.method = method;
    request.url = url->toString();
    if (!authorization_.empty()) request.headers.set("Authorization", authorization_);
    if (!body.empty()) {
      request.headers.set("Content-Type", "application/json");
      request.body = body;
    }
    auto response = http_.send(request);
    if (response.ok()) return response;
    lastError = std::move(response).error();
  }
  return lastError ? std::move(*lastError) : common::Error("no address configured");
}

common::Result<std::string> HttpSearchClient::GetDocument(const std::string& index,
                                                          const std::string& id) {
  const std::string path = "/" + EscapePathSegment(index) + "/_doc/" + EscapePathSegment(id);
  auto failed = [&index, &id](common::Error cause) {
    return common::Error::wrap(fmt::format("opensearch: get document {} from index {} failed",
                                           common::text::quote(id), common::text::quote(index)),
                               std::move(cause));
  };
  auto notFound = [&index, &id] {
    return ErrDocumentNotFound.withMessage(
        fmt::format("{}: id={} index={}", ErrDocumentNotFound.message(), common::text::quote(id),
                    common::text::quote(index)));
  };
  auto response = send("GET", path, {});
  if (!response.ok()) return failed(std::move(response).error());
  if (response->status == 404) return notFound();
  if (response->status >= 300) return failed(common::Error(StatusError(*response)));
  auto document = common::json::Document::parse(response->body);
  if (!document.ok()) return failed(std::move(document).error());
  const common::json::View root = document->root();
  if (root.member("found").boolean() == false) return notFound();
  const common::json::View source = root.member("_source");
  if (!source.isObject()) return failed(common::Error("answer holds no _source object"));
  return common::json::encode(source, {.indent = {}, .escapeHtml = false, .sortKeys = false});
}

common::Result<std::string> HttpSearchClient::SearchIndex(const std::string& index,
                                                          const common::json::View& query) {
  // Keys sorted, as a map-built query encodes.
  const std::string body =
      common::json::encode(query, {.indent = {}, .escapeHtml = true, .sortKeys = true});
  const std::string path = "/" + EscapePathSegment(index) + "/_search";
  auto failed = [&index](common::Error cause) {
    return common::Error::wrap(
        fmt::format("opensearch: search on index {} failed", common::text::quote(index)),
        std::move(cause));
  };
  auto response = send("POST", path, body);
  if (!response.ok()) return failed(std::move(response).error());
  if (response->status == 404) {
    return ErrIndexNotFound.withMessage(
        fmt::format("{}: index={}", ErrIndexNotFound.message(), common::text::quote(index)));
  }
  if (response->status >= 300) return failed(common::Error(StatusError(*response)));
  auto document = common::json::Document::parse(response->body);
  if (!document.ok()) return failed(std::move(document).error());
  return std::move(response->body);
}

common::Status HttpSearchClient::Ping() {
  auto response = send("GET", "/", {});
  if (!response.ok())
    return common::Error::wrap("opensearch: ping failed", std::move(response).error());
  if (response->status >= 300)
    return common::Error::wrap("opensearch: ping failed", common::Error(StatusError(*response)));
  return common::okStatus();
}

common::Result<std::unique_ptr<HttpSearchClient>> NewClient(const ClientSettings& settings) {
  std::vector<common::Url> addresses;
  bool anyHttps = false;
  for (const std::string& raw : settings.addresses) {
    auto url = common::parseUrl(common::text::trimSpace(raw));
    if (!url.ok())
      return common::Error::wrap("opensearch: failed to create client", std::move(url).error());
    if (url->scheme != "http" && url->scheme != "https") {
      return common::Error::wrap(
          "opensearch: failed to create client",
          common::Error(
              fmt::format("unsupported address {}", common::text::quote(url->toString(true)))));
    }
    if (common::text::asciiLower(common::text::trimSpace(raw)).starts_with("https://"))
      anyHttps = true;
    addresses.push_back(std::move(url).value());
  }
  if (addresses.empty())
    return common::Error::wrap("opensearch: failed to create client", common::Error("no address"));

  std::string authorization;
  if (settings.authMethod == "http_auth" && !settings.username.empty() &&
      !settings.password.empty()) {
    authorization = "Basic " + common::base64Encode(settings.username + ":" + settings.password);
  }
  common::http::ClientOptions options;
  options.maxBodyBytes = kMaxResponseBytes;
  options.userAgent.clear();
  options.timeout = std::chrono::seconds(60);
  // Verification is on unless the operator turned it off for https addresses.
  if (anyHttps) options.insecureSkipVerify = !settings.verify;
  return std::make_unique<HttpSearchClient>(std::move(addresses), std::move(authorization),
                                            std::move(options));
}

}  // namespace solver::opensearch
