#include "lib/logger/encoder.hpp"

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/json.hpp"

namespace solver::logger {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the start of `text` that a header shows as it is: no byte below 0x20 and none
// 0x7F. Every line's message and source name go through here, so sixteen bytes are looked at a
// time.
size_t plainHeaderLength(std::string_view text) {
  size_t plain = 0;
#if defined(__SSE2__)
  const __m128i control = _mm_set1_epi8(0x1F);
  const __m128i del = _mm_set1_epi8(0x7F);
  for (; plain + 16 <= text.size(); plain += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + plain));
    const __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(bytes, control), bytes);
    const int found = _mm_movemask_epi8(_mm_or_si128(below, _mm_cmpeq_epi8(bytes, del)));
    if (found != 0) return plain + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(found)));
  }
#endif
  // Eight bytes at a time while none is below 0x20 or 0x7F itself, the common case.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  while (plain + 8 <= text.size()) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + plain, 8);
    const uint64_t below = (word - kOnes * 0x20) & ~word & kHigh;
    const uint64_t del = word ^ (kOnes * 0x7F);
    const uint64_t isDel = (del - kOnes) & ~del & kHigh;
    if ((below | isDel) != 0) break;
    plain += 8;
  }
  while (plain < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[plain]);
    if (c < 0x20 || c == 0x7F) break;
    ++plain;
  }
  return plain;
}

// Whether a JSON string of a log line shows `text` as it is: printable ASCII other than '"', '\\',
// '<', '>' and '&', as keys and most values are.
bool plainJsonText(std::string_view text) {
  size_t at = 0;
#if defined(__SSE2__)
  // Signed bytes below 0x20 are the controls and every byte from 0x80 on.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i greater = _mm_set1_epi8('>');
  const __m128i ampersand = _mm_set1_epi8('&');
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    __m128i found = _mm_cmplt_epi8(bytes, space);
    found = _mm_or_si128(found, _mm_cmpeq_epi8(bytes, quote));
    found = _mm_or_si128(found, _mm_cmpeq_epi8(bytes, backslash));
    found = _mm_or_si128(found, _mm_cmpeq_epi8(bytes, less));
    found = _mm_or_si128(found, _mm_cmpeq_epi8(bytes, greater));
    found = _mm_or_si128(found, _mm_cmpeq_epi8(bytes, ampersand));
    if (_mm_movemask_epi8(found) != 0) return false;
  }
#endif
  // Keys and short values end here: one look-up a byte.
  static constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
      plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return plain;
  }();
  for (; at < text.size(); ++at)
    if (!kPlain[static_cast<unsigned char>(text[at])]) return false;
  return true;
}

}  // namespace

// Log lines escape <, > and & and spell every control character as \u00XX.
void AppendJsonText(std::string& out, std::string_view text) {
  if (plainJsonText(text)) {
    out += '"';
    out.append(text);
    out += '"';
    return;
  }
  common::json::appendQuotedJson(out, text, {.escapeHtml = true, .shortControls = false});
}

void AppendHeaderText(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const size_t plain = plainHeaderLength(text);
    out.append(text.data(), plain);
    if (plain == text.size()) return;
    const unsigned char c = static_cast<unsigned char>(text[plain]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    text.remove_prefix(plain + 1);
  }
}

bool AppendJsonFloat(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  const double magnitude = std::fabs(value);
  const bool scientific = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value,
                    scientific ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  if (scientific) {
    // "1e-07" reads as "1e-7", as other JSON writers print it.
    const size_t n = text.size();
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0')
      text.erase(n - 2, 1);
  }
  out += text;
  return true;
}

void AppendJsonInteger(std::string& out, int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, result.ptr);
}

void AppendJsonUnsigned(std::string& out, uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, result.ptr);
}

