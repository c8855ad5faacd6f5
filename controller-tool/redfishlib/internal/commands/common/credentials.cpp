#include "redfishlib/internal/commands/common/credentials.hpp"

#include "common/credentials.hpp"
#include "common/crypto.hpp"

namespace morvarest::helpers {

const common::Error ErrInvalidInput = common::Error::sentinel("invalid input");
const common::Error ErrChecksumMismatch = common::Error::sentinel("checksum mismatch");

namespace {

constexpr size_t kTrailerSize = common::credentials::kTrailerSize;

// Clears a secret buffer in a way the optimiser keeps.
void wipeBytes(common::Bytes& bytes) {
  volatile std::uint8_t* data = bytes.data();
  for (size_t i = 0; i < bytes.size(); ++i) data[i] = 0;
}

}  // namespace

std::uint32_t CredentialCheck(std::string_view payload) {
  return common::credentials::check(payload);
}

common::Result<std::string> DecodeCredentialData(std::string_view encoded) {
  if (encoded.empty()) return ErrInvalidInput;
  auto decoded = common::base64Decode(encoded);
  if (!decoded.ok() || decoded->size() < kTrailerSize) return ErrInvalidInput;
  common::Bytes& bytes = *decoded;
  common::credentials::Unscrambled checked =
      common::credentials::unscramble(bytes.data(), bytes.size());
  std::string payload;
  if (checked == common::credentials::Unscrambled::kOk)
    payload.assign(bytes.begin(), bytes.end() - kTrailerSize);
  wipeBytes(bytes);
  if (checked != common::credentials::Unscrambled::kOk) return ErrChecksumMismatch;
  return payload;
}

}  // namespace morvarest::helpers
