#include "crypto/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "settings/native_settings.hpp"
#include "serverlib/debug_log.hpp"

namespace qxsrv::crypto {

namespace {

struct Module {
  std::once_flag once;
  std::atomic<bool> ready{false};
  std::mutex randomLock;
};

Module& module() {
  static Module* instance = new Module();  // lives until the process ends
  return *instance;
}

void logError(const wchar_t* format, ...) {
  if (!_DebugPrintEnabled(kDebugError)) return;
  va_list args;
  va_start(args, format);
  _DebugPrintV(format, args);
  va_end(args);
}

void logInfo(const wchar_t* text) {
  if (_DebugPrintEnabled(kDebugInfo)) _DebugPrint(L"%s", text);
}

uint32_t sizeField(uint32_t type) { return type >> 19; }

}  // namespace

void WipeFF(void* data, size_t size) {
  volatile auto* bytes = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0xFF;
}

int Initialize() {
  Module& m = module();
  std::call_once(m.once, [&m] {
    if (_DebugPrintEnabled(kDebugInfo)) {
      _DebugPrint(L"crypto::Initialize: Using %hs version\n", OpenSSL_version(OPENSSL_VERSION));
    }
    m.ready = true;
    logInfo(L"crypto::Initialize: Cryptography module ready\n");
  });
  if (!m.ready) {
    logError(L"crypto::Initialize: Cryptography module initialization failed\n");
    return QXSRV_RC_GeneralFailure;
  }
  return QXSRV_RC_Success;
}

int GenerateRandomBytes(void* buffer, size_t length) {
  Module& m = module();
  if (!m.ready) return QXSRV_RC_GeneralFailure;
  if (length == 0) return QXSRV_RC_Success;
  if (buffer == nullptr || length > INT32_MAX) return QXSRV_RC_GeneralFailure;
  std::lock_guard<std::mutex> guard(m.randomLock);
  if (RAND_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(length)) != 1) {
    DebugPrintCryptoErrorMsg("crypto::GenerateRandomBytes");
    return QXSRV_RC_GeneralFailure;
  }
  return QXSRV_RC_Success;
}

const EVP_MD* GetMsgDigestType(Algorithm::DigestType type) {
  switch (type & ~0x100u) {
  case Algorithm::SHA1: return EVP_sha1();
  case Algorithm::SHA256: return EVP_sha256();
  case Algorithm::SHA384: return EVP_sha384();
  case Algorithm::SHA512: return EVP_sha512();
  default: return nullptr;
  }
}

int _CreateMsgDigest(Algorithm::DigestType type, const void* data, size_t length, void* output,
                     size_t outputLength, const void* key, size_t keyLength) {
  if (!module().ready) return QXSRV_RC_GeneralFailure;
  MsgDigest digest(type, key, keyLength);
  digest.Update(data, length);
  return digest.Finish(output, outputLength);
}

int DeriveKey(Algorithm::KDFType type, const void* secret, size_t secretLength, void* output,
              size_t outputLength) {
  if (type != Algorithm::KDF_RAW && type != Algorithm::KDF_PRAMO) return QXSRV_RC_InvalidAlgorithm;
  if (output == nullptr || (secret == nullptr && secretLength != 0))
    return QXSRV_RC_InvalidParameter;
  std::memset(output, 0, outputLength);
  if (type == Algorithm::KDF_RAW) {
    std::memcpy(output, secret, std::min(secretLength, outputLength));
    return QXSRV_RC_Success;
  }
  return DeriveKey_PRAMO(secret, secretLength, output, outputLength);
}

int DeriveKey(Algorithm::KDFType type, const void* secret, size_t secretLength, SymmetricKey* key) {
  if (key == nullptr) return QXSRV_RC_InvalidParameter;
  if (key->GetKeySize() > 32) return QXSRV_RC_NotSupported;
  uint8_t scratch[32];
  int rc = DeriveKey(type, secret, secretLength, scratch, key->GetKeySize());
  if (rc == QXSRV_RC_Success) key->SetKeyBytes(scratch);
  WipeFF(scratch, sizeof(scratch));
  return rc;
}

