#include "common/http_client.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/service_credential.hpp"
#include "common/url.hpp"

namespace common::http {

std::string_view toString(TransportErrorKind kind) {
  switch (kind) {
  case TransportErrorKind::kInvalidRequest: return "invalid request";
  case TransportErrorKind::kResolve: return "cannot resolve host";
  case TransportErrorKind::kConnect: return "cannot connect";
  case TransportErrorKind::kTimeout: return "timed out";
  case TransportErrorKind::kTls: return "TLS failure";
  case TransportErrorKind::kCancelled: return "cancelled";
  case TransportErrorKind::kRedirect: return "redirect refused";
  case TransportErrorKind::kTooLarge: return "response too large";
  case TransportErrorKind::kFile: return "local file error";
  case TransportErrorKind::kNetwork: return "connection failed";
  case TransportErrorKind::kForeignPeer: return "peer refused";
  case TransportErrorKind::kOther: return "transfer failed";
  }
  return "transfer failed";
}

bool isInvalidRequest(const Error& error) {
  const auto* transport = error.as<TransportError>();
  return transport != nullptr && transport->kind == TransportErrorKind::kInvalidRequest;
}

bool isForeignPeer(const Error& error) {
  const auto* transport = error.as<TransportError>();
  return transport != nullptr && transport->kind == TransportErrorKind::kForeignPeer;
}

namespace {

constexpr std::uint16_t kTls13 = 0x0304;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct FileDeleter {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The host's trusted roots, read from its hashed folder when libcurl was built with one: there a
// root is loaded only when a peer's chain names it, where the bundle file would be parsed whole on
// every new TLS context (most of a short run's CPU).
const char* systemCaFolder() {
  static const char* const folder = []() -> const char* {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || info->capath == nullptr) return nullptr;
    std::error_code ignored;
    return std::filesystem::is_directory(info->capath, ignored) ? info->capath : nullptr;
  }();
  return folder;
}

// Credentials never reach an error text.
std::string redacted(std::string_view url) {
  auto parsed = parseUrl(url);
  return parsed.ok() ? parsed->toString(true) : std::string("<unparsable URL>");
}

bool hasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

TransportErrorKind classify(CURLcode code) {
  switch (code) {
  case CURLE_UNSUPPORTED_PROTOCOL:
  case CURLE_URL_MALFORMAT:
  case CURLE_BAD_FUNCTION_ARGUMENT: return TransportErrorKind::kInvalidRequest;
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY: return TransportErrorKind::kResolve;
  case CURLE_COULDNT_CONNECT: return TransportErrorKind::kConnect;
  case CURLE_OPERATION_TIMEDOUT: return TransportErrorKind::kTimeout;
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
  case CURLE_SSL_INVALIDCERTSTATUS:
  case CURLE_SSL_CRL_BADFILE:
  case CURLE_SSL_SHUTDOWN_FAILED:
  case CURLE_USE_SSL_FAILED:
  case CURLE_SSL_ENGINE_NOTFOUND:
  case CURLE_SSL_ENGINE_SETFAILED:
  case CURLE_SSL_ENGINE_INITFAILED: return TransportErrorKind::kTls;
  case CURLE_ABORTED_BY_CALLBACK: return TransportErrorKind::kCancelled;
  case CURLE_TOO_MANY_REDIRECTS: return TransportErrorKind::kRedirect;
  case CURLE_READ_ERROR: return TransportErrorKind::kFile;
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_GOT_NOTHING:
  case CURLE_PARTIAL_FILE:
  case CURLE_WEIRD_SERVER_REPLY:
  case CURLE_HTTP2:
  case CURLE_HTTP2_STREAM: return TransportErrorKind::kNetwork;
  default: return TransportErrorKind::kOther;
  }
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// One exchange: owns everything curl points into, and the curl handle unless a pool lends one.
class Transfer {
 public:
  Transfer(const ClientOptions& options, const ClientRequest& request, std::string method,
           std::string url, bool sendBody, CURLSH* share, CURL* pooled, bool freshConnection)
      : options_(options), request_(request), method_(std::move(method)), url_(std::move(url)),
        sendBody_(sendBody), share_(share), pooled_(pooled), freshConnection_(freshConnection) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  ~Transfer() {
    // A lent handle outlives this exchange: drop its pointers into our buffers and lists. The reset
    // keeps its connections and CA store for the next exchange.
    if (pooled_ != nullptr) curl_easy_reset(pooled_);
  }

  Result<ClientResponse> run() {
    globalInit();
    if (pooled_ != nullptr) {
      curl_easy_reset(pooled_);
    } else {
      owned_.reset(curl_easy_init());
    }
    handle_ = pooled_ != nullptr ? pooled_ : owned_.get();
    if (handle_ == nullptr) return fail(TransportErrorKind::kOther, 0, "cannot create transfer");
    if (hasLineBreak(url_))
      return fail(TransportErrorKind::kInvalidRequest, 0, "line break in URL");
    if (Status status = configure(); !status.ok()) return status.error();

    CURLcode code = curl_easy_perform(handle_);
    curl_easy_getinfo(handle_, CURLINFO_NUM_CONNECTS, &connects_);
    download_.reset();  // flush before judging the file
    if (code != CURLE_OK) {
      TransportErrorKind kind = classify(code);
      std::string detail =
          errorBuffer_[0] != '\0' ? std::string(errorBuffer_) : curl_easy_strerror(code);
      if (kind == TransportErrorKind::kTls && !untrustedIssuer_.empty()) {
        detail += "; certificate not trusted, issuer " + untrustedIssuer_;
      }
      if (code == CURLE_ABORTED_BY_CALLBACK && peerRefusal_) {
        kind = TransportErrorKind::kForeignPeer;
        detail = *peerRefusal_;
      } else if (code == CURLE_ABORTED_BY_CALLBACK && resendRefused_) {
        kind = TransportErrorKind::kNetwork;
        detail = "connection closed before the answer (not sent again)";
      } else if ((code == CURLE_WRITE_ERROR || code == CURLE_ABORTED_BY_CALLBACK) &&
                 stoppedByCaller_) {
        kind = TransportErrorKind::kCancelled;
        detail = "stopped by the receiver";
      } else if (code == CURLE_WRITE_ERROR && tooLarge_) {
        kind = TransportErrorKind::kTooLarge;
        detail = fmt::format("body over {} bytes", options_.maxBodyBytes);
      } else if (code == CURLE_WRITE_ERROR && fileError_) {
        kind = TransportErrorKind::kFile;
        detail = "write " + request_.downloadTo.string() + " failed";
      }
      if (!request_.downloadTo.empty()) {
        std::error_code ignored;
        std::filesystem::remove(request_.downloadTo, ignored);
      }
      return fail(kind, code, detail);
    }
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    response_.status = status;
    char* effective = nullptr;
    if (curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
      response_.url = effective;
    }
    char* location = nullptr;
    if (curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      redirectUrl_ = location;
    }
    return std::move(response_);
  }

  const std::string& redirectUrl() const { return redirectUrl_; }
  long connects() const { return connects_; }

 private:
  Error fail(TransportErrorKind kind, int code, std::string_view detail) const {
    std::string text = detail.empty() ? std::string(toString(kind))
                                      : fmt::format("{}: {}", toString(kind), detail);
    return Error::wrap(
        fmt::format("{} {}", method_, redacted(url_)),
        Error(std::move(text), TransportError{kind, code, headersDone_ ? headerStatus_ : 0}));
  }

  template <class T> void set(CURLoption option, T value) {
    curl_easy_setopt(handle_, option, value);
  }

  Status configure() {
    CURL* handle = handle_;
    errorBuffer_[0] = '\0';
    set(CURLOPT_ERRORBUFFER, errorBuffer_);
    set(CURLOPT_NOSIGNAL, 1L);
    if (share_ != nullptr) set(CURLOPT_SHARE, share_);
    if (freshConnection_) {
      set(CURLOPT_FRESH_CONNECT, 1L);
      set(CURLOPT_FORBID_REUSE, 1L);
    }
    // A HEAD answer may still carry the body a GET would get: its bytes would open the next answer
    // on a kept connection.
    if (method_ == "HEAD") set(CURLOPT_FORBID_REUSE, 1L);
    // A kept connection that dies before answering makes curl send the request again on a new one.
    // Only requests without effects may go twice: anything else fails instead.
    set(CURLOPT_PREREQFUNCTION, &Transfer::onPrerequest);
    set(CURLOPT_PREREQDATA, this);
    if (curl_easy_setopt(handle, CURLOPT_URL, url_.c_str()) != CURLE_OK) {
      return fail(TransportErrorKind::kInvalidRequest, CURLE_URL_MALFORMAT, "malformed URL");
    }
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION,
        static_cast<long>(CURL_HTTP_VERSION_1_1));  // what controllers and our servers speak
    set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are handled one hop at a time by the client
    if (!options_.userAgent.empty()) set(CURLOPT_USERAGENT, options_.userAgent.c_str());

    if (options_.minimumTlsVersion > kTls13) {
      return fail(TransportErrorKind::kInvalidRequest, 0,
                  fmt::format("unknown minimum TLS version 0x{:04x}", options_.minimumTlsVersion));
    }
    // Nothing below TLS 1.2, whatever a caller asks for.
    set(CURLOPT_SSLVERSION,
        static_cast<long>(options_.minimumTlsVersion == kTls13 ? CURL_SSLVERSION_TLSv1_3
                                                               : CURL_SSLVERSION_TLSv1_2));
    if (options_.insecureSkipVerify) {
      set(CURLOPT_SSL_VERIFYPEER, 0L);
      set(CURLOPT_SSL_VERIFYHOST, 0L);
      set(CURLOPT_SSL_CTX_FUNCTION, static_cast<curl_ssl_ctx_callback>(nullptr));
    } else {
      set(CURLOPT_SSL_VERIFYPEER, 1L);
      set(CURLOPT_SSL_VERIFYHOST, 2L);
      if (!options_.caFile.empty()) {
        caFile_ = options_.caFile.string();
        set(CURLOPT_CAINFO, caFile_.c_str());
        // The system's roots join the file only when asked: otherwise the file is the only trust.
        set(CURLOPT_CAPATH, options_.caFileAddsToSystemRoots ? systemCaFolder() : nullptr);
        set(CURLOPT_SSL_CTX_FUNCTION, static_cast<curl_ssl_ctx_callback>(nullptr));
      } else {
        // As OpenSSL's defaults: SSL_CERT_FILE and SSL_CERT_DIR stand in for the system's file
        // and hashed folder, so a CA given the way other TLS programs take one is trusted here.
        const char* file = std::getenv("SSL_CERT_FILE");
        const char* dir = std::getenv("SSL_CERT_DIR");
        const char* folder = dir != nullptr && *dir != 0 ? dir : systemCaFolder();
        if (file != nullptr && *file != 0) {
          set(CURLOPT_CAINFO, file);
        } else if (folder != nullptr) {
          set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        }
        if (folder != nullptr) set(CURLOPT_CAPATH, folder);
        // Against the host's roots a refusal names the issuer: the peer may be fine but its CA
        // not installed here.
        set(CURLOPT_SSL_CTX_FUNCTION, &Transfer::onSslContext);
        set(CURLOPT_SSL_CTX_DATA, this);
      }
    }

    if (!options_.proxy.empty()) {
      set(CURLOPT_PROXY, options_.proxy.c_str());
      if (!options_.useEnvironmentProxy) set(CURLOPT_NOPROXY, "");
    } else if (!options_.useEnvironmentProxy) {
      set(CURLOPT_PROXY, "");
      set(CURLOPT_NOPROXY, "*");
    }

    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    if (options_.lowSpeedBytes > 0 && options_.lowSpeedTime.count() > 0) {
      set(CURLOPT_LOW_SPEED_LIMIT, options_.lowSpeedBytes);
      set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.lowSpeedTime.count()));
    }

