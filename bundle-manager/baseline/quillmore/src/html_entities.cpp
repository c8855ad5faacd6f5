// HTML character-reference decoding for catalogue texts, which often carry "&reg;" and the like
// after the XML layer has resolved its own escapes.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "common/text.hpp"
#include "text_util.hpp"

namespace quillmore {

namespace {

struct Entity {
  std::string_view name;
  std::string_view text;
};

constexpr Entity kEntities[] = {
#include "html_entity_table.inc"
};

constexpr std::size_t kMaxEntityName = 32;

// Code points 0x80-0x9F of a numeric reference mean their Windows-1252 characters.
constexpr char32_t kC1Replacement[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

const Entity* lookup(std::string_view name) {
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const Entity& e, std::string_view n) { return e.name < n; });
  if (it == std::end(kEntities) || it->name != name) return nullptr;
  return it;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Tries to decode a numeric reference at text[i] == '&'; returns consumed length or 0.
std::size_t decodeNumeric(std::string_view text, std::size_t i, std::string& out) {
  std::size_t j = i + 2;
  bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
  if (hex) ++j;
  std::size_t digitsStart = j;
  std::uint64_t value = 0;
  while (j < text.size() && (hex ? isHexDigit(text[j]) : (text[j] >= '0' && text[j] <= '9'))) {
    value = value * (hex ? 16 : 10) +
            static_cast<std::uint64_t>(hex ? hexValue(text[j]) : text[j] - '0');
    if (value > 0x10FFFF) value = 0x110000;  // clamp: anything past the range is replaced anyway
    ++j;
  }
  if (j == digitsStart) return 0;
  if (j < text.size() && text[j] == ';') ++j;
  char32_t r = static_cast<char32_t>(value);
  if (r >= 0x80 && r <= 0x9F) {
    r = kC1Replacement[r - 0x80];
  } else if (r == 0 || (r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) {
    r = 0xFFFD;
  }
  common::text::appendUtf8(out, r);
  return j - i;
}

// Named reference: the longest known name that starts at text[i + 1].
std::size_t decodeNamed(std::string_view text, std::size_t i, std::string& out) {
  std::size_t limit = std::min(text.size() - i - 1, kMaxEntityName);
  std::string_view candidate = text.substr(i + 1, limit);
  for (std::size_t length = candidate.size(); length >= 2; --length) {
    if (const Entity* entity = lookup(candidate.substr(0, length))) {
      out.append(entity->text);
      return length + 1;
    }
  }
  return 0;
}

}  // namespace

std::string decodeHtmlEntities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t used = text[i + 1] == '#' ? decodeNumeric(text, i, out) : decodeNamed(text, i, out);
    if (used == 0) {
      out.push_back(text[i++]);
    } else {
      i += used;
    }
  }
  return out;
}

}  // namespace quillmore