int DeriveKey_PRAMO(const void* secret, size_t secretLength, void* output, size_t outputLength) {
  if (outputLength != 32) return QXSRV_RC_InvalidSize;
  CryptoBuffer<64> k;
  int rc = _CreateMsgDigest(Algorithm::SHA384, secret, secretLength, k.data, k.size(), nullptr, 0);
  if (rc != QXSRV_RC_Success) return rc;
  uint8_t m[256] = {};
  m[0] = 1;  // block counter, little-endian
  std::memcpy(m + 4, morva::settings::kChannelKdfLabel, 8);
  std::memcpy(m + 13, morva::settings::kChannelKdfContext, 14);
  m[27] = 512 & 0xFF;  // output bits of one block, little-endian
  m[28] = 512 >> 8;
  CryptoBuffer<64> t;
  rc = _CreateMsgDigest(Algorithm::SHA512_HMAC, m, 31, t.data, t.size(), k.data, k.size());
  if (rc == QXSRV_RC_Success) std::memcpy(output, t.data, 32);
  WipeFF(m, sizeof(m));
  return rc;
}

void DebugPrintCryptoErrorMsg(const char* prefix) {
  bool enabled = _DebugPrintEnabled(kDebugError);
  while (unsigned long error = ERR_get_error()) {
    if (!enabled) continue;
    char text[512];
    ERR_error_string_n(error, text, sizeof(text));
    _DebugPrint(L"%hs: %hs\n", prefix != nullptr ? prefix : "", text);
  }
}

void DebugPrintX509StoreErrorMsg(X509_STORE_CTX* context, const char* prefix) {
  if (context == nullptr || !_DebugPrintEnabled(kDebugError)) return;
  int error = X509_STORE_CTX_get_error(context);
  _DebugPrint(L"%hs: %hs (depth %d)\n", prefix != nullptr ? prefix : "",
              X509_verify_cert_error_string(error), X509_STORE_CTX_get_error_depth(context));
}

const char* GetImplementationName() { return "openssl"; }

bool OpenSSLVersion::IsNewOpenSSLVersion() {
  return IsNewOpenSSLVersion(OpenSSL_version(OPENSSL_VERSION));
}

bool OpenSSLVersion::IsNewOpenSSLVersion(const char* versionText) {
  if (versionText == nullptr) return false;
  const char* first = std::strchr(versionText, ' ');
  if (first == nullptr) return false;
  int major = 0;
  int minor = 0;
  int patch = 0;
  if (std::sscanf(first + 1, "%d.%d.%d", &major, &minor, &patch) != 3) return false;
  return major >= 3;
}

// ---------------------------------------------------------------------------------------------
// SymmetricKey

SymmetricKey::SymmetricKey(Algorithm::SymmetricCipherType type, const void* key)
    : impl_(&storage_) {
  if (type != 0) storage_.SetAlgorithm(type);
  if (key != nullptr && type != 0) storage_.SetKeyBytes(key);
}

int SymmetricKey::SymmetricKeyImpl::SetAlgorithm(Algorithm::SymmetricCipherType type) {
  algorithm_ = type;
  // The key lives in a 32-byte array: a larger size field cannot be honoured.
  keySize_ = static_cast<uint8_t>(std::min<uint32_t>(sizeField(type), sizeof(key_)));
  return QXSRV_RC_Success;
}

int SymmetricKey::SymmetricKeyImpl::GenerateRandomKey() {
  return GenerateRandomBytes(key_, keySize_);
}

int SymmetricKey::SymmetricKeyImpl::SetKeyBytes(const void* bytes) {
  if (bytes == nullptr) return QXSRV_RC_InvalidParameter;
  std::memcpy(key_, bytes, keySize_);
  return QXSRV_RC_Success;
}

int SymmetricKey::SymmetricKeyImpl::ExportKey(void* output) const {
  if (output == nullptr) return QXSRV_RC_InvalidParameter;
  std::memcpy(output, key_, keySize_);
  return QXSRV_RC_Success;
}

