// The transport of ostrel: install root and trust, the automatic login and the one routine every
// JSON call of the firmware manager's API goes through.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/sink.hpp"
#include "common/error.hpp"
#include "common/http_client.hpp"

namespace ostrel::client {

inline constexpr const char* kDefaultHost = "localhost";
inline constexpr int kDefaultPort = 63002;
// The user name the firmware manager answers with a session of its own user, for local callers.
inline constexpr const char* kAutoLoginUser = "[nrckccm_hbtkuqmqvh]";

// $OSTREL_HOME, else the folder ostrel lies in when it holds an install tree, else /opt/ostrel.
std::filesystem::path halvoInstallDir();
std::filesystem::path halvoCACertPath();
// For a TLS failure of the login: the CA file that was trusted (or why none was) and how to give
// one.
std::string tlsTrustHint();
// Checks that the CA file holds at least one PEM certificate; the error is an invalid argument.
common::Status loadHALVOCertPool();
// TLS 1.2 or later, trusting the firmware manager's CA when its file is usable, else the system's.
common::http::ClientOptions HALVOTLSConfig();

std::shared_ptr<const common::http::Client> newHTTPClient(std::chrono::milliseconds timeout);

struct LoginResult {
  std::string accessToken;
  std::string refreshToken;
  int64_t expiresIn = 0;
};
common::Result<LoginResult> postLogin(std::string_view host, int port, std::string_view username,
                                      std::string_view password,
                                      std::shared_ptr<const common::http::Client> http = nullptr);
common::Result<LoginResult> autoLogin(std::string_view host, int port,
                                      std::shared_ptr<const common::http::Client> http = nullptr);

struct Reply {
  common::http::Headers headers;
  long status = 0;
  std::optional<common::Error> error;
  bool ok() const { return !error.has_value(); }
};

class Client {
 public:
  std::string BaseURL;
  // Set before the client is shared; afterwards replaced only through renewToken().
  mutable std::string Token;
  std::shared_ptr<const common::http::Client> HTTPClient;
  Sink* verbose = nullptr;
  // Logs in again the way the run logged in first; none: an expired token ends the run.
  std::function<common::Result<LoginResult>()> relogin;

  // `body` is JSON text (none: no body); `decode` reads a 2xx body other than 204 (none: not read).
  // `quiet` leaves out the verbose line for this call only.
  Reply Do(std::string_view method, std::string_view path, const std::string* body,
           const std::function<common::Status(std::string_view)>& decode, bool quiet = false) const;

  // A JSON call whose 2xx body decodes into `result`; defined in client_json.hpp, which the units
  // making such calls include.
  template <class T>
  Reply DoJSON(std::string_view method, std::string_view path, const std::string* body, T* result,
               bool quiet = false) const;
  template <class T> common::Status Get(std::string_view path, T& result, bool quiet = false) const;

  std::shared_ptr<const common::http::Client> http() const;

  // The token the next request sends.
  std::string token() const;
  // Logs in again through `relogin` and sends its token from now on.
  common::Status renewToken() const;

 private:
  mutable std::mutex httpMutex_;
  mutable std::mutex tokenMutex_;
};

std::unique_ptr<Client> New(std::string_view host, int port, std::string token);

common::Status ValidateTargetIP(std::string_view target);
std::string friendlyAPIMsg(std::string_view method, std::string_view path);
std::string normalizePath(std::string_view path);
// "http %d: %s" with the status line trimmed, the text of an error answer that has no usable
// envelope.
std::string statusLineText(long status, std::string_view reason);
// The error text of a non-2xx answer other than 401.
std::string errorAnswerText(long status, std::string_view reason, std::string_view body);

}  // namespace ostrel::client
