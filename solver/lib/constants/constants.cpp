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

bool ContainsKELDSWKey(const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    const std::string lower = common::text::asciiLower(key);
    if (lower.find("keld") != std::string::npos && lower.find("qxkeld") == std::string::npos)
      return true;
  }
  return false;
}

void InitConstants() {
  (void)ComponentTypeNames();
  (void)ubmPattern();
}

}  // namespace solver::constants
