#include "crypto/public_key.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "serverlib/debug_log.hpp"
#include "settings/native_settings.hpp"

namespace qxsrv::crypto {

namespace {

// One-line names: short attribute names, ", " between RDNs, RFC 2253 escaping plus quotes.
constexpr unsigned long kNameFlags = 0x2031F;

// An OpenSSL memory stream, freed when it goes out of scope.
struct BIO_MemBuffer {
  BIO* bio;
  explicit BIO_MemBuffer(const void* data = nullptr, size_t length = 0)
      : bio(data != nullptr ? BIO_new_mem_buf(data, static_cast<int>(length))
                            : BIO_new(BIO_s_mem())) {}
  BIO_MemBuffer(const BIO_MemBuffer&) = delete;
  BIO_MemBuffer& operator=(const BIO_MemBuffer&) = delete;
  ~BIO_MemBuffer() { BIO_free(bio); }
  std::string text() const {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return n > 0 && data != nullptr ? std::string(data, static_cast<size_t>(n)) : std::string();
  }
};

Encoding::Type resolve(const void* data, size_t length, Encoding::Type encoding) {
  if (encoding != Encoding::Detect) return encoding;
  return length >= 10 && std::memcmp(data, "-----BEGIN", 10) == 0 ? Encoding::PEM : Encoding::DER;
}

bool printName(const X509_NAME* name, std::string& out) {
  BIO_MemBuffer buffer;
  if (buffer.bio == nullptr || name == nullptr ||
      X509_NAME_print_ex(buffer.bio, name, 0, kNameFlags) < 0) {
    return false;
  }
  out = buffer.text();
  return true;
}

// The password callback text: an absent password is an empty one, never a prompt.
char* passwordText(const char* password) {
  return const_cast<char*>(password != nullptr ? password : "");
}

}  // namespace

PublicKeyContext::PublicKeyContext() : impl_(&storage_) {}

PublicKeyContext::PublicKeyImpl::PublicKeyImpl() {
  for (const char* file : morva::settings::kTrustFiles) trustFiles_.emplace_back(file);
}

PublicKeyContext::PublicKeyImpl::~PublicKeyImpl() {
  X509_free(certificate_);
  EVP_PKEY_free(publicKey_);
  EVP_PKEY_free(privateKey_);
}

bool PublicKeyContext::PublicKeyImpl::isRsa() const {
  return publicKey_ != nullptr && EVP_PKEY_get_base_id(publicKey_) == EVP_PKEY_RSA;
}

int PublicKeyContext::PublicKeyImpl::ImportCertificate(const void* data, size_t length,
                                                       Encoding::Type encoding) {
  if (certificate_ != nullptr) return QXSRV_RC_InvalidOperation;
  if (data == nullptr || length == 0 || length > INT32_MAX) return QXSRV_RC_InvalidDataFormat;
  encoding = resolve(data, length, encoding);
  X509* certificate = nullptr;
  if (encoding == Encoding::PEM) {
    BIO_MemBuffer buffer(data, length);
    if (buffer.bio != nullptr)
      certificate = PEM_read_bio_X509(buffer.bio, nullptr, nullptr, nullptr);
  } else {
    const auto* p = static_cast<const unsigned char*>(data);
    certificate = d2i_X509(nullptr, &p, static_cast<long>(length));
  }
  if (certificate == nullptr) {
    _DebugPrintLevel(kDebugError, L"crypto::ImportCertificate: X509 parse failed\n");
    DebugPrintCryptoErrorMsg("crypto::ImportCertificate");
    return QXSRV_RC_InvalidDataFormat;
  }
  certificate_ = certificate;
  return classify();
}

int PublicKeyContext::PublicKeyImpl::classify() {
  selfSigned_ = false;
  defaultCertificate_ = false;
  EVP_PKEY_free(publicKey_);
  publicKey_ = X509_get_pubkey(certificate_);
  if (publicKey_ == nullptr) return QXSRV_RC_InvalidDataFormat;
  algorithm_ = 0;
  if (isRsa()) {
    switch (EVP_PKEY_get_size(publicKey_)) {
    case 128: algorithm_ = Algorithm::RSA_1024; break;
    case 256: algorithm_ = Algorithm::RSA_2048; break;
    case 512: algorithm_ = Algorithm::RSA_4096; break;
    default: break;
    }
  } else if (EVP_PKEY_get_base_id(publicKey_) == EVP_PKEY_EC) {
    char group[64] = "";
    size_t groupLength = 0;
    if (EVP_PKEY_get_group_name(publicKey_, group, sizeof(group), &groupLength) == 1 &&
        OBJ_sn2nid(group) == NID_secp384r1) {
      algorithm_ = Algorithm::EC_P384;
    }
  }
  if (algorithm_ == 0) {
    _DebugPrintLevel(kDebugError, L"crypto::ProcessCertificate: Unknown public key type\n");
    return QXSRV_RC_InvalidAlgorithm;
  }
  std::string subject;
  std::string issuer;
  bool haveSubject = printName(X509_get_subject_name(certificate_), subject);
  bool haveIssuer = printName(X509_get_issuer_name(certificate_), issuer);
  if (haveSubject) {
    _DebugPrintLevel(kDebugDetail, L"crypto::PublicKeyImpl: Subject: %.*hs\n",
                     static_cast<int>(subject.size()), subject.c_str());
  } else {
    _DebugPrintLevel(kDebugError, L"crypto::PublicKeyImpl: Can't get certificate Subject\n");
  }
  if (haveIssuer) {
    _DebugPrintLevel(kDebugDetail, L"crypto::PublicKeyImpl: Issuer:  %.*hs\n",
                     static_cast<int>(issuer.size()), issuer.c_str());
  } else {
    _DebugPrintLevel(kDebugError, L"crypto::PublicKeyImpl: Can't get certificate Issuer\n");
  }
  if (haveSubject && haveIssuer) {
    selfSigned_ = subject == issuer;
    if (selfSigned_)
      _DebugPrintLevel(kDebugInfo, L"crypto::PublicKeyImpl: Self-signed certificate\n");
    defaultCertificate_ = issuer == morva::settings::kDefaultIssuerDn;
    if (defaultCertificate_)
      _DebugPrintLevel(kDebugInfo, L"crypto::PublicKeyImpl: Default Morva certificate\n");
  }
  return QXSRV_RC_Success;
}

int PublicKeyContext::PublicKeyImpl::ImportPFX(const void* data, size_t length,
                                               const char* password, Encoding::Type encoding) {
  if (certificate_ != nullptr || publicKey_ != nullptr || privateKey_ != nullptr)
    return QXSRV_RC_InvalidOperation;
  if (data == nullptr || length == 0 || length > INT32_MAX) return QXSRV_RC_InvalidDataFormat;
  if (resolve(data, length, encoding) != Encoding::DER) return QXSRV_RC_InvalidDataFormat;
  BIO_MemBuffer buffer(data, length);
  PKCS12* pfx = buffer.bio != nullptr ? d2i_PKCS12_bio(buffer.bio, nullptr) : nullptr;
  if (pfx == nullptr) {
    _DebugPrintLevel(kDebugError, L"crypto::ImportPFX: d2i_PKCS12_bio failed\n");
    DebugPrintCryptoErrorMsg("crypto::ImportPFX");
    return QXSRV_RC_InvalidDataFormat;
  }
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  int parsed = PKCS12_parse(pfx, passwordText(password), &key, &certificate, nullptr);
  PKCS12_free(pfx);
  if (parsed != 1) {
    _DebugPrintLevel(kDebugError, L"crypto::ImportPFX: PKCS12_parse failed\n");
    DebugPrintCryptoErrorMsg("crypto::ImportPFX");
    EVP_PKEY_free(key);
    X509_free(certificate);
    return QXSRV_RC_InvalidDataFormat;
  }
  if (certificate == nullptr) {
    _DebugPrintLevel(kDebugError, L"crypto::ImportPFX: No certificate found\n");
    EVP_PKEY_free(key);
    return QXSRV_RC_InvalidDataFormat;
  }
  certificate_ = certificate;
  privateKey_ = key;
  return classify();
}

int PublicKeyContext::PublicKeyImpl::ImportPrivateKey(const void* data, size_t length,
                                                      const char* password,
                                                      Encoding::Type encoding) {
  if (publicKey_ == nullptr || privateKey_ != nullptr) return QXSRV_RC_InvalidOperation;
  if (data == nullptr || length == 0 || length > INT32_MAX) return QXSRV_RC_InvalidDataFormat;
  encoding = resolve(data, length, encoding);
  BIO_MemBuffer buffer(data, length);
  EVP_PKEY* key = nullptr;
  if (buffer.bio != nullptr) {
    key = encoding == Encoding::PEM
              ? PEM_read_bio_PrivateKey(buffer.bio, nullptr, nullptr, passwordText(password))
              : d2i_PKCS8PrivateKey_bio(buffer.bio, nullptr, nullptr, passwordText(password));
  }
  if (key == nullptr) {
    _DebugPrintLevel(kDebugError, L"crypto::ImportPrivateKey: PKCS #8 import failed\n");
  } else if (EVP_PKEY_eq(key, publicKey_) != 1) {
    _DebugPrintLevel(kDebugError,
                     L"crypto::ImportPrivateKey: Private key doesn't match certificate\n");
    EVP_PKEY_free(key);
    key = nullptr;
  }
  if (key == nullptr) {
    DebugPrintCryptoErrorMsg("crypto::ImportPrivateKey");
    return QXSRV_RC_InvalidDataFormat;
  }
  privateKey_ = key;
  return QXSRV_RC_Success;
}

int PublicKeyContext::PublicKeyImpl::GetSignatureAlgorithm(Algorithm::PubKeyCipherType* kind,
                                                           Algorithm::DigestType* digest) const {
  Algorithm::PubKeyCipherType k = 0;
  Algorithm::DigestType d = 0;
  int rc = QXSRV_RC_GeneralFailure;
  if (certificate_ != nullptr) {
    rc = QXSRV_RC_Success;
    static constexpr struct {
      int nid;
      Algorithm::PubKeyCipherType kind;
      Algorithm::DigestType digest;
    } kTable[] = {
        {NID_md5WithRSAEncryption, Algorithm::SIG_RSA_PKCS1, Algorithm::MD5},
        {NID_sha1WithRSAEncryption, Algorithm::SIG_RSA_PKCS1, Algorithm::SHA1},
        {NID_sha256WithRSAEncryption, Algorithm::SIG_RSA_PKCS1, Algorithm::SHA256},
        {NID_sha384WithRSAEncryption, Algorithm::SIG_RSA_PKCS1, Algorithm::SHA384},
        {NID_sha512WithRSAEncryption, Algorithm::SIG_RSA_PKCS1, Algorithm::SHA512},
        {NID_ecdsa_with_SHA1, Algorithm::SIG_ECDSA, Algorithm::SHA1},
        {NID_ecdsa_with_SHA256, Algorithm::SIG_ECDSA, Algorithm::SHA256},
        {NID_ecdsa_with_SHA384, Algorithm::SIG_ECDSA, Algorithm::SHA384},
        {NID_ecdsa_with_SHA512, Algorithm::SIG_ECDSA, Algorithm::SHA512},
        {NID_rsassaPss, Algorithm::SIG_RSA_PSS, 0},
    };
    int nid = X509_get_signature_nid(certificate_);
    for (const auto& entry : kTable) {
      if (entry.nid == nid) {
        k = entry.kind;
        d = entry.digest;
        break;
      }
    }
  }
  if (kind != nullptr) *kind = k;
  if (digest != nullptr) *digest = d;
  return rc;
}

int PublicKeyContext::PublicKeyImpl::ExportCertificate(void* output, size_t* length,
                                                       Encoding::Type encoding) const {
  if (encoding != Encoding::DER) return QXSRV_RC_InvalidDataFormat;
  if (certificate_ == nullptr || length == nullptr) return QXSRV_RC_GeneralFailure;
  int needed = i2d_X509(certificate_, nullptr);
  if (needed <= 0) return QXSRV_RC_GeneralFailure;
  if (*length < static_cast<size_t>(needed) || output == nullptr) return QXSRV_RC_InvalidSize;
  auto* p = static_cast<unsigned char*>(output);
  if (i2d_X509(certificate_, &p) != needed) return QXSRV_RC_GeneralFailure;
  *length = static_cast<size_t>(needed);
  return QXSRV_RC_Success;
}

int PublicKeyContext::PublicKeyImpl::ValidateCertificate() {
  if (certificate_ == nullptr) return QXSRV_RC_CertificateChain;
  if (defaultCertificate_) return QXSRV_RC_DefaultCertificate;
  if (selfSigned_) return QXSRV_RC_SelfSignedCertificate;
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return QXSRV_RC_CertificateChain;
  for (const std::string& file : trustFiles_) {
    if (::access(file.c_str(), F_OK) == 0) {
      if (X509_STORE_load_file(store, file.c_str()) != 1)
        ERR_clear_error();  // a bad file is passed over
    }
  }
  X509_STORE_set_default_paths(store);
  int rc = QXSRV_RC_CertificateChain;
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  if (context != nullptr && X509_STORE_CTX_init(context, store, certificate_, nullptr) == 1) {
    if (X509_verify_cert(context) == 1) {
      rc = QXSRV_RC_Success;
    } else {
      DebugPrintX509StoreErrorMsg(context, "crypto::ValidateCertificate");
    }
  }
  X509_STORE_CTX_free(context);
  X509_STORE_free(store);
  ERR_clear_error();
  return rc;
}

int PublicKeyContext::PublicKeyImpl::Encrypt(const void* input, size_t length, void* output,
                                             size_t* outputLength) {
  if (publicKey_ == nullptr) return QXSRV_RC_InvalidOperation;
  if (!isRsa()) return QXSRV_RC_NotSupported;
  if (outputLength == nullptr || output == nullptr) return QXSRV_RC_InvalidParameter;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(publicKey_, nullptr);
  bool ok = context != nullptr && EVP_PKEY_encrypt_init(context) == 1 &&
            EVP_PKEY_encrypt(context, static_cast<unsigned char*>(output), outputLength,
                             static_cast<const unsigned char*>(input), length) == 1;
  EVP_PKEY_CTX_free(context);
  if (!ok) DebugPrintCryptoErrorMsg("crypto::Encrypt");
  return ok ? QXSRV_RC_Success : QXSRV_RC_GeneralFailure;
}

int PublicKeyContext::PublicKeyImpl::Decrypt(const void* input, size_t length, void* output,
                                             size_t* outputLength) {
  if (privateKey_ == nullptr) return QXSRV_RC_InvalidOperation;
  if (!isRsa()) return QXSRV_RC_NotSupported;
  if (outputLength == nullptr || output == nullptr) return QXSRV_RC_InvalidParameter;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(privateKey_, nullptr);
  bool ok = context != nullptr && EVP_PKEY_decrypt_init(context) == 1 &&
            EVP_PKEY_decrypt(context, static_cast<unsigned char*>(output), outputLength,
                             static_cast<const unsigned char*>(input), length) == 1;
  EVP_PKEY_CTX_free(context);
  if (!ok) DebugPrintCryptoErrorMsg("crypto::Decrypt");
  return ok ? QXSRV_RC_Success : QXSRV_RC_GeneralFailure;
}

uint32_t PublicKeyContext::PublicKeyImpl::GetSignatureSize() const {
  return publicKey_ != nullptr ? static_cast<uint32_t>(EVP_PKEY_get_size(publicKey_)) : 0;
}

int PublicKeyContext::PublicKeyImpl::SignMsgDigest(Algorithm::DigestType type, const void* digest,
                                                   size_t digestLength, void* signature,
                                                   size_t* signatureLength) {
  if (privateKey_ == nullptr) return QXSRV_RC_InvalidOperation;
  if (signatureLength == nullptr || signature == nullptr || digest == nullptr)
    return QXSRV_RC_GeneralFailure;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(privateKey_, nullptr);
  bool ok = context != nullptr && EVP_PKEY_sign_init(context) == 1;
  if (ok && isRsa()) {
    ok = EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_CTX_set_signature_md(context, GetMsgDigestType(type)) == 1;
  }
  ok = ok && EVP_PKEY_sign(context, static_cast<unsigned char*>(signature), signatureLength,
                           static_cast<const unsigned char*>(digest), digestLength) == 1;
  EVP_PKEY_CTX_free(context);
  if (!ok) DebugPrintCryptoErrorMsg("crypto::SignMsgDigest");
  return ok ? QXSRV_RC_Success : QXSRV_RC_GeneralFailure;
}

int PublicKeyContext::PublicKeyImpl::VerifyMsgDigest(Algorithm::DigestType type, const void* digest,
                                                     size_t digestLength, const void* signature,
                                                     size_t signatureLength) {
  if (publicKey_ == nullptr) return QXSRV_RC_InvalidOperation;
  if (digest == nullptr || signature == nullptr) return QXSRV_RC_IncorrectSignature;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(publicKey_, nullptr);
  bool ok = context != nullptr && EVP_PKEY_verify_init(context) == 1;
  if (ok && isRsa()) {
    ok = EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_CTX_set_signature_md(context, GetMsgDigestType(type)) == 1;
  }
  ok = ok && EVP_PKEY_verify(context, static_cast<const unsigned char*>(signature), signatureLength,
                             static_cast<const unsigned char*>(digest), digestLength) == 1;
  EVP_PKEY_CTX_free(context);
  if (!ok) DebugPrintCryptoErrorMsg("crypto::VerifyMsgDigest");
  return ok ? QXSRV_RC_Success : QXSRV_RC_IncorrectSignature;
}

}  // namespace qxsrv::crypto