namespace {

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

bool appendRapidJson(std::string& out, const rapidjson::Value& value, bool masked);

bool appendRapidJsonMember(std::string& out, std::string_view key, const rapidjson::Value& value) {
  AppendJsonText(out, key);
  out += ':';
  return appendRapidJson(out, value, IsSecretKey(key));
}

bool appendRapidJson(std::string& out, const rapidjson::Value& value, bool masked) {
  if (masked && !value.IsNull()) {
    AppendJsonText(out, kMaskedSecret);
    return true;
  }
  if (value.IsNull()) {
    out += "null";
  } else if (value.IsBool()) {
    out += value.IsTrue() ? "true" : "false";
  } else if (value.IsInt64()) {
    out += std::to_string(value.GetInt64());
  } else if (value.IsUint64()) {
    out += std::to_string(value.GetUint64());
  } else if (value.IsDouble()) {
    return AppendJsonFloat(out, value.GetDouble());
  } else if (value.IsString()) {
    AppendJsonText(out, std::string_view(value.GetString(), value.GetStringLength()));
  } else if (value.IsArray()) {
    out += '[';
    bool first = true;
    for (const auto& item : value.GetArray()) {
      if (!first) out += ',';
      first = false;
      if (!appendRapidJson(out, item, false)) return false;
    }
    out += ']';
  } else if (value.IsObject()) {
    out += '{';
    bool first = true;
    for (const auto& member : value.GetObject()) {
      if (!first) out += ',';
      first = false;
      const std::string_view key(member.name.GetString(), member.name.GetStringLength());
      if (!appendRapidJsonMember(out, key, member.value)) return false;
    }
    out += '}';
  }
  return true;
}

bool appendMember(std::string& out, std::string_view key, const LogValue& value) {
  AppendJsonText(out, key);
  out += ':';
  if (IsSecretKey(key) && value.kind() != LogValue::Kind::Null) {
    AppendJsonText(out, kMaskedSecret);
    return true;
  }
  return AppendJsonValue(out, value);
}

// The C library takes one process-wide lock for every local-time conversion; lines of the same
// second reuse the thread's last one.
std::tm localTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  thread_local std::time_t lastSeconds = 0;
  thread_local std::tm last{};
  thread_local bool known = false;
  if (!known || seconds != lastSeconds) {
    localtime_r(&seconds, &last);
    lastSeconds = seconds;
    known = true;
  }
  return last;
}

void appendDigits(char* at, int value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

// "YYYY-MM-DD hh:mm:ss.mmm" in local time; the text up to the second is kept per thread.
void appendHeaderTime(std::string& out, std::chrono::system_clock::time_point time) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const int millis = static_cast<int>((since - seconds).count());
  thread_local std::chrono::seconds lastSeconds{0};
  thread_local char second[20] = {};  // "YYYY-MM-DD hh:mm:ss."
  thread_local bool known = false;
  if (!known || seconds != lastSeconds) {
    const std::tm local = localTime(std::chrono::system_clock::time_point(seconds));
    const int year = local.tm_year + 1900;
    if (year < 0 || year > 9999) {
      out += fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", year, local.tm_mon + 1,
                         local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
      return;
    }
    appendDigits(second, year, 4);
    second[4] = '-';
    appendDigits(second + 5, local.tm_mon + 1, 2);
    second[7] = '-';
    appendDigits(second + 8, local.tm_mday, 2);
    second[10] = ' ';
    appendDigits(second + 11, local.tm_hour, 2);
    second[13] = ':';
    appendDigits(second + 14, local.tm_min, 2);
    second[16] = ':';
    appendDigits(second + 17, local.tm_sec, 2);
    second[19] = '.';
    lastSeconds = seconds;
    known = true;
  }
  char text[23];
  std::memcpy(text, second, 20);
  appendDigits(text + 20, millis, 3);
  out.append(text, sizeof(text));
}

// Writes the fraction of v / 10^precision without trailing zeros; returns v / 10^precision.
uint64_t appendFraction(std::string& digits, uint64_t v, int precision) {
  std::string fraction;
  bool print = false;
  for (int i = 0; i < precision; ++i) {
    const uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) fraction.insert(fraction.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) digits = "." + fraction + digits;
  return v;
}

}  // namespace

bool IsSecretKey(std::string_view key) {
  // Asked for every key of every line: compared in place, without a lowered copy.
  const std::string_view secret = key.size() == 8 ? "password" : key.size() == 5 ? "token" : "";
  if (secret.empty()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != static_cast<unsigned char>(secret[i]))
      return false;
  }
  return true;
}

