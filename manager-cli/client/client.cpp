#include "client/client.hpp"

#include <arpa/inet.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "common/crypto.hpp"
#include "common/files.hpp"
#include "common/platform_paths.hpp"
#include "common/text.hpp"
#include "models/models_json.hpp"

namespace ostrel::client {
namespace {

using common::Error;
using common::Result;
using common::Status;

constexpr std::chrono::seconds kRequestTimeout{30};

}  // namespace

std::filesystem::path halvoInstallDir() {
  // ostrel lies in the install folder itself, so a tree started without the launcher (or moved)
  // still finds its hub's CA.
  return common::runningInstall().value_or("/opt/ostrel");
}

std::string tlsTrustHint() {
  const std::filesystem::path path = halvoCACertPath();
  std::string hint;
  if (Status pool = loadHALVOCertPool(); pool) {
    hint =
        "The hub's certificate was checked against " + path.string() + " and the system's roots.";
  } else {
    hint = "No usable CA file was found (" + pool.error().text() +
           "); only the system's roots were trusted.";
  }
  return hint + " Set OSTREL_HOME to the install folder whose data/ca.crt belongs to the hub "
                "on localhost:63002.";
}

std::filesystem::path halvoCACertPath() { return halvoInstallDir() / "data" / "ca.crt"; }

Status loadHALVOCertPool() {
  const std::filesystem::path path = halvoCACertPath();
  Result<std::string> pem = common::readWholeFile(path);
  if (!pem) return Error::wrap("invalid argument: reading CA file " + path.string(), pem.error());
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (bio == nullptr) return Error("invalid argument: reading CA file " + path.string());
  int certificates = 0;
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    ++certificates;
    X509_free(certificate);
  }
  BIO_free(bio);
  if (certificates == 0) {
    return Error("invalid argument: no certificates found in CA file " + path.string());
  }
  return common::okStatus();
}

common::http::ClientOptions HALVOTLSConfig() {
  // The common client requires TLS 1.2 or later. The CA file adds to the system's roots; an
  // unusable one is no error here: the handshake against the system's roots alone decides.
  common::http::ClientOptions options;
  if (loadHALVOCertPool()) {
    options.caFile = halvoCACertPath();
    options.caFileAddsToSystemRoots = true;
  }
  return options;
}

std::shared_ptr<const common::http::Client> newHTTPClient(std::chrono::milliseconds timeout) {
  common::http::ClientOptions options = HALVOTLSConfig();
  options.timeout = timeout;
  return std::make_shared<const common::http::Client>(std::move(options));
}

Result<LoginResult> postLogin(std::string_view host, int port, std::string_view username,
                              std::string_view password,
                              std::shared_ptr<const common::http::Client> http) {
  if (!http) http = newHTTPClient(kRequestTimeout);
  common::http::ClientRequest request;
  request.method = "POST";
  request.url =
      "https://" + std::string(host) + ":" + std::to_string(port) + "/brantis/v1beta1/auth/login";
  std::string credentials = std::string(username) + ":" + std::string(password);
  request.headers.set("Authorization", "Basic " + common::base64Encode(credentials));
  common::wipe(credentials);
  request.headers.set("Accept", "application/json");
  Result<common::http::ClientResponse> response = http->send(request);
  if (!response) return response.error();
  if (response->status == 200) {
    Result<models::LoginResponse> login =
        common::json::decode<models::LoginResponse>(response->body);
    if (!login) return Error::wrap("decoding login response", login.error());
    if (login->AccessToken.empty()) return Error("server returned an empty token");
    LoginResult result{login->AccessToken, login->RefreshToken, login->ExpiresIn};
    if (result.expiresIn <= 0) result.expiresIn = 86400;
    return result;
  }
  models::HalvoError body;
  (void)common::json::decodeInto(response->body, body);
  if (!body.message.empty()) {
    return Error("http " + std::to_string(response->status) + ": " + body.message);
  }
  return Error("http " + std::to_string(response->status));
}

Result<LoginResult> autoLogin(std::string_view host, int port,
                              std::shared_ptr<const common::http::Client> http) {
  Result<LoginResult> login = postLogin(host, port, kAutoLoginUser, "", std::move(http));
  if (!login) return Error::wrap("auto-login failed", login.error());
  return login;
}

std::unique_ptr<Client> New(std::string_view host, int port, std::string token) {
  auto client = std::make_unique<Client>();
  client->BaseURL = "https://" + std::string(host) + ":" + std::to_string(port) + "/brantis/v1";
  client->Token = std::move(token);
  client->HTTPClient = newHTTPClient(kRequestTimeout);
  return client;
}

std::shared_ptr<const common::http::Client> Client::http() const {
  std::lock_guard lock(httpMutex_);
  if (!HTTPClient) {
    const_cast<Client*>(this)->HTTPClient = newHTTPClient(kRequestTimeout);
  }
  return HTTPClient;
}

