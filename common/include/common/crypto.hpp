// Small OpenSSL wrappers used by several programs: digests, Base64, random bytes and AES-256-GCM.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace common {

using Bytes = std::vector<std::uint8_t>;

std::string sha256Hex(std::string_view data);  // 64 lower-case hex digits
std::string hexLower(const std::uint8_t* data, size_t size);
std::string base64Encode(std::string_view data);  // standard alphabet, padded
inline std::string base64Encode(const Bytes& data) {
  return base64Encode(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}
Result<Bytes> base64Decode(std::string_view text);  // standard alphabet, padding required
Result<Bytes> randomBytes(size_t count);

// Seals with a 12-byte nonce and no additional data; output is ciphertext followed by the 16-byte
// tag.
Result<Bytes> aes256GcmSeal(const Bytes& key, const Bytes& nonce, std::string_view plaintext);
// Fails (without detail) when the tag does not authenticate.
Result<std::string> aes256GcmOpen(const Bytes& key, const Bytes& nonce, const Bytes& sealed);

// Overwrites a secret before its memory is released.
void wipe(std::string& secret);

}  // namespace common
