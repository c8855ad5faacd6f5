// Text helpers shared by every deliverable: quoting, durations, RFC 3339 times, UTF-8 repair and
// number parsing that never throws.
#pragma once

#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace common::text {

// ---------------------------------------------------------------------------------------------
// UTF-8

// One decoded code point. An invalid or truncated sequence, a surrogate or an overlong form
// decodes as {U+FFFD, width 1, valid false}, so callers advance one byte at a time past bad bytes.
struct Rune {
  char32_t value;
  size_t width;
  bool valid;
};
// Decodes the code point at the start of `text` (which must not be empty).
Rune decodeRune(std::string_view text);
bool isValidUtf8(std::string_view text);
// Replaces every byte that does not start a valid sequence with U+FFFD.
std::string toValidUtf8(std::string_view text);
void appendUtf8(std::string& out, char32_t rune);

// ---------------------------------------------------------------------------------------------
// Quoting

// A double-quoted literal like Go's %q: \a \b \f \n \r \t \v \\ \" escaped, other non-printable
// code points as \xNN (below U+0080), \uNNNN or \UNNNNNNNN, each invalid UTF-8 byte as \xNN;
// printable Unicode kept as is. quote("héllo\n") == "\"héllo\\n\"".
std::string quote(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Blanks and letter case (ASCII rules; bytes beyond ASCII are left alone)

// Without leading and trailing space, \t, \n, \v, \f and \r.
std::string_view trimSpace(std::string_view text);
// The words of `text` between runs of those blanks; none for a blank text.
std::vector<std::string_view> splitFields(std::string_view text);
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------------------------
// Durations and times

// Like Go's time.Duration String: "1h2m3.5s", "250ms", "1.5µs", "12ns", "0s", "-3s"; a unit's
// fraction loses trailing zeros.
std::string formatDuration(std::chrono::nanoseconds duration);

enum class Zone { kUtc, kLocal };
enum class Fraction {
  kNone,     // "2024-05-01T10:20:30Z" (Go's RFC3339)
  kTrimmed,  // nanoseconds with trailing zeros dropped, none when zero (Go's RFC3339Nano)
};
// Reads "2024-05-01T10:20:30[.fraction](Z|+hh:mm|-hh:mm)" as nanoseconds since 1970; nullopt when
// the text is not such a time or the time lies outside what a nanosecond count can hold
// (1678-2262).
std::optional<int64_t> parseRfc3339Nanos(std::string_view text);

// RFC 3339 text of `time`: "Z" for UTC (and for a local zone at offset zero), else
// "+hh:mm"/"-hh:mm".
std::string formatRfc3339(std::chrono::system_clock::time_point time, Zone zone = Zone::kUtc,
                          Fraction fraction = Fraction::kNone);

// ---------------------------------------------------------------------------------------------
// Numbers: nullopt on anything but a whole, in-range number (no spaces, no trailing text).

struct ParseOptions {
  bool allowPlus = false;  // accept one leading '+'
  int base = 10;           // integers only
};

template <class T> std::optional<T> parseNumber(std::string_view text, ParseOptions options = {}) {
  static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "numbers only");
  if (options.allowPlus && !text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  T value{};
  std::from_chars_result result{};
  if constexpr (std::is_floating_point_v<T>) {
    result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  } else {
    if constexpr (std::is_unsigned_v<T>) {
      if (text.front() == '-') return std::nullopt;  // from_chars would reject it too; be explicit
    }
    result = std::from_chars(text.data(), text.data() + text.size(), value, options.base);
  }
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

inline std::optional<int64_t> parseInt64(std::string_view text, ParseOptions options = {}) {
  return parseNumber<int64_t>(text, options);
}
inline std::optional<uint64_t> parseUint64(std::string_view text, ParseOptions options = {}) {
  return parseNumber<uint64_t>(text, options);
}
inline std::optional<double> parseDouble(std::string_view text, ParseOptions options = {}) {
  return parseNumber<double>(text, options);
}

// A strict boolean: "1", "t", "T", "true", "TRUE", "True" and their false forms; nothing else
// (no blanks, no other letter cases).
std::optional<bool> parseBool(std::string_view text);

}  // namespace common::text