// ---------------------------------------------------------------------------------------------
// SymmetricCipher

SymmetricCipher::SymmetricCipher(SymmetricKey* key) : impl_(&storage_) {
  if (key != nullptr) storage_.SetKey(key);
}

SymmetricCipher::SymmetricCipherImpl::~SymmetricCipherImpl() { EVP_CIPHER_CTX_free(context_); }

void SymmetricCipher::SymmetricCipherImpl::SetKey(SymmetricKey* key) {
  EVP_CIPHER_CTX_free(context_);
  context_ = nullptr;
  key_ = key;
  gcm_ = key != nullptr && ((key->GetAlgorithm() >> 8) & 0xFF) == 2;
  if (key != nullptr) context_ = EVP_CIPHER_CTX_new();
}

int SymmetricCipher::SymmetricCipherImpl::run(bool encrypt, bool gcm, const void* in, size_t inLen,
                                              void* out, size_t* outLen, const void* iv,
                                              size_t ivLen, void* tag, size_t tagLen) {
  if (gcm != gcm_) return QXSRV_RC_NotSupported;
  if (key_ == nullptr || context_ == nullptr) return QXSRV_RC_InvalidOperation;
  if (outLen == nullptr || (in == nullptr && inLen != 0) || out == nullptr || iv == nullptr) {
    return QXSRV_RC_InvalidParameter;
  }
  // The output must hold the input, plus one block of padding for CBC encryption; the IV must be
  // a whole block for CBC and the tag at most one block for GCM.
  size_t needed = gcm || !encrypt ? inLen : inLen + 16 - inLen % 16;
  if (*outLen < needed) return QXSRV_RC_BufferTooSmall;
  if ((!gcm && ivLen < 16) ||
      (gcm && (ivLen == 0 || tag == nullptr || tagLen == 0 || tagLen > 16)) || inLen > INT32_MAX) {
    return QXSRV_RC_InvalidSize;
  }
  *outLen = 0;
  auto fail = [](const wchar_t* message) {
    logError(L"%s", message);
    DebugPrintCryptoErrorMsg("crypto::SymmetricCipherImpl");
    return QXSRV_RC_GeneralFailure;
  };
  const EVP_CIPHER* cipher = gcm ? EVP_aes_256_gcm() : EVP_aes_256_cbc();
  int direction = encrypt ? 1 : 0;
  if (EVP_CipherInit_ex(context_, cipher, nullptr, nullptr, nullptr, direction) != 1) {
    return fail(L"crypto::SymmetricCipherImpl: EVP_CipherInit_ex[1] failed\n");
  }
  if (gcm && EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(ivLen),
                                 nullptr) != 1) {
    return fail(L"crypto::SymmetricCipherImpl: EVP_CipherInit_ex[1] failed\n");
  }
  if (EVP_CipherInit_ex(context_, nullptr, nullptr, key_->GetKeyObject(),
                        static_cast<const unsigned char*>(iv), direction) != 1) {
    return fail(L"crypto::SymmetricCipherImpl: EVP_CipherInit_ex[2] failed\n");
  }
  auto* output = static_cast<unsigned char*>(out);
  int written = 0;
  if (EVP_CipherUpdate(context_, output, &written, static_cast<const unsigned char*>(in),
                       static_cast<int>(inLen)) != 1) {
    return fail(L"crypto::SymmetricCipherImpl: EVP_CipherUpdate failed\n");
  }
  *outLen = static_cast<size_t>(written);
  if (gcm && !encrypt &&
      EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagLen), tag) != 1) {
    return fail(L"crypto::SymmetricCipherImpl: EVP_CTRL_GCM_SET_TAG failed\n");
  }
  int last = 0;
  if (EVP_CipherFinal_ex(context_, output + written, &last) != 1) {
    logError(L"crypto::SymmetricCipherImpl: EVP_CipherFinal_ex failed\n");
    DebugPrintCryptoErrorMsg("crypto::SymmetricCipherImpl");
    return gcm && !encrypt ? QXSRV_RC_IncorrectGcmTag : QXSRV_RC_GeneralFailure;
  }
  *outLen += static_cast<size_t>(last);
  if (gcm && encrypt &&
      EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagLen), tag) != 1) {
    return fail(L"crypto::SymmetricCipherImpl: EVP_CTRL_GCM_GET_TAG failed\n");
  }
  return QXSRV_RC_Success;
}

