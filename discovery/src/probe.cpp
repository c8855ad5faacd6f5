#include "probe.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <memory>

#include "common/http_client.hpp"
#include "common/json_dom.hpp"
#include "common/url.hpp"

namespace trawlen {

namespace {

using common::json::View;

// External managers that already hold the server, matched exactly.
const std::map<std::string, std::string_view, std::less<>>& excludedExternalManagers() {
  static const std::map<std::string, std::string_view, std::less<>> table = {
      {"QVX Pellira for Brantis", kManagedByCloud},
      {"QVX Brantis", kManagedByCloud},
      {"QVX Wendro", kManagedByInfrastructure},
  };
  return table;
}

// Model keywords of servers that cannot be taken on, tested in this order.
constexpr std::string_view kUnsupportedModelKeywords[] = {"Dravik", "Ardennel"};

// Longest time-out honoured; anything above is a day-long wait already.
constexpr std::int64_t kMaxTimeoutSeconds = 24 * 60 * 60;

std::string text(const View& view) {
  auto value = view.string();
  return value ? std::string(*value) : std::string();
}

// Generations below 5 are not supported: "Morva 4" is refused, "Morva 5", "Morva" and "Morva X"
// pass.
bool olderGeneration(std::string_view type) {
  constexpr std::string_view kMarker = "Morva ";
  size_t at = type.find(kMarker);
  if (at == std::string_view::npos) return false;
  std::string_view rest = type.substr(at + kMarker.size());
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return false;
  std::int64_t generation = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, generation);
  if (error != std::errc() || end != rest.data() + digits)
    return false;  // too long to read: passes
  return generation < 5;
}

std::string orDefault(std::string value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

constexpr int kMaxRedirects = 10;

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The absolute URL a Location header names, resolved against the URL that answered.
std::optional<std::string> resolveLocation(const std::string& base, std::string_view location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  std::string target(location);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* resolved = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) return std::nullopt;
  std::string out(resolved);
  curl_free(resolved);
  return out;
}

// A redirect is followed only within the probed origin, so the fingerprint belongs to the address.
bool sameOriginUrls(const std::string& from, const std::string& to) {
  auto a = common::parseUrl(from);
  auto b = common::parseUrl(to);
  return a.ok() && b.ok() && common::sameOrigin(*a, *b);
}

}  // namespace

std::optional<std::string> serviceRootUrl(std::string_view address) {
  if (address.empty()) return std::nullopt;
  std::string url = "https://" + std::string(address) + "/redfish/v1/";
  auto parsed = common::parseUrl(url);
  if (!parsed.ok()) return std::nullopt;
  const common::Url& parts = *parsed;
  if (parts.scheme != "https" || parts.hasUserinfo || !parts.opaque.empty() ||
      parts.hostname().empty() || parts.path != "/redfish/v1/" || !parts.rawQuery.empty() ||
      parts.forceQuery || !parts.fragment.empty() || url.find('#') != std::string::npos) {
    return std::nullopt;
  }
  for (char c : address) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == '\\') return std::nullopt;
  }
  return url;
}

