#include <algorithm>
#include <cctype>

#include "common/crypto.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "redfishlib/internal/sessionstore/session_store.hpp"

namespace morvarest::sessionstore {
namespace {

std::string_view trimSpace(std::string_view text) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

common::Result<std::string> NormalizeHostKey(std::string_view rawURL) {
  std::string_view trimmed = trimSpace(rawURL);
  if (trimmed.empty()) return common::Error("host URL is empty");
  auto url = common::parseUrl(trimmed);
  if (!url) return common::Error::wrap("invalid host URL " + common::text::quote(rawURL), url.error());
  if (url->scheme.empty() || url->host.empty()) return common::Error("host URL must include scheme and host");
  return lower(url->scheme) + "://" + lower(url->host);
}

common::Result<std::string> NormalizeIdentifier(std::string_view rawIdentifier) {
  std::string_view trimmed = trimSpace(rawIdentifier);
  if (trimmed.empty()) return common::Error("identifier is empty");
  // Backslashes count as separators so "C:\\cache\\" and "C:/cache" name one folder.
  std::string slashed(trimmed);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string cleaned = common::cleanPath(slashed);
  return "identifier:" + common::sha256Hex(cleaned);
}

}  // namespace morvarest::sessionstore
