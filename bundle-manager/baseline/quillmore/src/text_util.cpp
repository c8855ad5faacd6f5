/*
 * Cleans catalogue text and reads lists, numbers and truth values from it. Those readings trim
 * their input first, so Unicode white space at either end does not affect them. Lower-casing works
 * one code point at a time with its own locale, and normalizeName joins both steps into the form
 * used for comparing names. Unreadable numbers and truth values become 0 and false instead of
 * errors.
 */
#include "text_util.hpp"

#include <cctype>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <locale.h>

#include "common/text.hpp"
#include "common/unicode_space.hpp"

namespace quillmore {

namespace {

locale_t utf8Locale() {
  // Created once, on the first call, and kept for the life of the process; the global locale is
  // not touched. newlocale yields null when C.UTF-8 is unavailable, which toLower checks for.
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::string trim(std::string_view text) {
  return std::string(common::text::trimUnicodeSpace(text));
}

bool isBlank(std::string_view text) { return trim(text).empty(); }

std::string toLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t locale = utf8Locale();
  for (std::size_t i = 0; i < text.size();) {
    common::text::Rune rune = common::text::decodeRune(text.substr(i));
    if (!rune.valid) {
      // One bad byte is copied and decoding resumes at the next, so the loop still advances.
      out.push_back(text[i]);
      ++i;
      continue;
    }
    char32_t r = rune.value;
    if (r < 0x80) {
      out.push_back(static_cast<char>(r >= 'A' && r <= 'Z' ? r + 32 : r));
    } else if (locale != static_cast<locale_t>(nullptr)) {
      common::text::appendUtf8(out,
                               static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), locale)));
    } else {
      // Without the locale, letters beyond ASCII keep their case.
      out.append(text.substr(i, rune.width));
    }
    i += rune.width;
  }
  return out;
}

std::string normalizeName(std::string_view text) { return toLower(trim(text)); }

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) {
    std::string trimmed = trim(text);
    if (!trimmed.empty()) return trimmed;
  }
  return {};
}

std::vector<std::string> splitCSVValues(std::string_view value) {
  std::vector<std::string> out;
  std::string trimmed = trim(value);
  // A view into `trimmed`, which must stay alive and unchanged until the loop ends.
  std::string_view rest = trimmed;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string piece = trim(rest.substr(0, comma));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

long long toInt(std::string_view text) {
  return common::text::parseInt64(trim(text), {.allowPlus = true}).value_or(0);
}

bool toBool(std::string_view text) { return common::text::parseBool(trim(text)).value_or(false); }

std::vector<std::string> toUpdatableBy(std::string_view text) {
  std::string trimmed = trim(text);
  std::vector<std::string> out;
  if (trimmed.empty()) return out;
  std::size_t start = 0;
  // Runs one step past the last character so that the final piece is closed like the others: "a;
  // b|" gives "a", "b" and an empty piece that is dropped.
  for (std::size_t i = 0; i <= trimmed.size(); ++i) {
    if (i == trimmed.size() || trimmed[i] == ',' || trimmed[i] == ';' || trimmed[i] == '|') {
      std::string piece = trim(std::string_view(trimmed).substr(start, i - start));
      if (!piece.empty()) out.push_back(std::move(piece));
      start = i + 1;
    }
  }
  if (out.empty()) out.push_back(trimmed);
  return out;
}

std::vector<std::string> toInterfaceSlice(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.push_back(trim(text));
  return out;
}

std::string systemReason(int error) {
  std::string reason = std::strerror(error);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

}  // namespace quillmore
