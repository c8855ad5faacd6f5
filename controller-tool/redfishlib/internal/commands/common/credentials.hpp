// Decoder of credentials passed encoded with --enc: Base64 of the masked text, a masked 32-bit
// check value and a 4-byte mask key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "native/settings/native_settings.hpp"

namespace morvarest::helpers {

extern const common::Error ErrInvalidInput;      // "invalid input"
extern const common::Error ErrChecksumMismatch;  // "checksum mismatch"

// The running check over the credential bytes; the native part's scrambler shares these values.
inline constexpr std::uint32_t kCredentialCheckSeed = morva::settings::kCredentialCheckSeed;
inline constexpr std::uint32_t kCredentialCheckFactor = morva::settings::kCredentialCheckFactor;

// The check value of a payload: seed, then value = value * factor + byte for each byte.
std::uint32_t CredentialCheck(std::string_view payload);

// The credential text, or ErrInvalidInput / ErrChecksumMismatch.
common::Result<std::string> DecodeCredentialData(std::string_view encoded);

}  // namespace morvarest::helpers
