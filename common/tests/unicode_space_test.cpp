#include "common/unicode_space.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UnicodeSpace, TrimsEveryKindOfBlankAtBothEndsOnly) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : {
           Case{" \t\r\nab c\v\f", "ab c"},
           Case{"\u00a0\u3000x\u2009\u200a", "x"},  // no-break, ideographic, thin, hair
           Case{"\u0085x\u2028\u2029\u202f\u205f", "x"},
           Case{"\u200bx\u200b", "\u200bx\u200b"},  // zero width is not a space
           Case{"\xa0x\xa0", "\xa0x\xa0"},          // a lone continuation byte stops the trim
           Case{"\u3000\u3000", ""},
           Case{"", ""},
       }) {
    EXPECT_EQ(common::text::trimUnicodeSpace(c.in), c.want) << c.in;
  }
}

}  // namespace