// ---------------------------------------------------------------------------------------------
// MsgDigest

MsgDigest::MsgDigest(Algorithm::DigestType type, const void* key, size_t keyLength)
    : impl_(&storage_), storage_(type, key, keyLength) {}

MsgDigest::MsgDigestImpl::MsgDigestImpl(Algorithm::DigestType type, const void* key,
                                        size_t keyLength) {
  bool hmac = key != nullptr && keyLength != 0;
  if (hmac) type = (type & ~0xFF00u) | 0x100u;
  const EVP_MD* md = GetMsgDigestType(type);
  if (md == nullptr) {
    logError(L"crypto::MsgDigestImpl: Invalid algorithm (0x%08X)\n", type);
    return;
  }
  size_ = static_cast<uint32_t>(EVP_MD_get_size(md));
  if (hmac) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    mac_ = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    EVP_MAC_free(mac);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(
                               OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
                           OSSL_PARAM_construct_end()};
    if (mac_ == nullptr ||
        EVP_MAC_init(mac_, static_cast<const unsigned char*>(key), keyLength, params) != 1) {
      logError(L"crypto::MsgDigestImpl: HMAC_Init_ex failed\n");
      DebugPrintCryptoErrorMsg("crypto::MsgDigestImpl");
      EVP_MAC_CTX_free(mac_);
      mac_ = nullptr;
    }
    return;
  }
  digest_ = EVP_MD_CTX_new();
  if (digest_ == nullptr || EVP_DigestInit_ex(digest_, md, nullptr) != 1) {
    logError(L"crypto::MsgDigestImpl: EVP_DigestInit_ex failed\n");
    DebugPrintCryptoErrorMsg("crypto::MsgDigestImpl");
    EVP_MD_CTX_free(digest_);
    digest_ = nullptr;
  }
}

MsgDigest::MsgDigestImpl::~MsgDigestImpl() {
  EVP_MD_CTX_free(digest_);
  EVP_MAC_CTX_free(mac_);
}

void MsgDigest::MsgDigestImpl::Update(const void* data, size_t length) {
  if (data == nullptr || length == 0) return;
  if (mac_ != nullptr) EVP_MAC_update(mac_, static_cast<const unsigned char*>(data), length);
  if (digest_ != nullptr) EVP_DigestUpdate(digest_, data, length);
}

int MsgDigest::MsgDigestImpl::Finish(void* output, size_t outputLength) {
  if (mac_ == nullptr && digest_ == nullptr) return QXSRV_RC_GeneralFailure;
  if (outputLength < size_ || output == nullptr) {
    logError(L"crypto::MsgDigestImpl::Finish: Buffer is too small (%lu < %lu)\n",
             static_cast<uint32_t>(outputLength), size_);
    return QXSRV_RC_BufferTooSmall;
  }
  auto* out = static_cast<unsigned char*>(output);
  if (mac_ != nullptr) {
    size_t written = 0;
    if (EVP_MAC_final(mac_, out, &written, outputLength) != 1) {
      DebugPrintCryptoErrorMsg("crypto::MsgDigestImpl");
      return QXSRV_RC_GeneralFailure;
    }
    return QXSRV_RC_Success;
  }
  unsigned int written = 0;
  if (EVP_DigestFinal_ex(digest_, out, &written) != 1) {
    DebugPrintCryptoErrorMsg("crypto::MsgDigestImpl");
    return QXSRV_RC_GeneralFailure;
  }
  return QXSRV_RC_Success;
}

// ---------------------------------------------------------------------------------------------
// ECDH

ECDH::ECDH() : impl_(&storage_) {}