ServerInfo classifyServiceRoot(std::string_view address, std::string_view body,
                               std::string_view fingerprint) {
  auto document = common::json::Document::parse(
      body, common::json::DecodeOptions{
                .maxDepth = 64, .maxBytes = kMaxServiceRootBytes, .maxValues = 0});
  if (!document.ok()) return failedRecord(address, kRootUnreadable);
  View root = document->root();
  if (!root.isObject() && !root.isNull()) return failedRecord(address, kRootUnreadable);

  View oem = root.member("Oem").member("Qvx");
  if (!root.member("Oem").isObject() || !oem.isObject())
    return failedRecord(address, kNoOemSection);

  View managers = oem.member("Manager");
  if (!managers.isArray() || managers.size() == 0 || !managers.element(0).isObject()) {
    return failedRecord(address, kNoManager);
  }
  View manager = managers.element(0);
  View moniker = oem.member("Moniker");

  std::string model;
  if (root.member("Product").isString()) {
    model = text(root.member("Product"));
  } else if (moniker.isObject()) {
    model = text(moniker.member("SYSFAM"));
  }

  std::string type;
  if (manager.member("ManagerType").isString()) {
    type = text(manager.member("ManagerType"));
  } else {
    type = text(moniker.member("PRODGEN"));
  }

  std::string version;
  View languages = manager.member("Languages");
  if (manager.member("ManagerFirmwareVersion").isString()) {
    version = text(manager.member("ManagerFirmwareVersion"));
  } else if (languages.isObject()) {
    version = text(languages.member("Version"));
  } else if (languages.isArray() && languages.element(0).isObject()) {
    version = text(languages.element(0).member("Version"));
  }

  if (type.empty() || version.empty()) return failedRecord(address, kTypeOrVersionMissing);
  if (manager.member("Blade").isObject()) return failedRecord(address, kNotSupported);
  for (std::string_view keyword : kUnsupportedModelKeywords) {
    if (model.find(keyword) != std::string::npos) return failedRecord(address, kNotSupported);
  }
  if (olderGeneration(type)) return failedRecord(address, kNotSupported);

  std::string externalManager;
  std::string externalManagerUri;
  View ipManager = manager.member("IPManager");
  if (manager.member("ExternalManager").isString()) {
    externalManager = text(manager.member("ExternalManager"));
  } else if (ipManager.isObject()) {
    externalManager = text(ipManager.member("ManagerProductName"));
    if (ipManager.member("ManagerUrl").isObject())
      externalManagerUri = text(ipManager.member("ManagerUrl").member("xref"));
  }
  auto excluded = excludedExternalManagers().find(externalManager);
  if (excluded != excludedExternalManagers().end()) return failedRecord(address, excluded->second);

  if (fingerprint.empty()) return failedRecord(address, kNoFingerprint);

  ServerInfo info;
  info.IP = std::string(address);
  info.Model = orDefault(model, "N/A");
  info.MORVA = type;
  info.MORVAVersion = version;
  info.CertificateFingerprint = std::string(fingerprint);
  info.ExternalManager = orDefault(externalManager, "None");
  info.ExternalManagerURI = orDefault(externalManagerUri, "N/A");
  info.Vendor = orDefault(text(root.member("Vendor")), "N/A");
  View fqdn = manager.member("FQDN");
  std::string fqdnText =
      fqdn.isString() ? text(fqdn) : (fqdn.isArray() ? text(fqdn.element(0)) : std::string());
  info.FQDN = orDefault(fqdnText, "N/A");
  info.HostName = orDefault(text(manager.member("HostName")), "N/A");
  return info;
}

ServerInfo discoverServer(std::string_view address, std::int64_t timeoutSeconds) {
  // A time-out of 0 would read as "no limit" below; the probe fails at once instead.
  if (timeoutSeconds <= 0) return failedRecord(address, kUnreachable);
  auto url = serviceRootUrl(address);
  if (!url) return failedRecord(address, kUnreachable);

  // One deadline for the whole exchange, redirects included: each hop gets only what is left.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(std::min(timeoutSeconds, kMaxTimeoutSeconds));
  std::string current = *url;
  common::Result<common::http::ClientResponse> response = common::Error("no request sent");
  for (int hop = 0;; ++hop) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return failedRecord(address, kUnreachable);
    common::http::ClientOptions options;
    options.insecureSkipVerify = true;  // the fingerprint is recorded here and pinned later
    options.connectTimeout = left;
    options.timeout = left;
    options.redirects = common::http::RedirectPolicy::kNone;
    options.maxBodyBytes = kMaxServiceRootBytes;
    options.userAgent.clear();
    response = common::http::Client(options).get(current);
    if (!response.ok() || !isRedirect(response->status)) break;
    auto location = response->headers.get("Location");
    if (!location || location->empty()) break;  // a 3xx without a target is the final answer
    auto next = resolveLocation(current, *location);
    if (!next || !sameOriginUrls(current, *next) || hop >= kMaxRedirects)
      return failedRecord(address, kUnreachable);
    current = std::move(*next);
  }
  if (!response.ok()) {
    // A 200 whose body broke off is an unreadable root; anything before that is unreachable.
    const auto* failure = response.error().as<common::http::TransportError>();
    bool bodyFailed = failure != nullptr && failure->status == 200;
    return failedRecord(address, bodyFailed ? kRootUnreadable : kUnreachable);
  }
  std::string fingerprint;
  if (!response->peerCertificate.empty())
    fingerprint = certificateFingerprint(response->peerCertificate);
  if (response->status != 200) return failedRecord(address, kUnreachable);
  return classifyServiceRoot(address, response->body, fingerprint);
}

}  // namespace trawlen
