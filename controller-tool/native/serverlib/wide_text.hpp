// Wide-text plumbing of the native part: UTF-8 <-> wchar_t, the wide printf dialect the native
// code is written in, and length queries for formatted text.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace qxsrv {

// Code pages understood by MBtoWSTR.
inline constexpr unsigned kCodePageAnsi = 0;  // the C library's current locale
inline constexpr unsigned kCodePageUtf8 = 65001;

// UTF-8 of a wide text; a value that is no Unicode scalar becomes U+FFFD.
std::string WideToUtf8(std::wstring_view text);
// False on a byte sequence that is not UTF-8 (out is then unspecified).
bool Utf8ToWide(std::string_view text, std::wstring& out);

// Native wide formats follow the other platform's printf: "%s" and "%c" take wide arguments,
// "%hs"/"%S" and "%hc"/"%C" narrow ones, "%l" on integers is 32 bits and "%I64" 64 bits. This
// rewrites such a format for the C library's wide printf.
std::wstring TranslateWideFormat(const wchar_t* format);

// Characters a translated wide format produces with these arguments, without a terminator;
// -1 when the arguments cannot be formatted.
int MeasureWideFormat(const wchar_t* translated, va_list args);
// Same for a narrow format.
int MeasureNarrowFormat(const char* format, va_list args);

}  // namespace qxsrv
