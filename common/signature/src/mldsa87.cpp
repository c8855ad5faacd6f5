/*
 * Checks ML-DSA-87 signatures over a message that may arrive in pieces. The Verifier constructor
 * starts a running SHAKE256 hash with the hash of the key, update adds message bytes, and verify
 * unpacks the signature, rebuilds the signer's commitment and compares the resulting challenge
 * with the one in the signature. The running hash is finished inside verify, so a Verifier handles
 * one signature, after all updates. Polynomial arithmetic and sampling come from the ring helpers.
 */
#include "signature/mldsa87.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "mldsa87_ring.hpp"

namespace signature::mldsa87 {
namespace {

using common::Error;
using common::Status;

using ring::add;
using ring::expandEntry;
using ring::inverseNtt;
using ring::kQ;
using ring::kTau;
using ring::mul;
using ring::ntt;
using ring::Poly;
using ring::sampleInBall;
using ring::sub;

constexpr int kK = 8;  // rows of the matrix
constexpr int kL = 7;  // columns
constexpr std::int32_t kGamma1 = 1 << 19;
constexpr std::int32_t kGamma2 = (kQ - 1) / 32;
constexpr std::int32_t kBeta = 120;
constexpr int kOmega = 75;
constexpr size_t kChallengeSize = 64;
constexpr size_t kZPolySize = 640;   // 20 bits per coefficient
constexpr size_t kT1PolySize = 320;  // 10 bits per coefficient
// Maps a signed value to its residue modulo kQ, so -1 becomes kQ - 1. Values must lie above -kQ.
inline std::uint32_t fromSigned(std::int32_t value) {
  return value < 0 ? static_cast<std::uint32_t>(value + static_cast<std::int32_t>(kQ))
                   : static_cast<std::uint32_t>(value);
}

// Splits r into r1 * 2 * kGamma2 + r0 with r0 centred on zero; a hint moves r1 one step towards
// the side of r0, modulo 16. For r = 300000, r0 is 300000 - 523776 = -223776 and r1 is 1; with the
// hint it becomes 0.
std::uint32_t useHint(std::uint32_t r, bool hint) {
  std::int32_t r0 = static_cast<std::int32_t>(r % (2 * kGamma2));
  if (r0 > kGamma2) r0 -= 2 * kGamma2;
  std::int32_t r1;
  // At the top of the range r1 would be 16, outside 0 to 15, so it wraps to 0. For r = kQ - 1, r0
  // becomes -1 and a hint gives 15.
  if (static_cast<std::int32_t>(r) - r0 == static_cast<std::int32_t>(kQ) - 1) {
    r1 = 0;
    r0 -= 1;
  } else {
    r1 = (static_cast<std::int32_t>(r) - r0) / (2 * kGamma2);
  }
  if (!hint) return static_cast<std::uint32_t>(r1);
  return static_cast<std::uint32_t>(r0 > 0 ? (r1 + 1) & 15 : (r1 + 15) & 15);
}

// Digest context for the OpenSSL SHAKE256 parts: the public key hash, the message representative
// and the final challenge recomputation absorb once and squeeze once.
struct ShakeContext {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ShakeContext() { EVP_DigestInit_ex(context, EVP_shake256(), nullptr); }
  ~ShakeContext() { EVP_MD_CTX_free(context); }
  ShakeContext(const ShakeContext&) = delete;
  ShakeContext& operator=(const ShakeContext&) = delete;
  void absorb(std::span<const std::uint8_t> data) {
    if (!data.empty()) EVP_DigestUpdate(context, data.data(), data.size());
  }
  // Finalises the context, so it is called once and nothing may be absorbed afterwards.
  std::array<std::uint8_t, 64> squeeze64() {
    std::array<std::uint8_t, 64> out{};
    EVP_DigestFinalXOF(context, out.data(), out.size());
    return out;
  }
};

const Error kMalformed = Error::sentinel("malformed ML-DSA-87 signature");
const Error kMismatch = Error::sentinel("ML-DSA-87 signature does not match");

}  // namespace

const Error& errMalformed() { return kMalformed; }
const Error& errMismatch() { return kMismatch; }

// Length is the only check needed: after the 32-byte seed come 10-bit coefficients, for which
// every bit pattern is valid.
common::Result<PublicKey> PublicKey::fromBytes(std::span<const std::uint8_t> encoded) {
  if (encoded.size() != kPublicKeySize) {
    return Error("invalid ML-DSA-87 public key length " + std::to_string(encoded.size()));
  }
  PublicKey key;
  key.encoded_.assign(encoded.begin(), encoded.end());
  return key;
}

struct Verifier::State {
  // Not owned: the key passed to the constructor must outlive the Verifier, since verify reads it
  // again.
  const PublicKey* key;
  ShakeContext mu;
};

Verifier::Verifier(const PublicKey& key) : state_(std::make_unique<State>()) {
  state_->key = &key;
  ShakeContext trContext;
  trContext.absorb(key.bytes());
  auto tr = trContext.squeeze64();
  state_->mu.absorb(tr);
  // Pure signing with an empty context: one domain byte 0 and a context length of 0.
  const std::uint8_t prefix[2] = {0, 0};
  state_->mu.absorb(prefix);
}

// Defaulted here, where State is complete, because unique_ptr needs the full type to destroy it.
Verifier::~Verifier() = default;
Verifier::Verifier(Verifier&&) noexcept = default;
Verifier& Verifier::operator=(Verifier&&) noexcept = default;

void Verifier::update(std::span<const std::uint8_t> piece) { state_->mu.absorb(piece); }

Status Verifier::verify(std::span<const std::uint8_t> signature) {
  if (signature.size() != kSignatureSize) {
    return kMalformed.withMessage("invalid ML-DSA-87 signature length " +
                                  std::to_string(signature.size()) + " (want " +
                                  std::to_string(kSignatureSize) + ")");
  }
  // The parts are 64 bytes of challenge, 7 * 640 = 4480 of z and 75 + 8 = 83 of hints, 4627 in
  // all.
  auto challenge = signature.first(kChallengeSize);
  auto zBytes = signature.subspan(kChallengeSize, kL * kZPolySize);
  auto hintBytes = signature.subspan(kChallengeSize + kL * kZPolySize);

  // Hints: per row an increasing list of positions, the cumulative ends in the last k bytes, and
  // every unused position byte zero, so each signature has exactly one encoding.
  std::array<std::array<bool, 256>, kK> hints{};
  int index = 0;
  for (int row = 0; row < kK; ++row) {
    // With ends 3 and 5 for the first two rows, row 1 owns position bytes 3 and 4. Ends may not
    // fall or pass kOmega, which keeps index within the position bytes.
    int end = hintBytes[kOmega + row];
    if (end < index || end > kOmega) return kMalformed.withMessage("malformed ML-DSA-87 hint");
    for (int first = index; index < end; ++index) {
      // Order is checked only inside a row; its first position may be smaller than the last one of
      // the row before.
      if (index > first && hintBytes[index - 1] >= hintBytes[index]) {
        return kMalformed.withMessage("malformed ML-DSA-87 hint");
      }
      hints[row][hintBytes[index]] = true;
    }
  }
  for (; index < kOmega; ++index) {
    if (hintBytes[index] != 0) return kMalformed.withMessage("malformed ML-DSA-87 hint");
  }

  std::array<Poly, kL> z{};
  for (int column = 0; column < kL; ++column) {
    const std::uint8_t* in = zBytes.data() + column * kZPolySize;
    for (int i = 0; i < 128; ++i, in += 5) {
      std::int32_t pair[2] = {
          static_cast<std::int32_t>(in[0] | (in[1] << 8) | ((in[2] & 0x0FU) << 16)),
          static_cast<std::int32_t>((in[2] >> 4) | (in[3] << 4) | (in[4] << 12))};
      for (int half = 0; half < 2; ++half) {
        std::int32_t value = kGamma1 - pair[half];
        // Five bytes hold two 20-bit numbers, each stored as kGamma1 minus the coefficient. Only
        // values strictly between -524168 and 524168 pass, so a packed 0, meaning 524288, is
        // refused.
        if (value >= kGamma1 - kBeta || value <= -(kGamma1 - kBeta)) {
          return kMalformed.withMessage("ML-DSA-87 signature vector z out of range");
        }
        z[column][2 * i + half] = fromSigned(value);
      }
    }
    // Transformed once here because all eight rows reuse the same columns.
    ntt(z[column]);
  }

  const auto& key = state_->key->bytes();
  std::span<const std::uint8_t> rho(key.data(), 32);
  Poly c = sampleInBall(challenge);
  ntt(c);

  std::array<std::uint8_t, kK * 128> w1Encoded{};
  for (int row = 0; row < kK; ++row) {
    Poly t1{};
    const std::uint8_t* in = key.data() + 32 + row * kT1PolySize;
    for (int i = 0; i < 64; ++i, in += 5) {
      std::uint32_t packed[4] = {in[0] | ((in[1] & 0x03U) << 8),
                                 (in[1] >> 2) | ((in[2] & 0x0FU) << 6),
                                 (in[2] >> 4) | ((in[3] & 0x3FU) << 4),
                                 (in[3] >> 6) | (static_cast<std::uint32_t>(in[4]) << 2)};
      // Restores the 13 low bits dropped from the key. The largest value, 1023 << 13 = 8380416, is
      // kQ - 1, so no reduction is needed.
      for (int part = 0; part < 4; ++part) t1[4 * i + part] = packed[part] << 13;
    }
    ntt(t1);
    Poly w{};
    for (int column = 0; column < kL; ++column) {
      // Matrix entries are derived from the seed as needed, so the full matrix is never held in
      // memory.
      Poly a = expandEntry(rho, row, column);
      for (int i = 0; i < 256; ++i) w[i] = add(w[i], mul(a[i], z[column][i]));
    }
    // Gives A*z - c*t1 for this row while still in the transformed domain, where products are
    // taken coefficient by coefficient.
    for (int i = 0; i < 256; ++i) w[i] = sub(w[i], mul(c[i], t1[i]));
    inverseNtt(w);
    for (int i = 0; i < 128; ++i) {
      std::uint32_t low = useHint(w[2 * i], hints[row][2 * i]);
      std::uint32_t high = useHint(w[2 * i + 1], hints[row][2 * i + 1]);
      // useHint returns 0 to 15, so two results share a byte, the even coefficient in the low
      // half.
      w1Encoded[row * 128 + i] = static_cast<std::uint8_t>(low | (high << 4));
    }
  }

  auto mu = state_->mu.squeeze64();
  ShakeContext recompute;
  recompute.absorb(mu);
  recompute.absorb(w1Encoded);
  auto expected = recompute.squeeze64();
  // A well-formed signature that does not fit gives kMismatch, while encoding errors above give
  // kMalformed.
  if (CRYPTO_memcmp(expected.data(), challenge.data(), kChallengeSize) != 0) return kMismatch;
  return {};
}

Status verify(const PublicKey& key, std::span<const std::uint8_t> message,
              std::span<const std::uint8_t> signature) {
  Verifier verifier(key);
  verifier.update(message);
  return verifier.verify(signature);
}

}  // namespace signature::mldsa87
