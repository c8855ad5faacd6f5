#include "lib/constants/constants.hpp"

#include "common/text.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>

namespace solver::constants {
namespace {

const RE2& ubmPattern() {
  static const RE2 pattern("(?i)^UBM[0-9]+PIC$");
  return pattern;
}

}  // namespace

const std::map<ComponentType, std::string>& ComponentTypeNames() {
  static const std::map<ComponentType, std::string> names = {
      {ComponentType::A, "A"},       {ComponentType::B, "B"}, {ComponentType::BPlus, "B+"},
      {ComponentType::BMinus, "B-"}, {ComponentType::C, "C"}, {ComponentType::D, "D"},
      {ComponentType::CD, "CD"},
  };
  return names;
}

const std::string& ComponentTypeName(ComponentType type) {
  static const std::string empty;
  const auto& names = ComponentTypeNames();
  auto found = names.find(type);
  return found == names.end() ? empty : found->second;
}

bool ComponentTypeFromName(std::string_view name, ComponentType& out) {
  for (const auto& [type, text] : ComponentTypeNames()) {
    if (text == name) {
      out = type;
      return true;
    }
  }
  return false;
}

std::string_view LogLevelName(LogLevel level) {
  return common::logLevelName(level, {.warning = "WARN"});
}

bool IsUBMSWKey(std::string_view key) {
  const std::string_view trimmed = common::text::trimSpace(key);
  return RE2::FullMatch(re2::StringPiece(trimmed.data(), trimmed.size()), ubmPattern());
}

namespace {

// Whether `text`, lower-cased, holds the lower-case `part`; compared in place.
bool holdsLower(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t at = 0, last = text.size() - part.size(); at <= last; ++at) {
    size_t matched = 0;
    while (matched < part.size()) {
      const char c = text[at + matched];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != part[matched]) break;
      ++matched;
    }
    if (matched == part.size()) return true;
  }
  return false;
}

}  // namespace

bool IsKELDSWKey(std::string_view key) {
  return holdsLower(key, "keld") && !holdsLower(key, "qxkeld");
}

bool ContainsKELDSWKey(const std::vector<std::string>& keys) {
  return std::any_of(keys.begin(), keys.end(),
                     [](const std::string& key) { return IsKELDSWKey(key); });
}

void InitConstants() {
  (void)ComponentTypeNames();
  (void)ubmPattern();
}

}  // namespace solver::constants
