#include "common/unicode_space.hpp"

#include "common/text.hpp"

namespace common::text {

bool isUnicodeSpace(char32_t rune) {
  switch (rune) {
  case '\t':
  case '\n':
  case '\v':
  case '\f':
  case '\r':
  case ' ':
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000: return true;
  default: return rune >= 0x2000 && rune <= 0x200A;
  }
}

std::string_view trimUnicodeSpace(std::string_view text) {
  while (!text.empty()) {
    Rune rune = decodeRune(text);
    if (!rune.valid || !isUnicodeSpace(rune.value)) break;
    text.remove_prefix(rune.width);
  }
  while (!text.empty()) {
    // Step back to the start of the last code point (at most 4 bytes).
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    Rune rune = decodeRune(text.substr(start));
    if (!rune.valid || rune.width != text.size() - start || !isUnicodeSpace(rune.value)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace common::text
