/*
 * Derives an ML-DSA-87 key from a seed and makes deterministic signatures with it. Both public
 * functions run expand, which hashes the seed into the matrix and the secret vectors and builds
 * the public key; nothing is cached between calls. sign then draws a mask, commits to it, hashes
 * the commitment into a challenge and repeats with a new mask until the bounds and the hint limit
 * hold. Polynomials are multiplied pointwise in NTT form, so values must be transformed before
 * pointwise and back again before their coefficients are rounded or range-checked. Coefficients
 * are stored in [0, q), with negative ones as q minus their size.
 */
#include "mldsa87_signer.hpp"

#include <algorithm>
#include <cstdlib>

#include "keccak.hpp"
#include "mldsa87_ring.hpp"

namespace signature::testing::mldsa87 {
namespace {

namespace ring = signature::mldsa87::ring;
using ring::expandEntry;
using ring::inverseNtt;
using ring::ntt;
using ring::Poly;
using ring::sampleInBall;

constexpr std::int64_t kQ = ring::kQ;
constexpr int kK = 8;
constexpr int kL = 7;
constexpr int kEta = 2;
constexpr std::int32_t kGamma1 = 1 << 19;
constexpr std::int32_t kGamma2 = (kQ - 1) / 32;
constexpr std::int64_t kTwoGamma2 = 2 * static_cast<std::int64_t>(kGamma2);
// Largest size a coefficient of challenge times secret can reach: kTau entries of ±1, each meeting
// a secret coefficient of at most kEta.
constexpr std::int32_t kBeta = ring::kTau * kEta;
constexpr int kOmega = 75;
constexpr int kD = 13;

template <int N> using Vector = std::array<Poly, N>;

// Any value brought into [0, q).
std::uint32_t reduce(std::int64_t value) {
  // In C++ the remainder keeps the sign of the dividend, so -3 stays -3 here and needs kQ added.
  value %= kQ;
  return static_cast<std::uint32_t>(value < 0 ? value + kQ : value);
}
// Centred representative of `value` modulo `modulus`: in (-modulus/2, modulus/2].
std::int64_t centred(std::int64_t value, std::int64_t modulus) {
  std::int64_t r = value % modulus;
  if (r < 0) r += modulus;
  if (r > modulus / 2) r -= modulus;
  return r;
}

Poly pointwise(const Poly& a, const Poly& b) {
  Poly out{};
  for (int i = 0; i < 256; ++i) out[i] = ring::mul(a[i], b[i]);
  return out;
}

// Hashes the parts as one joined input with no separators between them. Callers therefore put a
// part of variable length, such as the message, last.
std::vector<std::uint8_t> shake256(std::span<const std::span<const std::uint8_t>> parts,
                                   size_t size) {
  detail::Shake xof = detail::shake256();
  for (auto part : parts) xof.absorb(part);
  std::vector<std::uint8_t> out(size);
  xof.squeeze(out);
  return out;
}

// Coefficients in [-2, 2] from half bytes below 15.
Poly boundedPoly(std::span<const std::uint8_t> seed, int index) {
  detail::Shake xof = detail::shake256();
  xof.absorb(seed);
  const std::uint8_t counter[2] = {static_cast<std::uint8_t>(index),
                                   static_cast<std::uint8_t>(index >> 8)};
  xof.absorb(counter);
  Poly out{};
  int filled = 0;
  std::array<std::uint8_t, 1> byte{};
  while (filled < 256) {
    xof.squeeze(byte);
    // The low half byte is used first. Rejecting 15 leaves 0 to 14, which hit each of the five
    // results three times; a half byte of 4 gives -2, stored as q - 2. The second test on filled
    // matters when the low half has just supplied the last coefficient.
    for (int half : {byte[0] & 0x0F, byte[0] >> 4}) {
      if (half < 15 && filled < 256) out[filled++] = reduce(2 - half % 5);
    }
  }
  return out;
}

// Satisfies r = high * kTwoGamma2 + low modulo q, with high in 0 to 15.
struct Decomposed {
  std::int64_t high;
  std::int64_t low;
};
Decomposed decompose(std::int64_t r) {
  r = reduce(r);
  std::int64_t low = centred(r, kTwoGamma2);
  // At the top of the range high would be 16, which does not fit the four bits sign gives it. So r
  // = q - 1 becomes {0, -1}, the same value modulo q.
  if (r - low == kQ - 1) return {0, low - 1};
  return {(r - low) / kTwoGamma2, low};
}

// Everything a seed expands to.
struct Key {
  std::array<std::uint8_t, 32> rho{};
  std::array<std::uint8_t, 32> secret{};  // K
  std::vector<std::uint8_t> tr;
  std::vector<std::uint8_t> publicKey;
  std::array<std::array<Poly, kL>, kK> matrix{};  // in NTT form
  Vector<kL> s1{};                                // in NTT form
  Vector<kK> s2{};                                // in NTT form
  Vector<kK> t0{};                                // in NTT form
};

// The 128 expanded bytes split into 32 for rho, 64 for the secret vectors and 32 for the signing
// secret. The order below matters: s2 is added in plain form before it is transformed, and tr
// needs the finished public key.
Key expand(const Seed& seed) {
  Key key;
  const std::uint8_t sizes[2] = {kK, kL};
  auto expanded = shake256(std::array<std::span<const std::uint8_t>, 2>{seed, sizes}, 128);
  std::copy_n(expanded.begin(), 32, key.rho.begin());
  std::span<const std::uint8_t> rhoPrime(expanded.data() + 32, 64);
  std::copy_n(expanded.begin() + 96, 32, key.secret.begin());
  for (int row = 0; row < kK; ++row) {
    for (int column = 0; column < kL; ++column)
      key.matrix[row][column] = expandEntry(key.rho, row, column);
  }
  for (int i = 0; i < kL; ++i) key.s1[i] = boundedPoly(rhoPrime, i);
  // Indexes continue after those of s1, so no two secret polynomials come from the same stream.
  for (int i = 0; i < kK; ++i) key.s2[i] = boundedPoly(rhoPrime, kL + i);

  key.publicKey.assign(key.rho.begin(), key.rho.end());
  Vector<kL> s1Hat = key.s1;
  for (auto& poly : s1Hat) ntt(poly);
  for (int row = 0; row < kK; ++row) {
    Poly t{};
    for (int column = 0; column < kL; ++column) {
      Poly product = pointwise(key.matrix[row][column], s1Hat[column]);
      for (int i = 0; i < 256; ++i) t[i] = reduce(t[i] + product[i]);
    }
    inverseNtt(t);
    std::array<std::int64_t, 256> t1{};
    for (int i = 0; i < 256; ++i) {
      std::int64_t value = reduce(t[i] + key.s2[row][i]);
      // Splits value into t1 * 8192 + low. For 5000, low is -3192 and t1 is 1. The top part stays
      // below 1024, so it fits ten bits.
      std::int64_t low = centred(value, 1 << kD);
      t1[i] = (value - low) >> kD;
      key.t0[row][i] = reduce(low);
    }
    // Packs four ten-bit values into five bytes, lowest first: 320 bytes per row and 2592 for the
    // whole public key.
    for (int i = 0; i < 256; i += 4) {
      std::uint64_t bits = 0;
      for (int part = 0; part < 4; ++part)
        bits |= static_cast<std::uint64_t>(t1[i + part]) << (10 * part);
      for (int byte = 0; byte < 5; ++byte)
        key.publicKey.push_back(static_cast<std::uint8_t>(bits >> (8 * byte)));
    }
    ntt(key.t0[row]);
  }
  key.s1 = s1Hat;
  for (auto& poly : key.s2) ntt(poly);
  key.tr = shake256(std::array<std::span<const std::uint8_t>, 1>{key.publicKey}, 64);
  return key;
}

// Takes a copy, so it can be applied directly to a temporary product.
Poly inverseOf(Poly poly) {
  inverseNtt(poly);
  return poly;
}

}  // namespace

std::vector<std::uint8_t> publicKeyFromSeed(const Seed& seed) { return expand(seed).publicKey; }

std::vector<std::uint8_t> sign(const Seed& seed, std::span<const std::uint8_t> message) {
  const Key key = expand(seed);
  const std::uint8_t prefix[2] = {0, 0};  // pure signing, empty context
  auto mu = shake256(std::array<std::span<const std::uint8_t>, 3>{key.tr, prefix, message}, 64);
  const std::array<std::uint8_t, 32> random{};  // the deterministic variant
  // The mask seed depends on the key and the message, so signing the same message with the same
  // seed repeats the same signature.
  auto rhoSecond =
      shake256(std::array<std::span<const std::uint8_t>, 3>{key.secret, random, mu}, 64);

  // Each attempt uses kL counters, so stepping by kL gives every retry fresh masks.
  for (int kappa = 0;; kappa += kL) {
    Vector<kL> y{};
    Vector<kL> yHat{};
    for (int column = 0; column < kL; ++column) {
      const int counter = kappa + column;
      const std::uint8_t counterBytes[2] = {static_cast<std::uint8_t>(counter),
                                            static_cast<std::uint8_t>(counter >> 8)};
      auto bytes =
          shake256(std::array<std::span<const std::uint8_t>, 2>{rhoSecond, counterBytes}, 640);
      // Five bytes hold two 20-bit numbers, each mapped into (-kGamma1, kGamma1].
      for (size_t i = 0; i < 128; ++i) {
        std::uint64_t bits = 0;
        for (size_t byte = 0; byte < 5; ++byte)
          bits |= static_cast<std::uint64_t>(bytes[5 * i + byte]) << (8 * byte);
        y[column][2 * i] = reduce(kGamma1 - static_cast<std::int64_t>(bits & 0xFFFFF));
        y[column][2 * i + 1] = reduce(kGamma1 - static_cast<std::int64_t>(bits >> 20));
      }
      yHat[column] = y[column];
      ntt(yHat[column]);
    }
    Vector<kK> w{};
    std::vector<std::uint8_t> w1Encoded(static_cast<size_t>(kK) * 128);
    for (int row = 0; row < kK; ++row) {
      for (int column = 0; column < kL; ++column) {
        Poly product = pointwise(key.matrix[row][column], yHat[column]);
        for (int i = 0; i < 256; ++i) w[row][i] = reduce(w[row][i] + product[i]);
      }
      inverseNtt(w[row]);
      for (size_t i = 0; i < 128; ++i) {
        // Two four-bit high parts share a byte, the even coefficient in the low half: 3 and 10
        // give 163.
        w1Encoded[static_cast<size_t>(row) * 128 + i] = static_cast<std::uint8_t>(
            decompose(w[row][2 * i]).high | (decompose(w[row][2 * i + 1]).high << 4));
      }
    }
    auto challenge = shake256(std::array<std::span<const std::uint8_t>, 2>{mu, w1Encoded}, 64);
    Poly cHat = sampleInBall(challenge);
    ntt(cHat);

    bool retry = false;
    Vector<kL> z{};
    for (int column = 0; column < kL && !retry; ++column) {
      Poly cs1 = inverseOf(pointwise(cHat, key.s1[column]));
      for (int i = 0; i < 256; ++i) {
        z[column][i] = reduce(y[column][i] + cs1[i]);
        // A larger response could reveal something about s1, so the whole attempt is dropped.
        if (std::llabs(centred(z[column][i], kQ)) >= kGamma1 - kBeta) retry = true;
      }
    }
    if (retry) continue;
    std::array<std::array<bool, 256>, kK> hints{};
    int hintCount = 0;
    for (int row = 0; row < kK && !retry; ++row) {
      Poly cs2 = inverseOf(pointwise(cHat, key.s2[row]));
      Poly ct0 = inverseOf(pointwise(cHat, key.t0[row]));
      for (int i = 0; i < 256; ++i) {
        std::int64_t r = reduce(std::int64_t{w[row][i]} - cs2[i]);
        // With this bound, taking cs2 away cannot have changed the high part of w, which a
        // verifier must recover to recompute the challenge.
        if (std::llabs(decompose(r).low) >= kGamma2 - kBeta) retry = true;
        if (std::llabs(centred(ct0[i], kQ)) >= kGamma2) retry = true;
        // The hint says whether adding ct0 back moves the high bits.
        bool hint = decompose(r).high != decompose(r + ct0[i]).high;
        hints[row][i] = hint;
        hintCount += hint ? 1 : 0;
      }
    }
    // More hints than kOmega would overrun the position area of hintBytes below.
    if (retry || hintCount > kOmega) continue;

    std::vector<std::uint8_t> out(challenge.begin(), challenge.end());
    for (int column = 0; column < kL; ++column) {
      for (int i = 0; i < 256; i += 2) {
        std::uint64_t bits = 0;
        for (int half = 0; half < 2; ++half) {
          // The bound checked above keeps this positive and within 20 bits, so two values fill
          // five bytes.
          std::int64_t value = kGamma1 - centred(z[column][i + half], kQ);
          bits |= static_cast<std::uint64_t>(value) << (20 * half);
        }
        for (int byte = 0; byte < 5; ++byte)
          out.push_back(static_cast<std::uint8_t>(bits >> (8 * byte)));
      }
    }
    std::vector<std::uint8_t> hintBytes(kOmega + kK, 0);
    int index = 0;
    for (int row = 0; row < kK; ++row) {
      for (int i = 0; i < 256; ++i) {
        if (hints[row][i]) hintBytes[index++] = static_cast<std::uint8_t>(i);
      }
      // The running total marks where each row's positions end: rows with 3, 0 and 2 hints store
      // 3, 3 and 5. Unused positions stay zero.
      hintBytes[kOmega + row] = static_cast<std::uint8_t>(index);
    }
    out.insert(out.end(), hintBytes.begin(), hintBytes.end());
    return out;
  }
}

}  // namespace signature::testing::mldsa87
