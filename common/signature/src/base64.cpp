/*
 * Decodes base64 text strictly into bytes and answers failures with an input offset. A table built
 * at compile time maps an input byte to its 6-bit value or to -1; the decoder drops permitted
 * padding, shifts the values through an accumulator and emits a byte whenever eight bits are
 * ready.
 */
#include "signature/base64.hpp"

#include <array>
#include <string>

namespace signature {
namespace {

constexpr std::array<std::int8_t, 256> makeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kTable = makeTable();

common::Error illegalAt(size_t offset) {
  return common::Error("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

common::Result<std::vector<std::uint8_t>> decodeBase64(std::string_view text, Padding padding) {
  size_t dataLength = text.size();
  if (padding == Padding::kRequired) {
    // A length of 6 reports offset 4, the start of the incomplete group.
    if (text.size() % 4 != 0) return illegalAt(text.size() - text.size() % 4);
    if (dataLength > 0 && text[dataLength - 1] == '=') --dataLength;
    if (dataLength > 0 && text[dataLength - 1] == '=' && dataLength % 4 == 3) --dataLength;
  }
  // One leftover character carries 6 bits, too few for a byte.
  if (dataLength % 4 == 1) return illegalAt(dataLength - 1);

  std::vector<std::uint8_t> out;
  out.reserve(dataLength / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (size_t i = 0; i < dataLength; ++i) {
    std::int8_t value = kTable[static_cast<unsigned char>(text[i])];
    if (value < 0) return illegalAt(i);
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
      // Keeps just the bits not yet emitted: two characters give 12 bits, one byte and 4 left
      // over, so unpadded QQ decodes while QR leaves a 1 and is refused.
      accumulator &= (1U << bits) - 1;
    }
  }
  // Leftover bits of the last character must be zero.
  if (accumulator != 0) return illegalAt(dataLength - 1);
  return out;
}

}  // namespace signature
