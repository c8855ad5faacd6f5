/*
 * Judges the form of an address from its text alone, without a name lookup.
 * isValidControllerAddress picks the form by a leading bracket and the number of colons, then
 * hands the pieces to the small checkers above it. inet_pton judges both IP forms, while ports and
 * host names are checked by hand.
 */
#include "app/server/api/controller_address.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <string>

namespace fm::api {

namespace {

bool isIPv4(std::string_view text) {
  in_addr parsed{};
  return inet_pton(AF_INET, std::string(text).c_str(), &parsed) == 1;
}

bool isIPv6(std::string_view text) {
  in6_addr parsed{};
  return inet_pton(AF_INET6, std::string(text).c_str(), &parsed) == 1;
}

bool isPort(std::string_view text) {
  // At most five characters keep the value well inside an int. from_chars stops at the first
  // non-digit, so the end check is what refuses 80a.
  if (text.empty() || text.size() > 5) return false;
  int port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

bool isLabelCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Letters, digits and hyphens in dot-separated labels of 1 to 63 bytes, no label starting or
// ending with a hyphen, at most 253 bytes; a name of digits and dots must be an IPv4 address.
bool isHostName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  bool numeric = true;
  size_t start = 0;
  // The loop still runs when start equals the size, so a trailing dot yields an empty last label
  // and is refused.
  while (start <= text.size()) {
    size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) dot = text.size();
    const std::string_view label = text.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label) {
      if (!isLabelCharacter(c)) return false;
      if (c < '0' || c > '9') numeric = false;
    }
    start = dot + 1;
  }
  return !numeric;
}

}  // namespace

bool isValidControllerAddress(std::string_view address) {
  if (address.empty()) return false;
  if (address.front() == '[') {
    const size_t close = address.find(']');
    if (close == std::string_view::npos || !isIPv6(address.substr(1, close - 1))) return false;
    const std::string_view rest = address.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && isPort(rest.substr(1)));
  }
  // Two or more colons mean a bare IPv6 address without a port: ::1 passes here, while a port
  // needs the form [::1]:443.
  const size_t colon = address.find(':');
  if (colon != std::string_view::npos && address.find(':', colon + 1) != std::string_view::npos)
    return isIPv6(address);
  const std::string_view host = address.substr(0, colon);
  if (colon != std::string_view::npos && !isPort(address.substr(colon + 1))) return false;
  return isIPv4(host) || isHostName(host);
}

}  // namespace fm::api
