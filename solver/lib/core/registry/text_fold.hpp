// ASCII case folding and trimming for names, GUIDs and keys of the registry and dependency rules.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/rules/common_rules.hpp"
#include "lib/common/text.hpp"

namespace solver::registry::text {

inline char upperChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
inline char lowerChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string toUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upperChar(c);
  return out;
}

inline std::string toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerChar(c);
  return out;
}

inline bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upperChar(a[i]) != upperChar(b[i])) return false;
  }
  return true;
}

// Hashes and compares names ignoring ASCII case, so look-ups need no case-folded copy.
// Eight bytes at a time, folded as upperChar folds each; a closing mix spreads every byte over the
// low bits the tables probe with.
struct FoldHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const {
    constexpr uint64_t kPrime = 1099511628211ULL;
    uint64_t hash = 14695981039346656037ULL;
    size_t at = 0;
    for (; at + sizeof(uint64_t) <= text.size(); at += sizeof(uint64_t)) {
      uint64_t word = 0;
      std::memcpy(&word, text.data() + at, sizeof word);
      hash = (hash ^ commonrules::UpperAsciiWord(word)) * kPrime;
    }
    for (; at < text.size(); ++at)
      hash = (hash ^ static_cast<unsigned char>(upperChar(text[at]))) * kPrime;
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    return static_cast<size_t>(hash);
  }
};
struct FoldEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return equalFold(a, b); }
};

inline std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// Whether the upper-cased text contains the upper-cased part, compared in place; an empty part is
// always contained.
inline bool containsFold(std::string_view text, std::string_view part) {
  return commonrules::ContainsIgnoreCase(text, part);
}

inline bool listContainsFold(payload::TextsView list, std::string_view text) {
  return std::any_of(list.begin(), list.end(),
                     [text](std::string_view entry) { return equalFold(entry, text); });
}

// From the last "." on, dot included; empty when the name has no ".".
inline std::string_view dottedExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

}  // namespace solver::registry::text