std::string FormatDuration(std::chrono::nanoseconds duration) {
  const int64_t count = duration.count();
  if (count == 0) return "0s";
  const bool negative = count < 0;
  uint64_t u = negative ? static_cast<uint64_t>(-(count + 1)) + 1 : static_cast<uint64_t>(count);
  std::string out;
  if (u < 1'000'000'000ULL) {
    std::string unit;
    int precision = 0;
    if (u < 1'000ULL) {
      unit = "ns";
    } else if (u < 1'000'000ULL) {
      unit = "\xC2\xB5s";
      precision = 3;
    } else {
      unit = "ms";
      precision = 6;
    }
    std::string fraction;
    u = appendFraction(fraction, u, precision);
    out = std::to_string(u) + fraction + unit;
  } else {
    std::string fraction;
    u = appendFraction(fraction, u, 9);
    out = std::to_string(u % 60) + fraction + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

std::string FormatRFC3339Local(std::chrono::system_clock::time_point time) {
  const std::tm local = localTime(time);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  if (offset == 0) return std::string(stamp) + "Z";
  const long absolute = offset < 0 ? -offset : offset;
  return fmt::format("{}{}{:02}:{:02}", stamp, offset < 0 ? '-' : '+', absolute / 3600,
                     (absolute % 3600) / 60);
}

std::string FormatHeaderTime(std::chrono::system_clock::time_point time) {
  std::string out;
  appendHeaderTime(out, time);
  return out;
}

bool AppendJsonValue(std::string& out, const LogValue& value) {
  switch (value.kind()) {
  case LogValue::Kind::Null: out += "null"; return true;
  case LogValue::Kind::String:
  case LogValue::Kind::Error: AppendJsonText(out, value.text()); return true;
  case LogValue::Kind::Bool: out += value.boolValue() ? "true" : "false"; return true;
  case LogValue::Kind::Int: AppendJsonInteger(out, value.intValue()); return true;
  case LogValue::Kind::Uint: AppendJsonUnsigned(out, value.uintValue()); return true;
  case LogValue::Kind::Float: return AppendJsonFloat(out, value.floatValue());
  case LogValue::Kind::Duration:
    AppendJsonText(out, FormatDuration(std::chrono::nanoseconds(value.intValue())));
    return true;
  case LogValue::Kind::Time:
    AppendJsonText(out, FormatRFC3339Local(std::chrono::system_clock::time_point(
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::nanoseconds(value.intValue())))));
    return true;
  case LogValue::Kind::Bytes: AppendJsonText(out, base64(value.text())); return true;
  case LogValue::Kind::Json: {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(value.text().data(), value.text().size());
    if (document.HasParseError()) return false;
    return appendRapidJson(out, document, false);
  }
  case LogValue::Kind::Array: {
    out += '[';
    bool first = true;
    for (const auto& item : value.items()) {
      if (!first) out += ',';
      first = false;
      if (!AppendJsonValue(out, item)) return false;
    }
    out += ']';
    return true;
  }
  case LogValue::Kind::Object: {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : value.members()) {
      if (!first) out += ',';
      first = false;
      if (!appendMember(out, key, item)) return false;
    }
    out += '}';
    return true;
  }
  }
  return false;
}

