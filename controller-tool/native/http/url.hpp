// Addresses: parsing into and printing from their eight parts, percent-encoding, and telling
// numeric addresses from host names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qxsrv {

class URL {
 public:
  URL() = default;
  explicit URL(std::string_view text) { Parse(text); }

  // Clears every part first; false for a text that starts with ':' or carries a bad port.
  bool Parse(std::string_view text);
  std::string ToString() const;
  // The path ("/" when empty) and the query, with a '?' in front.
  std::string GetRequestPath() const;

  static std::string Encode(std::string_view text);
  static std::string Decode(std::string_view text) { return std::string(text); }
  static bool NeedsEncoding(std::string_view text);

  std::string scheme;
  std::string user;
  std::string password;
  std::string host;
  uint16_t port = 0;
  std::string path;
  std::string query;     // keeps its '?'
  std::string fragment;  // keeps its '#'
};

bool IsNumericIPv4Address(std::string_view text);
bool IsNumericIPv6Address(std::string_view text);
inline bool IsNumericIPAddress(std::string_view text) {
  return IsNumericIPv4Address(text) || IsNumericIPv6Address(text);
}

}  // namespace qxsrv
