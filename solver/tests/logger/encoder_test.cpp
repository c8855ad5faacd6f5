/*
 * Pins down the text of a log line: a header of time, request id, sequence number, level, service,
 * file and line, then the message and, where fields remain, a JSON object with sorted keys. The
 * tests share one builder with a fixed time, so an expected line differs just in what its case
 * changes. Most cases compare the complete line, newline included, so a stray space or a leftover
 * object fails too. The escaping scans are held against slower reference code over many lengths
 * and positions, and masking is tested by searching the line for the secrets.
 */
#include "lib/logger/encoder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace solver::logger {
namespace {

using std::chrono::system_clock;

// The path has folders on purpose: expected lines show just engine.cpp, so the tests that use it
// also cover the cut to the base name. The 123 ms past the full second give the header time a
// fraction other than zero.
Entry entryAt(std::string_view message, Level level = Level::kInfo) {
  return Entry{system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123)), level,
               "/src/solver/lib/core/engine.cpp", 42, message};
}

// The time text comes from the formatter that the encoder's header is expected to match, so
// comparisons built on it prove nothing about the time's own format; HeaderTimeHasMilliseconds
// covers that.
std::string headerPrefix(const Entry& entry) { return FormatHeaderTime(entry.time) + ":"; }

TEST(EncoderTest, HeaderAndSortedObject) {
  const Entry entry = entryAt("Created engine");
  const std::string line = EncodeLine(entry, {{"requestID", LogValue::String("req-1:span-9")},
                                              {"sequenceID", LogValue::Int(7)},
                                              {"service", LogValue::String("ZOLTRA")},
                                              {"zeta", LogValue::Int(2)},
                                              {"Alpha", LogValue::String("a<b>&c")},
                                              {"beta", LogValue::Bool(true)}});
  EXPECT_EQ(line, headerPrefix(entry) +
                      "req-1:span-9:7:INFO:ZOLTRA:engine.cpp:42: Created engine "
                      "{\"Alpha\":\"a\\u003cb\\u003e\\u0026c\",\"beta\":true,\"zeta\":2}\n");
}

// The 45 ms must be padded to three digits, ".045" and not ".45". The 23 characters are 10 for the
// date, a space, 8 for the time of day and 4 for the fraction. The digits of date and hour are
// left unchecked.
TEST(EncoderTest, HeaderTimeHasMilliseconds) {
  const std::string time =
      FormatHeaderTime(system_clock::time_point(std::chrono::milliseconds(1'700'000'000'045)));
  ASSERT_EQ(time.size(), 23u);
  EXPECT_EQ(time[4], '-');
  EXPECT_EQ(time[10], ' ');
  EXPECT_EQ(time[13], ':');
  EXPECT_EQ(time.substr(19), ".045");
}

// Either kind of slash separates folders and the last one of them counts, even in a mixed path. A
// path that ends in a separator, or is empty, leaves an empty name while the header keeps its
// colons: "ZOLTRA::42".
TEST(EncoderTest, HeaderShowsTheSourceFileBaseName) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/src/solver/engine.cpp", "engine.cpp"},
      {"engine.cpp", "engine.cpp"},
      {"C:\\src\\engine.cpp", "engine.cpp"},
      {"/src\\a/engine.cpp", "engine.cpp"},
      {"src/a\\engine.cpp", "engine.cpp"},
      {"/src/", ""},
      {"", ""},
  };
  for (const auto& [path, base] : cases) {
    Entry entry = entryAt("m");
    entry.file = path;
    EXPECT_EQ(EncodeLine(entry, {}),
              headerPrefix(entry) + "UNKNOWN:0:INFO:ZOLTRA:" + std::string(base) + ":42: m\n")
        << path;
  }
}

