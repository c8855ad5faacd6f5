#include "redfish/client.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstring>

#include "common/json.hpp"
#include "drell/drell_errors.hpp"
#include "drell/security.hpp"
#include "pramo/blob_store.hpp"
#include "pramo/commands.hpp"
#include "serverlib/debug_log.hpp"
#include "serverlib/status_codes.hpp"
#include "vnic/readiness.hpp"

namespace redfish {

namespace {

bool nameIs(const char* name, const char* expected) {
  return qxsrv::EqualsIgnoreCase(name, expected);
}

// The path of an absolute URL ("scheme://host/path" -> "/path"); other texts unchanged. Empty
// when the text is absolute but has no path.
bool pathOfAbsolute(const std::string& location, std::string& path) {
  size_t first = location.find('/');
  if (first == std::string::npos || first + 1 >= location.size() || location[first + 1] != '/')
    return false;
  size_t third = location.find('/', first + 2);
  if (third == std::string::npos) return false;
  path = location.substr(third);
  return true;
}

void wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

bool Response::IsJSON() const { return qxsrv::EqualsIgnoreCase(GetMimeType(), "application/json"); }

// Controllers may write comments and trailing commas; the JSON reader takes neither, so they are
// dropped first (outside strings only).
std::string StripCommentsAndTrailingCommas(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      plain += c;
      if (c == '\\' && i + 1 < text.size()) {
        plain += text[++i];
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
      plain += c;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      plain += '\n';
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos)
        return std::string(text);  // unterminated: let the reader refuse it
      i = end + 1;
      plain += ' ';
    } else {
      plain += c;
    }
  }
  std::string out;
  out.reserve(plain.size());
  inString = false;
  for (size_t i = 0; i < plain.size(); ++i) {
    char c = plain[i];
    if (inString) {
      if (c == '\\' && i + 1 < plain.size()) {
        out += c;
        c = plain[++i];
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == ',') {
      size_t next = plain.find_first_not_of(" \t\r\n", i + 1);
      if (next != std::string::npos && (plain[next] == '}' || plain[next] == ']')) continue;
    }
    out += c;
  }
  return out;
}

bool Response::GetJSON(common::json::Document& document) const {
  if (!IsJSON()) return false;
  common::json::DecodeOptions options;
  options.maxDepth = 50;
  auto parsed = common::json::Document::parse(StripCommentsAndTrailingCommas(body), options);
  if (!parsed.ok()) return false;
  document = std::move(*parsed);
  return !document.root().isNull();
}

int DrellErrorToRedfishError(int32_t status) {
  switch (status) {
  case 0: return 0;
  case 2: return QXSRV_RC_DriverNotInstalled;
  case DRELLERR_AccessDenied: return QXSRV_RC_AccessDenied;
  case DRELLERR_InvalidData: return QXSRV_RC_InvalidDataFormat;
  case DRELLERR_NotSupported: return QXSRV_RC_NotSupported;
  case DRELLERR_InvalidParameter:
  case DRELLERR_BufferTooSmall: return QXSRV_RC_InvalidParameter;
  case DRELLERR_BrokenPipe:
  case DRELLERR_Timeout:
  case DRELLERR_Busy:
  case DRELLERR_NoData:
  case DRELLERR_CommandFailed: return QXSRV_RC_IOError;
  default: return QXSRV_RC_CannotConnect;
  }
}

const char* GetErrorMessage(int code) { return QXSRV_GetMessage(code); }

std::string JsonString(const std::string& text) { return common::json::encode(text); }

// ---- Transport ----

Transport::~Transport() { FreeLoadedCredentials(&loaded_); }

int Transport::UseCredentials(const QXSRV_CREDENTIALS* credentials) {
  FreeLoadedCredentials(&loaded_);
  return ProcessCredentials(credentials, &loaded_);
}

void Transport::ExtractSessionInfoFromLoginResponse(int result, const Response& response) {
  if (result != 0) return;
  std::string token = response.headers.GetHeader("X-Auth-Token");
  if (!token.empty()) client_->sessionAuthToken_ = token;
  std::string location = response.headers.GetHeader("Location");
  if (!location.empty()) {
    std::string path;
    client_->sessionLocation_ = pathOfAbsolute(location, path) ? path : location;
  }
}

int Transport::Login() {
  switch (loaded_.type) {
  case DRELL_CredentialType_None:
    _DebugPrintLevel(qxsrv::kDebugDetail, L"redfish::Transport::Login: Not using credentials\n");
    return 0;
  case DRELL_CredentialType_ObscuredUserAndPassword: {
    std::string user, password;
    if (!client_->m_SecurityDisabled) {
      char* u = DecodeCredentialData(loaded_.userName());
      char* p = DecodeCredentialData(loaded_.password());
      bool ok = u != nullptr && p != nullptr;
      if (ok) {
        user = u;
        password = p;
      }
      FreeCredentialDataBuffer(u);
      FreeCredentialDataBuffer(p);
      if (!ok) {
        _DebugPrintLevel(qxsrv::kDebugError,
                         L"redfish::Transport::Login: Invalid credential encoding\n");
        return QXSRV_RC_AccessDenied;
      }
    }
    _DebugPrintLevel(qxsrv::kDebugDetail, L"redfish::Transport::Login: Creating session\n");
    std::string body =
        "{\"UserName\":" + JsonString(user) + ",\"Password\":" + JsonString(password) + "}";
    wipe(user);
    wipe(password);
    Response response;
    int rc = client_->Post(kSessionsPath, body, response);
    wipe(body);
    ExtractSessionInfoFromLoginResponse(rc, response);
    if (rc != 0)
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"redfish::Transport::Login: Login failed with error : %d\n", rc);
    return rc;
  }
  case DRELL_CredentialType_PublicKey:
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"redfish::Transport::Login: Unexpected certificate credentials\n");
    return QXSRV_RC_NotSupported;
  case DRELL_CredentialType_SessionToken:
    if (loaded_.token[0] == 0) {
      _DebugPrintLevel(qxsrv::kDebugError, L"redfish::Transport::Login: Invalid session token\n");
      return QXSRV_RC_NotSupported;
    }
    client_->sessionAuthToken_ = loaded_.token;
    client_->logoutOnDestroy_ = false;
    _DebugPrintLevel(qxsrv::kDebugDetail, L"redfish::Transport::Login: Using existing session\n");
    return 0;
  default:
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"redfish::Transport::Login: Invalid credential type (%d)\n",
                     static_cast<int>(loaded_.type));
    return QXSRV_RC_NotSupported;
  }
}

