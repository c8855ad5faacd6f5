/*
 * Checks the Redis wire format on plain strings, with no socket involved: encoding commands,
 * parsing replies and mapping keys to cluster slots. The parser returns how many bytes it used,
 * zero when the reply is incomplete, and an error when the input can never become valid.
 */
#include "infrastructure/redis/resp.hpp"

#include <gtest/gtest.h>

namespace solver::redis {
namespace {

TEST(RespEncode, CommandsAreArraysOfBulkStrings) {
  EXPECT_EQ(EncodeCommand({"SET", "k", ""}), "*3\r\n$3\r\nSET\r\n$1\r\nk\r\n$0\r\n\r\n");
  // Lengths count bytes, so a line break inside a value is plain data: "a\r\nb" is 4.
  EXPECT_EQ(EncodeCommand({"GET", "a\r\nb"}), "*2\r\n$3\r\nGET\r\n$4\r\na\r\nb\r\n");
}

TEST(RespParse, CompleteReplies) {
  struct Case {
    const char* name;
    std::string wire;
    Reply::Type type;
    std::string text;
    int64_t integer;
  } cases[] = {
      {"simple", "+OK\r\n", Reply::Type::kSimple, "OK", 0},
      {"error", "-WRONGPASS invalid\r\n", Reply::Type::kError, "WRONGPASS invalid", 0},
      {"integer", ":-12\r\n", Reply::Type::kInteger, "", -12},
      {"bulk", "$5\r\na\r\nbc\r\n", Reply::Type::kBulk, "a\r\nbc", 0},
      {"empty bulk", "$0\r\n\r\n", Reply::Type::kBulk, "", 0},
      {"nil", "$-1\r\n", Reply::Type::kNil, "", 0},
      {"nil array", "*-1\r\n", Reply::Type::kNil, "", 0},
  };
  for (const Case& c : cases) {
    Reply reply;
    // The extra reply shows that parsing stops at the end of the first one and leaves the rest.
    auto used = ParseReply(c.wire + "+next\r\n", reply);
    ASSERT_TRUE(used.ok()) << c.name;
    EXPECT_EQ(*used, c.wire.size()) << c.name;
    EXPECT_EQ(reply.type, c.type) << c.name;
    EXPECT_EQ(reply.text, c.text) << c.name;
    EXPECT_EQ(reply.integer, c.integer) << c.name;
  }
}

TEST(RespParse, NestedArrayAndPartialInput) {
  const std::string wire = "*2\r\n*2\r\n:0\r\n:16383\r\n$9\r\n127.0.0.1\r\n";
  // Cuts the message at every byte; each prefix must ask for more, not fail.
  for (size_t cut = 0; cut < wire.size(); ++cut) {
    Reply reply;
    auto used = ParseReply(wire.substr(0, cut), reply);
    ASSERT_TRUE(used.ok()) << cut;
    EXPECT_EQ(*used, 0U) << cut;  // needs more bytes
  }
  Reply reply;
  auto used = ParseReply(wire, reply);
  ASSERT_TRUE(used.ok());
  EXPECT_EQ(*used, wire.size());
  ASSERT_EQ(reply.elements.size(), 2U);
  EXPECT_EQ(reply.elements[0].elements[1].integer, 16383);
  EXPECT_EQ(reply.elements[1].text, "127.0.0.1");
}

TEST(RespParse, HostileInputIsRefused) {
  ReplyLimits limits;
  // Small limits keep the inputs short: 64 characters without a line end exceed 16, and eight
  // nested arrays exceed 4.
  limits.maxLine = 16;
  limits.maxDepth = 4;
  std::string deep;
  for (int i = 0; i < 8; ++i) deep += "*1\r\n";
  deep += ":1\r\n";
  struct Case {
    const char* name;
    std::string wire;
  } cases[] = {
      {"unknown type", "?x\r\n"},
      {"bad integer", ":12a\r\n"},
      {"negative bulk", "$-2\r\n"},
      {"huge bulk", "$99999999999\r\n"},
      {"bulk without terminator", "$1\r\nab\r\n"},
      {"huge array", "*99999999999\r\n"},
      {"long line without end", "+" + std::string(64, 'a')},
      {"deep nesting", deep},
  };
  // The oversized lengths are refused from the header alone, without waiting for a body.
  for (const Case& c : cases) {
    Reply reply;
    EXPECT_FALSE(ParseReply(c.wire, reply, limits).ok()) << c.name;
  }
}

TEST(KeySlot, HashTagsAndKnownSlots) {
  EXPECT_EQ(KeySlot("foo"), 12182);
  // 0x31C3 is 12739, already below 16384, so the remainder leaves it unchanged.
  EXPECT_EQ(KeySlot("123456789"), 0x31C3 % 16384);
  EXPECT_EQ(KeySlot("{user1000}.following"), KeySlot("{user1000}.followers"));
  EXPECT_NE(KeySlot("{}x"), KeySlot("{}y"));  // an empty tag hashes the whole key
}

}  // namespace
}  // namespace solver::redis
