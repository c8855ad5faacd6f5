// Small text helpers shared by the version parsers. Every number read here refuses values that do
// not fit a signed 64-bit integer, so an oversized number is simply "not a number" to the rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solver::versionid {

// A whole text read as an integer with an optional leading sign ("+7", "-3", "42").
std::optional<int64_t> parseInteger(std::string_view text, int base = 10);
// A whole text of ASCII decimal digits, no sign.
std::optional<int64_t> parseDigits(std::string_view text);

// Inline: the parsers ask these of every character they read.
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHexDigit(char c);
inline char toLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// Position of the first occurrence of `needle` ignoring ASCII letter case, or npos.
size_t findIgnoreCase(std::string_view text, std::string_view needle);
bool containsIgnoreCase(std::string_view text, std::string_view needle);

// The first position of any of `chars` in the text, or npos. Inline, for the few characters the
// parsers look for: the library's search calls a byte search for every character of the text.
inline size_t findAnyOf(std::string_view text, std::string_view chars) {
  for (size_t i = 0; i < text.size(); ++i) {
    for (const char c : chars) {
      if (text[i] == c) return i;
    }
  }
  return std::string_view::npos;
}

// Blanks are ASCII white space.
inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
std::string_view trimBlanks(std::string_view text);
// The blank-separated fields of a text; none for a text of blanks only.
std::vector<std::string_view> blankFields(std::string_view text);
// Split at every separator: n separators give n+1 parts, the empty text gives one empty part.
std::vector<std::string_view> splitAll(std::string_view text, std::string_view separator);
std::string join(const std::vector<std::string_view>& parts, size_t from, size_t to,
                 std::string_view separator);
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);
std::string removeChars(std::string_view text, std::string_view chars);

// Byte order as a comparison result: -1, 0 or 1.
int compareBytes(std::string_view a, std::string_view b);
int compareNumbers(int64_t a, int64_t b);

}  // namespace solver::versionid
