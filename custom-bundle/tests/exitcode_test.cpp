#include "exitcode/exitcode.hpp"

#include <gtest/gtest.h>

namespace {

using pendrall::exitcode::codeOf;
using pendrall::exitcode::New;

TEST(PendrallExitCode, TextCarriesCodeMessageAndCause) {
  EXPECT_EQ(New(10, "--tresklocation is required").text(), "[10] --tresklocation is required");
  common::Error cause("open x: no such file or directory");
  EXPECT_EQ(New(38, "cannot read --componentlist file: x", cause).text(),
            "[38] cannot read --componentlist file: x: open x: no such file or directory");
}

TEST(PendrallExitCode, FirstCodeInTheChainDecides) {
  static const common::Error sentinel = common::Error::sentinel("disk full");
  common::Error inner = New(24, "xorriso failed", sentinel);
  common::Error outer = New(25, "pack", inner).wrap("createcustom");
  EXPECT_EQ(codeOf(outer), 25);
  EXPECT_EQ(codeOf(inner.wrap("step")), 24);
  EXPECT_TRUE(outer.is(sentinel));  // the cause stays reachable through the exit-code error
  EXPECT_EQ(codeOf(common::Error("plain")), 1);
  const auto* payload = inner.as<pendrall::exitcode::Error>();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->text(), "[24] xorriso failed: disk full");
}

}  // namespace
