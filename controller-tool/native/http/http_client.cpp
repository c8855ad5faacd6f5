#include "http/http_client.hpp"

#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstring>

#include "crypto/crypto.hpp"
#include "serverlib/debug_log.hpp"
#include "serverlib/heap.hpp"
#include "serverlib/status_codes.hpp"
#include "serverlib/utilities.hpp"
#include "settings/native_settings.hpp"

namespace qxsrv {

namespace {

constexpr size_t kMaxHeaderLine = 65536;  // a header line longer than this is refused
constexpr size_t kMaxHeaders = 1000;

bool hasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// A request whose method, path or headers hold CR or LF would smuggle lines of its own.
bool unsafeRequest(const HttpRequest& request) {
  if (request.method.empty() || hasLineBreak(request.method) ||
      request.method.find(' ') != std::string::npos)
    return true;
  if (hasLineBreak(request.path) || request.path.find(' ') != std::string::npos) return true;
  for (const auto& [name, value] : request.headers)
    if (name.empty() || hasLineBreak(name) || name.find(':') != std::string::npos ||
        hasLineBreak(value))
      return true;
  return false;
}

std::string trimRight(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

std::string trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  return trimRight(text.substr(start));
}

// Strict decimal: digits only, no sign, within the limit.
bool parseLength(std::string_view text, size_t limit, size_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value <= limit;
}

class HttpClientImpl : public HttpClient::ImplBase {
 public:
  HttpClientImpl() : ready_(crypto::Initialize() == 0) {}
  ~HttpClientImpl() override {
    Close();
    FreeLoadedCredentials(&credentials_);
  }

  int UseCredentials(const QXSRV_CREDENTIALS* credentials) override {
    FreeLoadedCredentials(&credentials_);
    return ProcessCredentials(credentials, &credentials_);
  }

  int Connect(const URL& url) override {
    if (!ready_) return QXSRV_RC_NotSupported;
    if (url.host.empty()) return QXSRV_RC_InvalidServerName;
    if (!url.user.empty()) {
      QXSRV_CREDENTIALS record;
      record.type = DRELL_CredentialType_UserAndPassword;
      record.fields.first = const_cast<char*>(url.user.c_str());
      record.fields.second = const_cast<char*>(url.password.c_str());
      int rc = UseCredentials(&record);
      if (rc != 0) return rc;
    }
    if (url.scheme.empty() || EqualsIgnoreCase(url.scheme, "https")) {
      tls_ = true;
    } else if (EqualsIgnoreCase(url.scheme, "http")) {
      tls_ = false;
    } else {
      return QXSRV_RC_InvalidDataFormat;
    }
    port_ = url.port != 0 ? url.port : (tls_ ? 443 : 80);
    host_ = url.host;
    configured_ = true;
    return 0;
  }

  void Close() override {
    if (socket_.IsOpen()) {
      socket_.Close();
      _DebugPrintLevel(kDebugInfo, L"HttpClient::Close: Connection closed\n");
    }
    pending_ = false;
  }

  void AddRequestHeader(const std::string& name, const std::string& value) override {
    extraHeaders_.AddHeader(name, value, true);
  }

