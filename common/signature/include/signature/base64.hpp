// Strict Base64 (standard alphabet): no white space, no stray characters, no data after padding.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace signature {

enum class Padding { kRequired, kNone };

// kRequired: length a multiple of 4, "=" only as the last one or two characters.
// kNone: no "=" at all; a final group of 2 or 3 characters stands for 1 or 2 bytes.
// Bits left over in the last character must be zero, so each byte string has one encoding.
common::Result<std::vector<std::uint8_t>> decodeBase64(std::string_view text, Padding padding);

}  // namespace signature
