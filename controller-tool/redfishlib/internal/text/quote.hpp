// Quoting of texts in messages the way operators and peers already read them.
#pragma once

#include <string>
#include <string_view>

namespace morvarest::text {

// Double-quoted with backslash escapes: quotes, backslashes, control characters (\n, \t, \xNN...)
// and bytes that are not valid UTF-8 are escaped; printable characters stay as they are.
std::string Quote(std::string_view value);

}  // namespace morvarest::text
