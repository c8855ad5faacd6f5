// The native Redfish client of the host's own management controller: a session (token and
// location) over one of two transports, HTTPS through the native HTTP client (the virtual NIC or
// a named server) or HTTP messages carried through the controller's blob store over the channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/json_dom.hpp"
#include "drell/channel.hpp"
#include "drell/credentials.hpp"
#include "http/http_client.hpp"
#include "http/http_messages.hpp"

namespace redfish {

using Request = qxsrv::HttpRequest;

struct Response : qxsrv::HttpResponse {
  int result = 0;
  bool IsJSON() const;
  // False when the body is not JSON, does not parse (comments and trailing commas allowed) or
  // is the literal null.
  bool GetJSON(common::json::Document& document) const;
};

inline constexpr char kSessionsPath[] = "/redfish/v1/SessionService/Sessions/";

int DrellErrorToRedfishError(int32_t channelStatus);
const char* GetErrorMessage(int code);
// The JSON text without comments and trailing commas.
std::string StripCommentsAndTrailingCommas(std::string_view text);
// A JSON string literal of the text, quotes and escapes included.
std::string JsonString(const std::string& text);

class Client;

class Transport {
 public:
  explicit Transport(Client* client) : client_(client) {}
  virtual ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  virtual int UseCredentials(const QXSRV_CREDENTIALS* credentials);
  virtual int Login();
  virtual int Logout();
  virtual bool IsOK() { return false; }
  virtual int Transaction(Request& request, Response& response);

 protected:
  void ExtractSessionInfoFromLoginResponse(int result, const Response& response);
  Client* client_;
  QXSRV_CREDENTIALS loaded_;
};

class NetworkTransport : public Transport {
 public:
  NetworkTransport(Client* client, const qxsrv::URL& server);
  int Login() override;
  bool IsOK() override { return status_ == 0; }
  int Transaction(Request& request, Response& response) override;

 private:
  qxsrv::HttpClient http_;
  int status_ = 0;
  bool configured_ = false;  // a server that did not configure answers -11 to every request
};

class LocalTransport : public Transport {
 public:
  // With a caller's channel, that channel is used and never closed.
  LocalTransport(Client* client, DRELL::Channel* callerChannel);
  ~LocalTransport() override;
  int UseCredentials(const QXSRV_CREDENTIALS* credentials) override;
  int Login() override;
  int Logout() override;
  bool IsOK() override;
  int Transaction(Request& request, Response& response) override;

  static int ParseHttpResponse(const uint8_t* bytes, size_t length, Response& response);

 private:
  int CreateChannel();
  void UseChannelToken();

  DRELL::Channel own_;
  DRELL::Channel* channel_;
  bool channelTokenTried_ = false;
};

class Client {
 public:
  Client() = default;
  explicit Client(const char* serverName) { SetServerName(serverName); }
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int SetServerName(const char* name);
  int UseLocalServer(DRELL::Channel* channel);
  int UseAuthToken(const char* token, const char* location);
  int Transaction(Request& request, Response& response);
  int Transaction(const char* method, const char* path, const qxsrv::HttpHeaders* headers,
                  const void* body, size_t bodyLength, Response& response);
  int Post(const char* path, const std::string& body, Response& response) {
    return Transaction("POST", path, nullptr, body.data(), body.size(), response);
  }
  int Login(const QXSRV_CREDENTIALS* credentials);
  int Login(const char* userName, const char* password);
  // Application-token logins over the virtual NIC: "<id>:<salt>" or id and salt send the stored
  // token; with the application name the token is computed from the stored one and stored back
  // once the controller accepts it (`ownerAuth` is handed to the TPM store; may be empty).
  // (Texts as std::string: two plain texts are the user name and password.)
  int Login(const std::string& appIdAndSalt);
  int Login(const std::string& appId, const std::string& salt);
  int Login(const std::string& appId, const std::string& appName, const std::string& salt,
            const std::string& ownerAuth);
  int Logout();
  void Reset();

  // Key derivation behind the computed application token.
  int KeyBasedKeyDeriveGeneric(const uint8_t* key, size_t keyLength, const uint8_t* salt,
                               size_t saltLength, const uint8_t* info, size_t infoLength,
                               const uint8_t* seed, size_t seedLength, uint8_t* output,
                               size_t outputLength, const char* digest, const char* mode,
                               const char* mac);
  int KeyBasedKeyDeriveAppToken(const char* token, size_t tokenLength, const char* label,
                                size_t labelLength, const char* context, size_t contextLength,
                                std::string& output);

  int lastResult() const { return lastResult_; }
  const std::string& sessionAuthToken() const { return sessionAuthToken_; }
  const std::string& sessionLocation() const { return sessionLocation_; }
  bool securityDisabled() const { return m_SecurityDisabled; }
  bool isVnic() const { return vnic_; }
  void SetLogoutOnDestroy(bool value) { logoutOnDestroy_ = value; }
  bool logoutOnDestroy() const { return logoutOnDestroy_; }
  bool hasTransport() const { return pTransport != nullptr; }

 private:
  friend class Transport;
  friend class NetworkTransport;
  friend class LocalTransport;
  friend class AppTokenLogin;
  int result(int code) { return lastResult_ = code; }

  int lastResult_ = -1;
  std::string sessionAuthToken_;
  std::string sessionLocation_;
  bool m_SecurityDisabled = false;
  bool logoutOnDestroy_ = true;
  bool vnic_ = false;
  std::unique_ptr<Transport> pTransport;
};

}  // namespace redfish
