// The local identity's ML-DSA-87 signer against this library's verifier.
#include <gtest/gtest.h>

#include "mldsa87_signer.hpp"
#include "signature/mldsa87.hpp"
#include "support/vectors.hpp"

namespace signature {
namespace {

using testing::Bytes;
namespace signer = testing::mldsa87;

signer::Seed seedOf(std::uint8_t first) {
  signer::Seed seed{};
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(first + 7 * i);
  return seed;
}

mldsa87::PublicKey keyOf(const signer::Seed& seed) {
  auto key = mldsa87::PublicKey::fromBytes(signer::publicKeyFromSeed(seed));
  EXPECT_TRUE(key.ok());
  return key.ok() ? std::move(key).value() : mldsa87::PublicKey();
}

TEST(MldsaSigner, SignaturesVerifyAndAreDeterministic) {
  Bytes large(100000);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 13 + 1);
  const std::vector<Bytes> messages = {{}, {'h', 'e', 'a', 'd', 'e', 'r'}, large};
  for (std::uint8_t first : {0, 1, 200}) {
    SCOPED_TRACE(static_cast<int>(first));
    const auto seed = seedOf(first);
    const auto key = keyOf(seed);
    for (const Bytes& message : messages) {
      auto signature = signer::sign(seed, message);
      ASSERT_EQ(signature.size(), mldsa87::kSignatureSize);
      auto status = mldsa87::verify(key, message, signature);
      EXPECT_TRUE(status.ok()) << status.error().text();
      EXPECT_EQ(signer::sign(seed, message), signature);
    }
  }
  EXPECT_NE(signer::publicKeyFromSeed(seedOf(0)), signer::publicKeyFromSeed(seedOf(1)));
}

TEST(MldsaSigner, AChangedByteOrAnotherKeyIsRefused) {
  const auto seed = seedOf(42);
  const auto key = keyOf(seed);
  const Bytes message = {'c', 'o', 'm', 'p', 'o', 'n', 'e', 'n', 't'};
  const auto signature = signer::sign(seed, message);
  ASSERT_TRUE(mldsa87::verify(key, message, signature).ok());
  struct Case {
    const char* name;
    size_t at;
  };
  const Case cases[] = {{"challenge", 0},
                        {"response", 1000},
                        {"last response byte", 64 + 7 * 640 - 1},
                        {"hint count", mldsa87::kSignatureSize - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto changed = signature;
    changed[c.at] ^= 0x01;
    EXPECT_FALSE(mldsa87::verify(key, message, changed).ok());
  }
  Bytes otherMessage = message;
  otherMessage.back() ^= 0x01;
  EXPECT_FALSE(mldsa87::verify(key, otherMessage, signature).ok());
  EXPECT_FALSE(mldsa87::verify(keyOf(seedOf(43)), message, signature).ok());
}

}  // namespace
}  // namespace signature
