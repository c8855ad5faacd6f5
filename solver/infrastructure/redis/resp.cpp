#include "infrastructure/redis/resp.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace solver::redis {
namespace {

constexpr size_t kNeedMore = 0;

struct Parser {
  std::string_view buffer;
  const ReplyLimits& limits;
  size_t position = 0;

  // The line at `position` without its CRLF; nullopt when incomplete.
  common::Result<std::optional<std::string_view>> line() {
    const size_t end = buffer.find("\r\n", position);
    if (end == std::string_view::npos) {
      if (buffer.size() - position > limits.maxLine)
        return common::Error("redis: protocol error: line too long");
      return std::optional<std::string_view>();
    }
    if (end - position > limits.maxLine)
      return common::Error("redis: protocol error: line too long");
    std::string_view text = buffer.substr(position, end - position);
    position = end + 2;
    return std::optional<std::string_view>(text);
  }

  // True when a whole reply was read into `out`; false when more bytes are needed.
  common::Result<bool> parse(Reply& out, int depth) {
    if (depth > limits.maxDepth)
      return common::Error("redis: protocol error: reply nested too deeply");
    if (position >= buffer.size()) return false;
    const char kind = buffer[position];
    ++position;
    auto read = line();
    if (!read.ok()) return std::move(read).error();
    if (!read->has_value()) return false;
    const std::string_view text = **read;
    switch (kind) {
    case '+':
      out.type = Reply::Type::kSimple;
      out.text.assign(text);
      return true;
    case '-':
      out.type = Reply::Type::kError;
      out.text.assign(text);
      return true;
    case ':': {
      auto number = common::text::parseInt64(text);
      if (!number) return common::Error("redis: protocol error: bad integer");
      out.type = Reply::Type::kInteger;
      out.integer = *number;
      return true;
    }
    case '$': {
      auto length = common::text::parseInt64(text);
      if (!length || *length < -1 || *length > limits.maxBulk)
        return common::Error("redis: protocol error: bad bulk length");
      if (*length == -1) {
        out.type = Reply::Type::kNil;
        return true;
      }
      const size_t size = static_cast<size_t>(*length);
      if (buffer.size() - position < size + 2) return false;
      if (buffer.substr(position + size, 2) != "\r\n")
        return common::Error("redis: protocol error: bulk not terminated");
      out.type = Reply::Type::kBulk;
      out.text.assign(buffer.substr(position, size));
      position += size + 2;
      return true;
    }
    case '*': {
      auto count = common::text::parseInt64(text);
      if (!count || *count < -1 || *count > limits.maxElements)
        return common::Error("redis: protocol error: bad array length");
      if (*count == -1) {
        out.type = Reply::Type::kNil;
        return true;
      }
      out.type = Reply::Type::kArray;
      out.elements.clear();
      out.elements.reserve(static_cast<size_t>(std::min<int64_t>(*count, 1024)));
      for (int64_t i = 0; i < *count; ++i) {
        Reply element;
        auto done = parse(element, depth + 1);
        if (!done.ok()) return done;
        if (!*done) return false;
        out.elements.push_back(std::move(element));
      }
      return true;
    }
    default:
      return common::Error(fmt::format("redis: protocol error: unexpected reply type {}",
                                       common::text::quote(std::string_view(&kind, 1))));
    }
  }
};

}  // namespace

std::string EncodeCommand(const std::vector<std::string>& args) {
  std::string out = fmt::format("*{}\r\n", args.size());
  for (const std::string& arg : args) {
    out += fmt::format("${}\r\n", arg.size());
    out += arg;
    out += "\r\n";
  }
  return out;
}

common::Result<size_t> ParseReply(std::string_view buffer, Reply& out, const ReplyLimits& limits) {
  Parser parser{buffer, limits};
  auto done = parser.parse(out, 0);
  if (!done.ok()) return std::move(done).error();
  return *done ? parser.position : kNeedMore;
}

uint16_t KeySlot(std::string_view key) {
  const size_t open = key.find('{');
  if (open != std::string_view::npos) {
    const size_t close = key.find('}', open + 1);
    if (close != std::string_view::npos && close > open + 1)
      key = key.substr(open + 1, close - open - 1);
  }
  uint16_t crc = 0;  // CRC16-CCITT (XMODEM)
  for (unsigned char byte : key) {
    crc ^= static_cast<uint16_t>(byte) << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc % 16384;
}

}  // namespace solver::redis