  int SendRequest(const HttpRequest& request) override {
    if (!ready_) return QXSRV_RC_NotSupported;
    if (!configured_) return QXSRV_RC_NotConnected;
    if (pending_) return QXSRV_RC_InvalidOperation;
    if (unsafeRequest(request)) {
      _DebugPrintLevel(kDebugError,
                       L"HttpClient::SendRequest: Line breaks in the request line or headers\n");
      return QXSRV_RC_InvalidParameter;
    }
    if (!socket_.IsOpen()) {
      _DebugPrintLevel(kDebugInfo, L"HttpClient::SendRequest: Connecting ...\n");
      bool certificate = tls_ && credentials_.type == DRELL_CredentialType_PublicKey;
      int rc = socket_.Connect(host_.c_str(), port_, tls_, certificate ? &credentials_ : nullptr);
      if (rc != 0) return rc;
    }
    std::string method = request.method;
    for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    _DebugPrintLevel(kDebugInfo, L"HttpClient::SendRequest: %hs %hs\n", method.c_str(),
                     request.path.c_str());
    if (int rc = socket_.WriteString(method + " " + request.path + " HTTP/1.1\r\n"); rc != 0) {
      return fail(L"HttpClient::SendRequest: Socket write failed (req)\n", rc);
    }
    HttpHeaders headers;
    headers.append("Host", host_);
    headers.append("Accept", "*/*");
    headers.append("Accept-Encoding", "identity");
    headers.append("Connection", "Keep-Alive");
    headers.append("User-Agent", "libqxsrv/4.1.0.0 (Windows)");
    if (!request.body.empty()) {
      headers.append("Content-Type", "application/octet-string");
      headers.append("Content-Length", std::to_string(request.body.size()));
    }
    if (credentials_.type == DRELL_CredentialType_ObscuredUserAndPassword) {
      char* user = DecodeCredentialData(credentials_.userName());
      char* password = DecodeCredentialData(credentials_.password());
      if (user == nullptr || password == nullptr) {
        FreeCredentialDataBuffer(user);
        FreeCredentialDataBuffer(password);
        _DebugPrintLevel(kDebugError, L"HttpClient::SendRequest: Invalid credential encoding\n");
        Close();
        return QXSRV_RC_AccessDenied;
      }
      std::string joined = std::string(user) + ":" + password;
      FreeCredentialDataBuffer(user);
      FreeCredentialDataBuffer(password);
      char* encoded = Base64Encode(joined.data(), joined.size(), "Basic ");
      std::fill(joined.begin(), joined.end(), '\0');
      if (encoded != nullptr) {
        headers.append("Authorization", encoded);
        std::memset(encoded, 0, std::strlen(encoded));
        ufree(encoded);
      }
    } else if (credentials_.type == DRELL_CredentialType_SessionToken) {
      headers.append("X-Auth-Token", credentials_.token);
    }
    headers.MergeHeaders(extraHeaders_);
    headers.MergeHeaders(request.headers);
    std::string lines;
    lines.reserve(headers.GetHeaderLinesLength() + 2);
    for (const auto& [name, value] : headers) lines += name + ": " + value + "\r\n";
    lines += "\r\n";
    int rc = socket_.WriteString(lines);
    std::fill(lines.begin(), lines.end(), '\0');  // may hold credentials
    if (rc != 0) return fail(L"HttpClient::SendRequest: Socket write failed (headers)\n", rc);
    if (!request.body.empty()) {
      rc = socket_.Write(request.body.data(), request.body.size());
      if (rc != 0) return fail(L"HttpClient::SendRequest: Socket write failed (body)\n", rc);
    }
    rc = socket_.Flush();
    if (rc != 0) return fail(L"HttpClient::SendRequest: Socket flush failed\n", rc);
    pending_ = true;
    return 0;
  }

  int ReceiveResponse(HttpResponse& response) override {
    response.clear();
    if (!ready_) return QXSRV_RC_NotSupported;
    if (!pending_) return QXSRV_RC_InvalidOperation;
    pending_ = false;
    if (!socket_.IsOpen()) return QXSRV_RC_NotConnected;
    int rc = receiveStatus(response);
    if (rc == 0) rc = receiveHeaders(response.headers, L"HttpClient::ReceiveResponseHeaders");
    if (rc == 0) {
      _DebugPrintLevel(kDebugDetail, L"HttpClient::ReceiveResponseHeaders: Received %d headers\n",
                       static_cast<int>(response.headers.size()));
      rc = receiveBody(response);
    }
    if (rc == 0 && EqualsIgnoreCase(trim(response.headers.GetHeader("Connection")), "Keep-Alive"))
      return 0;
    Close();
    return rc;
  }

  size_t maxBody = morva::settings::kHttpMaxBody;

 private:
  int fail(const wchar_t* message, int rc) {
    _DebugPrintLevel(kDebugError, message);
    Close();
    return rc;
  }

  // One whole line, however long its pieces, up to the header-line limit.
  int readLine(std::string& line, const wchar_t* failure) {
    line.clear();
    std::string piece;
    do {
      if (socket_.ReadLine(piece) != 0) {
        _DebugPrintLevel(kDebugError, failure);
        return QXSRV_RC_IOError;
      }
      line += piece;
      if (line.size() > kMaxHeaderLine) {
        _DebugPrintLevel(kDebugError, L"HttpClient::ReceiveResponse: Line too long\n");
        return QXSRV_RC_InvalidDataFormat;
      }
    } while (!piece.empty() && piece.back() != '\n');
    if (line.empty()) {
      _DebugPrintLevel(kDebugError, failure);  // the stream ended
      return QXSRV_RC_IOError;
    }
    return 0;
  }

  int receiveStatus(HttpResponse& response) {
    std::string line;
    if (int rc = readLine(line, L"HttpClient::ReceiveResponseStatus: Socket.ReadLine failed\n");
        rc != 0)
      return rc;
    if (line.compare(0, 9, "HTTP/1.1 ") != 0 && line.compare(0, 9, "HTTP/1.0 ") != 0) {
      _DebugPrintLevel(
          kDebugError,
          L"HttpClient::ReceiveResponseStatus: Response doesn't begin with HTTP/1.1\n");
      return QXSRV_RC_InvalidDataFormat;
    }
    int status = 0;
    const char* digits = line.c_str() + 9;
    auto [end, ec] = std::from_chars(digits, digits + std::min<size_t>(3, line.size() - 9), status);
    if (ec != std::errc() || end != digits + 3 || status < 100 || status > 999) {
      _DebugPrintLevel(kDebugError, L"HttpClient::ReceiveResponseStatus: Invalid status code\n");
      return QXSRV_RC_InvalidDataFormat;
    }
    response.status = status;
    response.statusText = line.size() > 13 ? trim(line.substr(13)) : std::string();
    if (status < 200 || status > 299)
      _DebugPrintLevel(kDebugDetail, L"HttpClient::ReceiveResponseStatus: %d %hs\n", status,
                       response.statusText.c_str());
    return 0;
  }

