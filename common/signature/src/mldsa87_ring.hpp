// The ML-DSA-87 ring Z_q[X]/(X^256 + 1) and its number-theoretic transform, with the two
// samplers built on the Keccak sponge: shared by the verifier and the test signer.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace signature::mldsa87::ring {

inline constexpr std::uint32_t kQ = 8380417;
inline constexpr int kTau = 60;

// Coefficients kept in [0, q).
using Poly = std::array<std::uint32_t, 256>;

inline std::uint32_t mul(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(a) * b % kQ);
}
inline std::uint32_t add(std::uint32_t a, std::uint32_t b) {
  std::uint32_t sum = a + b;
  return sum >= kQ ? sum - kQ : sum;
}
inline std::uint32_t sub(std::uint32_t a, std::uint32_t b) { return a >= b ? a - b : a + kQ - b; }

void ntt(Poly& w);
void inverseNtt(Poly& w);
// The matrix entry A[row][column] from the public seed, in NTT form.
Poly expandEntry(std::span<const std::uint8_t> rho, int row, int column);
// The challenge polynomial: kTau coefficients of +-1.
Poly sampleInBall(std::span<const std::uint8_t> challenge);

}  // namespace signature::mldsa87::ring
