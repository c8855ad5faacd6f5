#include "common/credentials.hpp"

namespace common::credentials {

std::uint32_t check(std::string_view text) {
  std::uint32_t value = kCheckSeed;
  for (char c : text) value = value * 4u + static_cast<std::uint8_t>(c);
  return value;
}

void mask(std::uint8_t* block, std::size_t size) {
  if (size < kTrailerSize) return;
  const std::uint8_t* key = block + size - 4;
  std::size_t k = 0;
  for (std::size_t i = size - 4; i-- > 0;) {
    block[i] ^= key[k];
    k = (k + 1) % 4;
  }
}

std::vector<std::uint8_t> scramble(std::string_view text, const std::array<std::uint8_t, 4>& key) {
  std::vector<std::uint8_t> block(text.begin(), text.end());
  const std::uint32_t value = check(text);
  for (int shift = 0; shift < 32; shift += 8)
    block.push_back(static_cast<std::uint8_t>(value >> shift));
  block.insert(block.end(), key.begin(), key.end());
  mask(block.data(), block.size());
  return block;
}

Unscrambled unscramble(std::uint8_t* block, std::size_t size) {
  if (size < kTrailerSize) return Unscrambled::kTooShort;
  mask(block, size);
  const std::size_t n = size - kTrailerSize;
  const std::uint32_t stored = static_cast<std::uint32_t>(block[n]) |
                               (static_cast<std::uint32_t>(block[n + 1]) << 8) |
                               (static_cast<std::uint32_t>(block[n + 2]) << 16) |
                               (static_cast<std::uint32_t>(block[n + 3]) << 24);
  std::string_view text(reinterpret_cast<const char*>(block), n);
  return check(text) == stored ? Unscrambled::kOk : Unscrambled::kMismatch;
}

}  // namespace common::credentials
