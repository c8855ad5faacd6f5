// A firmware version value: a dotted version of two to four numbers, a controller generation, a
// release date, or a bare hexadecimal version byte or word; parsed from the textual shapes
// controllers, system ROMs and packages use, compared and printed.
#pragma once

#include <cstdint>

#include "serverlib/ustl_string.hpp"

namespace qxsrv {

class FwVersion {
 public:
  static constexpr const wchar_t* DefaultMajorMinorFormat = L"%d.%02d";
  static const FwVersion NullVersion;

  uint32_t versionByte = 0;
  uint32_t versionWord = 0;
  int32_t generation = 0;
  uint32_t major = 0;
  uint32_t minor = 0;
  int32_t build = 0;
  int32_t revision = 0;
  int32_t year = 0;  // 0: no date
  uint32_t month = 0;
  uint32_t day = 0;
  bool hasBuild = false;
  bool hasRevision = false;
  bool dateFirst = false;
  const wchar_t* format = DefaultMajorMinorFormat;  // static text, never owned

  FwVersion() = default;
  explicit FwVersion(const char* text);
  explicit FwVersion(const wchar_t* text);

  void Clear() { *this = FwVersion(); }
  void ClearVersion();
  void ClearDate() { year = 0, month = 0, day = 0; }

  bool Parse(const char* text);
  bool Parse(const wchar_t* text);
  // May shorten `text` (a leading ROM family name or 'v' is dropped).
  bool ParseString(ustl::wstring& text);

  bool SetVersion(const wchar_t* text);
  bool SetVersionByte(const wchar_t* text);
  bool SetVersionWord(const wchar_t* text);
  bool SetDate(const wchar_t* text);
  // Packed index: bits 9-15 year - 1992, bits 5-8 month, bits 0-4 day.
  void SetDateFromSysRomIndex(uint16_t index);
  uint16_t GetSysRomIndex() const;

  static int CompareVersion(const FwVersion& a, const FwVersion& b);
  static int CompareDate(const FwVersion& a, const FwVersion& b);
  static int Compare(const FwVersion& a, const FwVersion& b);

  ustl::wstring ToString() const;
};

}  // namespace qxsrv