    auto append = [this](const std::string& line) {
      curl_slist* next = curl_slist_append(headerList_.get(), line.c_str());
      if (next != nullptr) {
        headerList_.release();  // same list, one node longer
        headerList_.reset(next);
      }
    };
    bool hasExpect = false;
    for (const auto& [name, value] : request_.headers) {
      if (name.empty() || hasLineBreak(name) || hasLineBreak(value) ||
          name.find(':') != std::string::npos) {
        return fail(TransportErrorKind::kInvalidRequest, 0, "bad header name or value");
      }
      if (equalsIgnoreCase(name, "Expect")) hasExpect = true;
      append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!hasExpect) append("Expect:");  // no 100-continue round trip before bodies
    set(CURLOPT_HTTPHEADER, headerList_.get());

    if (Status status = configureBody(); !status.ok()) return status;

    set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    set(CURLOPT_HEADERDATA, this);
    if (!request_.downloadTo.empty()) {
      download_.reset(std::fopen(request_.downloadTo.c_str(), "wb"));
      if (!download_)
        return fail(TransportErrorKind::kFile, 0, "cannot create " + request_.downloadTo.string());
    }
    set(CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
    set(CURLOPT_WRITEDATA, this);
    if (request_.cancelled || request_.onProgress) {
      set(CURLOPT_NOPROGRESS, 0L);
      set(CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
      set(CURLOPT_XFERINFODATA, this);
    }
    return okStatus();
  }

  Status configureBody() {
    bool customMethod = true;
    if (sendBody_ && !request_.multipart.empty()) {
      mime_.reset(curl_mime_init(handle_));
      for (const MultipartField& field : request_.multipart) {
        curl_mimepart* part = curl_mime_addpart(mime_.get());
        curl_mime_name(part, field.name.c_str());
        if (!field.file.empty()) {
          std::error_code error;
          if (!std::filesystem::is_regular_file(field.file, error)) {
            return fail(TransportErrorKind::kInvalidRequest, 0,
                        "cannot read " + field.file.string());
          }
          curl_mime_filedata(part, field.file.c_str());
          if (!field.filename.empty()) curl_mime_filename(part, field.filename.c_str());
        } else {
          curl_mime_data(part, field.value.data(), field.value.size());
          if (!field.filename.empty()) curl_mime_filename(part, field.filename.c_str());
        }
        if (!field.contentType.empty()) curl_mime_type(part, field.contentType.c_str());
      }
      set(CURLOPT_MIMEPOST, mime_.get());
      customMethod = method_ != "POST";
    } else if (sendBody_ && request_.bodyReader) {
      set(CURLOPT_UPLOAD, 1L);
      set(CURLOPT_READFUNCTION, &Transfer::onRead);
      set(CURLOPT_READDATA, this);
      set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request_.bodyLength));
      customMethod = method_ != "PUT";
    } else if (sendBody_ && !request_.bodyFile.empty()) {
      std::error_code error;
      auto size = std::filesystem::file_size(request_.bodyFile, error);
      upload_.reset(error ? nullptr : std::fopen(request_.bodyFile.c_str(), "rb"));
      if (!upload_)
        return fail(TransportErrorKind::kInvalidRequest, 0,
                    "cannot read " + request_.bodyFile.string());
      set(CURLOPT_UPLOAD, 1L);
      set(CURLOPT_READFUNCTION, &Transfer::onRead);
      set(CURLOPT_READDATA, this);
      set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
      customMethod = method_ != "PUT";
    } else if (sendBody_ && (!request_.body.empty() || method_ == "POST" || method_ == "PUT" ||
                             method_ == "PATCH")) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
      set(CURLOPT_POSTFIELDS, request_.body.data());
      customMethod = method_ != "POST";
    } else if (method_ == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
      customMethod = false;
    } else if (method_ == "GET") {
      set(CURLOPT_HTTPGET, 1L);
      customMethod = false;
    }
    if (customMethod) {
      if (method_.empty() || hasLineBreak(method_) || method_.find(' ') != std::string::npos) {
        return fail(TransportErrorKind::kInvalidRequest, 0, "bad method");
      }
      set(CURLOPT_CUSTOMREQUEST, method_.c_str());
    }
    return okStatus();
  }

  // The verification stays OpenSSL's; the callback only keeps the issuer of the first certificate
  // it refused, so the failure can say whom the peer's chain leads to.
  static int transferIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
  }

  static int onVerify(int preverified, X509_STORE_CTX* store) {
    if (preverified == 1) return preverified;
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    SSL_CTX* context = ssl != nullptr ? SSL_get_SSL_CTX(ssl) : nullptr;
    auto* transfer = context != nullptr
                         ? static_cast<Transfer*>(SSL_CTX_get_ex_data(context, transferIndex()))
                         : nullptr;
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    if (transfer != nullptr && transfer->untrustedIssuer_.empty() && certificate != nullptr) {
      char name[512] = "";
      X509_NAME_oneline(X509_get_issuer_name(certificate), name, sizeof(name));
      transfer->untrustedIssuer_ = name;
    }
    return preverified;
  }

  static CURLcode onSslContext(CURL*, void* context, void* self) {
    auto* ssl = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(ssl, transferIndex(), self);
    SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER, &Transfer::onVerify);
    return CURLE_OK;
  }

  void capturePeerCertificate() {
    certificateTried_ = true;
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(handle_, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr)
      return;
    if (info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr) return;
    X509* certificate = SSL_get1_peer_certificate(static_cast<SSL*>(info->internals));
    if (certificate == nullptr) return;
    int length = i2d_X509(certificate, nullptr);
    if (length > 0) {
      response_.peerCertificate.resize(static_cast<size_t>(length));
      unsigned char* out = response_.peerCertificate.data();
      i2d_X509(certificate, &out);
    }
    X509_free(certificate);
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    size_t total = size * count;
    if (!transfer->certificateTried_) transfer->capturePeerCertificate();
    std::string_view line(data, total);
    if (line.starts_with("HTTP/")) {
      // A new status line (after 100 Continue or a proxy CONNECT) starts a new header set.
      transfer->response_.headers.clear();
      transfer->headersDone_ = false;
      std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
      rest = trim(rest);
      size_t space = rest.find(' ');
      std::string_view code = rest.substr(0, space);
      long status = 0;
      std::from_chars(code.data(), code.data() + code.size(), status);
      transfer->headerStatus_ = status;
      transfer->response_.reason =
          space == std::string_view::npos ? "" : std::string(trim(rest.substr(space)));
      return total;
    }
    if (trim(line).empty()) {
      if (transfer->headerStatus_ >= 200) {
        transfer->headersDone_ = true;
        // curl reads no body after these, but some peers send one anyway: bytes still to come
        // would be taken for the next answer on this connection, so it is not kept.
        if (transfer->headerStatus_ == 204 || transfer->headerStatus_ == 304)
          curl_easy_setopt(transfer->handle_, CURLOPT_FORBID_REUSE, 1L);
        if (transfer->request_.onHeaders &&
            !transfer->request_.onHeaders(transfer->headerStatus_, transfer->response_.headers)) {
          transfer->stoppedByCaller_ = true;
          return 0;
        }
      }
      return total;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      transfer->response_.headers.add(std::string(trim(line.substr(0, colon))),
                                      std::string(trim(line.substr(colon + 1))));
    }
    return total;
  }

  static size_t onWrite(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    size_t total = size * count;
    if (transfer->request_.onBody) {
      if (transfer->request_.onBody(std::string_view(data, total))) return total;
      transfer->stoppedByCaller_ = true;
      return 0;
    }
    if (transfer->download_) {
      if (std::fwrite(data, 1, total, transfer->download_.get()) != total) {
        transfer->fileError_ = true;
        return 0;
      }
      return total;
    }
    std::string& body = transfer->response_.body;
    if (transfer->options_.maxBodyBytes != 0 &&
        body.size() + total > transfer->options_.maxBodyBytes) {
      transfer->tooLarge_ = true;
      return 0;
    }
    body.append(data, total);
    return total;
  }

  static size_t onRead(char* buffer, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    if (transfer->request_.bodyReader) {
      long got = transfer->request_.bodyReader(buffer, size * count);
      return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(got);
    }
    size_t got = std::fread(buffer, 1, size * count, transfer->upload_.get());
    if (got == 0 && std::ferror(transfer->upload_.get())) return CURL_READFUNC_ABORT;
    return got;
  }

  // Runs after the connect (or on a kept connection) and before the request's first byte.
  static int onPrerequest(void* self, char* peerAddress, char* ourAddress, int peerPort,
                          int ourPort) {
    auto* transfer = static_cast<Transfer*>(self);
    if (Status checked = transfer->checkPeer({ourAddress, ourPort}, {peerAddress, peerPort});
        !checked.ok()) {
      transfer->peerRefusal_ = checked.error().text();
      return CURL_PREREQFUNC_ABORT;
    }
    if (++transfer->attempts_ == 1) return CURL_PREREQFUNC_OK;
    const std::string& method = transfer->method_;
    if (method == "GET" || method == "HEAD" || method == "OPTIONS") return CURL_PREREQFUNC_OK;
    transfer->resendRefused_ = true;
    return CURL_PREREQFUNC_ABORT;
  }

  Status checkPeer(const net::Endpoint& ours, const net::Endpoint& peer) const {
    // The secret never reaches a process of another account, whatever the caller's own check.
    if (request_.headers.has(kServiceCredentialHeader)) {
      if (Status own = net::requireOwnAccountPeer(ours, peer); !own.ok()) return own;
    }
    return request_.checkPeer ? request_.checkPeer(ours, peer) : okStatus();
  }

  static int onProgress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    const ClientRequest& request = static_cast<Transfer*>(self)->request_;
    if (request.cancelled && request.cancelled()) return 1;
    return request.onProgress && !request.onProgress(received, sent) ? 1 : 0;
  }

  const ClientOptions& options_;
  const ClientRequest& request_;
  std::string method_;
  std::string url_;
  bool sendBody_;
  CURLSH* share_;
  std::string caFile_;

  CURL* pooled_;
  bool freshConnection_;
  std::unique_ptr<CURL, CurlDeleter> owned_;
  CURL* handle_ = nullptr;
  std::unique_ptr<curl_slist, SlistDeleter> headerList_;
  std::unique_ptr<curl_mime, MimeDeleter> mime_;
  std::unique_ptr<std::FILE, FileDeleter> upload_;
  std::unique_ptr<std::FILE, FileDeleter> download_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};

  ClientResponse response_;
  std::string redirectUrl_;
  bool certificateTried_ = false;
  std::string untrustedIssuer_;
  long headerStatus_ = 0;
  bool headersDone_ = false;
  bool tooLarge_ = false;
  bool fileError_ = false;
  bool stoppedByCaller_ = false;
  int attempts_ = 0;
  bool resendRefused_ = false;
  std::optional<std::string> peerRefusal_;
  long connects_ = 0;
};

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

