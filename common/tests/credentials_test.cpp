/*
 * Checks the scrambled credential format with fixed encodings that must not change and with a
 * decode table of good, altered and too short input. encoded() scrambles under a given four-byte
 * key and wraps the bytes in Base64; decoded() undoes both and drops the trailer. The keys are
 * fixed so that each run gives the same text.
 */
#include "common/credentials.hpp"

#include <string>
#include <vector>

#include "common/crypto.hpp"

#include <gtest/gtest.h>

namespace {

namespace credentials = common::credentials;

std::string encoded(std::string_view text, std::array<std::uint8_t, 4> key) {
  return common::base64Encode(credentials::scramble(text, key));
}

credentials::Unscrambled decoded(const std::string& text, std::string& out) {
  // Text that is not valid Base64 is also reported as kTooShort, so that result alone does not
  // tell the two apart.
  auto bytes = common::base64Decode(text);
  if (!bytes.ok()) return credentials::Unscrambled::kTooShort;
  // The bytes are unscrambled in place, with the text first and the trailer last. The output is
  // written only on kOk, which is why the failing rows expect an empty value.
  auto checked = credentials::unscramble(bytes->data(), bytes->size());
  if (checked == credentials::Unscrambled::kOk)
    out.assign(bytes->begin(), bytes->end() - credentials::kTrailerSize);
  return checked;
}

// Fixed texts pin the format both ends read: a change of seed, factor, order or mask shows here.
TEST(Credentials, KnownEncodingsOfTheFormat) {
  EXPECT_EQ(encoded("admin", {1, 2, 3, 4}), "YGBua2/mWci8AQIDBA==");
  EXPECT_EQ(encoded("", {9, 8, 7, 6}), "cHVnZAkIBwY=");
  EXPECT_EQ(credentials::check(""), credentials::kCheckSeed);
  // Each step multiplies by 4 and adds the next byte, so order counts: beyond the seed's share,
  // "ab" gives 97 * 4 + 98 = 486 and "ba" gives 489.
  EXPECT_EQ(credentials::check("ab"), (credentials::kCheckSeed * 4u + 'a') * 4u + 'b');
}

TEST(Credentials, DecodesWhatItEncodesAndRefusesTheRest) {
  struct Case {
    const char* name;
    std::string text;
    credentials::Unscrambled result;
    std::string value;
  };
  std::string tampered = encoded("admin-password", {0x10, 0x20, 0x30, 0x40});
  // The replacement is still a Base64 character, so decoding succeeds and the check has to catch
  // the change. Index 2 falls in the text, well before the trailer.
  tampered[2] = tampered[2] == 'A' ? 'B' : 'A';
  const std::vector<Case> cases = {
      {"round trip", encoded("admin-password", {0xde, 0xad, 0xbe, 0xef}),
       credentials::Unscrambled::kOk, "admin-password"},
      {"empty text", "cHVnZAkIBwY=", credentials::Unscrambled::kOk, ""},
      {"non-ASCII text", encoded("p\xc3\xa4ss", {0, 0, 0, 0}), credentials::Unscrambled::kOk,
       "p\xc3\xa4ss"},
      {"one character changed", tampered, credentials::Unscrambled::kMismatch, ""},
      {"shorter than the trailer", common::base64Encode(std::vector<std::uint8_t>{1, 2, 3}),
       credentials::Unscrambled::kTooShort, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string value;
    EXPECT_EQ(decoded(c.text, value), c.result);
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace
