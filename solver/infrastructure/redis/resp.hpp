// The RESP2 wire format: commands out as arrays of bulk strings, replies in as typed values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace solver::redis {

struct Reply {
  enum class Type { kSimple, kError, kInteger, kBulk, kNil, kArray };
  Type type = Type::kNil;
  std::string text;  // simple string, error text or bulk string
  int64_t integer = 0;
  std::vector<Reply> elements;

  bool isError() const { return type == Type::kError; }
};

// "*<n>\r\n" then "$<len>\r\n<arg>\r\n" per argument.
std::string EncodeCommand(const std::vector<std::string>& args);

// Limits on what a peer may send, so a broken or hostile server cannot exhaust memory or stack.
struct ReplyLimits {
  size_t maxLine = 64 * 1024;
  int64_t maxBulk = 512LL * 1024 * 1024;
  int64_t maxElements = 1 << 20;
  int maxDepth = 16;
};

// Parses one reply from the front of `buffer`. Returns the number of bytes it used and sets `out`,
// 0 when more bytes are needed, or an error for input that is not RESP2 or breaks the limits.
common::Result<size_t> ParseReply(std::string_view buffer, Reply& out,
                                  const ReplyLimits& limits = {});

// The cluster hash slot of a key (CRC16 of the key, or of its first non-empty {hash tag}).
uint16_t KeySlot(std::string_view key);

}  // namespace solver::redis
