// The credential key hierarchy below the master key: HKDF-Expand derivations, the data key that
// seals stored controller credentials in the "aes256:" envelope, and the local CA key.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/crypto.hpp"
#include "common/error.hpp"

namespace fm::crypto {

using common::Bytes;
using common::Result;
using common::Status;

inline constexpr std::string_view kEnvelopePrefix = "aes256:";
inline constexpr std::string_view kLabelKEK = "astrane-dek-wrapping";
inline constexpr std::string_view kLabelJWT = "astrane-jwt-signing";
inline constexpr std::string_view kLabelCA = "astrane-tls-ca";
inline constexpr std::string_view kLabelCAWendro = "astrane-tls-ca-wendro";

// RFC 5869 expand step only: the key material is used directly as the pseudorandom key.
Result<Bytes> hkdfExpand(const EVP_MD* hash, std::string_view prk, std::string_view info,
                         size_t length);

Result<Bytes> GenerateDEK();
// "aes256:" + Base64(nonce ‖ ciphertext ‖ tag), AES-GCM without associated data.
Result<std::string> Encrypt(std::string_view plaintext, const Bytes& key);
Result<std::string> Decrypt(std::string_view envelope, const Bytes& key);
Result<Bytes> UnwrapDEK(std::string_view wrapped, const Bytes& kek);

// An "aes256:" text is opened under the data key; any other text is the controller adapter's older
// scrambled form and goes to its decoder.
Result<std::string> DecryptCredential(std::string_view stored, const Bytes& dek);

// "p384" or anything else, which counts as "p256".
using CAProfile = std::string;
struct PKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PrivateKey = std::unique_ptr<EVP_PKEY, PKeyDeleter>;
// The curve name OpenSSL knows ("P-384" for "p384", otherwise "P-256").
const char* ellipticCurve(std::string_view profile);
// The same master key and profile always give the same ECDSA key.
Result<PrivateKey> DeriveCAKeyForProfile(std::string_view masterKey, std::string_view profile);

}  // namespace fm::crypto
