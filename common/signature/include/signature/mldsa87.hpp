// ML-DSA-87 signature verification (pure mode, empty context string).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/error.hpp"

namespace signature::mldsa87 {

inline constexpr size_t kPublicKeySize = 2592;
inline constexpr size_t kSignatureSize = 4627;

// Sentinels, so callers can tell a malformed signature from one that simply does not verify.
const common::Error& errMalformed();
const common::Error& errMismatch();

class PublicKey {
 public:
  static common::Result<PublicKey> fromBytes(std::span<const std::uint8_t> encoded);
  const std::vector<std::uint8_t>& bytes() const { return encoded_; }

 private:
  std::vector<std::uint8_t> encoded_;
};

// Feeds the message piece by piece into the message representative, so a large message is never
// joined into one buffer.
class Verifier {
 public:
  explicit Verifier(const PublicKey& key);
  ~Verifier();
  Verifier(Verifier&&) noexcept;
  Verifier& operator=(Verifier&&) noexcept;

  void update(std::span<const std::uint8_t> piece);
  // May be called once; the message is complete after it.
  common::Status verify(std::span<const std::uint8_t> signature);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

common::Status verify(const PublicKey& key, std::span<const std::uint8_t> message,
                      std::span<const std::uint8_t> signature);

}  // namespace signature::mldsa87
