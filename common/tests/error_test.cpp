/*
 * Checks that errors keep their identity and payload through wrapping, and that Result and Status
 * tell success from failure. text() joins the messages of the whole chain, while message() gives
 * the outermost one.
 */
#include "common/error.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using common::Error;
using common::Result;

const Error kNotFound = Error::sentinel("not found");

struct HttpStatus {
  int code;
};

TEST(Error, WrapJoinsContextAndKeepsIdentity) {
  Error wrapped = Error::wrap("read bundle", Error::wrap("open manifest", kNotFound));
  EXPECT_EQ(wrapped.text(), "read bundle: open manifest: not found");
  EXPECT_EQ(wrapped.message(), "read bundle");
  EXPECT_TRUE(wrapped.is(kNotFound));
  EXPECT_FALSE(wrapped.is(Error::sentinel("not found")));  // same text, other identity
  EXPECT_FALSE(Error("not found").is(kNotFound));
  // A new message changes the text but not the identity, so callers can still match the sentinel.
  EXPECT_TRUE(kNotFound.withMessage("no such server").is(kNotFound));
  // The payload sits on the cause, yet as() on the outer error still finds it.
  Error detailed = kNotFound.withCause(Error("code 7", HttpStatus{404}));
  EXPECT_EQ(detailed.text(), "not found: code 7");
  EXPECT_TRUE(detailed.is(kNotFound));
  ASSERT_NE(detailed.as<HttpStatus>(), nullptr);
}

TEST(Error, AsFindsPayloadAnywhereInChain) {
  Error error = Error::wrap("upload", Error("POST failed", HttpStatus{503}));
  ASSERT_NE(error.as<HttpStatus>(), nullptr);
  EXPECT_EQ(error.as<HttpStatus>()->code, 503);
  // The payload is matched by its whole type, so the int inside HttpStatus is not found.
  EXPECT_EQ(error.as<int>(), nullptr);
}

TEST(Result, HoldsValueOrError) {
  Result<std::string> good = std::string("x");
  Result<std::string> bad = Error("");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "x");
  EXPECT_FALSE(bad.ok());  // an empty message is still an error
  EXPECT_EQ(bad.error().text(), "");
  common::Status status;
  EXPECT_TRUE(status.ok());
  status = Error("boom");
  EXPECT_FALSE(status.ok());
}

}  // namespace
