#include <clocale>
#include <cstdlib>
#include <cstring>

#include "serverlib/heap.hpp"
#include "serverlib/ustl_string.hpp"

#include <gtest/gtest.h>

namespace {

using ustl::npos;
using ustl::string;
using ustl::wstring;

TEST(NativeString, LinkedTextIsNeverWrittenAndCopiedOnFirstChange) {
  char source[] = "abc";
  string s(source);
  EXPECT_TRUE(s.is_linked());
  EXPECT_EQ(s.c_str(), source);
  s.append("def");
  EXPECT_FALSE(s.is_linked());
  EXPECT_STREQ(source, "abc");
  EXPECT_STREQ(s.c_str(), "abcdef");

  string t(source);
  t[0] = 'X';  // writable access copies first
  EXPECT_STREQ(source, "abc");
  EXPECT_STREQ(t.c_str(), "Xbc");

  string empty("");
  EXPECT_TRUE(empty.is_shared_empty());
  empty.clear();
  EXPECT_TRUE(empty.is_shared_empty());
  EXPECT_TRUE(string(nullptr).is_shared_empty());
}

TEST(NativeString, GrowthStepsAndCapacity) {
  struct Case {
    uint32_t reserve;
    bool exact;
    uint32_t capacity;
  } cases[] = {
      {1, false, 15},   {14, false, 15},   {15, false, 31},   {30, false, 31},  {31, false, 47},
      {46, false, 47},  {47, false, 63},   {62, false, 63},   {63, false, 127}, {100, false, 127},
      {100, true, 100}, {127, false, 255}, {128, false, 255}, {62, true, 63},
  };
  for (const auto& c : cases) {
    string s;
    s.reserve(c.reserve, c.exact);
    EXPECT_EQ(s.capacity(), c.capacity) << "reserve " << c.reserve << " exact " << c.exact;
    EXPECT_EQ(s.c_str()[s.capacity()], 0);
  }
  // Wide strings step in bytes: 4-byte characters here.
  wstring w;
  w.reserve(2);
  EXPECT_EQ(w.capacity(), 3u);  // 12 bytes needed: 16
  w.reserve(4);
  EXPECT_EQ(w.capacity(), 7u);  // 20 bytes needed: 32
  w.reserve(15);
  EXPECT_EQ(w.capacity(), 31u);  // 64 bytes -> next power of two, 128

  string owned("hello");
  owned.reserve(40);
  EXPECT_STREQ(owned.c_str(), "hello");
  owned.reserve(0);
  EXPECT_TRUE(owned.is_shared_empty());
  EXPECT_EQ(owned.length(), 0u);
}

TEST(NativeString, CopyMoveAndEmplaceKeepOwnership) {
  string a("text");
  string b(a);
  EXPECT_FALSE(b.is_linked());
  EXPECT_NE(b.c_str(), a.c_str());
  string linked("borrowed");
  string moved(std::move(linked));
  EXPECT_TRUE(moved.is_linked());
  EXPECT_TRUE(linked.is_shared_empty());  // NOLINT(bugprone-use-after-move)
  b = std::move(moved);
  EXPECT_STREQ(b.c_str(), "borrowed");
  EXPECT_TRUE(moved.is_shared_empty());  // NOLINT(bugprone-use-after-move)

  ustl::vector<string> list;
  for (int i = 0; i < 40; ++i) {
    string item = string::Format("item %d", i);
    list.emplace_back(std::move(item));
    EXPECT_TRUE(item.is_shared_empty());  // NOLINT(bugprone-use-after-move)
  }
  EXPECT_STREQ(list[39].c_str(), "item 39");
  ustl::vector<ustl::pair<string, string>> pairs;
  pairs.resize(3);
  pairs[1].first = "k";
  pairs[1].second.append("v");
  EXPECT_TRUE(pairs[0].first.empty());
  pairs.clear();
  EXPECT_EQ(pairs.size(), 0u);
}

TEST(NativeString, FormatGrowthAndLengths) {
  string fresh;
  EXPECT_EQ(fresh.sprintf("%s", std::string(200, 'x').c_str()), 200);
  EXPECT_EQ(fresh.length(), 200u);
  EXPECT_EQ(fresh.capacity(), 255u);

  string full;
  full.reserve(30);
  ASSERT_EQ(full.capacity(), 31u);
  EXPECT_EQ(full.sprintf("%s", std::string(31, 'y').c_str()), 31);
  EXPECT_EQ(full.length(), 31u);
  EXPECT_GT(full.capacity(), 31u);
  EXPECT_EQ(std::string(full.c_str()), std::string(31, 'y'));

  string unchanged("keep");
  EXPECT_EQ(unchanged.sprintf(""), 0);
  EXPECT_STREQ(unchanged.c_str(), "keep");

  string appended("a=");
  appended.AppendFormat("%d,%s", 7, "z");
  EXPECT_STREQ(appended.c_str(), "a=7,z");

  // Wide formats: %s wide, %hs narrow, %lu 32 bits.
  wstring w = wstring::Format(L"%s|%hs|%lu|%c", L"wide", "narrow", 42u, L'Q');
  EXPECT_STREQ(w.c_str(), L"wide|narrow|42|Q");
}

TEST(NativeString, SearchesAnswerNotFoundAs0x7FFFFFFF) {
  string s("abcabcd");
  struct Case {
    const char* pattern;
    uint32_t position;
    uint32_t expected;
  } cases[] = {
      {"abc", 0, 0},  {"abc", 1, 3},    {"bcd", 0, 4},         {"cab", 0, 2}, {"abcd", 0, 3},
      {"x", 0, npos}, {"abc", 7, npos}, {"abcabcdX", 0, npos}, {"d", 6, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.find(c.pattern, c.position), c.expected) << c.pattern << "@" << c.position;
  }
  EXPECT_EQ(string("ab").find("abc", 0, 3), npos);
  EXPECT_EQ(s.find(nullptr, 0, 3), npos);
  EXPECT_EQ(s.find("a", 0, 0), npos);
  // A pattern whose last character repeats inside it.
  EXPECT_EQ(string("aaab").find("aab"), 1u);
  EXPECT_EQ(string("xaxbab").find("ab"), 4u);
  EXPECT_EQ(s.find('c', 3), 5u);
  EXPECT_EQ(s.find_first_of("dc", 0), 2u);
  EXPECT_EQ(s.find_first_of(nullptr), npos);
  EXPECT_EQ(s.find_last_of('a'), 3u);
  EXPECT_EQ(s.find_last_of('a', 2), 0u);
  EXPECT_EQ(wstring(L"a/b\\c").find_last_of(L"/\\", npos, 2), 3u);
}

TEST(NativeString, TrimEraseCompare) {
  string t;
  t.assign("value \t\0", 8);
  t.TrimRight();
  EXPECT_STREQ(t.c_str(), "value");
  EXPECT_EQ(t.length(), 5u);

  string e("0123456789");
  e.erase(2, 3);
  EXPECT_STREQ(e.c_str(), "0156789");
  e.erase(5, 100);
  EXPECT_STREQ(e.c_str(), "01567");
  e.erase(100, 1);
  EXPECT_STREQ(e.c_str(), "01567");

  EXPECT_LT(string("ab").compare(string("abc")), 0);
  EXPECT_GT(string("b").compare(string("abc")), 0);
  EXPECT_EQ(string("abc").compare(string("abc")), 0);
  EXPECT_EQ(string("HeLLo").comparei("hello"), 0);
  EXPECT_LT(string("hell").comparei("HELLO"), 0);
  EXPECT_TRUE(string("ABC").Equals(string("abc"), true));
  EXPECT_FALSE(string("ABC").Equals(string("abc"), false));
  EXPECT_TRUE(string() == nullptr);
  EXPECT_TRUE(string("x") == "x");
  EXPECT_FALSE(string("x") == "xy");
  EXPECT_TRUE(string("a") < string("b"));

  EXPECT_STREQ(wstring(L"mixed Case").Upper().c_str(), L"MIXED CASE");
  EXPECT_STREQ(wstring(L"abcdef").Left(3).c_str(), L"abc");
  EXPECT_TRUE(wstring(L"abcdef").Left(-1).empty());
}

TEST(NativeString, AssignAppendEdgeCases) {
  string s("start");
  s.append(nullptr);
  s.append("", 0);
  EXPECT_STREQ(s.c_str(), "start");
  s.append(s);  // from itself, across a reallocation
  EXPECT_STREQ(s.c_str(), "startstart");
  s.assign(s.c_str() + 5);
  EXPECT_STREQ(s.c_str(), "start");
  string part;
  part.assign(s, 2, 100);
  EXPECT_STREQ(part.c_str(), "art");
  part.assign(s, 100, 1);
  EXPECT_TRUE(part.empty());
  string joined = string("a") + "b" + string("c");
  EXPECT_STREQ(joined.c_str(), "abc");
  EXPECT_STREQ(("x" + wstring(L"y")).c_str(), L"xy");

  ::setenv("NATIVE_STRING_TEST_VAR", "from env", 1);
  string env("old");
  EXPECT_TRUE(env.LoadEnvironmentVariable("NATIVE_STRING_TEST_VAR"));
  EXPECT_STREQ(env.c_str(), "from env");
  ::unsetenv("NATIVE_STRING_TEST_VAR");
  EXPECT_FALSE(env.LoadEnvironmentVariable("NATIVE_STRING_TEST_VAR"));
  EXPECT_STREQ(env.c_str(), "from env");
}

TEST(NativeString, WidthConversionFailuresGiveFixedTexts) {
  // The C locale cannot represent U+00E9.
  std::setlocale(LC_CTYPE, "C");
  string narrow;
  narrow._assign(L"caf\u00e9");
  EXPECT_STREQ(narrow.c_str(), "wcstombs failure!");
  EXPECT_EQ(narrow.length(), 17u);
  wstring wide;
  wide._assign("caf\xc3\xa9");
  EXPECT_STREQ(wide.c_str(), L"mbstowcs failure!");
  wide._assign("plain", 3);
  EXPECT_STREQ(wide.c_str(), L"pla");
  narrow._assign(L"ascii");
  EXPECT_STREQ(narrow.c_str(), "ascii");
}

TEST(NativeMemblock, GrowthLinkingAndRotation) {
  EXPECT_EQ(ustl::NextPow2(0), 2u);
  EXPECT_EQ(ustl::NextPow2(5), 8u);
  EXPECT_EQ(ustl::NextPow2(8), 16u);
  EXPECT_EQ(ustl::NextPow2(64), 128u);
  EXPECT_EQ(ustl::NextPow2(0x80000000u), 0xFFFFFFFFu);

  ustl::memblock block;
  block.reserve(5);
  EXPECT_EQ(block.capacity(), 16u);
  block.reserve(40);
  EXPECT_EQ(block.capacity(), 64u);
  block.reserve(65);
  EXPECT_EQ(block.capacity(), 128u);
  block.reserve(130, true);
  EXPECT_EQ(block.capacity(), 130u);

  // A linked block is copied, not written, and only its own bytes are read.
  const char outside[3] = {'a', 'b', 'c'};
  ustl::memblock linked;
  linked.link_to(outside, 3);
  EXPECT_TRUE(linked.is_linked());
  linked.insert(1, 2)[0] = 'X';
  EXPECT_FALSE(linked.is_linked());
  EXPECT_EQ(outside[1], 'b');
  EXPECT_EQ(linked.size(), 5u);
  EXPECT_EQ(linked.cdata()[0], 'a');
  EXPECT_EQ(linked.cdata()[1], 'X');
  EXPECT_EQ(linked.cdata()[3], 'b');
  linked.erase(1, 2);
  EXPECT_EQ(std::memcmp(linked.cdata(), "abc", 3), 0);
  linked.shrink_to_fit();
  EXPECT_EQ(linked.capacity(), 3u);
  linked.resize(0);
  linked.shrink_to_fit();
  EXPECT_EQ(linked.capacity(), 0u);

  ustl::cmemlink view;
  EXPECT_THROW(view.link(nullptr, 4), qxsrv::OutOfMemory);

  char bytes[] = "abcdefg";
  ustl::rotate_fast(bytes, bytes, bytes + 7);
  ustl::rotate_fast(bytes, bytes + 7, bytes + 7);
  EXPECT_STREQ(bytes, "abcdefg");
  ustl::rotate_fast(bytes, bytes + 2, bytes + 7);
  EXPECT_STREQ(bytes, "cdefgab");
  ustl::rotate_fast(bytes, bytes + 5, bytes + 7);
  EXPECT_STREQ(bytes, "abcdefg");
  std::string big(1000, 'x');
  big += "yz";
  ustl::rotate_fast(big.data(), big.data() + 1000, big.data() + big.size());
  EXPECT_EQ(big.substr(0, 3), "yzx");
}

TEST(NativeMemblock, BitStrings) {
  uint32_t words[2] = {0x5, 0x80000000u};
  string bits;
  bits.resize(64);
  ustl::convert_to_bitstring(words, 2, bits);
  EXPECT_EQ(bits[63], '1');
  EXPECT_EQ(bits[62], '0');
  EXPECT_EQ(bits[61], '1');
  EXPECT_EQ(bits[0], '1');
  uint32_t back[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  ustl::convert_from_bitstring(bits, back, 2);
  EXPECT_EQ(back[0], 0x5u);
  EXPECT_EQ(back[1], 0x80000000u);
  uint32_t shortRead[1] = {0xFFFFFFFF};
  ustl::convert_from_bitstring(string("11"), shortRead, 1);
  EXPECT_EQ(shortRead[0], 3u);  // missing characters read as 0
}

TEST(NativeHeap, WrappersNeverReturnNull) {
  void* zero = ucalloc(0, 8);
  EXPECT_NE(zero, nullptr);
  ufree(zero);
  auto* grown = static_cast<char*>(urealloc(nullptr, 16));
  ASSERT_NE(grown, nullptr);
  std::memcpy(grown, "0123456789abcdef", 16);
  grown = static_cast<char*>(urealloc(grown, 4096));
  EXPECT_EQ(std::memcmp(grown, "0123456789abcdef", 16), 0);
  ufree(grown);
  ufree(nullptr);
  auto* zeroed = static_cast<unsigned char*>(ucalloc(4, 4));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(zeroed[i], 0);
  ufree(zeroed);
  EXPECT_THROW(ucalloc(SIZE_MAX / 2, 4), qxsrv::OutOfMemory);
}

}  // namespace
