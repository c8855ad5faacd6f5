#include "serverlib/fw_version.hpp"

#include <cwchar>
#include <cwctype>
#include <string>

namespace qxsrv {

const FwVersion FwVersion::NullVersion;

namespace {

constexpr const wchar_t* kThreeNumbers = L"%d.%d.%d";
constexpr const wchar_t* kFourNumbers = L"%d.%d.%d.%d";
constexpr const wchar_t* kPassBuild = L"%d.%02d.%d";

bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool isHexDigit(wchar_t c) {
  return isDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}
bool isLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Reads one integer like the C library's scanners: blanks, an optional sign, then digits in base.
bool readNumber(const std::wstring& s, size_t& position, int base, int64_t& value) {
  size_t i = position;
  while (i < s.size() && std::iswspace(static_cast<wint_t>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) negative = s[i++] == L'-';
  if (base == 16 && i + 1 < s.size() && s[i] == L'0' && (s[i + 1] == L'x' || s[i + 1] == L'X') &&
      i + 2 < s.size() && isHexDigit(s[i + 2])) {
    i += 2;
  }
  size_t start = i;
  uint64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    wchar_t c = s[i];
    int digit = isDigit(c)                             ? c - L'0'
                : base == 16 && c >= L'a' && c <= L'f' ? c - L'a' + 10
                : base == 16 && c >= L'A' && c <= L'F' ? c - L'A' + 10
                                                       : -1;
    if (digit < 0) break;
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (magnitude > 0xFFFFFFFFull) magnitude = 0xFFFFFFFFull;
  }
  if (i == start) return false;
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  position = i;
  return true;
}

// Decimal value of the characters [first, first + count), read as far as they are a number.
int32_t decimal(const std::wstring& s, size_t first, size_t count) {
  std::wstring part = s.substr(first, count);
  size_t position = 0;
  int64_t value = 0;
  if (!readNumber(part, position, 10, value)) return 0;
  return static_cast<int32_t>(value);
}

// The text's leading hexadecimal number into field; the field is left alone without one.
bool readHex(const wchar_t* text, uint32_t& field) {
  std::wstring s = text != nullptr ? text : L"";
  size_t position = 0;
  int64_t value = 0;
  if (!readNumber(s, position, 16, value)) return false;
  field = static_cast<uint32_t>(value);
  return true;
}

bool at(const std::wstring& s, size_t i, wchar_t c) { return i < s.size() && s[i] == c; }
bool digitsAt(const std::wstring& s, std::initializer_list<size_t> positions) {
  for (size_t i : positions) {
    if (i >= s.size() || !isDigit(s[i])) return false;
  }
  return true;
}
bool charsAt(const std::wstring& s, wchar_t c, std::initializer_list<size_t> positions) {
  for (size_t i : positions) {
    if (!at(s, i, c)) return false;
  }
  return true;
}
bool startsWithIgnoreCase(const std::wstring& s, const wchar_t* prefix) {
  size_t n = std::wcslen(prefix);
  return s.size() >= n && wcsncasecmp(s.c_str(), prefix, n) == 0;
}
bool allHex(const std::wstring& s) {
  for (wchar_t c : s) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}
int difference(int64_t a, int64_t b) {
  return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace

FwVersion::FwVersion(const char* text) {
  if (!Parse(text)) Clear();
}

FwVersion::FwVersion(const wchar_t* text) {
  if (!Parse(text)) Clear();
}

void FwVersion::ClearVersion() {
  versionByte = 0;
  versionWord = 0;
  generation = 0;
  major = 0;
  minor = 0;
  build = 0;
  revision = 0;
}

bool FwVersion::Parse(const char* text) {
  ustl::wstring wide;
  if (text != nullptr) wide._assign(text);
  return ParseString(wide);
}

bool FwVersion::Parse(const wchar_t* text) {
  ustl::wstring wide;
  if (text != nullptr) wide.assign(text);
  return ParseString(wide);
}

bool FwVersion::SetVersion(const wchar_t* text) {
  ClearVersion();
  std::wstring s = text != nullptr ? text : L"";
  int64_t numbers[4] = {};
  int count = 0;
  size_t position = 0;
  while (count < 4 && readNumber(s, position, 10, numbers[count])) {
    ++count;
    if (count == 4 || !at(s, position, L'.')) break;
    ++position;
  }
  if (count < 2) return false;
  major = static_cast<uint32_t>(numbers[0]);
  minor = static_cast<uint32_t>(numbers[1]);
  build = static_cast<int32_t>(numbers[2]);
  revision = static_cast<int32_t>(numbers[3]);
  if (format == DefaultMajorMinorFormat && count >= 3) {
    format = count == 3 ? kThreeNumbers : kFourNumbers;
    hasBuild = true;
    hasRevision = count == 4;
  }
  return true;
}

bool FwVersion::SetVersionByte(const wchar_t* text) {
  ClearVersion();
  return readHex(text, versionByte);
}

bool FwVersion::SetVersionWord(const wchar_t* text) {
  ClearVersion();
  return readHex(text, versionWord);
}

bool FwVersion::SetDate(const wchar_t* text) {
  ClearDate();
  if (text == nullptr) return false;
  std::wstring s = text;
  if (s.size() == 10 && (at(s, 4, L'.') || at(s, 4, L'/') || at(s, 4, L'-')) && s[7] == s[4] &&
      digitsAt(s, {0, 2, 5, 8})) {
    year = decimal(s, 0, 4);
    month = static_cast<uint32_t>(decimal(s, 5, 2));
    day = static_cast<uint32_t>(decimal(s, 8, 2));
    return true;
  }
  if (s.size() == 10 && (at(s, 2, L'/') || at(s, 2, L'-')) && s[5] == s[2] &&
      digitsAt(s, {0, 3, 6, 8})) {
    month = static_cast<uint32_t>(decimal(s, 0, 2));
    day = static_cast<uint32_t>(decimal(s, 3, 2));
    year = decimal(s, 6, 4);
    return true;
  }
  if (s.size() == 11 && charsAt(s, L' ', {3, 6}) && digitsAt(s, {4, 7, 9})) {
    static constexpr const wchar_t* kMonths[] = {L"JAN", L"FEB", L"MAR", L"APR", L"MAY", L"JUN",
                                                 L"JUL", L"AUG", L"SEP", L"OCT", L"NOV", L"DEC"};
    for (uint32_t m = 0; m < 12; ++m) {
      if (wcsncasecmp(s.c_str(), kMonths[m], 3) == 0) {
        month = m + 1;
        day = static_cast<uint32_t>(decimal(s, 4, 2));
        year = decimal(s, 7, 4);
        return true;
      }
    }
  }
  return false;
}

void FwVersion::SetDateFromSysRomIndex(uint16_t index) {
  day = index & 0x1F;
  month = (index >> 5) & 0xF;
  year = ((index >> 9) & 0x7F) + 1992;
}

uint16_t FwVersion::GetSysRomIndex() const {
  return static_cast<uint16_t>(((year - 1992) << 9) | (month << 5) | day);
}

bool FwVersion::ParseString(ustl::wstring& text) {
  ClearVersion();
  ClearDate();
  std::wstring s = text.c_str();
  // A three-character ROM family and " v" before the version, or a bare 'v'.
  if (s.size() == 22 && charsAt(s, L' ', {3}) && at(s, 4, L'v') && at(s, 6, L'.') &&
      at(s, 10, L'(') && at(s, 21, L')') && isLetter(s[0]) && (isLetter(s[1]) || isDigit(s[1])) &&
      (isLetter(s[2]) || isDigit(s[2]))) {
    s.erase(0, 5);
  }
  if (s.size() == 18 && at(s, 0, L'v') && at(s, 2, L'.') && at(s, 6, L'(') && at(s, 17, L')'))
    s.erase(0, 1);
  if (s.size() != text.length()) text.assign(s.c_str(), static_cast<uint32_t>(s.size()));

  auto date = [&](size_t first, size_t count) { return SetDate(s.substr(first, count).c_str()); };
  auto majorMinor = [&](size_t majorAt, size_t minorAt) {
    major = static_cast<uint32_t>(s[majorAt] - L'0');
    minor = static_cast<uint32_t>(decimal(s, minorAt, 2));
  };
  auto passBuild = [&](size_t buildAt, size_t digits) {
    build = decimal(s, buildAt, digits);
    hasBuild = true;
    if (format == DefaultMajorMinorFormat) format = kPassBuild;
  };

  if (s.size() == 17 && at(s, 1, L'.') && at(s, 4, L' ') && at(s, 5, L'(') && at(s, 16, L')') &&
      digitsAt(s, {0, 2, 3})) {
    if (!date(6, 10)) return false;
    majorMinor(0, 2);
    return true;
  }
  if (s.size() == 15 && at(s, 1, L'.') && at(s, 4, L'_') && digitsAt(s, {0, 2, 3})) {
    if (!date(5, 10)) return false;
    majorMinor(0, 2);
    return true;
  }
  if (s.size() == 31 && charsAt(s, L' ', {3, 5, 13, 18}) && at(s, 15, L'.') && at(s, 19, L'(') &&
      at(s, 30, L')') && digitsAt(s, {4, 14, 16, 17})) {
    if (!date(20, 10)) return false;
    generation = s[4] - L'0';
    majorMinor(14, 16);
    return true;
  }
  if (s.size() == 18 && charsAt(s, L' ', {3, 5, 13}) && at(s, 15, L'.') &&
      digitsAt(s, {4, 14, 16, 17})) {
    generation = s[4] - L'0';
    majorMinor(14, 16);
    return true;
  }
  if (s.size() == 16 && charsAt(s, L' ', {4, 8, 11}) && at(s, 1, L'.') && digitsAt(s, {0, 2, 3}) &&
      isLetter(s[5]) && isLetter(s[6]) && isLetter(s[7])) {
    if (!date(5, 11)) return false;
    majorMinor(0, 2);
    return true;
  }
  struct PassShape {
    size_t length;
    size_t spaces[4];
    size_t buildDigits;
  };
  static constexpr PassShape kPassShapes[] = {
      {23, {4, 9, 15, 18}, 1}, {24, {4, 9, 16, 19}, 2}, {25, {4, 9, 17, 20}, 3}};
  for (const auto& shape : kPassShapes) {
    if (s.size() != shape.length || !at(s, 1, L'.') || s.compare(5, 4, L"pass") != 0) continue;
    bool spaces = true;
    for (size_t i : shape.spaces) spaces = spaces && at(s, i, L' ');
    bool digits = digitsAt(s, {0, 2, 3});
    for (size_t k = 0; k < shape.buildDigits; ++k) digits = digits && digitsAt(s, {10 + k});
    if (!spaces || !digits) continue;
    if (!date(shape.length - 11, 11)) return false;
    majorMinor(0, 2);
    passBuild(10, shape.buildDigits);
    return true;
  }
  if (SetDate(s.c_str())) return true;

  // Any other text: an optional "VERSION"/"VER"/"V" word, then hexadecimal or dotted numbers.
  if (!s.empty() && (s[0] == L'V' || s[0] == L'v')) {
    for (const wchar_t* word : {L"VERSION", L"VER", L"V"}) {
      if (startsWithIgnoreCase(s, word)) s.erase(0, std::wcslen(word));
    }
    size_t blanks = 0;
    while (blanks < s.size() && std::iswspace(static_cast<wint_t>(s[blanks]))) ++blanks;
    s.erase(0, blanks);
  }
  std::wstring t = s;
  if (t.size() >= 2 && t[0] == L'0' && (t[1] == L'x' || t[1] == L'X')) t.erase(0, 2);
  if (t.size() == 2 && allHex(t)) return SetVersionByte(t.c_str());
  if ((t.size() == 3 || t.size() == 4) && allHex(t)) return SetVersionWord(t.c_str());
  return SetVersion(s.c_str());
}

int FwVersion::CompareVersion(const FwVersion& a, const FwVersion& b) {
  if (a.major != 0 || a.minor != 0 || b.major != 0 || b.minor != 0) {
    if (a.generation != 0 && b.generation != 0 && a.generation != b.generation) {
      return difference(a.generation, b.generation);
    }
    if (a.major != b.major) return difference(a.major, b.major);
    if (a.minor != b.minor) return difference(a.minor, b.minor);
    if (a.hasBuild && b.hasBuild && a.build != b.build) return difference(a.build, b.build);
    if (a.hasRevision && b.hasRevision) return difference(a.revision, b.revision);
    return 0;
  }
  if (a.versionByte != 0 || b.versionByte != 0) return difference(a.versionByte, b.versionByte);
  if (a.versionWord != 0 || b.versionWord != 0) return difference(a.versionWord, b.versionWord);
  return 0;
}

int FwVersion::CompareDate(const FwVersion& a, const FwVersion& b) {
  if (a.year == 0 || b.year == 0) return 0;
  if (a.year != b.year) return difference(a.year, b.year);
  if (a.month != b.month) return difference(a.month, b.month);
  return difference(a.day, b.day);
}

int FwVersion::Compare(const FwVersion& a, const FwVersion& b) {
  if (&a == &b) return 0;
  if (a.dateFirst && b.dateFirst) {
    int byDate = CompareDate(a, b);
    return byDate != 0 ? byDate : CompareVersion(a, b);
  }
  int byVersion = CompareVersion(a, b);
  return byVersion != 0 ? byVersion : CompareDate(a, b);
}

ustl::wstring FwVersion::ToString() const {
  ustl::wstring version;
  if (major != 0 || minor != 0) {
    version = ustl::wstring::Format(format, major, minor, build, revision);
  } else if (versionByte != 0) {
    version = ustl::wstring::Format(L"%02X", versionByte);
  } else if (versionWord != 0) {
    version = ustl::wstring::Format(L"%04X", versionWord);
  } else if (year == 0) {
    return ustl::wstring(L"Unknown");
  }
  if (year == 0) return version;
  ustl::wstring date = ustl::wstring::Format(L"%02d/%02d/%04d", month, day, year);
  if (version.empty()) return date;
  return version + L" (" + date + L")";
}

}  // namespace qxsrv
