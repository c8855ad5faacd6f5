/*
 * Implements the SHAKE sponge over 25 lanes of 64 bits. absorb XORs input into the first rate_
 * bytes of the state and permutes whenever they fill. The first squeeze adds the padding and
 * switches to output, and later squeezes carry on from offset_. Both directions share offset_, so
 * absorbing must be finished before the first squeeze.
 */
#include "keccak.hpp"

namespace signature::detail {
namespace {

constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};
constexpr unsigned kRotations[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                     27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr unsigned kLanes[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                 15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

inline std::uint64_t rotl(std::uint64_t value, unsigned shift) {
  // The mask keeps a shift of 0 defined: 64 - 0 would shift by the full width, while 64 & 63 gives
  // 0.
  return (value << shift) | (value >> ((64 - shift) & 63));
}

}  // namespace

void Shake::permute() {
  auto& a = state_;
  for (std::uint64_t roundConstant : kRoundConstants) {
    std::uint64_t c[5];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      std::uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    // Rotates and moves lanes in one walk: kLanes is a single cycle through the 24 lanes other
    // than lane 0, so one carried value is enough.
    std::uint64_t carried = a[1];
    for (int i = 0; i < 24; ++i) {
      std::uint64_t next = a[kLanes[i]];
      a[kLanes[i]] = rotl(carried, kRotations[i]);
      carried = next;
    }
    for (int y = 0; y < 25; y += 5) {
      // The row is copied first because each new lane needs the old values of its two neighbours.
      std::uint64_t row[5];
      for (int x = 0; x < 5; ++x) row[x] = a[y + x];
      for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
    }
    a[0] ^= roundConstant;
  }
}

void Shake::absorb(std::span<const std::uint8_t> data) {
  // Lanes are little-endian; byte i of the rate sits in lane i/8 at bit 8*(i%8).
  for (std::uint8_t byte : data) {
    state_[offset_ / 8] ^= static_cast<std::uint64_t>(byte) << (8 * (offset_ % 8));
    if (++offset_ == rate_) {
      permute();
      offset_ = 0;
    }
  }
}

void Shake::squeeze(std::span<std::uint8_t> out) {
  if (!squeezing_) {
    // 0x1F joins the SHAKE suffix to the first padding bit and 0x80 is the last one. With offset_
    // at rate_ - 1 both land in one byte, as 0x9F.
    state_[offset_ / 8] ^= 0x1FULL << (8 * (offset_ % 8));
    state_[(rate_ - 1) / 8] ^= 0x80ULL << (8 * ((rate_ - 1) % 8));
    permute();
    offset_ = 0;
    squeezing_ = true;
  }
  for (std::uint8_t& byte : out) {
    // Permutes only when more output is wanted, so a read ending exactly at the rate leaves the
    // next block to the next call.
    if (offset_ == rate_) {
      permute();
      offset_ = 0;
    }
    byte = static_cast<std::uint8_t>(state_[offset_ / 8] >> (8 * (offset_ % 8)));
    ++offset_;
  }
}

}  // namespace signature::detail
