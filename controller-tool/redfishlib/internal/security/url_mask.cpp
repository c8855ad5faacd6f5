/*
 * Hides secret query values in a URL that is about to be logged, and decides which names count as
 * secret. The masking cuts the URL at "?" and "#", decodes the query into a sorted map of names to
 * values, and writes it out again with the mask in place of each sensitive name's values. Only a
 * query with a sensitive name is rebuilt; otherwise the caller's bytes come back untouched. Query
 * names are compared whole, while JSON members and headers are also searched for telling
 * fragments. The functions keep no state between calls.
 */
#include "redfishlib/internal/security/url_mask.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <vector>

namespace morvarest::security {
namespace {

// Compared with the whole lowered name, so entries must be lower case. "Key" matches, "monkey"
// does not.
constexpr std::array<std::string_view, 9> kSensitiveNames = {
    "password", "token", "key", "secret", "auth", "session", "credential", "pass", "pwd"};

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7F can be as plain char.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Returns -1 for anything but a hex digit; callers test for that before they combine two digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a blank, "%XX" a byte; a broken escape makes the pair unreadable.
std::optional<std::string> queryUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both digits must lie inside the text: "%41" passes with 2 < 3, while "%4" fails with 2 >=
      // 2.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, the byte for "/".
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The reverse of queryUnescape, byte by byte. The unsigned char keeps c >> 4 within 0 to 15, so it
// can index kHex: "&" (0x26) becomes "%26".
std::string queryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// The parts of a URL reference that a parse would reject: control characters and broken escapes
// outside the query.
bool parsesAsReference(std::string_view before_query, std::string_view fragment) {
  // An empty part is valid, so a missing fragment can be passed as "".
  auto valid = [](std::string_view part) {
    for (size_t i = 0; i < part.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(part[i]);
      if (c < 0x20 || c == 0x7F) return false;
      if (c == '%') {
        if (i + 2 >= part.size()) return false;
        if (hexValue(part[i + 1]) < 0 || hexValue(part[i + 2]) < 0) return false;
        i += 2;
      }
    }
    return true;
  };
  return valid(before_query) && valid(fragment);
}

// Length of the scheme at the start of a URL ("https" in "https://h/"), or 0 when it has none.
size_t schemeLength(std::string_view url) {
  // The first character that cannot belong to a scheme decides: ":" ends one, anything else means
  // there is none. "/redfish" stops at index 0 and gives 0. Digits and "+-." count only after the
  // first character.
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (std::isalpha(c)) continue;
    if (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.')) continue;
    return c == ':' ? i : 0;
  }
  return 0;
}

}  // namespace

bool IsSensitiveQueryName(std::string_view name) {
  std::string lowered = lower(name);
  return std::find(kSensitiveNames.begin(), kSensitiveNames.end(), lowered) !=
         kSensitiveNames.end();
}

bool IsSecretKey(std::string_view name) {
  std::string lowered = lower(name);
  // Short words such as "key" and "auth" count only as the whole name, since as fragments they
  // would hit harmless names. The longer fragments below match anywhere, so "X-Auth-Token" is
  // caught by "token".
  if (IsSensitiveQueryName(lowered)) return true;
  static constexpr std::array<std::string_view, 9> kFragments = {
      "password",      "passwd",      "token",      "secret",    "cookie",
      "authorization", "session_key", "sessionkey", "credential"};
  return std::any_of(kFragments.begin(), kFragments.end(), [&](std::string_view fragment) {
    return lowered.find(fragment) != std::string::npos;
  });
}

std::string MaskURLParameters(std::string_view url) {
  size_t question = url.find('?');
  if (url.empty() || question == std::string_view::npos) return std::string(url);

  std::string_view before_query = url.substr(0, question);
  std::string_view rest = url.substr(question + 1);
  std::string_view query = rest;
  // Optional, so that a URL ending in a bare "#" keeps it, unlike one with no fragment at all.
  std::optional<std::string_view> fragment;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    query = rest.substr(0, hash);
    fragment = rest.substr(hash + 1);
  }
  // A "#" ahead of the "?" puts the "?" inside the fragment, so there is no query to mask.
  if (before_query.find('#') != std::string_view::npos) return std::string(url);
  // A URL that would not parse (a control byte in its path, a broken escape) still gets its
  // query masked: it is logged all the same. Only a parsed one is written out again normalised.
  const bool parsed = parsesAsReference(before_query, fragment.value_or(""));

  std::map<std::string, std::vector<std::string>> values;  // sorted by byte order
  bool any_sensitive = false;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view pair =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    // One past the end stops the loop after the last pair; the "<=" above still admits an empty
    // piece after a trailing "&".
    start = amp == std::string_view::npos ? query.size() + 1 : amp + 1;
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t equals = pair.find('=');
    auto name = queryUnescape(pair.substr(0, equals));
    // A name without "=" gets an empty value, so a rebuilt query shows "a" as "a=".
    auto value = queryUnescape(equals == std::string_view::npos ? std::string_view{}
                                                                : pair.substr(equals + 1));
    if (!name || !value) continue;
    any_sensitive = any_sensitive || IsSensitiveQueryName(*name);
    values[*name].push_back(*value);
  }
  if (!any_sensitive) return std::string(url);

  std::string rebuilt;
  for (const auto& [name, list] : values) {
    // Repeated sensitive names shrink to one entry: "token=x&b=2&token=y" becomes
    // "b=2&token=******". The mask is appended unescaped, because queryEscape would turn each "*"
    // into "%2A".
    if (IsSensitiveQueryName(name)) {
      if (!rebuilt.empty()) rebuilt.push_back('&');
      rebuilt += queryEscape(name) + "=" + std::string(kMask);
      continue;
    }
    for (const std::string& value : list) {
      if (!rebuilt.empty()) rebuilt.push_back('&');
      rebuilt += queryEscape(name) + "=" + queryEscape(value);
    }
  }
  // Written out again from its parts: a parsed scheme is lower case.
  std::string out(before_query);
  // Zero for a URL that did not parse, which makes the range below empty and leaves its text as it
  // was.
  size_t scheme = parsed ? schemeLength(out) : 0;
  std::transform(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(scheme), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  out += "?" + rebuilt;
  if (fragment) out += "#" + std::string(*fragment);
  return out;
}

}  // namespace morvarest::security