int Transport::Logout() {
  if (client_->sessionAuthToken_.empty()) return 0;
  if (client_->sessionLocation_.empty()) return QXSRV_RC_NotSupported;
  Response response;
  return client_->Transaction("DELETE", client_->sessionLocation_.c_str(), nullptr, nullptr, 0,
                              response);
}

int Transport::Transaction(Request&, Response&) { return QXSRV_RC_NotSupported; }

// ---- Network transport ----

NetworkTransport::NetworkTransport(Client* client, const qxsrv::URL& server) : Transport(client) {
  status_ = http_.Connect(server);
  configured_ = status_ == 0;
  if (status_ != 0)
    _DebugPrintLevel(qxsrv::kDebugError, L"redfish::NetworkTransport: Invalid server: %hs\n",
                     server.host.c_str());
}

int NetworkTransport::Transaction(Request& request, Response& response) {
  if (!client_->sessionAuthToken_.empty())
    request.headers.AddHeader("X-Auth-Token", client_->sessionAuthToken_, true);
  if (!configured_) return QXSRV_RC_NotConnected;
  status_ = http_.Exchange(request, response);
  return status_;
}

int NetworkTransport::Login() {
  if (loaded_.type != DRELL_CredentialType_PublicKey) return Transport::Login();
  _DebugPrintLevel(qxsrv::kDebugDetail, L"redfish::Transport::Login: Creating session\n");
  http_.UseCredentials(&loaded_);
  Response response;
  int rc = client_->Transaction("GET", "/html/login_cert.html", nullptr, nullptr, 0, response);
  ExtractSessionInfoFromLoginResponse(rc, response);
  QXSRV_CREDENTIALS none;
  none.type = DRELL_CredentialType_None;
  http_.UseCredentials(&none);
  std::string& location = client_->sessionLocation_;
  size_t end = location.size();
  if (end > 1 && location.back() == '/') --end;
  size_t slash = location.rfind('/', end - 1);
  if (slash != std::string::npos && slash != 0)
    for (size_t i = slash; i < location.size(); ++i)
      location[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(location[i])));
  if (rc != 0) _DebugPrintLevel(qxsrv::kDebugError, L"redfish::Transport::Login: Login failed\n");
  return rc;
}

// ---- Local transport ----

