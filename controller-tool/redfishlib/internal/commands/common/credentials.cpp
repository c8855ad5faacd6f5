#include "redfishlib/internal/commands/common/credentials.hpp"

#include <algorithm>

#include "common/crypto.hpp"

namespace morvarest::helpers {

const common::Error ErrInvalidInput = common::Error::sentinel("invalid input");
const common::Error ErrChecksumMismatch = common::Error::sentinel("checksum mismatch");

namespace {

constexpr size_t kTrailerSize = 8;  // check value, then the mask key

// Clears a secret buffer in a way the optimiser keeps.
void wipeBytes(common::Bytes& bytes) {
  volatile std::uint8_t* data = bytes.data();
  for (size_t i = 0; i < bytes.size(); ++i) data[i] = 0;
}

}  // namespace

std::uint32_t CredentialCheck(std::string_view payload) {
  std::uint32_t value = kCredentialCheckSeed;
  for (char c : payload) value = value * kCredentialCheckFactor + static_cast<std::uint8_t>(c);
  return value;
}

common::Result<std::string> DecodeCredentialData(std::string_view encoded) {
  if (encoded.empty()) return ErrInvalidInput;
  auto decoded = common::base64Decode(encoded);
  if (!decoded.ok() || decoded->size() < kTrailerSize) return ErrInvalidInput;
  common::Bytes& bytes = *decoded;
  size_t n = bytes.size();
  const std::uint8_t key[4] = {bytes[n - 4], bytes[n - 3], bytes[n - 2], bytes[n - 1]};
  // Unmask from the last byte of the check value backwards, the key cycling 0, 1, 2, 3.
  size_t k = 0;
  for (size_t i = n - 5 + 1; i-- > 0;) {
    bytes[i] ^= key[k];
    k = (k + 1) % 4;
  }
  std::uint32_t stored = static_cast<std::uint32_t>(bytes[n - 8]) |
                         (static_cast<std::uint32_t>(bytes[n - 7]) << 8) |
                         (static_cast<std::uint32_t>(bytes[n - 6]) << 16) |
                         (static_cast<std::uint32_t>(bytes[n - 5]) << 24);
  std::fill(bytes.end() - kTrailerSize, bytes.end(), std::uint8_t{0});
  std::string payload(bytes.begin(), bytes.end() - kTrailerSize);
  wipeBytes(bytes);
  if (CredentialCheck(payload) != stored) {
    common::wipe(payload);
    return ErrChecksumMismatch;
  }
  return payload;
}

}  // namespace morvarest::helpers
