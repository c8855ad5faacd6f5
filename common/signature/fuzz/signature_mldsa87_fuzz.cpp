// ML-DSA-87 verification with arbitrary keys, signatures and messages: the input is the key, the
// signature and then the message.
#include <cstddef>
#include <cstdint>

#include "signature/mldsa87.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace signature::mldsa87;
  std::span<const std::uint8_t> input(data, size);
  auto key = PublicKey::fromBytes(input.subspan(0, std::min(size, kPublicKeySize)));
  if (!key.ok() || size < kPublicKeySize) return 0;
  auto rest = input.subspan(kPublicKeySize);
  auto signature = rest.subspan(0, std::min(rest.size(), kSignatureSize));
  auto message = rest.subspan(signature.size());
  auto whole = verify(*key, message, signature);
  // Fed in pieces, the streaming verifier must reach the same answer.
  Verifier streaming(*key);
  streaming.update(message.subspan(0, message.size() / 2));
  streaming.update(message.subspan(message.size() / 2));
  if (streaming.verify(signature).ok() != whole.ok()) __builtin_trap();
  return 0;
}
