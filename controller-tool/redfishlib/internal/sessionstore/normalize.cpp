#include <algorithm>

#include "common/crypto.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "redfishlib/internal/sessionstore/session_store.hpp"

namespace morvarest::sessionstore {

common::Result<std::string> NormalizeHostKey(std::string_view rawURL) {
  std::string_view trimmed = common::text::trimSpace(rawURL);
  if (trimmed.empty()) return common::Error("host URL is empty");
  auto url = common::parseUrl(trimmed);
  if (!url)
    return common::Error::wrap("invalid host URL " + common::text::quote(rawURL), url.error());
  if (url->scheme.empty() || url->host.empty())
    return common::Error("host URL must include scheme and host");
  return common::text::asciiLower(url->scheme) + "://" + common::text::asciiLower(url->host);
}

common::Result<std::string> NormalizeIdentifier(std::string_view rawIdentifier) {
  std::string_view trimmed = common::text::trimSpace(rawIdentifier);
  if (trimmed.empty()) return common::Error("identifier is empty");
  // Backslashes count as separators, so a Windows-style path and its forward-slash form match.
  std::string slashed(trimmed);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string cleaned = common::cleanPath(slashed);
  return "identifier:" + common::sha256Hex(cleaned);
}

}  // namespace morvarest::sessionstore
