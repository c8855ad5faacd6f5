#include "http/url.hpp"

#include <cctype>
#include <charconv>
#include <cstring>

namespace qxsrv {

namespace {
size_t findAny(std::string_view text, const char* set, size_t from) {
  size_t at = text.find_first_of(set, from);
  return at == std::string_view::npos ? text.size() : at;
}
}  // namespace

bool URL::Parse(std::string_view text) {
  *this = URL();
  size_t pos = 0;
  size_t first = text.find_first_of(":/?#");
  if (first != std::string_view::npos && text[first] == ':') {
    if (first == 0) return false;
    bool hostAndPort =
        first + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[first + 1]));
    if (!hostAndPort) {
      scheme = std::string(text.substr(0, first));
      pos = first + 1;
    }
  }
  if (text.substr(pos, 2) == "//") pos += 2;
  size_t authorityEnd = findAny(text, "/?#", pos);
  size_t at = text.find('@', pos);
  if (at != std::string_view::npos && at < authorityEnd) {
    size_t stop = findAny(text, ":@", pos);
    user = std::string(text.substr(pos, stop - pos));
    if (text[stop] == ':') password = std::string(text.substr(stop + 1, at - stop - 1));
    pos = at + 1;
  }
  size_t hostEnd = findAny(text, ":/?#", pos);
  host = std::string(text.substr(pos, hostEnd - pos));
  pos = hostEnd;
  if (pos < text.size() && text[pos] == ':') {
    size_t portEnd = findAny(text, "/?#", pos + 1);
    std::string_view digits = text.substr(pos + 1, portEnd - pos - 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < 1 ||
        value > 65535)
      return false;
    port = static_cast<uint16_t>(value);
    pos = portEnd;
  }
  size_t pathEnd = findAny(text, "?#", pos);
  path = std::string(text.substr(pos, pathEnd - pos));
  pos = pathEnd;
  if (pos < text.size() && text[pos] == '?') {
    size_t queryEnd = findAny(text, "#", pos);
    query = std::string(text.substr(pos, queryEnd - pos));
    pos = queryEnd;
  }
  if (pos < text.size() && text[pos] == '#') fragment = std::string(text.substr(pos));
  return true;
}

std::string URL::ToString() const {
  std::string out;
  if (host.empty() && path.empty() && fragment.empty()) return out;
  if (!scheme.empty()) out += scheme + ":";
  if (!scheme.empty() || !host.empty()) out += "//";
  if (!host.empty()) {
    if (!user.empty()) {
      out += user;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port != 0) out += ":" + std::to_string(port);
  }
  out += path;
  if (!query.empty()) out += (query[0] == '?' ? "" : "?") + query;
  if (!fragment.empty()) out += (fragment[0] == '#' ? "" : "#") + fragment;
  return out;
}

std::string URL::GetRequestPath() const {
  std::string out = path.empty() ? "/" : path;
  if (!query.empty()) out += (query[0] == '?' ? "" : "?") + query;
  return out;
}

namespace {
bool encoded(unsigned char c) {
  return c < 0x21 || c >= 0x80 || std::strchr("!*'();:@&=+$,/?%#[]", c) != nullptr;
}
}  // namespace

std::string URL::Encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (encoded(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool URL::NeedsEncoding(std::string_view text) {
  for (unsigned char c : text)
    if (encoded(c)) return true;
  return false;
}

bool IsNumericIPv4Address(std::string_view text) {
  if (text.find('.') == std::string_view::npos) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
  return true;
}

bool IsNumericIPv6Address(std::string_view text) {
  if (text.find(':') == std::string_view::npos) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && std::strchr(":[]%", c) == nullptr)
      return false;
  return true;
}

}  // namespace qxsrv
