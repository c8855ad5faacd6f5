// ML-DSA-87 key generation and deterministic signing (pure mode, empty context), for making test
// signatures the library's verifier checks. Not constant time: test support only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace signature::testing::mldsa87 {

using Seed = std::array<std::uint8_t, 32>;

// The public key (ρ and t1) that `seed` expands to.
std::vector<std::uint8_t> publicKeyFromSeed(const Seed& seed);

// The deterministic signature of `message` by the key `seed` expands to.
std::vector<std::uint8_t> sign(const Seed& seed, std::span<const std::uint8_t> message);

}  // namespace signature::testing::mldsa87
