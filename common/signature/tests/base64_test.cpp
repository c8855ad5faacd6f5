#include "signature/base64.hpp"

#include <gtest/gtest.h>

namespace signature {
namespace {

TEST(SignatureBase64Test, StrictDecoding) {
  struct Case {
    const char* text;
    Padding padding;
    const char* decoded;  // null when rejected
  };
  const Case cases[] = {
      {"", Padding::kRequired, ""},
      {"Zm9vYg==", Padding::kRequired, "foob"},
      {"Zm9vYmE=", Padding::kRequired, "fooba"},
      {"Zm9vYmFy", Padding::kRequired, "foobar"},
      {"Zm9vYg", Padding::kNone, "foob"},
      {"Zm9vYmE", Padding::kNone, "fooba"},
      {"Zm9vYg", Padding::kRequired, nullptr},     // padding missing
      {"Zm9vYg==", Padding::kNone, nullptr},       // padding where none is allowed
      {"Zm9v Yg==", Padding::kRequired, nullptr},  // blank inside
      {"Zm9vYg=\n", Padding::kRequired, nullptr},
      {"Zm9=Yg==", Padding::kRequired, nullptr},  // padding in the middle
      {"Zm9vY===", Padding::kRequired, nullptr},  // three padding characters
      {"Zm9vYh==", Padding::kRequired, nullptr},  // leftover bits not zero
      {"Zm9vY", Padding::kNone, nullptr},         // one character cannot make a byte
      {"Zm9-Yg==", Padding::kRequired, nullptr},  // URL alphabet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decodeBase64(c.text, c.padding);
    if (c.decoded == nullptr) {
      EXPECT_FALSE(decoded.ok());
    } else {
      ASSERT_TRUE(decoded.ok()) << decoded.error().text();
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.decoded);
    }
  }
}

}  // namespace
}  // namespace signature