  // Header lines up to the empty line; also used for the trailer after the last chunk.
  int receiveHeaders(HttpHeaders& headers, const wchar_t* where) {
    for (;;) {
      std::string line;
      if (readLine(line, L"HttpClient::ReceiveResponseHeaders: Socket read failed\n") != 0)
        return QXSRV_RC_IOError;
      line = trimRight(line);
      if (line.empty()) return 0;
      size_t colon = line.find(':');
      if (colon == std::string::npos || colon == 0 || headers.size() >= kMaxHeaders) {
        _DebugPrintLevel(kDebugError, L"%s: Invalid header: %hs\n", where, line.c_str());
        return QXSRV_RC_InvalidDataFormat;
      }
      headers.append(line.substr(0, colon), line.substr(colon + 1));
    }
  }

  int receiveBody(HttpResponse& response) {
    const wchar_t* readFailed = L"HttpClient::ReceiveResponseBody: Socket read failed\n";
    if (trim(response.headers.GetHeader("Transfer-Encoding")) == "chunked") {
      for (;;) {
        std::string line;
        if (readLine(line, readFailed) != 0) return QXSRV_RC_IOError;
        // The size is hexadecimal, optionally followed by extensions after ';'.
        std::string sizeText = trim(line.substr(0, line.find(';')));
        size_t size = 0;
        auto [end, ec] =
            std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
        if (sizeText.empty() || ec != std::errc() || end != sizeText.data() + sizeText.size() ||
            size > maxBody - response.body.size()) {
          _DebugPrintLevel(kDebugError, L"HttpClient::ReceiveResponseBody: Invalid chunk size\n");
          return QXSRV_RC_InvalidDataFormat;
        }
        if (size == 0) break;
        if (int rc = readBytes(response.body, size); rc != 0) return rc;
        if (readLine(line, readFailed) != 0) return QXSRV_RC_IOError;
        if (!trimRight(line).empty()) {
          _DebugPrintLevel(kDebugError,
                           L"HttpClient::ReceiveResponseBody: Chunk longer than its size\n");
          return QXSRV_RC_InvalidDataFormat;
        }
      }
      // Trailer fields, up to the empty line that ends the message.
      if (int rc = receiveHeaders(response.headers, L"HttpClient::ReceiveResponseBody"); rc != 0)
        return rc;
    } else {
      size_t length = 0;
      bool seen = false;
      for (const auto& [name, value] : response.headers) {
        if (!EqualsIgnoreCase(name, "Content-Length")) continue;
        size_t this_length = 0;
        if (!parseLength(trim(value), maxBody, this_length) || (seen && this_length != length)) {
          _DebugPrintLevel(kDebugError,
                           L"HttpClient::ReceiveResponseBody: Invalid Content-Length\n");
          return QXSRV_RC_InvalidDataFormat;
        }
        length = this_length;
        seen = true;
      }
      if (int rc = readBytes(response.body, length); rc != 0) return rc;
    }
    _DebugPrintLevel(kDebugDetail, L"HttpClient::ReceiveResponseBody: Received %lu bytes\n",
                     static_cast<unsigned long>(response.body.size()));
    return 0;
  }

  int readBytes(std::string& body, size_t length) {
    size_t start = body.size();
    body.resize(start + length);
    size_t count = 0;
    if (socket_.Read(body.data() + start, length, &count) != 0) {
      body.resize(start + count);
      _DebugPrintLevel(kDebugError, L"HttpClient::ReceiveResponseBody: Socket read failed\n");
      return QXSRV_RC_IOError;
    }
    body.resize(start + count);  // a stream that ends early leaves a shorter body
    return 0;
  }

  bool ready_;
  bool tls_ = false;
  uint16_t port_ = 0;
  std::string host_;
  QXSRV_CREDENTIALS credentials_;
  HttpHeaders extraHeaders_;
  NetSocket socket_;
  bool configured_ = false;
  bool pending_ = false;
};

}  // namespace

HttpClient::HttpClient() : impl_(std::make_unique<HttpClientImpl>()) {}
HttpClient::~HttpClient() = default;

int HttpClient::Exchange(const HttpRequest& request, HttpResponse& response) {
  int rc = SendRequest(request);
  if (rc == 0) rc = ReceiveResponse(response);
  return rc;
}

void HttpClient::SetMaximumBodySize(size_t bytes) {
  static_cast<HttpClientImpl*>(impl_.get())->maxBody = bytes;
}

}  // namespace qxsrv