namespace {

constexpr std::size_t kIdleHandles = 16;  // kept between exchanges; more are closed

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
  static_cast<std::mutex*>(locks)[data].lock();
}
void unlockShare(CURL*, curl_lock_data data, void* locks) {
  static_cast<std::mutex*>(locks)[data].unlock();
}

}  // namespace

ConnectionPool::ConnectionPool(Reuse reuse)
    : shareLocks_(std::make_unique<std::mutex[]>(CURL_LOCK_DATA_LAST)),
      keepConnections_(reuse == Reuse::kConnections) {
  globalInit();
  CURLSH* share = curl_share_init();
  if (share != nullptr) {
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(share, CURLSHOPT_USERDATA, shareLocks_.get());
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  share_ = share;  // without a share, exchanges simply open their own connections
}

ConnectionPool::~ConnectionPool() {
  // The handles detach from the share first: a share still in use cannot be freed.
  for (void* handle : idle_) curl_easy_cleanup(static_cast<CURL*>(handle));
  if (share_ != nullptr) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

long ConnectionPool::connectsMade() const { return connects_; }

void* ConnectionPool::lease() {
  {
    std::lock_guard lock(idleMutex_);
    if (!idle_.empty()) {
      void* handle = idle_.back();
      idle_.pop_back();
      return handle;
    }
  }
  return curl_easy_init();
}

void ConnectionPool::giveBack(void* handle) {
  if (handle == nullptr) return;
  {
    std::lock_guard lock(idleMutex_);
    if (idle_.size() < kIdleHandles) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

Client::Client(ClientOptions options) : options_(std::move(options)) {
  if (!options_.connections) options_.connections = std::make_shared<ConnectionPool>();
}

Result<ClientResponse> Client::send(const ClientRequest& request) const {
  ConnectionPool& pool = *options_.connections;
  const bool freshConnection = !pool.keepConnections_;
  auto* share = static_cast<CURLSH*>(pool.share_);
  std::unique_ptr<void, std::function<void(void*)>> lent(
      pool.lease(), [&pool](void* handle) { pool.giveBack(handle); });
  auto* pooled = static_cast<CURL*>(lent.get());
  std::string method = request.method.empty() ? std::string("GET") : request.method;
  std::string url = request.url;
  bool sendBody = true;
  for (int hops = 0;; ++hops) {
    if (request.cancelled && request.cancelled()) {
      return Error::wrap(fmt::format("{} {}", method, redacted(url)),
                         Error("cancelled", TransportError{TransportErrorKind::kCancelled, 0}));
    }
    Transfer transfer(options_, request, method, url, sendBody, share, pooled, freshConnection);
    Result<ClientResponse> result = transfer.run();
    pool.connects_ += transfer.connects();
    if (!result.ok() || options_.redirects == RedirectPolicy::kNone ||
        !isRedirect(result->status) || transfer.redirectUrl().empty()) {
      return result;
    }
    std::string next = transfer.redirectUrl();
    auto from = parseUrl(url);
    auto to = parseUrl(next);
    auto refuse = [&method, &url](std::string why) {
      return Error::wrap(fmt::format("{} {}", method, redacted(url)),
                         Error(fmt::format("{}: {}", toString(TransportErrorKind::kRedirect), why),
                               TransportError{TransportErrorKind::kRedirect, 0}));
    };
    if (!from.ok() || !to.ok() || !sameOrigin(*from, *to)) {
      return refuse("to another origin " + redacted(next));
    }
    if (hops >= options_.maxRedirects)
      return refuse(fmt::format("more than {} redirects", options_.maxRedirects));
    long status = result->status;
    if ((status == 303 && method != "HEAD") ||
        ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      sendBody = false;
    }
    url = std::move(next);
  }
}

Result<ClientResponse> Client::get(std::string url, Headers headers) const {
  ClientRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return send(request);
}

Result<ClientResponse> Client::post(std::string url, std::string body,
                                    std::string contentType) const {
  ClientRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers.set("Content-Type", std::move(contentType));
  return send(request);
}

}  // namespace common::http