namespace {

// The base name of a source path: after its last '/' or '\\'. Asked for every line, so found with
// the library's vector scans rather than byte by byte.
std::string_view baseName(std::string_view path) {
  if (path.empty()) return path;
  size_t start = 0;
  if (const void* slash = ::memrchr(path.data(), '/', path.size()))
    start = static_cast<size_t>(static_cast<const char*>(slash) - path.data()) + 1;
  if (const void* back = ::memrchr(path.data() + start, '\\', path.size() - start))
    start = static_cast<size_t>(static_cast<const char*>(back) - path.data()) + 1;
  return path.substr(start);
}

// Header, message and the object of `pairs`, which must be byte-sorted by key with equal keys in
// the callers' order: the last of equal keys wins.
void appendLineParts(std::string& line, const Entry& entry, std::string_view escapedRequestId,
                     int64_t sequenceId, std::string_view escapedService, const LinePair* pairs,
                     size_t count) {
  appendHeaderTime(line, entry.time);
  const std::string_view level = constants::LogLevelName(entry.level);
  const std::string_view base = baseName(entry.file);
  const bool plainBase = plainHeaderLength(base) == base.size();
  // The header's short fields go in through one pointer, not a dozen appends; the room covers
  // the separators and both numbers at their longest.
  const size_t start = line.size();
  line.resize(start + escapedRequestId.size() + level.size() + escapedService.size() +
              (plainBase ? base.size() : 0) + 48);
  char* at = line.data() + start;
  const auto put = [&at](std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  };
  *at++ = ':';
  put(escapedRequestId);
  *at++ = ':';
  at = std::to_chars(at, at + 20, sequenceId).ptr;
  *at++ = ':';
  put(level);
  *at++ = ':';
  put(escapedService);
  *at++ = ':';
  if (plainBase) {
    put(base);
    *at++ = ':';
    at = std::to_chars(at, at + 11, entry.line).ptr;
    *at++ = ':';
    *at++ = ' ';
    line.resize(static_cast<size_t>(at - line.data()));
  } else {
    line.resize(static_cast<size_t>(at - line.data()));
    AppendHeaderText(line, base);
    line += ':';
    AppendJsonInteger(line, entry.line);
    line += ": ";
  }
  AppendHeaderText(line, entry.message);

  if (count > 0) {
    // A value without a JSON form drops the whole object.
    const size_t start = line.size();
    line += " {";
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
      if (i + 1 < count && pairs[i + 1].key == pairs[i].key) continue;
      if (!first) line += ',';
      first = false;
      AppendJsonText(line, pairs[i].key);
      line += ':';
      if (!pairs[i].append(line, pairs[i].value, IsSecretKey(pairs[i].key))) {
        line.resize(start);
        break;
      }
    }
    if (line.size() > start) line += '}';
  }
  line += '\n';
}

// Stable by key: the few pairs of a line sort faster by insertion than through a buffer.
void sortPairs(LinePair* pairs, size_t count) {
  for (size_t i = 1; i < count; ++i) {
    const LinePair moving = pairs[i];
    size_t j = i;
    for (; j > 0 && moving.key < pairs[j - 1].key; --j) pairs[j] = pairs[j - 1];
    pairs[j] = moving;
  }
}

}  // namespace

void AppendLine(std::string& line, const Entry& entry, const std::vector<Field>& fields) {
  std::string_view requestId = "UNKNOWN";
  int64_t sequenceId = 0;
  std::string_view service = "ZOLTRA";
  std::string requestIdText;  // a duration or time given as the id, formatted
  std::string serviceText;
  // Later pairs win, both for the header and for the object, whose keys are byte-sorted.
  std::vector<LinePair> pairs;
  pairs.reserve(fields.size());
  for (const auto& [key, value] : fields) {
    if (key == "requestID" || key == "service") {
      const bool textual =
          value.kind() == LogValue::Kind::String || value.kind() == LogValue::Kind::Error ||
          value.kind() == LogValue::Kind::Duration || value.kind() == LogValue::Kind::Time;
      if (!textual) continue;
      const bool isId = key == "requestID";
      std::string& text = isId ? requestIdText : serviceText;
      std::string_view& shown = isId ? requestId : service;
      if (value.kind() == LogValue::Kind::Duration) {
        text = FormatDuration(std::chrono::nanoseconds(value.intValue()));
        shown = text;
      } else if (value.kind() == LogValue::Kind::Time) {
        text = FormatRFC3339Local(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(value.intValue()))));
        shown = text;
      } else {
        shown = value.text();
      }
      continue;
    }
    if (key == "sequenceID") {
      if (value.isSignedInteger()) sequenceId = value.intValue();
      continue;
    }
    pairs.push_back({key, &value, &AppendPairValue<LogValue>});
  }
  sortPairs(pairs.data(), pairs.size());
  std::string escapedId;
  AppendHeaderText(escapedId, requestId);
  std::string escapedService;
  AppendHeaderText(escapedService, service);
  appendLineParts(line, entry, escapedId, sequenceId, escapedService, pairs.data(), pairs.size());
}

bool IsHeaderKey(std::string_view key) {
  return key == "requestID" || key == "sequenceID" || key == "service";
}

void AppendRequestLine(std::string& line, const Entry& entry, std::string_view escapedRequestId,
                       int64_t sequenceId, std::string_view escapedService, LinePair* pairs,
                       size_t count) {
  sortPairs(pairs, count);
  appendLineParts(line, entry, escapedRequestId, sequenceId, escapedService, pairs, count);
}

std::string EncodeLine(const Entry& entry, const std::vector<Field>& fields) {
  std::string line;
  AppendLine(line, entry, fields);
  return line;
}

}  // namespace solver::logger
