#include "signature/mldsa87.hpp"

#include <gtest/gtest.h>

#include "support/vectors.hpp"

namespace signature::mldsa87 {
namespace {

using testing::Bytes;

class SignatureMldsaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vectors_ = testing::loadMldsaVectors();
    ASSERT_EQ(vectors_.cases.size(), 3U);
    auto key = PublicKey::fromBytes(vectors_.publicKey);
    ASSERT_TRUE(key.ok());
    key_ = std::move(key).value();
  }
  const testing::MldsaVector& pattern() const { return vectors_.cases[2]; }

  testing::MldsaVectors vectors_;
  PublicKey key_;
};

TEST_F(SignatureMldsaTest, AcceptsIndependentVectorsWholeAndStreamed) {
  for (const auto& vector : vectors_.cases) {
    SCOPED_TRACE(vector.name);
    EXPECT_TRUE(verify(key_, vector.message, vector.signature).ok());
    Verifier streamed(key_);
    std::span<const std::uint8_t> rest(vector.message);
    for (size_t piece = 1; !rest.empty(); piece = piece * 3 + 1) {
      size_t take = std::min(piece, rest.size());
      streamed.update(rest.first(take));
      rest = rest.subspan(take);
    }
    EXPECT_TRUE(streamed.verify(vector.signature).ok());
  }
}

TEST_F(SignatureMldsaTest, RejectsCorruptedSignatures) {
  constexpr size_t kZStart = 64;
  constexpr size_t kHintStart = 64 + 7 * 640;
  struct Case {
    const char* name;
    void (*mutate)(Bytes&);
    const common::Error* kind;  // null: any failure
  };
  const Case cases[] = {
      {"bit in challenge", [](Bytes& s) { s[5] ^= 0x10; }, &errMismatch()},
      {"bit in z", [](Bytes& s) { s[kZStart + 100] ^= 0x01; }, nullptr},
      {"z at the bound", [](Bytes& s) { std::fill_n(s.begin() + kZStart, 5, 0); }, &errMalformed()},
      {"hint count beyond omega", [](Bytes& s) { s[kHintStart + 75 + 7] = 76; }, &errMalformed()},
      {"hint padding not zero", [](Bytes& s) { s[kHintStart + 74] ^= 0x01; }, nullptr},
      {"hint positions not increasing",
       [](Bytes& s) {
         s[kHintStart + 75] = 2;  // first row holds two positions
         s[kHintStart] = 9;
         s[kHintStart + 1] = 9;
       },
       &errMalformed()},
      {"one byte short", [](Bytes& s) { s.pop_back(); }, &errMalformed()},
      {"one byte long", [](Bytes& s) { s.push_back(0); }, &errMalformed()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes signature = pattern().signature;
    c.mutate(signature);
    auto status = verify(key_, pattern().message, signature);
    ASSERT_FALSE(status.ok());
    if (c.kind != nullptr) {
      EXPECT_TRUE(status.error().is(*c.kind)) << status.error().text();
    }
  }
}

TEST_F(SignatureMldsaTest, RejectsOtherMessageAndWrongKeyLength) {
  Bytes message = pattern().message;
  message.back() ^= 0x80;
  auto status = verify(key_, message, pattern().signature);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().is(errMismatch()));
  EXPECT_FALSE(verify(key_, vectors_.cases[1].message, pattern().signature).ok());
  Bytes shortKey(vectors_.publicKey.begin(), vectors_.publicKey.end() - 1);
  EXPECT_FALSE(PublicKey::fromBytes(shortKey).ok());
}

}  // namespace
}  // namespace signature::mldsa87
