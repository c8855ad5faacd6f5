/*
 * Holds the text helpers to exact results: quoting, durations and timestamps, number and flag
 * parsing, UTF-8 repair, blanks, case and control bytes. The tests run tables or single literals
 * through one function at a time, and the parsers report bad input as an empty optional. The one
 * piece of shared state is the process's time zone, which LocalZone changes for the span of a case
 * and then puts back.
 */
#include "common/control_characters.hpp"
#include "common/text.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using common::text::Fraction;
using common::text::Zone;

TEST(Text, QuoteLikeGo) {
  struct Case {
    // A std::string and not a pointer, so that the case with a leading NUL keeps all four of its
    // bytes.
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"h\xc3\xa9llo \xe4\xb8\x96 \xf0\x9f\x98\x80",
       "\"h\xc3\xa9llo \xe4\xb8\x96 \xf0\x9f\x98\x80\""},
      {"\xff"
       "a\xc3",
       R"("\xffa\xc3")"},                     // invalid bytes one by one
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate is invalid
      {"\xc2\x85\xe2\x80\xa8\xef\xbb\xbf", R"("\u0085\u2028\ufeff")"},  // non-printable code points
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
  };
  for (const Case& c : cases) EXPECT_EQ(common::text::quote(c.in), c.out) << c.out;
}

TEST(Text, DurationLikeGo) {
  struct Case {
    std::chrono::nanoseconds in;
    const char* out;
  };
  // Below one second a single unit is chosen, so 1500ns reads 1.5µs; from one second up the
  // smaller units stay even when zero, as in 2m0s. The smallest int64_t has no positive
  // counterpart, so negating it as a signed value would overflow; its magnitude ends in 808 where
  // the largest value ends in 807.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1500ns, "1.5\xc2\xb5s"},
      {1us, "1\xc2\xb5s"},
      {250ms, "250ms"},
      {1500us, "1.5ms"},
      {1s, "1s"},
      {3500ms, "3.5s"},
      {2min, "2m0s"},
      {1h + 2min + 3500ms, "1h2m3.5s"},
      {90min, "1h30m0s"},
      {-1500ms, "-1.5s"},
      {100h + 1ns, "100h0m0.000000001s"},
      {std::chrono::nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
      {std::chrono::nanoseconds(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
  };
  for (const Case& c : cases) EXPECT_EQ(common::text::formatDuration(c.in), c.out) << c.out;
}

// Sets TZ for the whole process while the object lives and restores it afterwards. Changing the
// environment is not thread-safe, so no other thread may read it meanwhile.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    const char* old = std::getenv("TZ");
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (old != nullptr) saved_ = old;
    had_ = old != nullptr;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ now; localtime_r is not required to look at it again
    // by itself.
    tzset();
  }
  ~LocalZone() {
    // A variable that was not set is removed rather than set to "", because an empty TZ means UTC
    // while a missing one means the system's own zone.
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST(Text, Rfc3339InUtcAndLocalOffset) {
  using std::chrono::system_clock;
  const system_clock::time_point base =
      system_clock::from_time_t(1714558830);  // 2024-05-01T10:20:30Z
  struct Case {
    // The table needs a system_clock that counts nanoseconds, as libstdc++'s does: with a coarser
    // clock base + 1ns would not convert to this type.
    system_clock::time_point time;
    Zone zone;
    Fraction fraction;
    const char* zoneName;
    const char* out;
  };
  // kTrimmed drops trailing zeros, so 120ms gives .12 and a whole second gives no fraction at all.
  // A local zone at offset zero still ends in Z. Half a second before the epoch must round down to
  // second -1 with .5 left over, giving 23:59:59.5; cutting toward zero would land on the wrong
  // second.
  const Case cases[] = {
      {base, Zone::kUtc, Fraction::kNone, "UTC", "2024-05-01T10:20:30Z"},
      {base + 123ms, Zone::kUtc, Fraction::kNone, "UTC", "2024-05-01T10:20:30Z"},
      {base + 120ms, Zone::kUtc, Fraction::kTrimmed, "UTC", "2024-05-01T10:20:30.12Z"},
      {base + 1ns, Zone::kUtc, Fraction::kTrimmed, "UTC", "2024-05-01T10:20:30.000000001Z"},
      {base, Zone::kUtc, Fraction::kTrimmed, "UTC", "2024-05-01T10:20:30Z"},
      {base, Zone::kLocal, Fraction::kNone, "Asia/Kolkata", "2024-05-01T15:50:30+05:30"},
      {base + 500ms, Zone::kLocal, Fraction::kTrimmed, "America/New_York",
       "2024-05-01T06:20:30.5-04:00"},
      {base, Zone::kLocal, Fraction::kNone, "UTC", "2024-05-01T10:20:30Z"},
      {system_clock::from_time_t(0) - 500ms, Zone::kUtc, Fraction::kTrimmed, "UTC",
       "1969-12-31T23:59:59.5Z"},
      // Within a second of the clock's minimum: no overflow on the way to whole seconds.
      {system_clock::time_point::min(), Zone::kUtc, Fraction::kTrimmed, "UTC",
       "1677-09-21T00:12:43.145224192Z"},
  };
  for (const Case& c : cases) {
    // Must stay alive across the formatting call; it is destroyed at the end of each pass, before
    // the next case sets its zone.
    LocalZone zone(c.zoneName);
    EXPECT_EQ(common::text::formatRfc3339(c.time, c.zone, c.fraction), c.out) << c.out;
  }
}

TEST(Text, NumberParsingNeverThrows) {
  using common::text::parseDouble;
  using common::text::parseInt64;
  using common::text::parseNumber;
  using common::text::parseUint64;
  // Comparing the optional itself needs no dereference: an empty one simply differs from 42 and
  // fails the check.
  EXPECT_EQ(parseInt64("42"), 42);
  EXPECT_EQ(parseInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(parseInt64("+42", {.allowPlus = true}), 42);
  EXPECT_EQ(parseUint64("+7", {.allowPlus = true}), 7u);
  EXPECT_EQ(parseNumber<int>("ff", {.allowPlus = false, .base = 16}), 255);
  EXPECT_EQ(parseDouble("1.5e3"), 1500.0);
  EXPECT_EQ(parseDouble("+0.25", {.allowPlus = true}), 0.25);
  // The whole text has to be a number: blanks, a prefix such as 0x or trailing letters refuse it,
  // and so does 9223372036854775808, one above the largest int64_t.
  for (const char* bad :
       {"", " 1", "1 ", "+42", "1x", "0x10", "9223372036854775808", "-", "+", "--1"}) {
    EXPECT_FALSE(parseInt64(bad).has_value()) << bad;
  }
  // Allowing a plus allows one sign in total, and digits must still follow it.
  for (const char* bad : {"+-1", "++1", "+"})
    EXPECT_FALSE(parseInt64(bad, {.allowPlus = true}).has_value()) << bad;
  EXPECT_FALSE(parseUint64("-1").has_value());
  EXPECT_FALSE(parseUint64("18446744073709551616").has_value());
  EXPECT_FALSE(parseNumber<uint8_t>("256").has_value());
  // A value too large for a double is refused rather than returned as infinity.
  EXPECT_FALSE(parseDouble("1e999").has_value());
  EXPECT_FALSE(parseDouble("1.5.2").has_value());
  for (const char* yes : {"1", "t", "T", "true", "TRUE", "True"})
    EXPECT_EQ(common::text::parseBool(yes), true) << yes;
  for (const char* no : {"0", "f", "F", "false", "FALSE", "False"})
    EXPECT_EQ(common::text::parseBool(no), false) << no;
  // Only the listed spellings count: mixed case such as tRUE and surrounding blanks are refused,
  // so callers trim first if they need to.
  for (const char* bad : {"", "tRUE", "yes", " true", "true ", "2", "on"})
    EXPECT_FALSE(common::text::parseBool(bad).has_value()) << bad;
}

TEST(Text, Utf8Repair) {
  EXPECT_TRUE(common::text::isValidUtf8("plain ascii text that is long enough \xc3\xa9"));
  // The bytes c0 af are an overlong form of "/", which UTF-8 forbids.
  EXPECT_FALSE(common::text::isValidUtf8("long ascii prefix before a bad \xc0\xaf byte"));
  EXPECT_FALSE(common::text::isValidUtf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  // The sequence e2 82 lacks its last byte, and each of the two bytes becomes its own U+FFFD. The
  // "b" is a separate literal so that it is not read as part of the \x82 escape.
  EXPECT_EQ(common::text::toValidUtf8("a\xe2\x82"
                                      "b"),
            "a\uFFFD\uFFFDb");
  EXPECT_EQ(common::text::toValidUtf8("\xe2\x82\xac"), "\xe2\x82\xac");
}

TEST(Text, BlanksAndCase) {
  using namespace common::text;
  EXPECT_EQ(trimSpace(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(trimSpace("   "), "");
  using Words = std::vector<std::string_view>;
  // The words are views into the argument, so that text must outlive them; string literals do.
  EXPECT_EQ(splitFields(" \tmorva\v\f 6 \r\n"), (Words{"morva", "6"}));
  EXPECT_EQ(splitFields("a"), Words{"a"});
  EXPECT_EQ(splitFields(" \n "), Words{});
  // trimUnicodeSpace does treat U+00A0 as a blank, so the two functions are not interchangeable.
  EXPECT_EQ(splitFields("x\xc2\xa0y"), Words{"x\xc2\xa0y"});  // a no-break space is no blank
  EXPECT_EQ(asciiLower("HTTPS://Hé"), "https://hé");
  EXPECT_EQ(asciiUpper("halvo-1"), "HALVO-1");
  EXPECT_TRUE(equalsIgnoreCase("Bios.", "BIOS."));
  EXPECT_FALSE(equalsIgnoreCase("É", "é"));  // beyond ASCII, bytes compare as they are
  EXPECT_FALSE(equalsIgnoreCase("ab", "abc"));
}

TEST(Text, ControlCharacters) {
  const struct {
    // A view with an explicit length, which lets the NUL case cover all four bytes instead of
    // ending at "/a".
    std::string_view text;
    bool control;
  } cases[] = {
      {"/mnt/usb/bundle", false},
      {"/mnt/é ü/bündel", false},
      {"", false},
      {std::string_view("/a\0b", 4), true},
      {"/a\tb", true},
      {"/a\n", true},
      {"\r/a", true},
      {"/a\x1f", true},
      {"/a\x7f", true},
      {"/a\xc2\x85", false},  // U+0085 is no ASCII control byte
  };
  // The text is quoted in the failure message so that control bytes appear as escapes instead of
  // acting on the terminal.
  for (const auto& c : cases)
    EXPECT_EQ(common::text::hasControlCharacter(c.text), c.control) << common::text::quote(c.text);
}

}  // namespace
