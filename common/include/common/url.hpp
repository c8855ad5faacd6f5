// URL parsing and joining with the rules of the peers we talk to (scheme lower-cased, host kept
// as written, port digits only). URLs are always built from parts, never by concatenation.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace common {

struct Url {
  std::string scheme;    // lower-case
  std::string opaque;    // set for "scheme:opaque" forms without "//"
  std::string userinfo;  // raw "user[:password]", empty when absent
  bool hasUserinfo = false;
  std::string host;      // "name", "name:port", "[v6]" or "[v6]:port", as written
  std::string path;      // raw (still escaped) path
  std::string rawQuery;  // without "?"
  bool forceQuery = false;
  std::string fragment;  // without "#"

  std::string hostname() const;  // host without port and brackets
  std::string port() const;      // digits after the host's colon, or empty
  // Scheme and host only: "scheme://host".
  std::string origin() const;
  // Serialises back; the password in userinfo is written as "xxxxx" when redact is set.
  std::string toString(bool redact = false) const;
};

// Parses an absolute or relative reference. Errors read `parse "<raw>": <reason>`.
Result<Url> parseUrl(std::string_view raw);

// Builds base + path (+ query) as a URL on base's origin: a path lacking its leading "/" gets one,
// and a path that is itself a full URL or that tries to change the authority is refused.
Result<Url> joinUrlPath(const Url& base, std::string_view pathAndQuery);

// True when both URLs share scheme, host and port (ports defaulted for http/https).
bool sameOrigin(const Url& a, const Url& b);

// Form encoding of one query key or value: unreserved bytes kept, space as "+", the rest %XX.
std::string queryEscape(std::string_view text);
// One path segment: unreserved bytes and the sub-delimiters that may stand in a segment kept,
// the rest (space, "/", "?", "%" included) as %XX.
std::string pathSegmentEscape(std::string_view text);

}  // namespace common
