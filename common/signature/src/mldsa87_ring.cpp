/*
 * Moves polynomials between coefficient and NTT form, and derives matrix entries and challenges
 * from SHAKE output. Both transforms walk one table of powers of 1753, forward from index 1 and
 * back from 255, so the inverse undoes the layers in opposite order.
 */
#include "mldsa87_ring.hpp"

#include "keccak.hpp"

namespace signature::mldsa87::ring {
namespace {

// 256 * 8347681 = 255 * kQ + 1, so multiplying by this divides by 256 modulo kQ.
constexpr std::uint32_t kInverse256 = 8347681;

struct Zetas {
  std::array<std::uint32_t, 256> values{};
  Zetas() {
    for (unsigned k = 0; k < 256; ++k) {
      unsigned reversed = 0;
      // Reverses the eight index bits: k = 1 gives exponent 128, k = 2 gives 64.
      for (int bit = 0; bit < 8; ++bit) reversed |= ((k >> bit) & 1U) << (7 - bit);
      std::uint64_t power = 1;
      for (unsigned e = 0; e < reversed; ++e) power = power * 1753 % kQ;
      values[k] = static_cast<std::uint32_t>(power);
    }
  }
};
const Zetas kZetas;

}  // namespace

void ntt(Poly& w) {
  int m = 0;
  for (int len = 128; len >= 1; len /= 2) {
    for (int start = 0; start < 256; start += 2 * len) {
      std::uint32_t zeta = kZetas.values[++m];
      for (int j = start; j < start + len; ++j) {
        std::uint32_t t = mul(zeta, w[j + len]);
        w[j + len] = sub(w[j], t);
        w[j] = add(w[j], t);
      }
    }
  }
}

void inverseNtt(Poly& w) {
  int m = 256;
  for (int len = 1; len < 256; len *= 2) {
    for (int start = 0; start < 256; start += 2 * len) {
      std::uint32_t zeta = kQ - kZetas.values[--m];
      for (int j = start; j < start + len; ++j) {
        std::uint32_t t = w[j];
        w[j] = add(t, w[j + len]);
        w[j + len] = mul(zeta, sub(t, w[j + len]));
      }
    }
  }
  // The eight layers together scale the values by 256; this takes the factor out.
  for (auto& coefficient : w) coefficient = mul(coefficient, kInverse256);
}

Poly expandEntry(std::span<const std::uint8_t> rho, int row, int column) {
  detail::Shake xof = detail::shake128();
  xof.absorb(rho);
  std::uint8_t indices[2] = {static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row)};
  xof.absorb(indices);
  Poly out{};
  std::array<std::uint8_t, 168> block{};
  int filled = 0;
  while (filled < 256) {
    xof.squeeze(block);
    for (size_t i = 0; i + 3 <= block.size() && filled < 256; i += 3) {
      // 23 bits reach 8388607, so values from kQ up are dropped, not reduced, to keep the rest
      // uniform.
      std::uint32_t candidate = block[i] | (block[i + 1] << 8) | ((block[i + 2] & 0x7FU) << 16);
      if (candidate < kQ) out[filled++] = candidate;
    }
  }
  return out;
}

Poly sampleInBall(std::span<const std::uint8_t> challenge) {
  detail::Shake xof = detail::shake256();
  xof.absorb(challenge);
  std::array<std::uint8_t, 8> signBytes{};
  xof.squeeze(signBytes);
  std::uint64_t signs = 0;
  for (int i = 0; i < 8; ++i) signs |= static_cast<std::uint64_t>(signBytes[i]) << (8 * i);
  Poly c{};
  for (int i = 256 - kTau; i < 256; ++i) {
    std::uint8_t j = 0;
    do {
      std::span<std::uint8_t> one(&j, 1);
      xof.squeeze(one);
    } while (j > i);
    // Moving the old value to i before overwriting j keeps earlier nonzero coefficients, so
    // exactly kTau remain.
    c[i] = c[j];
    c[j] = (signs & 1U) != 0 ? kQ - 1 : 1;
    signs >>= 1;
  }
  return c;
}

}  // namespace signature::mldsa87::ring
