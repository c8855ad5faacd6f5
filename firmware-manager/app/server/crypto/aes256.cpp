/*
 * Seals text under a 32-byte key into one printable envelope and opens such envelopes again.
 * Encrypt and Decrypt mirror each other around the layout nonce, ciphertext, tag. UnwrapDEK runs
 * Decrypt on a wrapped data key and turns the text into bytes, while DecryptCredential picks
 * between Decrypt and the older decoder by looking at the prefix.
 */
#include "app/server/crypto/crypto.hpp"
#include "app/server/morvaadapter/models/models.hpp"

namespace fm::crypto {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// Only the length is checked: 32 bytes is the AES-256 key size, so a 16-byte key is refused here
// even though AES itself knows that size.
Status checkKey(const Bytes& key) {
  if (key.size() != 32) {
    return common::Error::wrap("create cipher", common::Error("crypto/aes: invalid key size " +
                                                              std::to_string(key.size())));
  }
  return common::okStatus();
}

}  // namespace

Result<Bytes> GenerateDEK() {
  auto key = common::randomBytes(32);
  if (!key) return common::Error::wrap("generate dek", key.error());
  return key;
}

Result<std::string> Encrypt(std::string_view plaintext, const Bytes& key) {
  if (Status valid = checkKey(key); !valid) return valid.error();
  auto nonce = common::randomBytes(kNonceSize);
  if (!nonce) return common::Error::wrap("generate nonce", nonce.error());
  auto sealed = common::aes256GcmSeal(key, *nonce, plaintext);
  if (!sealed) return common::Error::wrap("create gcm", sealed.error());
  // The nonce goes in front because Decrypt needs it before anything else. A 32-byte data key
  // gives 12 + 32 + 16 = 60 bytes, thus 80 Base64 characters, or 87 with the prefix.
  Bytes whole = std::move(nonce).value();
  whole.insert(whole.end(), sealed->begin(), sealed->end());
  return std::string(kEnvelopePrefix) + common::base64Encode(whole);
}

Result<std::string> Decrypt(std::string_view envelope, const Bytes& key) {
  if (envelope.substr(0, kEnvelopePrefix.size()) != kEnvelopePrefix) {
    return common::Error("decrypt: missing \"aes256:\" prefix");
  }
  auto raw = common::base64Decode(envelope.substr(kEnvelopePrefix.size()));
  if (!raw) return common::Error::wrap("base64 decode", raw.error());
  if (raw->size() < kNonceSize) return common::Error("ciphertext too short");
  if (Status valid = checkKey(key); !valid) return valid.error();
  Bytes nonce(raw->begin(), raw->begin() + kNonceSize);
  Bytes sealed(raw->begin() + kNonceSize, raw->end());
  // Input of 12 to 27 decoded bytes has a nonce but no full tag, so it reports the same error as a
  // failed tag check.
  if (sealed.size() < kTagSize)
    return common::Error::wrap("gcm open", common::Error("cipher: message authentication failed"));
  auto opened = common::aes256GcmOpen(key, nonce, sealed);
  if (!opened)
    return common::Error::wrap("gcm open", common::Error("cipher: message authentication failed"));
  return opened;
}

Result<Bytes> UnwrapDEK(std::string_view wrapped, const Bytes& kek) {
  auto opened = Decrypt(wrapped, kek);
  if (!opened) return common::Error::wrap("unwrap dek", opened.error());
  Bytes dek(opened->begin(), opened->end());
  common::wipe(*opened);
  return dek;
}

Result<std::string> DecryptCredential(std::string_view stored, const Bytes& dek) {
  if (stored.substr(0, kEnvelopePrefix.size()) == kEnvelopePrefix) return Decrypt(stored, dek);
  // Rows written before the envelope hold the controller adapter's scrambled form.
  return morvaadapter::models::DecodeCredential(stored);
}

}  // namespace fm::crypto
