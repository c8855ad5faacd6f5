#include "redfishlib/internal/restclient/rest_client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <cctype>

#include "common/crypto.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "redfishlib/internal/model/command_context.hpp"
#include "redfishlib/internal/restclient/retry_transport.hpp"
#include "redfishlib/internal/security/url_mask.hpp"

namespace morvarest::restclient {

const common::Error ErrValidation = common::Error::sentinel(std::string(kValidationError));
const common::Error ErrResponse = common::Error::sentinel(std::string(kResponseError));

namespace {

using logging::Field;

constexpr std::string_view kDescription = "description";
constexpr std::string_view kUnexpectedCode = "unexpected response code received";

std::mutex& settingsMutex() {
  static std::mutex mutex;
  return mutex;
}
TransportSettings& settingsSlot() {
  static TransportSettings settings;
  return settings;
}

bool isTokenChar(unsigned char c) {
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return std::isalnum(c) != 0 || kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
}

// Headers set one after another; a later setting of a name replaces the earlier one.
class HeaderList {
 public:
  void set(std::string_view name, std::string value) {
    std::string key = CanonicalHeaderKey(name);
    for (auto& entry : entries_) {
      if (entry.first == key) {
        entry.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(std::move(key), std::move(value));
  }
  void setAll(const std::map<std::string, std::string>& headers) {
    for (const auto& [name, value] : headers) set(name, value);
  }
  common::http::Headers toHeaders() const {
    common::http::Headers headers;
    for (const auto& [name, value] : entries_) headers.add(name, value);
    return headers;
  }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Percent-encodes bytes that may not stand in a request line, leaving existing escapes alone.
std::string escapeForRequest(std::string_view text) {
  static constexpr std::string_view kUnsafe = " \"<>\\^`{|}";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || byte < 0x20 || kUnsafe.find(c) != std::string_view::npos) {
      static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                    '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

enum class HeaderOrder { kHeadersThenAuth, kAuthThenContentType };

struct VerbRules {
  std::string_view method;
  std::string_view logName;  // "GET", "POST", ... in the log messages; empty: no logging
  std::set<int> success;
  bool logHost = false;
  std::optional<std::string> contentType;
  std::string body;
  HeaderOrder order = HeaderOrder::kHeadersThenAuth;
  bool connectionClose = false;
  bool readBody = true;
  bool skipAuthForRoot = false;
};

class Call {
 public:
  Call(RequestContext& request, const Context& ctx) : request_(request), ctx_(ctx) {}

  // Checks the request data and fixes the path; the description goes into ValidationError.
  common::Status validateRequestData(ResponseData& response) {
    auto fail = [&response](std::string text) -> common::Status {
      response.ValidationError[std::string(kDescription)] = std::move(text);
      return ErrValidation;
    };
    if (!request_.RequestData) return fail("request data is nil");
    if (!request_.RequestData->Host) return fail("host in request data is nil");
    std::string& url = request_.RequestData->Host->URL;
    if (url.empty()) return fail("host url in request data is empty");
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (request_.IsRedfishRootUrl) {
      request_.RedfishUrl = "/redfish/v1/";
    } else if (request_.RedfishUrl.empty() && request_.RedfishDataKey.empty()) {
      return fail("redfishUrl and redfishDataKey both are empty");
    }
    return common::okStatus();
  }

  // The request URL on the host's origin. The path is joined, never concatenated, so a path such
  // as "@other/x" cannot move the request (and its credentials) to another host.
  common::Result<std::string> buildURL() const {
    auto base = common::parseUrl(request_.RequestData->Host->URL);
    if (!base.ok()) return base.error();
    if (base->scheme.empty() || base->host.empty()) {
      return common::Error("parse " + common::text::quote(request_.RequestData->Host->URL) +
                           ": host URL must include scheme and host");
    }
    auto joined = common::joinUrlPath(*base, request_.RedfishUrl);
    if (!joined.ok()) return joined.error();
    std::string basePath = base->path;
    while (!basePath.empty() && basePath.back() == '/') basePath.pop_back();
    joined->path = escapeForRequest(basePath + joined->path);
    joined->rawQuery = escapeForRequest(joined->rawQuery);
    return joined->toString();
  }

  // Adds the host's authentication; an unknown auth type is a validation failure.
  common::Status setAuthFromRequest(HeaderList& headers, ResponseData& response) const {
    const model::Host& host = *request_.RequestData->Host;
    std::string type = host.AuthType();
    if (type == model::kAuthBasic) {
      if (const model::BasicAuth* basic = host.auth->basic()) {
        headers.set("Authorization",
                    "Basic " + common::base64Encode(basic->Username + ":" + basic->Password));
      }
      return common::okStatus();
    }
    if (type == model::kAuthSession) {
      if (const model::SessionAuth* session = host.auth->session())
        headers.set("X-Auth-Token", session->Token);
      return common::okStatus();
    }
    response.ValidationError[std::string(kDescription)] = "auth type in request data is unknown";
    return ErrValidation;
  }

  // The client of one call: plain, or retrying when the request data asks for it.
  Transport newHTTPClient() const {
    const RequestData& data = *request_.RequestData;
    std::string proxy;
    if (!data.Host->ProxyURL.empty()) {
      auto parsed = common::parseUrl(data.Host->ProxyURL);
      if (parsed.ok() && !parsed->scheme.empty() && !parsed->host.empty())
        proxy = data.Host->ProxyURL;
    }
    Transport plain = newPlainTransport(proxy, data.Connections, data.MinimumTlsVersion);
    if (data.Retries <= 0) return plain;
    retryTransport retrying;
    retrying.maxRetries = data.Retries;
    retrying.backoffSeconds = std::max(data.BackoffSeconds, 0);
    retrying.transport = std::move(plain);
    retrying.log = request_.Logger();
    retrying.retryClock = CurrentTransportSettings().retryClock;
    return [retrying](const Context& ctx, const common::http::ClientRequest& request) {
      return retrying.RoundTrip(ctx, request);
    };
  }

  // Headers of every status, then the body as a JSON object unless a raw body was asked for.
  common::Status populateResponseBodyAndHeaders(ResponseData& response,
                                                common::http::ClientResponse& reply) const {
    response.ResponseHeaders.clear();
    for (const auto& [name, value] : reply.headers)
      response.ResponseHeaders.emplace(CanonicalHeaderKey(name), value);
    if (reply.body.empty()) return common::okStatus();
    response.RawBody = std::move(reply.body);
    if (request_.IsRawDataResponse) return common::okStatus();
    auto parsed = json::Value::Parse(response.RawBody);
    std::string failure;
    if (!parsed.ok()) {
      failure = parsed.error().text();
    } else if (!parsed->IsObject()) {
      failure =
          "cannot unmarshal " + std::string(json::KindName(parsed->get())) + " into an object";
    } else {
      response.ResponseBody = std::move(parsed).value();
      return common::okStatus();
    }
    response.ResponseError[std::string(kDescription)] =
        "failed to unmarshal response body: " + failure;
    return ErrResponse;
  }

  VerbResult run(const VerbRules& rules) {
    VerbResult result;
    ResponseData& response = result.Response;
    if (auto valid = validateRequestData(response); !valid.ok()) {
      result.Err = valid;
      return result;
    }
    const RequestData& data = *request_.RequestData;
    logging::StructuredLogger log = request_.Logger();
    auto url = buildURL();
    std::string shownURL = url.ok() ? security::MaskURLParameters(*url) : std::string();
    if (!rules.logName.empty()) {
      std::string message = "initiating " + std::string(rules.logName) + " request";
      if (rules.logHost) {
        log.Debug(message, {Field::String("url", shownURL),
                            Field::String("host", security::MaskURLParameters(data.Host->URL))});
      } else {
        log.Debug(message, {Field::String("url", shownURL)});
      }
    }
    if (!url.ok()) {
      response.ResponseError[std::string(kDescription)] = url.error().text();
      result.Err = ErrResponse;
      return result;
    }

    HeaderList headers;
    bool withAuth = !data.IsNoAuthRequest && !(rules.skipAuthForRoot && request_.IsRedfishRootUrl);
    if (rules.order == HeaderOrder::kAuthThenContentType) {
      if (withAuth) {
        if (auto auth = setAuthFromRequest(headers, response); !auth.ok()) {
          result.Err = auth;
          return result;
        }
      }
      if (rules.contentType) headers.set("Content-Type", *rules.contentType);
      headers.setAll(data.RequestHeaders);
    } else {
      if (rules.connectionClose) headers.set("Connection", "close");
      if (rules.contentType) headers.set("Content-Type", *rules.contentType);
      headers.setAll(data.RequestHeaders);
      if (withAuth) {
        if (auto auth = setAuthFromRequest(headers, response); !auth.ok()) {
          result.Err = auth;
          return result;
        }
      }
    }

    common::http::ClientRequest request;
    request.method = std::string(rules.method);
    request.url = *url;
    request.headers = headers.toHeaders();
    request.body = rules.body;
    auto reply = newHTTPClient()(ctx_, request);
    if (!reply.ok()) {
      response.ResponseError[std::string(kDescription)] = reply.error().text();
      result.Err = ErrResponse;
      return result;
    }
    response.ResponseCode = static_cast<int>(reply->status);
    bool success = rules.success.count(response.ResponseCode) > 0;
    if (!rules.logName.empty()) {
      std::string name(rules.logName);
      if (success) {
        log.Info(name + " request completed", {Field::String("url", shownURL),
                                               Field::Int("status_code", response.ResponseCode)});
      } else {
        log.Warn(
            name + " request returned non-success status",
            {Field::String("url", shownURL), Field::Int("status_code", response.ResponseCode)});
      }
    }
    if (!rules.readBody) {
      response.ResponseHeaders.clear();
      for (const auto& [name, value] : reply->headers) {
        response.ResponseHeaders.emplace(CanonicalHeaderKey(name), value);
      }
      if (!success) {
        response.ResponseError[std::string(kDescription)] = std::string(kUnexpectedCode);
        result.Err = ErrResponse;
      }
      return result;
    }
    if (success) {
      result.Err = populateResponseBodyAndHeaders(response, *reply);
      return result;
    }
    response.ResponseError[std::string(kDescription)] = std::string(kUnexpectedCode);
    (void)populateResponseBodyAndHeaders(response, *reply);
    result.Err = ErrResponse;
    return result;
  }

  std::pair<int, common::Status> runBinary(std::ostream& writer) {
    ResponseData scratch;
    if (!validateRequestData(scratch).ok()) return {0, ErrValidation};
    logging::StructuredLogger log = request_.Logger();
    auto url = buildURL();
    std::string shownURL = url.ok() ? security::MaskURLParameters(*url) : std::string();
    log.Debug("initiating binary GET request", {Field::String("url", shownURL)});
    if (!url.ok()) return {0, common::Error::wrap("failed to create request", url.error())};
    HeaderList headers;
    headers.setAll(request_.RequestData->RequestHeaders);
    if (!request_.RequestData->IsNoAuthRequest && !setAuthFromRequest(headers, scratch).ok()) {
      return {0, ErrValidation};
    }

    // The body lands in a private file first and is copied out only for a 200, so an error page
    // never reaches the writer and nothing large is held in memory.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "morvarest-download-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return {0, common::Error("failed to create request: cannot create download file")};
    ::close(fd);
    std::filesystem::path spool(name.data());
    struct Remover {
      std::filesystem::path path;
      ~Remover() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
      }
    } remover{spool};

    common::http::ClientRequest request;
    request.method = "GET";
    request.url = *url;
    request.headers = headers.toHeaders();
    request.downloadTo = spool;
    auto reply = newHTTPClient()(ctx_, request);
    if (!reply.ok()) return {0, common::Error::wrap("request failed", reply.error())};
    int status = static_cast<int>(reply->status);
    log.Info("binary GET request completed",
             {Field::String("url", shownURL), Field::Int("status_code", status)});
    if (status != 200)
      return {status, common::Error("request failed with status: " + std::to_string(status))};
    std::ifstream in(spool, std::ios::binary);
    std::array<char, 64 * 1024> buffer{};
    while (in) {
      in.read(buffer.data(), buffer.size());
      std::streamsize got = in.gcount();
      if (got <= 0) break;
      writer.write(buffer.data(), got);
      if (!writer) return {200, common::Error("failed to write response: write failed")};
    }
    if (in.bad())
      return {200, common::Error("failed to write response: read of downloaded body failed")};
    writer.flush();
    if (!writer) return {200, common::Error("failed to write response: flush failed")};
    return {200, common::okStatus()};
  }

 private:
  RequestContext& request_;
  const Context& ctx_;
};

VerbRules makeRules(std::string_view method, std::string_view logName, std::set<int> success,
                    bool logHost) {
  VerbRules rules;
  rules.method = method;
  rules.logName = logName;
  rules.success = std::move(success);
  rules.logHost = logHost;
  return rules;
}

std::string payloadOrEmpty(const RequestData* data) {
  return data != nullptr && data->Payload ? *data->Payload : std::string();
}

}  // namespace

void SetTransportSettings(TransportSettings settings) {
  std::lock_guard lock(settingsMutex());
  settingsSlot() = std::move(settings);
}

TransportSettings CurrentTransportSettings() {
  std::lock_guard lock(settingsMutex());
  return settingsSlot();
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  for (char c : out) {
    if (!isTokenChar(static_cast<unsigned char>(c))) return out;
  }
  bool upper = true;
  for (char& c : out) {
    auto byte = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(byte) : std::tolower(byte));
    upper = c == '-';
  }
  return out;
}

std::shared_ptr<RequestData> NewRequestData(std::shared_ptr<model::Host> host) {
  auto data = std::make_shared<RequestData>();
  data->Host = std::move(host);
  return data;
}

common::Result<std::shared_ptr<RequestData>> NewRequestData(std::shared_ptr<model::Host> host,
                                                            const rapidjson::Value& payload) {
  auto data = NewRequestData(std::move(host));
  data->Payload = json::Encode(payload);
  return data;
}

std::string ResponseData::Description(const common::Error& error) const {
  const auto& map = error.is(ErrValidation) ? ValidationError : ResponseError;
  auto found = map.find(std::string(kDescription));
  return found == map.end() ? std::string() : found->second;
}

logging::StructuredLogger RequestContext::Logger() const {
  if (ContextLogger && !ContextLogger->discards()) return *ContextLogger;
  return logging::Logger();
}

RequestContext NewRequestContext(std::string path, std::shared_ptr<RequestData> data,
                                 std::optional<logging::StructuredLogger> logger) {
  RequestContext context;
  context.RedfishUrl = std::move(path);
  context.RequestData = std::move(data);
  context.ContextLogger = std::move(logger);
  return context;
}

RequestContext NewRequestContextFromCommand(const model::CommandContext& command, std::string path,
                                            std::shared_ptr<RequestData> data) {
  return NewRequestContext(std::move(path), std::move(data), command.ContextLogger);
}

VerbResult RequestContext::DoGet(const Context& ctx) {
  VerbRules rules = makeRules("GET", "GET", {200, 304}, false);
  rules.skipAuthForRoot = true;
  return Call(*this, ctx).run(rules);
}

VerbResult RequestContext::DoPost(const Context& ctx) {
  VerbRules rules = makeRules("POST", "POST", {200, 201, 202}, true);
  if (RequestData && RequestData->RawPayload) {
    rules.contentType = "application/octet-stream";
    rules.body = *RequestData->RawPayload;
  } else {
    rules.contentType = "application/json";
    rules.body = payloadOrEmpty(RequestData.get());
  }
  return Call(*this, ctx).run(rules);
}

VerbResult RequestContext::DoPostMultipart(const Context& ctx, std::string body,
                                           const std::string& contentType) {
  VerbRules rules = makeRules("POST", "", {200, 201, 202}, false);
  rules.contentType = contentType;
  rules.body = std::move(body);
  rules.order = HeaderOrder::kAuthThenContentType;
  return Call(*this, ctx).run(rules);
}

VerbResult RequestContext::DoPut(const Context& ctx) {
  VerbRules rules = makeRules("PUT", "PUT", {200, 201, 204}, true);
  rules.contentType = "application/json";
  rules.body = payloadOrEmpty(RequestData.get());
  return Call(*this, ctx).run(rules);
}

VerbResult RequestContext::DoPatch(const Context& ctx) {
  VerbRules rules = makeRules("PATCH", "PATCH", {200, 202, 204}, true);
  rules.contentType = "application/json";
  rules.body = payloadOrEmpty(RequestData.get());
  return Call(*this, ctx).run(rules);
}

VerbResult RequestContext::DoDelete(const Context& ctx) {
  VerbRules rules = makeRules("DELETE", "DELETE", {200, 202, 204}, true);
  return Call(*this, ctx).run(rules);
}

VerbResult RequestContext::DoHead(const Context& ctx) {
  VerbRules rules = makeRules("HEAD", "HEAD", {200}, true);
  rules.connectionClose = true;
  rules.readBody = false;
  return Call(*this, ctx).run(rules);
}

std::pair<int, common::Status> RequestContext::DoGetBinary(const Context& ctx,
                                                           std::ostream& writer) {
  return Call(*this, ctx).runBinary(writer);
}

}  // namespace morvarest::restclient
