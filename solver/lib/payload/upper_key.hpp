// Upper-cased look-up keys without a string per look-up: the device maps are read by view, and a
// solve builds such keys by the thousand, nearly all short enough for the key's own buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/rules/common_rules.hpp"

namespace solver::payload {

// Upper-cases ASCII letters only, as commonrules::ToUpper.
constexpr char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Writes `text` upper-cased to `to`, which has room for it and does not overlap it; eight bytes at
// a time, as commonrules::AppendUpper.
inline void UpperAsciiInto(char* to, std::string_view text) {
  const size_t size = text.size();
  if (size < sizeof(uint64_t)) {
    for (size_t at = 0; at < size; ++at) to[at] = UpperAscii(text[at]);
    return;
  }
  const auto upperWord = [&](size_t at) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    word = commonrules::UpperAsciiWord(word);
    std::memcpy(to + at, &word, sizeof word);
  };
  size_t at = 0;
  for (; at + sizeof(uint64_t) <= size; at += sizeof(uint64_t)) upperWord(at);
  // The tail as the last eight bytes, which rewrites a few bytes just written with the same values.
  if (at < size) upperWord(size - sizeof(uint64_t));
}

class UpperKey {
 public:
  UpperKey() = default;
  explicit UpperKey(std::string_view text) { append(text); }
  UpperKey(const UpperKey&) = delete;
  UpperKey& operator=(const UpperKey&) = delete;

  // Appends the text upper-cased; separators such as "$" stay as they are.
  UpperKey& append(std::string_view text) {
    if (!spilled_ && size_ + text.size() <= small_.size()) {
      UpperAsciiInto(small_.data() + size_, text);
      size_ += text.size();
      return *this;
    }
    if (!spilled_) {
      large_.assign(small_.data(), size_);
      spilled_ = true;
    }
    for (const char c : text) large_.push_back(UpperAscii(c));
    return *this;
  }
  std::string_view view() const {
    return spilled_ ? std::string_view(large_) : std::string_view(small_.data(), size_);
  }
  operator std::string_view() const { return view(); }  // NOLINT: implicit, a key is its text

 private:
  std::array<char, 128> small_;  // only the first size_ bytes are written and read
  size_t size_ = 0;
  bool spilled_ = false;
  std::string large_;
};

// Whether `upperText` holds `text` upper-cased: upperText.find(ToUpper(text)) != npos, without
// the upper-cased copy.
inline bool ContainsUpperOf(std::string_view upperText, std::string_view text) {
  if (text.size() > upperText.size()) return false;
  for (size_t at = 0; at + text.size() <= upperText.size(); ++at) {
    size_t i = 0;
    while (i < text.size() && upperText[at + i] == UpperAscii(text[i])) ++i;
    if (i == text.size()) return true;
  }
  return false;
}

}  // namespace solver::payload