// Each case gives the line from the request id on. With no header pairs the id reads UNKNOWN, the
// sequence number 0 and the service ZOLTRA.
TEST(EncoderTest, HeaderDefaultsAndFieldRules) {
  struct Case {
    const char* name;
    std::vector<Field> fields;
    std::string expectedTail;
  };
  const Case cases[] = {
      {"no header pairs", {}, "UNKNOWN:0:WARN:ZOLTRA:engine.cpp:42: msg\n"},
      {"only header pairs end after the message",
       {{"requestID", LogValue::String("r")},
        {"sequenceID", LogValue::Int(1)},
        {"service", LogValue::String("S")}},
       "r:1:WARN:S:engine.cpp:42: msg\n"},
      {"text sequence id is ignored everywhere",
       {{"sequenceID", LogValue::Int(4)}, {"sequenceID", LogValue::String("x")}},
       "UNKNOWN:4:WARN:ZOLTRA:engine.cpp:42: msg\n"},
      {"unsigned sequence id is not taken",
       {{"sequenceID", LogValue::Uint(9)}},
       "UNKNOWN:0:WARN:ZOLTRA:engine.cpp:42: msg\n"},
      {"last header pair wins",
       {{"requestID", LogValue::String("first")}, {"requestID", LogValue::String("second")}},
       "second:0:WARN:ZOLTRA:engine.cpp:42: msg\n"},
      {"repeated key keeps the later value",
       {{"k", LogValue::Int(1)}, {"k", LogValue::Int(2)}},
       "UNKNOWN:0:WARN:ZOLTRA:engine.cpp:42: msg {\"k\":2}\n"},
      {"keys in byte order",
       {{"b", LogValue::Int(1)}, {"B", LogValue::Int(2)}, {"_", LogValue::Int(3)}},
       "UNKNOWN:0:WARN:ZOLTRA:engine.cpp:42: msg {\"B\":2,\"_\":3,\"b\":1}\n"},
      {"float keeps its value",
       {{"f", LogValue::Float(1.5)}},
       "UNKNOWN:0:WARN:ZOLTRA:engine.cpp:42: msg {\"f\":1.5}\n"},
      {"large float",
       {{"f", LogValue::Float(1e21)}, {"g", LogValue::Float(100000)}},
       "UNKNOWN:0:WARN:ZOLTRA:engine.cpp:42: msg {\"f\":1e+21,\"g\":100000}\n"},
      {"NaN drops the object",
       {{"f", LogValue::Float(std::nan(""))}, {"k", LogValue::Int(1)}},
       "UNKNOWN:0:WARN:ZOLTRA:engine.cpp:42: msg\n"},
      {"infinity drops the object",
       {{"f", LogValue::Float(std::numeric_limits<double>::infinity())}},
       "UNKNOWN:0:WARN:ZOLTRA:engine.cpp:42: msg\n"},
      {"kinds",
       {{"n", LogValue()},
        {"u", LogValue::Uint(18446744073709551615ull)},
        {"i", LogValue::Int(-3)},
        {"e", LogValue::Error(common::Error("boom"))},
        {"y", LogValue::Bytes("hi!")},
        {"l", LogValue::Array({LogValue::Int(1), LogValue::String("x")})}},
       "UNKNOWN:0:WARN:ZOLTRA:engine.cpp:42: msg "
       "{\"e\":\"boom\",\"i\":-3,\"l\":[1,\"x\"],\"n\":null,\"u\":18446744073709551615,\"y\":\"aGkh\"}\n"},
      {"strings escaped",
       {{"s", LogValue::String("q\"\\\n\t\x01\xe2\x80\xa8\xff")}},
       "UNKNOWN:0:WARN:ZOLTRA:engine.cpp:42: msg {\"s\":\"q\\\"\\\\\\n\\t\\u0001\\u2028\\ufffd\"}\n"},
  };
  for (const auto& c : cases) {
    const Entry entry = entryAt("msg", Level::kWarning);
    EXPECT_EQ(EncodeLine(entry, c.fields), headerPrefix(entry) + c.expectedTail) << c.name;
  }
}

// A raw newline in the message or request id would start a second line that reads like a genuine
// entry, so control characters in the header part are written as visible escapes.
TEST(EncoderTest, ControlCharactersInHeaderCannotForgeLines) {
  const Entry entry = entryAt("step\r\nFAKE:0:ERROR: injected\x1b");
  const std::string line = EncodeLine(entry, {{"requestID", LogValue::String("id\nx")}});
  EXPECT_EQ(line,
            headerPrefix(entry) +
                "id\\nx:0:INFO:ZOLTRA:engine.cpp:42: step\\r\\nFAKE:0:ERROR: injected\\x1b\n");
  // The first newline found is the last character, so there is none before the terminator.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

// The header's escapes byte by byte, as the vector scans must find them.
std::string headerByBytes(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // the test for being below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      // Two lower-case hex digits, high half first: 0x1B gives \x1b and 0x7F gives \x7f.
      out += "\\x";
      out += "0123456789abcdef"[byte >> 4];
      out += "0123456789abcdef"[byte & 0xF];
    } else {
      // Quotes, backslashes and bytes from 0x80 up stay as they are, because the header is not a
      // JSON string.
      out += c;
    }
  }
  return out;
}