LocalTransport::LocalTransport(Client* client, DRELL::Channel* callerChannel)
    : Transport(client), channel_(callerChannel != nullptr ? callerChannel : &own_) {
  DrellInitialize(0);
}

LocalTransport::~LocalTransport() {
  own_.Close();
  DrellTerminate();
}

int LocalTransport::CreateChannel() {
  if (channel_ == &own_) own_.Close();
  int32_t rc = channel_->Create(0);
  if (channel_->handle() != nullptr && rc == 0)
    return IsOK() ? 0 : DrellErrorToRedfishError(channel_->status());
  return DrellErrorToRedfishError(rc != 0 ? rc : DRELLERR_NotReady);
}

bool LocalTransport::IsOK() {
  PRAMO::CMD::GetTovikInfo probe(channel_);
  probe.ExecuteCommand();
  return channel_->handle() != nullptr && channel_->status() == 0;
}

void LocalTransport::UseChannelToken() {
  if (channelTokenTried_ || !client_->sessionAuthToken_.empty() || channel_->handle() == nullptr)
    return;
  channelTokenTried_ = true;
  uint8_t key[64] = {};
  uint32_t length = sizeof(key);
  if (DrellGetSessionKey(channel_->handle(), key, &length) != 0 || length == 0) return;
  client_->sessionAuthToken_.assign(reinterpret_cast<const char*>(key),
                                    std::min<uint32_t>(length, sizeof(key)));
  std::memset(key, 0, sizeof(key));
  client_->logoutOnDestroy_ = false;
  _DebugPrintLevel(qxsrv::kDebugInfo, L"redfish::LocalTransport: Using PRAMO session token\n");
}

int LocalTransport::UseCredentials(const QXSRV_CREDENTIALS* credentials) {
  if (!DrellHasCredentials()) {
    int32_t rc = DrellUseCredentials(credentials);
    if (rc != 0) return DrellErrorToRedfishError(rc);
  }
  return Transport::UseCredentials(credentials);
}

int LocalTransport::Login() {
  if (channel_->handle() != nullptr) {
    if (!IsOK()) return DrellErrorToRedfishError(channel_->status());
  } else if (int rc = CreateChannel(); rc != 0) {
    return rc;
  }
  UseChannelToken();
  if (!client_->sessionAuthToken_.empty()) return 0;
  return Transport::Login();
}

int LocalTransport::Logout() {
  if (channel_->handle() == nullptr) return 0;
  int rc = Transport::Logout();
  if (channel_ == &own_) own_.Close();
  channelTokenTried_ = false;
  return rc;
}

int LocalTransport::Transaction(Request& request, Response& response) {
  if (channel_->handle() == nullptr) {
    if (int rc = CreateChannel(); rc != 0) return rc;
  }
  UseChannelToken();
  request.headers.AddHeader("Host", "127.0.0.1", true);
  request.headers.AddHeader("Accept", "*/*", true);
  request.headers.AddHeader("Accept-Encoding", "identity", false);
  request.headers.AddHeader("Connection", "Keep-Alive", true);
  request.headers.AddHeader("User-Agent", "libqxsrv/4.1.0.0 (Windows)", true);
  if (!client_->sessionAuthToken_.empty())
    request.headers.AddHeader("X-Auth-Token", client_->sessionAuthToken_, true);
  std::string method = request.method;
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string text = method + " " + request.path + " HTTP/1.1\r\n";
  for (const auto& [name, value] : request.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  text += request.body;
  ustl::memblock raw;
  int32_t rc = Morva::BLOB::Redfish(channel_, text.data(), static_cast<uint32_t>(text.size()), raw);
  wipe(text);  // may carry the session token or a password
  if (rc == Morva::BLOB::kTransportFailed) return DrellErrorToRedfishError(channel_->status());
  if (rc != 0) return QXSRV_RC_GeneralFailure;
  return ParseHttpResponse(raw.cdata(), raw.size(), response);
}

int LocalTransport::ParseHttpResponse(const uint8_t* bytes, size_t length, Response& response) {
  std::string_view text(reinterpret_cast<const char*>(bytes), length);
  auto fail = [](const wchar_t* message) {
    _DebugPrintLevel(qxsrv::kDebugError, message);
    return QXSRV_RC_InvalidDataFormat;
  };
  if (text.substr(0, 9) != "HTTP/1.1 ")
    return fail(L"redfish::LocalTransport::ParseHttpResponse: Doesn't begin with HTTP/1.1\n");
  int status = 0;
  if (text.size() < 13 ||
      std::from_chars(text.data() + 9, text.data() + 12, status).ptr != text.data() + 12 ||
      status < 100 || status > 999)
    return fail(L"redfish::LocalTransport::ParseHttpResponse: Invalid status code\n");
  size_t pos = 12;
  auto nextLine = [&](std::string_view& line) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(pos, end - pos);
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  };
  std::string_view line;
  nextLine(line);
  size_t firstText = line.find_first_not_of(' ');
  response.status = status;
  response.statusText =
      firstText == std::string_view::npos ? "" : std::string(line.substr(firstText));
  while (pos < text.size()) {
    nextLine(line);
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      return fail(L"redfish::LocalTransport::ParseHttpResponse: Header line has no colon\n");
    response.headers.append(line.substr(0, colon), line.substr(colon + 1));
  }
  if (response.headers.empty())
    return fail(L"redfish::LocalTransport::ParseHttpResponse: No headers found\n");
  response.body = std::string(text.substr(pos));
  _DebugPrintLevel(qxsrv::kDebugDetail,
                   L"redfish::LocalTransport::ParseHttpResponse: Status code = %d\n", status);
  _DebugPrintLevel(qxsrv::kDebugDetail,
                   L"redfish::LocalTransport::ParseHttpResponse: Status text = %hs\n",
                   response.statusText.c_str());
  _DebugPrintLevel(qxsrv::kDebugDetail,
                   L"redfish::LocalTransport::ParseHttpResponse: Body length = %lu bytes\n",
                   static_cast<unsigned long>(response.body.size()));
  return 0;
}

