/*
 * Stores headers as a list of name and value pairs in insertion order, where names compare without
 * regard to ASCII case and may repeat. Lookups scan the list, and the views they return point into
 * the stored strings, so they must not be used after the entry is removed.
 */
#include "common/http_headers.hpp"

#include <algorithm>

namespace common::http {

namespace {

// Works on ASCII letters only, independent of the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [key, val] : entries_) {
    if (equalsIgnoreCase(key, name)) return std::string_view(val);
  }
  return std::nullopt;
}

std::string Headers::value(std::string_view name, std::string_view fallback) const {
  auto found = get(name);
  return std::string(found ? *found : fallback);
}

std::vector<std::string_view> Headers::getAll(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [key, val] : entries_) {
    if (equalsIgnoreCase(key, name)) out.emplace_back(val);
  }
  return out;
}

// Replaces every entry of that name with one at the end of the list; add keeps the existing ones.
void Headers::set(std::string name, std::string value) {
  remove(name);
  entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(entries_,
                [name](const Entry& entry) { return equalsIgnoreCase(entry.first, name); });
}

}  // namespace common::http