ECDH::ECDHImpl::~ECDHImpl() {
  EVP_PKEY_free(ours_);
  EVP_PKEY_free(peer_);
  WipeFF(secret_, sizeof(secret_));
}

int ECDH::ECDHImpl::SetCurve(Algorithm::PubKeyCipherType type) {
  if (type != Algorithm::ECDH_P384) return QXSRV_RC_GeneralFailure;
  curve_ = NID_secp384r1;
  return QXSRV_RC_Success;
}

int ECDH::ECDHImpl::GenerateKeyPair() {
  if (curve_ == 0 || ours_ != nullptr) return QXSRV_RC_InvalidOperation;
  ours_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", OBJ_nid2sn(curve_));
  if (ours_ == nullptr) {
    DebugPrintCryptoErrorMsg("crypto::ECDHImpl");
    return QXSRV_RC_GeneralFailure;
  }
  return QXSRV_RC_Success;
}

int ECDH::ECDHImpl::ExportOurPublicKey(void* output, size_t* length) {
  if (ours_ == nullptr) return QXSRV_RC_InvalidOperation;
  if (length == nullptr || output == nullptr) return QXSRV_RC_InvalidParameter;
  size_t needed = 0;
  if (EVP_PKEY_get_octet_string_param(ours_, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0,
                                      &needed) != 1) {
    DebugPrintCryptoErrorMsg("crypto::ECDHImpl");
    return QXSRV_RC_GeneralFailure;
  }
  if (*length < needed) return QXSRV_RC_BufferTooSmall;
  if (EVP_PKEY_get_octet_string_param(ours_, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                      static_cast<unsigned char*>(output), *length, &needed) != 1) {
    DebugPrintCryptoErrorMsg("crypto::ECDHImpl");
    return QXSRV_RC_GeneralFailure;
  }
  *length = needed;
  return QXSRV_RC_Success;
}

int ECDH::ECDHImpl::ImportPeerPublicKey(const void* data, size_t length) {
  if (curve_ == 0 || peer_ != nullptr) return QXSRV_RC_InvalidOperation;
  if (data == nullptr || length == 0) return QXSRV_RC_GeneralFailure;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME,
                                       const_cast<char*>(OBJ_nid2sn(curve_)), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<void*>(data), length),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* peer = nullptr;
  bool ok = context != nullptr && EVP_PKEY_fromdata_init(context) == 1 &&
            EVP_PKEY_fromdata(context, &peer, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX_free(context);
  if (!ok) {
    EVP_PKEY_free(peer);
    DebugPrintCryptoErrorMsg("crypto::ECDHImpl");
    return QXSRV_RC_GeneralFailure;
  }
  peer_ = peer;
  return QXSRV_RC_Success;
}

int ECDH::ECDHImpl::ComputeSharedSecret() {
  if (ours_ == nullptr || peer_ == nullptr) return QXSRV_RC_InvalidOperation;
  secretLength_ = static_cast<size_t>(EVP_PKEY_get_bits(ours_) + 7) / 8;
  if (secretLength_ > sizeof(secret_)) {
    secretLength_ = 0;
    return QXSRV_RC_GeneralFailure;
  }
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(ours_, nullptr);
  size_t length = sizeof(secret_);
  bool ok = context != nullptr && EVP_PKEY_derive_init(context) == 1 &&
            EVP_PKEY_derive_set_peer(context, peer_) == 1 &&
            EVP_PKEY_derive(context, secret_, &length) == 1;
  EVP_PKEY_CTX_free(context);
  if (!ok || length != secretLength_) {
    secretLength_ = 0;
    DebugPrintCryptoErrorMsg("crypto::ECDHImpl");
    return QXSRV_RC_GeneralFailure;
  }
  return QXSRV_RC_Success;
}

int ECDH::ECDHImpl::DeriveKey(Algorithm::KDFType type, SymmetricKey* key) {
  if (secretLength_ == 0) return QXSRV_RC_InvalidOperation;
  return crypto::DeriveKey(type, secret_, secretLength_, key);
}

}  // namespace qxsrv::crypto
