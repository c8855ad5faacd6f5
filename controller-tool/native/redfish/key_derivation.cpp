// The key derivations behind the computed application token: a generic KBKDF and the token
// step (feedback mode, HMAC-SHA-384, seeded with SHA-384 of the key).
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdarg>
#include <cstring>
#include <vector>

#include "redfish/client.hpp"
#include "serverlib/debug_log.hpp"
#include "serverlib/status_codes.hpp"

namespace redfish {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int Client::KeyBasedKeyDeriveGeneric(const uint8_t* key, size_t keyLength, const uint8_t* salt,
                                     size_t saltLength, const uint8_t* info, size_t infoLength,
                                     const uint8_t* seed, size_t seedLength, uint8_t* output,
                                     size_t outputLength, const char* digest, const char* mode,
                                     const char* mac) {
  if (key == nullptr || output == nullptr || outputLength == 0 || digest == nullptr ||
      mode == nullptr || mac == nullptr) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"Invalid input parameters - key, out, alg, mode, or mac is NULL.\n");
    return QXSRV_RC_InvalidParameter;
  }
  if (std::strcmp(mode, "counter") != 0 && std::strcmp(mode, "feedback") != 0 &&
      std::strcmp(mode, "double-pipeline") != 0) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"Unsupported KBKDF mode: %hs. Supported modes: %hs, %hs, %hs.\n", mode,
                     "counter", "feedback", "double-pipeline");
    return QXSRV_RC_GeneralFailure;
  }
  if (std::strcmp(mac, "HMAC") != 0 && std::strcmp(mac, "CMAC") != 0 &&
      std::strcmp(mac, "KMAC128") != 0 && std::strcmp(mac, "KMAC256") != 0) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"Unsupported MAC algorithm: %hs. Supported MACs: %hs, %hs, %hs, %hs.\n", mac,
                     "HMAC", "CMAC", "KMAC128", "KMAC256");
    return QXSRV_RC_GeneralFailure;
  }
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "KBKDF", nullptr);
  if (kdf == nullptr) {
    _DebugPrintLevel(qxsrv::kDebugError, L"Failed to fetch KBKDF EVP_KDF_fetch.\n");
    return QXSRV_RC_GeneralFailure;
  }
  EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (context == nullptr) {
    _DebugPrintLevel(qxsrv::kDebugError, L"Failed to create KDF context.\n");
    return QXSRV_RC_GeneralFailure;
  }
  std::vector<OSSL_PARAM> params;
  params.push_back(
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, const_cast<char*>(mode), 0));
  params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MAC, const_cast<char*>(mac), 0));
  params.push_back(
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest), 0));
  params.push_back(
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(key), keyLength));
  if (salt != nullptr && saltLength != 0)
    params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                       const_cast<uint8_t*>(salt), saltLength));
  if (info != nullptr && infoLength != 0)
    params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                       const_cast<uint8_t*>(info), infoLength));
  if (seed != nullptr && seedLength != 0)
    params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED,
                                                       const_cast<uint8_t*>(seed), seedLength));
  params.push_back(OSSL_PARAM_construct_end());
  int rc = EVP_KDF_derive(context, output, outputLength, params.data());
  EVP_KDF_CTX_free(context);
  if (rc <= 0) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"EVP_KDF_derive failed with mode=%hs, mac=%hs, digest=%hs\n", mode, mac,
                     digest);
    return QXSRV_RC_GeneralFailure;
  }
  _DebugPrintLevel(qxsrv::kDebugInfo, L"KBKDF derivation successful with mode  \n");
  return 0;
}

int Client::KeyBasedKeyDeriveAppToken(const char* token, size_t tokenLength, const char* label,
                                      size_t labelLength, const char* context, size_t contextLength,
                                      std::string& output) {
  if (token == nullptr || label == nullptr || context == nullptr || tokenLength != 32) {
    _DebugPrintLevel(qxsrv::kDebugError, L"Invalid parameters %hs.\n",
                     label != nullptr ? label : "");
    return result(QXSRV_RC_InvalidParameter);
  }
  uint8_t key[16], iv[48], derived[16];
  int rc = 0;
  for (size_t i = 0; i < 16 && rc == 0; ++i) {
    int high = hexValue(token[2 * i]), low = hexValue(token[2 * i + 1]);
    if (high < 0 || low < 0) rc = QXSRV_RC_InvalidParameter;
    key[i] = static_cast<uint8_t>((high << 4) | (low & 0xF));
  }
  if (rc != 0) _DebugPrintLevel(qxsrv::kDebugError, L"Invalid parameters %hs.\n", label);
  unsigned ivLength = 0;
  if (rc == 0) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_MD* sha384 = md != nullptr ? EVP_MD_fetch(nullptr, "SHA384", nullptr) : nullptr;
    if (md == nullptr) {
      _DebugPrintLevel(qxsrv::kDebugError, L"Failed to create EVP_MD_CTX.\n");
      rc = QXSRV_RC_GeneralFailure;
    } else if (sha384 == nullptr) {
      _DebugPrintLevel(qxsrv::kDebugError, L"Failed to fetch SHA384 digest.\n");
      rc = QXSRV_RC_GeneralFailure;
    } else if (EVP_DigestInit_ex(md, sha384, nullptr) != 1 ||
               EVP_DigestUpdate(md, key, sizeof(key)) != 1 ||
               EVP_DigestFinal_ex(md, iv, &ivLength) != 1) {
      _DebugPrintLevel(qxsrv::kDebugError, L"DigestInit,DigestUpdate,DigestFinal failed.\n");
      rc = QXSRV_RC_GeneralFailure;
    }
    EVP_MD_free(sha384);
    EVP_MD_CTX_free(md);
  }
  if (rc == 0) {
    rc = KeyBasedKeyDeriveGeneric(key, sizeof(key), reinterpret_cast<const uint8_t*>(label),
                                  labelLength, reinterpret_cast<const uint8_t*>(context),
                                  contextLength, iv, ivLength, derived, sizeof(derived), "SHA384",
                                  "feedback", "HMAC");
    if (rc != 0) _DebugPrintLevel(qxsrv::kDebugError, L"KeyBasedKeyDeriveGeneric failed.\n");
  }
  if (rc == 0) {
    static constexpr char kHex[] = "0123456789abcdef";
    output.clear();
    for (uint8_t b : derived) {
      output += kHex[b >> 4];
      output += kHex[b & 0xF];
    }
  }
  OPENSSL_cleanse(key, sizeof(key));
  OPENSSL_cleanse(iv, sizeof(iv));
  OPENSSL_cleanse(derived, sizeof(derived));
  return result(rc);
}

}  // namespace redfish