// ---- Client ----

Client::~Client() {
  if (logoutOnDestroy_ && pTransport) Logout();
}

int Client::SetServerName(const char* name) {
  if (pTransport) return result(QXSRV_RC_NotSupported);
  if (name == nullptr || *name == 0) return result(QXSRV_RC_InvalidParameter);
  _DebugPrintLevel(qxsrv::kDebugDetail, L"redfish::Client::SetServerName: %hs\n", name);
  std::string server = name;
  if (nameIs(name, "local:")) server = "drell:";
  if (nameIs(server.c_str(), "vnic:")) {
    std::lock_guard<std::recursive_mutex> guard(Morva::VNIC::ServiceLock());
    std::string address = Morva::VNIC::GetIPAddress();
    if (address.empty()) return result(QXSRV_RC_InvalidServerName);
    uint16_t port = Morva::VNIC::GetServicePort();
    bool v6 = address.find(':') != std::string::npos;
    server = "https://" + (v6 ? "[" + address + "]" : address);
    if (port != 0 && port != 443) server += ":" + std::to_string(port);
    vnic_ = true;
  }
  if (nameIs(server.c_str(), "drell:")) {
    pTransport = std::make_unique<LocalTransport>(this, nullptr);
    return result(0);
  }
  qxsrv::URL url;
  url.Parse(server);
  if (!url.host.empty() && url.host.front() == '[') {
    // A bracketed IPv6 host: the URL reader stops at its first ':'.
    size_t close = server.find(']');
    size_t open = server.find('[');
    url.Parse(server.substr(0, open) + "v6host" + server.substr(close + 1));
    url.host = server.substr(open + 1, close - open - 1);
  }
  url.scheme = "https";
  url.user.clear();
  url.password.clear();
  pTransport = std::make_unique<NetworkTransport>(this, url);
  return result(0);
}

int Client::UseLocalServer(DRELL::Channel* channel) {
  if (pTransport) return result(QXSRV_RC_NotSupported);
  if (channel == nullptr) return result(QXSRV_RC_InvalidParameter);
  pTransport = std::make_unique<LocalTransport>(this, channel);
  return result(0);
}

int Client::UseAuthToken(const char* token, const char* location) {
  if (!pTransport) return result(QXSRV_RC_NotConnected);
  if (!sessionAuthToken_.empty()) return result(QXSRV_RC_NotSupported);
  if (token == nullptr || *token == 0 || (location != nullptr && *location == 0))
    return result(QXSRV_RC_InvalidParameter);
  sessionAuthToken_ = token;
  sessionLocation_ = location != nullptr ? location : "";
  logoutOnDestroy_ = false;
  return result(0);
}

