// Whether a text holds an ASCII control character: what no path handed on to another service may
// carry (a NUL cuts it short where it is opened, a line break splits a log line).
#pragma once

#include <algorithm>
#include <string_view>

namespace common::text {

// True for any byte U+0000 to U+001F, or U+007F.
inline bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace common::text
