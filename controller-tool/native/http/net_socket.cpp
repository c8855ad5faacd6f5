#include "http/net_socket.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>

#include "crypto/crypto.hpp"
#include "crypto/public_key.hpp"
#include "http/url.hpp"
#include "serverlib/debug_log.hpp"
#include "serverlib/status_codes.hpp"

namespace qxsrv {

namespace {

constexpr char kCipherList[] = "ALL:!aNULL:!eNULL:!PSK:!SRP:!MD5:!RC4:@SECLEVEL=1";
constexpr char kGroups[] = "SecP384r1MLKEM1024:X25519MLKEM768:secp384r1:secp256r1:x25519";
constexpr char kSignatureAlgorithms[] =
    "mldsa87:mldsa65:mldsa44:ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:rsa_pss_pss_sha384:rsa_pss_rsae_sha384:"
    "rsa_pss_pss_sha256:rsa_pss_rsae_sha256:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

class NetSocketImpl_OpenSSL : public NetSocket::ImplBase {
 public:
  NetSocketImpl_OpenSSL() : ready_(crypto::Initialize() == 0) {}
  ~NetSocketImpl_OpenSSL() override {
    Close();
    if (context_ != nullptr) SSL_CTX_free(context_);
  }

  bool IsOpen() const override { return chain_ != nullptr; }

  int Close() override {
    if (chain_ != nullptr) BIO_free_all(chain_);
    chain_ = nullptr;
    ssl_ = nullptr;
    return 0;
  }

  int Connect(const char* host, uint16_t port, bool tls,
              const QXSRV_CREDENTIALS* credentials) override {
    if (!ready_) return QXSRV_RC_NotSupported;
    if (IsOpen()) return QXSRV_RC_InvalidOperation;
    if (host == nullptr || *host == 0 || port == 0) {
      _DebugPrintLevel(kDebugDetail, L"NetSocket::Connect: Invalid host/port\n");
      return QXSRV_RC_InvalidParameter;
    }
    tls_ = tls || port == 443;
    if (tls_ && !makeContext()) return QXSRV_RC_GeneralFailure;
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (buffer == nullptr) return QXSRV_RC_GeneralFailure;
    BIO* connection = tls_ ? BIO_new_ssl_connect(context_) : BIO_new(BIO_s_connect());
    if (connection == nullptr) {
      BIO_free(buffer);
      _DebugPrintLevel(kDebugDetail, L"NetSocket::Connect: BIO_new_connect failed\n");
      crypto::DebugPrintCryptoErrorMsg("BIO_new_connect");
      return QXSRV_RC_CannotConnect;
    }
    chain_ = BIO_push(buffer, connection);
    std::string hostText = host;
    if (hostText.find(':') != std::string::npos && hostText.front() != '[')
      hostText = "[" + hostText + "]";
    BIO_set_conn_hostname(connection, hostText.c_str());
    BIO_set_conn_port(connection, std::to_string(port).c_str());
    if (tls_) {
      BIO_get_ssl(connection, &ssl_);
      if (!IsNumericIPAddress(host)) SSL_set_tlsext_host_name(ssl_, host);
      if (credentials != nullptr && credentials->type == 8 && credentials->publicKey() != nullptr) {
        auto* identity = credentials->publicKey();
        SSL_use_certificate(ssl_, (*identity)->GetInternalCertificate());
        SSL_use_PrivateKey(ssl_, (*identity)->GetInternalPrivateKey());
      }
    }
    bool ok = BIO_do_connect(chain_) > 0;
    if (!ok) {
      _DebugPrintLevel(kDebugDetail, L"NetSocket::Connect: BIO_do_connect failed\n");
      crypto::DebugPrintCryptoErrorMsg("BIO_do_connect");
    } else if (tls_ && BIO_do_handshake(chain_) <= 0) {
      ok = false;
      _DebugPrintLevel(kDebugDetail, L"NetSocket::Connect: BIO_do_handshake failed\n");
      crypto::DebugPrintCryptoErrorMsg("BIO_do_handshake");
    }
    if (!ok) {
      if (tls_ && ssl_ != nullptr) DebugPrintTLSClientHello(ssl_, host);
      Close();
      return QXSRV_RC_CannotConnect;
    }
    if (tls_) logNegotiated();
    return 0;
  }

  int Read(void* buffer, size_t size, size_t* count) override {
    size_t total = 0;
    int rc = 0;
    while (chain_ != nullptr && total < size) {
      int n = BIO_read(chain_, static_cast<char*>(buffer) + total,
                       static_cast<int>(std::min<size_t>(size - total, 1 << 30)));
      if (n > 0) {
        total += static_cast<size_t>(n);
      } else {
        if (n < 0) {
          crypto::DebugPrintCryptoErrorMsg("NetSocket::Read");
          rc = QXSRV_RC_IOError;
        }
        break;  // 0: the stream ended
      }
    }
    if (count != nullptr) *count = total;
    return rc;
  }

