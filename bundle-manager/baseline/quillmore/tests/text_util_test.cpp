#include "text_util.hpp"

#include <gtest/gtest.h>

namespace quillmore {
namespace {

TEST(TextUtilTest, ToInt) {
  struct Case {
    const char* in;
    long long out;
  } cases[] = {{"90 ", 90},
               {" -12", -12},
               {"+7", 7},
               {"", 0},
               {"abc", 0},
               {"1.5", 0},
               {"9223372036854775807", 9223372036854775807LL},
               {"9223372036854775808", 0},
               {"++1", 0},
               {"+-5", 0},
               {"-+5", 0},
               {"0x10", 0}};
  for (const auto& c : cases) EXPECT_EQ(toInt(c.in), c.out) << c.in;
}

TEST(TextUtilTest, ToBool) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True", " true "})
    EXPECT_TRUE(toBool(yes)) << yes;
  for (const char* no : {"", "yes", "tRue", "0", "false", "y"}) EXPECT_FALSE(toBool(no)) << no;
}

TEST(TextUtilTest, SplitCSVValues) {
  EXPECT_EQ(splitCSVValues(" 1, ,2 ,2,"), (std::vector<std::string>{"1", "2", "2"}));
  EXPECT_TRUE(splitCSVValues("").empty());
  EXPECT_TRUE(splitCSVValues(" , ").empty());
}

TEST(TextUtilTest, ToUpdatableBy) {
  EXPECT_EQ(toUpdatableBy("Bmc, Uefi|RuntimeAgent;"),
            (std::vector<std::string>{"Bmc", "Uefi", "RuntimeAgent"}));
  EXPECT_EQ(toUpdatableBy(" | "), (std::vector<std::string>{"|"}));
  EXPECT_EQ(toUpdatableBy(",;|"), (std::vector<std::string>{",;|"}));
  EXPECT_TRUE(toUpdatableBy("  ").empty());
  EXPECT_EQ(toUpdatableBy("Bmc,,Bmc"), (std::vector<std::string>{"Bmc", "Bmc"}));
}

TEST(TextUtilTest, NormalizeNameTrimsUnicodeSpaceAndLowers) {
  EXPECT_EQ(normalizeName("  AB001234.EXE\t"), "ab001234.exe");
  EXPECT_EQ(normalizeName("\xC2\xA0Grüße ÄÖ\xE3\x80\x80"), "grüße äö");
  EXPECT_EQ(trim("\xE2\x80\x83x y\xE2\x80\x83"), "x y");
  EXPECT_EQ(firstNonEmpty({" ", "", " b ", "c"}), "b");
  EXPECT_EQ(firstNonEmpty({" ", ""}), "");
}

TEST(TextUtilTest, DecodesHtmlReferences) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"A &amp; B", "A & B"},
      {"&reg;", "\xC2\xAE"},
      {"&#174;&#xAE;", "\xC2\xAE\xC2\xAE"},
      {"&copy 2031", "\xC2\xA9 2031"},
      {"&nosuch;", "&nosuch;"},
      {"&", "&"},
      {"&#150;", "\xE2\x80\x93"},
      {"&#0;", "\xEF\xBF\xBD"},
      {"x &amp;reg; y", "x &reg; y"},
      {"&notin;", "\xE2\x88\x89"},
      {"&notit;", "\xC2\xACit;"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeHtmlEntities(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quillmore
