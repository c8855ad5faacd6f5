// White space as Unicode defines it (the ASCII blanks, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000), for texts users type in any script.
#pragma once

#include <string_view>

namespace common::text {

bool isUnicodeSpace(char32_t rune);

// Without leading and trailing Unicode white space; invalid UTF-8 stops the trim.
std::string_view trimUnicodeSpace(std::string_view text);

}  // namespace common::text
