// Scrambled credentials, as Ostrel Server hands them to the controller tool (`--enc`) and the
// native part encodes them: Base64 of [text][check value, 32-bit little-endian][4-byte key], where
// everything before the key is XORed with the key bytes 0, 1, 2, 3, 0, ... from the last check byte
// backwards. Base64 is left to each end; the layout, check and mask live here only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace common::credentials {

// The format's fixed seed of the running check.
inline constexpr std::uint32_t kCheckSeed = 0x6D6F7276u;
// Check value and key after the text.
inline constexpr std::size_t kTrailerSize = 8;

// The running check over the text's bytes: from the seed, value = value * 4 + byte, mod 2^32.
std::uint32_t check(std::string_view text);

// XORs block[0 .. size-4) with the key in block's last 4 bytes, the key cycling from the last check
// byte backwards. Its own inverse. Blocks shorter than the trailer are left alone.
void mask(std::uint8_t* block, std::size_t size);

// The masked block of `text` under `key` (before Base64).
std::vector<std::uint8_t> scramble(std::string_view text, const std::array<std::uint8_t, 4>& key);

enum class Unscrambled { kOk, kTooShort, kMismatch };
// Unmasks `block` in place and compares the check; on kOk the text is block[0 .. size-8).
Unscrambled unscramble(std::uint8_t* block, std::size_t size);

}  // namespace common::credentials
