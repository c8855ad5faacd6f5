#include <string>

#include "serverlib/fw_version.hpp"

#include <gtest/gtest.h>

namespace {

using qxsrv::FwVersion;

std::wstring text(const FwVersion& v) { return v.ToString().c_str(); }

TEST(NativeFwVersion, TextShapes) {
  struct Case {
    const wchar_t* input;
    bool parsed;
    const wchar_t* printed;
    int generation, major, minor, build, year, month, day;
  } cases[] = {
      {L"2.54 (12/03/2021)", true, L"2.54 (12/03/2021)", 0, 2, 54, 0, 2021, 12, 3},
      {L"XYZ v2.54 (12/03/2021)", true, L"2.54 (12/03/2021)", 0, 2, 54, 0, 2021, 12, 3},
      {L"v2.54 (12/03/2021)", true, L"2.54 (12/03/2021)", 0, 2, 54, 0, 2021, 12, 3},
      {L"V2.54 (12/03/2021)", true, L"2.54", 0, 2, 54, 0, 0, 0,
       0},  // step 4 keeps only the numbers
      {L"1.30_2020-07-15", true, L"1.30 (07/15/2020)", 0, 1, 30, 0, 2020, 7, 15},
      {L"ABC 5 Morvafw 2.72 (11/20/2022)", true, L"2.72 (11/20/2022)", 5, 2, 72, 0, 2022, 11, 20},
      {L"ABC 5 Morvafw 2.72", true, L"2.72", 5, 2, 72, 0, 0, 0, 0},
      {L"1.30 Jan 05 2015", true, L"1.30 (01/05/2015)", 0, 1, 30, 0, 2015, 1, 5},
      {L"1.30 pass 7 Jan 05 2015", true, L"1.30.7 (01/05/2015)", 0, 1, 30, 7, 2015, 1, 5},
      {L"1.30 pass 17 Feb 05 2015", true, L"1.30.17 (02/05/2015)", 0, 1, 30, 17, 2015, 2, 5},
      {L"1.30 pass 117 dec 31 2015", true, L"1.30.117 (12/31/2015)", 0, 1, 30, 117, 2015, 12, 31},
      {L"2021-06-30", true, L"06/30/2021", 0, 0, 0, 0, 2021, 6, 30},
      {L"06/30/2021", true, L"06/30/2021", 0, 0, 0, 0, 2021, 6, 30},
      {L"Jun 30 2021", true, L"06/30/2021", 0, 0, 0, 0, 2021, 6, 30},
      {L"Version 1.2.3", true, L"1.2.3", 0, 1, 2, 3, 0, 0, 0},
      {L"1.2.3.4.5", true, L"1.2.3.4", 0, 1, 2, 3, 0, 0, 0},
      {L"5", false, L"Unknown", 0, 0, 0, 0, 0, 0, 0},
      {L"", false, L"Unknown", 0, 0, 0, 0, 0, 0, 0},
      {L"2.54 (13-03/2021)", false, L"Unknown", 0, 0, 0, 0, 0, 0,
       0},                                                            // shape 1 with a refused date
      {L"1.30 Xyz 05 2015", false, L"Unknown", 0, 0, 0, 0, 0, 0, 0},  // unknown month name
  };
  for (const auto& c : cases) {
    FwVersion v(c.input);
    FwVersion probe;
    EXPECT_EQ(probe.Parse(c.input), c.parsed) << c.input;
    EXPECT_EQ(text(v), c.printed) << c.input;
    EXPECT_EQ(v.generation, c.generation) << c.input;
    EXPECT_EQ(v.major, static_cast<uint32_t>(c.major)) << c.input;
    EXPECT_EQ(v.minor, static_cast<uint32_t>(c.minor)) << c.input;
    EXPECT_EQ(v.build, c.build) << c.input;
    EXPECT_EQ(v.year, c.year) << c.input;
    EXPECT_EQ(v.month, static_cast<uint32_t>(c.month)) << c.input;
    EXPECT_EQ(v.day, static_cast<uint32_t>(c.day)) << c.input;
  }
  FwVersion pass(L"1.30 pass 7 Jan 05 2015");
  EXPECT_TRUE(pass.hasBuild);
  FwVersion three(L"Version 1.2.3");
  EXPECT_STREQ(three.format, L"%d.%d.%d");
  EXPECT_TRUE(three.hasBuild);
  EXPECT_FALSE(three.hasRevision);
}

TEST(NativeFwVersion, HexadecimalBytesAndWords) {
  FwVersion byte(L"V10");
  EXPECT_EQ(byte.versionByte, 0x10u);
  EXPECT_EQ(text(byte), L"10");
  FwVersion twelve(L"12");
  EXPECT_EQ(twelve.versionByte, 0x12u);
  EXPECT_EQ(twelve.major, 0u);
  FwVersion word(L"0x1A3");
  EXPECT_EQ(word.versionWord, 0x1A3u);
  EXPECT_EQ(text(word), L"01A3");
  FwVersion narrow("ver 0xBEEF");
  EXPECT_EQ(narrow.versionWord, 0xBEEFu);
}

TEST(NativeFwVersion, Comparisons) {
  FwVersion a(L"2.10");
  a.generation = 5;
  FwVersion b(L"2.9");
  EXPECT_GT(FwVersion::Compare(a, b), 0);
  EXPECT_EQ(FwVersion::Compare(a, a), 0);

  FwVersion older(L"2.54 (12/03/2020)");
  FwVersion newer(L"2.54 (12/03/2021)");
  EXPECT_LT(FwVersion::Compare(older, newer), 0);
  FwVersion undated(L"2.54");
  EXPECT_EQ(FwVersion::Compare(older, undated), 0);

  FwVersion g4(L"2.90");
  g4.generation = 4;
  FwVersion g5(L"1.00");
  g5.generation = 5;
  EXPECT_LT(FwVersion::Compare(g4, g5), 0);  // generations decide when both are known

  older.dateFirst = newer.dateFirst = true;
  FwVersion higherButOlder(L"3.00 (01/01/2019)");
  higherButOlder.dateFirst = true;
  EXPECT_GT(FwVersion::Compare(newer, higherButOlder), 0);
  EXPECT_LT(FwVersion::CompareVersion(newer, higherButOlder), 0);

  FwVersion build1(L"1.2.3");
  FwVersion build2(L"1.2.4");
  EXPECT_LT(FwVersion::Compare(build1, build2), 0);
  EXPECT_LT(FwVersion::Compare(FwVersion(L"0x10"), FwVersion(L"0x11")), 0);
}

TEST(NativeFwVersion, SysRomIndexRoundTripAndSticky) {
  for (int year = 1992; year <= 2119; year += 7) {
    FwVersion v;
    v.year = year;
    v.month = 11;
    v.day = 30;
    FwVersion back;
    back.SetDateFromSysRomIndex(v.GetSysRomIndex());
    EXPECT_EQ(back.year, year);
    EXPECT_EQ(back.month, 11u);
    EXPECT_EQ(back.day, 30u);
  }
  // A format that left the default is kept by later parses; Clear restores it.
  FwVersion v(L"1.2.3");
  EXPECT_TRUE(v.Parse(L"4.5"));
  EXPECT_EQ(text(v), L"4.5.0");
  v.Clear();
  EXPECT_STREQ(v.format, FwVersion::DefaultMajorMinorFormat);
  EXPECT_EQ(text(FwVersion::NullVersion), L"Unknown");
}

}  // namespace
