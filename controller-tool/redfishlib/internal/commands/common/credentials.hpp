// Decoder of credentials passed encoded with --enc: Base64 of the masked text, a masked 32-bit
// check value and a 4-byte mask key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace morvarest::helpers {

extern const common::Error ErrInvalidInput;      // "invalid input"
extern const common::Error ErrChecksumMismatch;  // "checksum mismatch"

// The check value of a payload, as the encoders on the other side compute it (common's scheme).
std::uint32_t CredentialCheck(std::string_view payload);

// The credential text, or ErrInvalidInput / ErrChecksumMismatch.
common::Result<std::string> DecodeCredentialData(std::string_view encoded);

}  // namespace morvarest::helpers