  int ReadLine(char* buffer, size_t size, size_t* count) override {
    if (chain_ == nullptr || buffer == nullptr || size < 2) return QXSRV_RC_InvalidParameter;
    int n = BIO_gets(chain_, buffer, static_cast<int>(std::min<size_t>(size, 1 << 30)));
    if (n < 0) {
      crypto::DebugPrintCryptoErrorMsg("NetSocket::ReadLine");
      buffer[0] = 0;
      if (count != nullptr) *count = 0;
      return QXSRV_RC_IOError;
    }
    if (count != nullptr) *count = static_cast<size_t>(n);
    return 0;
  }

  int ReadLine(std::string& line) override {
    char buffer[4096];
    size_t count = 0;
    int rc = ReadLine(buffer, sizeof(buffer), &count);
    if (rc != 0) {
      line.clear();
      return QXSRV_RC_IOError;
    }
    line.assign(buffer, count);
    return 0;
  }

  int Write(const void* data, size_t length) override {
    if (chain_ == nullptr) return QXSRV_RC_IOError;
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
      int n = BIO_write(chain_, bytes, static_cast<int>(std::min<size_t>(length, 1 << 30)));
      if (n <= 0) {
        crypto::DebugPrintCryptoErrorMsg("NetSocket::Write");
        return QXSRV_RC_IOError;
      }
      bytes += n;
      length -= static_cast<size_t>(n);
    }
    return 0;
  }

  int WriteString(const std::string& text) override { return Write(text.data(), text.size()); }

  int Flush() override {
    if (chain_ == nullptr || BIO_flush(chain_) <= 0) {
      crypto::DebugPrintCryptoErrorMsg("NetSocket::Flush");
      return QXSRV_RC_IOError;
    }
    return 0;
  }

 private:
  bool makeContext() {
    if (context_ != nullptr) SSL_CTX_free(context_);
    context_ = SSL_CTX_new(TLS_client_method());
    if (context_ == nullptr) return false;
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(context_, kCipherList);
    if (SSL_CTX_set1_groups_list(context_, kGroups) != 1) {
      _DebugPrintLevel(
          kDebugError,
          L"NetSocket::Connect: SSL_CTX_set1_groups_list failed; CNSA2 (SecP384r1MLKEM1024) group may be "
          L"unavailable\n");
      crypto::DebugPrintCryptoErrorMsg("SSL_CTX_set1_groups_list");
      ERR_clear_error();
    }
    if (SSL_CTX_set1_sigalgs_list(context_, kSignatureAlgorithms) != 1) {
      _DebugPrintLevel(
          kDebugError,
          L"NetSocket::Connect: SSL_CTX_set1_sigalgs_list failed; CNSA2 (ML-DSA) signature algorithms may be "
          L"unavailable\n");
      crypto::DebugPrintCryptoErrorMsg("SSL_CTX_set1_sigalgs_list");
      ERR_clear_error();
    }
    SSL_CTX_set_options(context_, SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION);
    // The controller's own certificate is accepted as presented; say so once per process.
    SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
    static std::once_flag told;
    std::call_once(told, [] {
      _DebugPrintLevel(
          kDebugWarning,
          L"NetSocket::Connect: server certificates are not verified on this connection\n");
    });
    return true;
  }

  void logNegotiated() {
    if (ssl_ == nullptr || !_DebugPrintEnabled(kDebugInfo)) return;
    const char* protocol = SSL_get_version(ssl_);
    const char* cipher = SSL_get_cipher_name(ssl_);
    _DebugPrintLevel(kDebugInfo, L"NetSocket::Connect: TLS negotiated: protocol=%hs cipher=%hs\n",
                     protocol != nullptr ? protocol : "(unknown)",
                     cipher != nullptr ? cipher : "(none)");
    int group = SSL_get_negotiated_group(ssl_);
    if (group != 0) {
      const char* name = SSL_group_to_name(ssl_, group);
      _DebugPrintLevel(kDebugInfo, L"NetSocket::Connect: TLS negotiated group: %hs (nid=%d)\n",
                       name != nullptr ? name : "?", group);
    }
    int nid = 0;
    if (SSL_get_peer_signature_type_nid(ssl_, &nid) == 1)
      _DebugPrintLevel(kDebugInfo, L"NetSocket::Connect: TLS peer signature type: %hs (nid=%d)\n",
                       OBJ_nid2sn(nid), nid);
  }

  bool ready_;
  bool tls_ = false;
  SSL_CTX* context_ = nullptr;
  BIO* chain_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace

NetSocket::NetSocket() : impl_(std::make_unique<NetSocketImpl_OpenSSL>()) {}
NetSocket::~NetSocket() = default;

}  // namespace qxsrv
