#include "common/text.hpp"

#include <re2/re2.h>

#include <time.h>

#include <cstring>

namespace common::text {

// ---------------------------------------------------------------------------------------------
// UTF-8

Rune decodeRune(std::string_view text) {
  constexpr Rune kBad{0xFFFD, 1, false};
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) return {first, 1, true};
  size_t width = 0;
  char32_t rune = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
    rune = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
    rune = first & 0x0F;
    if (first == 0xE0) low = 0xA0;   // no overlong forms
    if (first == 0xED) high = 0x9F;  // no surrogates
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
    rune = first & 0x07;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return kBad;
  }
  if (text.size() < width) return kBad;
  for (size_t i = 1; i < width; ++i) {
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return kBad;
    rune = (rune << 6) | (next & 0x3F);
  }
  return {rune, width, true};
}

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    // Skip ASCII eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t chunk;
      std::memcpy(&chunk, text.data() + i, 8);
      if ((chunk & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Rune rune = decodeRune(text.substr(i));
    if (!rune.valid) return false;
    i += rune.width;
  }
  return true;
}

void appendUtf8(std::string& out, char32_t rune) {
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = 0xFFFD;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

std::string toValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    const Rune rune = decodeRune(text.substr(i));
    if (rune.valid) {
      out.append(text.data() + i, rune.width);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += rune.width;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Quoting

namespace {

// Printable in the sense of Go's strconv.IsPrint, approximated by the Unicode classes that matter
// in practice: controls, separators other than the space, surrogates, private use, non-characters
// and unassigned planes are escaped.
bool isPrintable(char32_t rune) {
  if (rune < 0x20 || rune == 0x7F) return false;
  if (rune < 0x7F) return true;
  if (rune >= 0x80 && rune <= 0x9F) return false;      // C1 controls
  if (rune == 0xA0 || rune == 0xAD) return false;      // no-break space, soft hyphen
  if (rune >= 0x2000 && rune <= 0x200F) return false;  // spaces, zero-width marks
  if (rune >= 0x2028 && rune <= 0x202F) return false;  // separators, bidi controls
  if (rune >= 0x205F && rune <= 0x206F) return false;  // math space, invisible operators
  if (rune == 0x1680 || rune == 0x180E || rune == 0x3000) return false;  // other spaces
  if (rune >= 0xD800 && rune <= 0xDFFF) return false;                    // surrogates
  if (rune >= 0xE000 && rune <= 0xF8FF) return false;                    // private use
  if (rune == 0xFEFF) return false;                                      // byte order mark
  if (rune >= 0xFFF9 && rune <= 0xFFFB) return false;                    // interlinear annotations
  if ((rune & 0xFFFE) == 0xFFFE) return false;                           // non-characters
  if (rune >= 0xFDD0 && rune <= 0xFDEF) return false;
  if (rune >= 0xE0000) return false;  // tags, private use planes
  return true;
}

void appendHex(std::string& out, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const Rune rune = decodeRune(text.substr(i));
    if (!rune.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    const char32_t c = rune.value;
    switch (c) {
    case '\a': out += "\\a"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\v': out += "\\v"; break;
    case '\\': out += "\\\\"; break;
    case '"': out += "\\\""; break;
    default:
      if (isPrintable(c)) {
        out.append(text.data() + i, rune.width);
      } else if (c < 0x80) {
        out += "\\x";
        appendHex(out, c, 2);
      } else if (c < 0x10000) {
        out += "\\u";
        appendHex(out, c, 4);
      } else {
        out += "\\U";
        appendHex(out, c, 8);
      }
    }
    i += rune.width;
  }
  out += '"';
  return out;
}

// ---------------------------------------------------------------------------------------------
// Durations

namespace {

// Appends value / 10^digits with the fraction's trailing zeros dropped (and no '.' when none left).
void appendFixed(std::string& out, uint64_t value, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  out += std::to_string(value / scale);
  uint64_t fraction = value % scale;
  if (fraction == 0) return;
  std::string fractionText(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    fractionText[static_cast<size_t>(i)] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  while (!fractionText.empty() && fractionText.back() == '0') fractionText.pop_back();
  out += '.';
  out += fractionText;
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds duration) {
  const int64_t count = duration.count();
  if (count == 0) return "0s";
  std::string out;
  if (count < 0) out += '-';
  // The magnitude of INT64_MIN does not fit int64_t; unsigned arithmetic keeps it exact.
  const uint64_t magnitude =
      count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  constexpr uint64_t kSecond = 1'000'000'000;
  if (magnitude < kSecond) {
    if (magnitude < 1'000) {
      out += std::to_string(magnitude);
      out += "ns";
    } else if (magnitude < 1'000'000) {
      appendFixed(out, magnitude, 3);
      out += "\xC2\xB5s";  // µs
    } else {
      appendFixed(out, magnitude, 6);
      out += "ms";
    }
    return out;
  }
  const uint64_t hours = magnitude / (3600 * kSecond);
  const uint64_t minutes = magnitude / (60 * kSecond) % 60;
  const uint64_t secondsPart = magnitude % (60 * kSecond);
  if (hours > 0) {
    out += std::to_string(hours);
    out += 'h';
  }
  if (hours > 0 || minutes > 0) {
    out += std::to_string(minutes);
    out += 'm';
  }
  appendFixed(out, secondsPart, 9);
  out += 's';
  return out;
}

// ---------------------------------------------------------------------------------------------
// Times

std::optional<int64_t> parseRfc3339Nanos(std::string_view text) {
  static const RE2 pattern(
      R"((\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-]\d{2}:\d{2}))");
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string fraction, zone;
  if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern, &year, &month, &day,
                      &hour, &minute, &second, &fraction, &zone) ||
      month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  struct tm parts {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  int64_t seconds = static_cast<int64_t>(timegm(&parts));
  if (zone != "Z" && zone != "z") {
    const int offset = ((zone[1] - '0') * 10 + (zone[2] - '0')) * 3600 +
                       ((zone[4] - '0') * 10 + (zone[5] - '0')) * 60;
    seconds -= zone[0] == '+' ? offset : -offset;
  }
  int64_t nanos = 0;
  if (!fraction.empty()) {
    std::string digits = fraction.substr(1, 9);
    digits.append(9 - digits.size(), '0');
    nanos = parseNumber<int64_t>(digits).value_or(0);
  }
  int64_t total = 0;
  if (__builtin_mul_overflow(seconds, int64_t{1'000'000'000}, &total) ||
      __builtin_add_overflow(total, nanos, &total)) {
    return std::nullopt;
  }
  return total;
}

std::string formatRfc3339(std::chrono::system_clock::time_point time, Zone zone,
                          Fraction fraction) {
  using namespace std::chrono;
  const int64_t since = duration_cast<nanoseconds>(time.time_since_epoch()).count();
  // Floor to whole seconds so times before 1970 keep a positive fraction; split with / and % so a
  // time near the clock's minimum never multiplies back out of range.
  int64_t wholeSeconds = since / 1'000'000'000;
  int64_t nanos = since % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    wholeSeconds -= 1;
  }
  const time_t whole = static_cast<time_t>(wholeSeconds);
  struct tm parts {};
  long offset = 0;
  if (zone == Zone::kLocal) {
    if (localtime_r(&whole, &parts) == nullptr) return {};
    offset = parts.tm_gmtoff;
  } else if (gmtime_r(&whole, &parts) == nullptr) {
    return {};
  }
  char buffer[80];
  const int length =
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900,
                    parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  std::string out(buffer, length > 0 ? static_cast<size_t>(length) : 0);
  if (fraction == Fraction::kTrimmed && nanos != 0) {
    std::string digits(9, '0');
    int64_t rest = nanos;
    for (int i = 8; i >= 0; --i) {
      digits[static_cast<size_t>(i)] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  if (offset == 0) {
    out += 'Z';
  } else {
    const char sign = offset < 0 ? '-' : '+';
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(buffer, sizeof buffer, "%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
    out += buffer;
  }
  return out;
}

namespace {

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
char lowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upperByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<bool> parseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (std::string_view word : kTrue) {
    if (text == word) return true;
  }
  for (std::string_view word : kFalse) {
    if (text == word) return false;
  }
  return std::nullopt;
}

std::vector<std::string_view> splitFields(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (true) {
    while (i < text.size() && isAsciiSpace(text[i])) ++i;
    if (i == text.size()) return words;
    const size_t start = i;
    while (i < text.size() && !isAsciiSpace(text[i])) ++i;
    words.push_back(text.substr(start, i - start));
  }
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerByte(c);
  return out;
}

std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upperByte(c);
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerByte(a[i]) != lowerByte(b[i])) return false;
  }
  return true;
}

}  // namespace common::text