std::string Client::token() const {
  std::lock_guard lock(tokenMutex_);
  return Token;
}

Status Client::renewToken() const {
  if (!relogin) return Error("session expired and no login to renew it");
  Result<LoginResult> login = relogin();
  if (!login) return Error::wrap("renewing the session", login.error());
  std::lock_guard lock(tokenMutex_);
  Token = login->accessToken;
  return common::okStatus();
}

std::string statusLineText(long status, std::string_view reason) {
  std::string line = std::to_string(status) + " " + std::string(reason);
  return "http " + std::to_string(status) + ": " + std::string(common::text::trimSpace(line));
}

std::string errorAnswerText(long status, std::string_view reason, std::string_view body) {
  Result<models::HalvoError> envelope = common::json::decode<models::HalvoError>(body);
  if (envelope && !envelope->message.empty()) {
    if (envelope->errorCode.empty()) return envelope->message;
    return envelope->errorCode + ": " + envelope->message;
  }
  return statusLineText(status, reason);
}

Reply Client::Do(std::string_view method, std::string_view path, const std::string* body,
                 const std::function<Status(std::string_view)>& decode, bool quiet) const {
  Reply reply;
  std::shared_ptr<const common::http::Client> transport = http();
  common::http::ClientRequest request;
  request.method = std::string(method);
  request.url = BaseURL + std::string(path);
  request.headers.set("Accept", "application/json");
  if (body != nullptr) {
    request.body = *body;
    request.headers.set("Content-Type", "application/json");
  }
  if (std::string bearer = token(); !bearer.empty()) {
    request.headers.set("Authorization", "Bearer " + bearer);
  }
  if (verbose != nullptr && !quiet) {
    std::string message = friendlyAPIMsg(method, path);
    if (!message.empty()) verbose->write(message + "\n");
  }
  Result<common::http::ClientResponse> response = transport->send(request);
  if (!response) {
    reply.error = Error::wrap("performing request", response.error());
    return reply;
  }
  reply.headers = response->headers;
  reply.status = response->status;
  if (response->status == 401) {
    reply.error = Error("session expired or authentication failed (401 Unauthorized)");
    return reply;
  }
  if (response->status < 200 || response->status > 299) {
    reply.error = Error(errorAnswerText(response->status, response->reason, response->body));
    return reply;
  }
  if (decode && response->status != 204) {
    if (Status decoded = decode(response->body); !decoded) {
      reply.error = Error::wrap("decoding response", decoded.error());
    }
  }
  return reply;
}

Status ValidateTargetIP(std::string_view target) {
  if (target.empty()) return Error("target cannot be empty");
  if (common::text::equalsIgnoreCase(target, "localhost")) return common::okStatus();
  std::string text(target);
  unsigned char address[16];
  bool valid = false;
  if (text.find(':') != std::string::npos) {
    valid = text.find('%') == std::string::npos && inet_pton(AF_INET6, text.c_str(), address) == 1;
  } else {
    // glibc refuses leading zeros and forms other than four dotted decimals.
    valid = inet_pton(AF_INET, text.c_str(), address) == 1;
  }
  if (!valid) {
    return Error("invalid target: " + common::text::quote(target) +
                 " is not a valid IP address or localhost");
  }
  return common::okStatus();
}

std::string normalizePath(std::string_view path) {
  std::string_view cut = path.substr(0, path.find('?'));
  while (!cut.empty() && cut.back() == '/') cut.remove_suffix(1);
  return std::string(cut);
}

std::string friendlyAPIMsg(std::string_view method, std::string_view path) {
  const std::string p = normalizePath(path);
  const bool get = method == "GET";
  const bool post = method == "POST";
  if (post && p == "/auth/login") return "Authenticating with OSTREL server...";
  if (get && p.starts_with("/servers")) return "Looking up registered servers...";
  if (post && p == "/servers") return "Registering target server with OSTREL...";
  if (method == "DELETE" && p.starts_with("/servers")) return "Removing server from OSTREL...";
  if (get && p.starts_with("/firmware-bundles")) return "Checking for existing firmware bundles...";
  if (post && p == "/firmware-bundles") return "Uploading firmware bundle...";
  if (post && p == "/analyze-firmware-update") return "Submitting firmware analysis job...";
  if (get && p.starts_with("/discovered-servers")) return "";
  if (post && p.ends_with("/actions/onboard")) return "";
  if (get && p.starts_with("/activities")) return "";
  if (post && p == "/jobs") return "Queuing job...";
  if (get && p.starts_with("/jobs")) return "";
  if (post && p.ends_with("/cancel")) return "Cancelling job...";
  return std::string(method) + " " + p;
}

}  // namespace ostrel::client