TEST(EncoderTest, TextScansAgreeWithTheByteRules) {
  // Every byte that some escape rule looks at, and neighbours that need none, at each position of
  // texts shorter and longer than the scans' blocks.
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789 ._-/";
  const unsigned char bytes[] = {0x00, 0x01, '\t', '\n', '\r', 0x1B, 0x1F, ' ',  '!',  '"',
                                 '&',  '<',  '>',  '\\', '~',  0x7F, 0x80, 0xC3, 0xE2, 0xFF};
  // The lengths lie on both sides of 8, 16 and 32, and 41 is the whole of plain, so a special byte
  // falls at the start, the end and in the remainder of a block.
  for (const size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 41}) {
    std::vector<std::string> texts = {plain.substr(0, length)};
    // Puts one special byte at one position at a time: length 41 gives 20 * 41 texts besides the
    // plain one, and length 0 just the empty text.
    for (const unsigned char byte : bytes) {
      for (size_t at = 0; at < length; ++at) {
        std::string text = plain.substr(0, length);
        text[at] = static_cast<char>(byte);
        texts.push_back(text);
      }
    }
    for (const std::string& text : texts) {
      std::string json;
      AppendJsonText(json, text);
      std::string expected;
      common::json::appendQuotedJson(expected, text, {.escapeHtml = true, .shortControls = false});
      EXPECT_EQ(json, expected) << text;
      // Starting from a text that is not empty shows that the function appends and leaves what was
      // there.
      std::string header = "x";
      AppendHeaderText(header, text);
      EXPECT_EQ(header, "x" + headerByBytes(text)) << text;
      // The source name takes the same escapes inside a whole line.
      Entry entry = entryAt("m");
      const std::string file = "/src/" + text + ".cpp";
      entry.file = file;
      // The text itself can hold a separator: a backslash is among the bytes, and plain ends in a
      // slash. The name shown starts after the last one, so the full plain text leaves just
      // ".cpp".
      const std::string base(entry.file.substr(entry.file.find_last_of("/\\") + 1));
      EXPECT_EQ(EncodeLine(entry, {}),
                headerPrefix(entry) + "UNKNOWN:0:INFO:ZOLTRA:" + headerByBytes(base) + ":42: m\n")
          << text;
    }
  }
}

// Keys are matched whatever their case and at any depth tried here: a top-level field, an object
// inside JSON text, an object in a list, and a nested object value.
TEST(EncoderTest, CredentialsAreMasked) {
  const Entry entry = entryAt("bundle");
  const std::string line = EncodeLine(
      entry,
      {{"password", LogValue::String("hunter2")},
       {"bundle",
        LogValue::Json(R"({"AuthenticationDetails":{"Password":"p1","Token":"t1","UserName":"u"},)"
                       R"("List":[{"token":"t2"}],"Token":null})")},
       {"redis",
        LogValue::Object({{"Host", LogValue::String("h")}, {"Password", LogValue::String("r")}})}});
  EXPECT_EQ(line.find("hunter2"), std::string::npos);
  EXPECT_EQ(line.find("p1"), std::string::npos);
  EXPECT_EQ(line.find("t1"), std::string::npos);
  EXPECT_EQ(line.find("t2"), std::string::npos);
  // Searched with its quotes, since a bare r also occurs in harmless words such as "redis".
  EXPECT_EQ(line.find("\"r\""), std::string::npos);
  EXPECT_NE(line.find("\"UserName\":\"u\""), std::string::npos);
  // A null holds no secret, so it stays visible and tells the reader that nothing was set.
  EXPECT_NE(line.find("\"Token\":null"), std::string::npos);
  EXPECT_NE(line.find("\"password\":\"********\""), std::string::npos);
}

// From a minute up, the smaller units are written even when zero, so 2h reads "2h0m0s"; below a
// second the unit shrinks to ms, µs or ns. Fractions lose their trailing zeros, 3500ms giving
// "3.5s", and a negative duration has a single sign in front. The bytes C2 B5 are the micro sign
// in UTF-8.
TEST(EncoderTest, DurationTexts) {
  using namespace std::chrono_literals;
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0ns, "0s"},      {1h + 2min + 3500ms, "1h2m3.5s"}, {4min, "4m0s"}, {1500ms, "1.5s"},
      {250ms, "250ms"}, {1500ns, "1.5\xC2\xB5s"},         {12ns, "12ns"}, {-90s, "-1m30s"},
      {2h, "2h0m0s"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(FormatDuration(duration), text) << text;
}

}  // namespace
}  // namespace solver::logger