int Client::Transaction(const char* method, const char* path, const qxsrv::HttpHeaders* headers,
                        const void* body, size_t bodyLength, Response& response) {
  if (!pTransport) return result(QXSRV_RC_NotConnected);
  if (method == nullptr || *method == 0 || path == nullptr || *path == 0 ||
      (body != nullptr && bodyLength == 0) || (body == nullptr && bodyLength != 0))
    return result(QXSRV_RC_InvalidParameter);
  Request request;
  request.method = method;
  request.path = path;
  if (headers != nullptr) request.headers.MergeHeaders(*headers);
  if (body != nullptr) {
    request.body.assign(static_cast<const char*>(body), bodyLength);
    bool declared =
        request.headers.HasHeader("Content-Type") || request.headers.HasHeader("Content-Encoding");
    if (!declared && request.body.find('\n') != std::string::npos &&
        request.body.find('\r') == std::string::npos) {
      std::string converted;
      for (char c : request.body) {
        if (c == '\n') converted += '\r';
        converted += c;
      }
      request.body = std::move(converted);
    }
    request.headers.AddHeader("Content-Type", "application/json", false);
    request.headers.AddHeader("Content-Length", std::to_string(request.body.size()), true);
  }
  int rc = Transaction(request, response);
  wipe(request.body);
  return rc;
}

int Client::Transaction(Request& request, Response& response) {
  if (!pTransport) return result(QXSRV_RC_NotConnected);
  if (!sessionAuthToken_.empty())
    request.headers.AddHeader("X-Auth-Token", sessionAuthToken_, true);
  request.headers.AddHeader("OData-Version", "4.0", true);
  int rc = pTransport->Transaction(request, response);
  if (rc == 0 && response.status == 308) {
    std::string path;
    if (pathOfAbsolute(response.headers.GetHeader("Location"), path)) {
      request.path = path;
      response = Response();
      rc = pTransport->Transaction(request, response);
    }
  }
  if (rc == 0 && (response.status < 200 || response.status > 299))
    rc = response.status == 401 ? QXSRV_RC_AccessDenied : QXSRV_RC_HttpErrorStatus;
  response.result = rc;
  return result(rc);
}

int Client::Login(const QXSRV_CREDENTIALS* credentials) {
  if (!pTransport) return result(QXSRV_RC_NotConnected);
  if (!sessionAuthToken_.empty()) return result(QXSRV_RC_NotSupported);
  if (credentials == nullptr) return result(QXSRV_RC_InvalidParameter);
  int rc = pTransport->UseCredentials(credentials);
  if (rc == 0) rc = pTransport->Login();
  _DebugPrintLevel(qxsrv::kDebugDetail, sessionAuthToken_.empty()
                                            ? L"redfish::Client::Login: No AuthToken generated\n"
                                            : L"redfish::Client::Login: AuthToken = (hidden)\n");
  if (!sessionLocation_.empty())
    _DebugPrintLevel(qxsrv::kDebugDetail, L"redfish::Client::Login: Location  = (hidden)\n");
  return result(rc);
}

int Client::Login(const char* userName, const char* password) {
  if (!pTransport) return result(QXSRV_RC_NotConnected);
  if (!sessionAuthToken_.empty()) return result(QXSRV_RC_NotSupported);
  m_SecurityDisabled = IsDrellDisableSecurity();
  if (!m_SecurityDisabled && (userName == nullptr || *userName == 0 || password == nullptr))
    return result(QXSRV_RC_InvalidParameter);
  _DebugPrintLevel(qxsrv::kDebugDetail, L"redfish::Client::Login: UserName = %hs\n",
                   userName != nullptr ? userName : "");
  _DebugPrintLevel(qxsrv::kDebugDetail, L"redfish::Client::Login: Password = (hidden)\n");
  QXSRV_CREDENTIALS record;
  record.type = DRELL_CredentialType_UserAndPassword;
  record.fields.first = const_cast<char*>(userName != nullptr ? userName : "");
  record.fields.second = const_cast<char*>(password != nullptr ? password : "");
  return Login(&record);
}

int Client::Logout() {
  if (!pTransport) return result(QXSRV_RC_NotConnected);
  _DebugPrintLevel(qxsrv::kDebugDetail, L"redfish::Client::Logout: Ending session\n");
  int rc = pTransport->Logout();
  sessionAuthToken_.clear();
  sessionLocation_.clear();
  return result(rc);
}

void Client::Reset() {
  if (pTransport) Logout();
  pTransport.reset();
  lastResult_ = -1;
  m_SecurityDisabled = false;
  logoutOnDestroy_ = true;
  vnic_ = false;
  sessionAuthToken_.clear();
  sessionLocation_.clear();
}

}  // namespace redfish
