#include "http/http_messages.hpp"

#include <algorithm>
#include <cctype>

namespace qxsrv {

namespace {
std::string_view skipBlanks(std::string_view text) {
  size_t at = text.find_first_not_of(" \t");
  return at == std::string_view::npos ? std::string_view() : text.substr(at);
}
}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

HttpHeaders::const_iterator HttpHeaders::find_first(std::string_view name) const {
  return std::find_if(pairs_.begin(), pairs_.end(),
                      [name](const Pair& p) { return EqualsIgnoreCase(p.first, name); });
}

HttpHeaders::iterator HttpHeaders::find_first(std::string_view name) {
  return std::find_if(pairs_.begin(), pairs_.end(),
                      [name](const Pair& p) { return EqualsIgnoreCase(p.first, name); });
}

std::string HttpHeaders::GetHeader(std::string_view name) const {
  auto found = find_first(name);
  return found == end() ? std::string() : found->second;
}

void HttpHeaders::append(std::string_view name, std::string_view value) {
  pairs_.emplace_back(std::string(skipBlanks(name)), std::string(skipBlanks(value)));
}

bool HttpHeaders::AllowsMultipleHeadersOfSameName(std::string_view name) {
  for (const char* repeatable : {"Cookie", "Set-Cookie", "Connection", "Server-Timing", "Via"})
    if (EqualsIgnoreCase(name, repeatable)) return true;
  return false;
}

void HttpHeaders::AddHeader(std::string_view name, std::string_view value, bool replace) {
  value = skipBlanks(value);
  auto found = find_first(name);
  if (found == end()) {
    pairs_.emplace_back(std::string(name), std::string(value));
  } else if (!replace) {
    return;
  } else if (AllowsMultipleHeadersOfSameName(name)) {
    pairs_.emplace_back(std::string(name), std::string(value));
  } else {
    found->second = std::string(value);
  }
}

void HttpHeaders::MergeHeaders(const HttpHeaders& other) {
  for (const Pair& p : other.pairs_) AddHeader(p.first, p.second, true);
}

size_t HttpHeaders::GetHeaderLinesLength() const {
  size_t total = 0;
  for (const Pair& p : pairs_) total += p.first.size() + p.second.size() + 4;
  return total;
}

std::string HttpResponse::GetMimeType() const {
  std::string type = headers.GetHeader("Content-Type");
  size_t semicolon = type.find(';');
  if (semicolon != std::string::npos) {
    type.resize(semicolon);
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
  }
  return type;
}

}  // namespace qxsrv
