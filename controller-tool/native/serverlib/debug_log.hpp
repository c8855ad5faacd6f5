// The native part's process-wide debug log: wide-text lines with a level and a category, copied to
// syslog at debug level (the debugger stream) and appended to a log file. Silent until initialised.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

typedef struct ssl_st SSL;

namespace qxsrv {

// Levels of the level word (bits 0-3); the category sits in bits 8-13.
inline constexpr uint32_t kDebugError = 2;
inline constexpr uint32_t kDebugWarning = 4;
inline constexpr uint32_t kDebugTrace = 6;
inline constexpr uint32_t kDebugInfo = 8;
inline constexpr uint32_t kDebugDetail = 10;

inline constexpr const wchar_t* DefaultAppId = L"QVX";
inline constexpr const wchar_t* DefaultLogFileName = L"%TEMP%/server.debug.log";
inline constexpr const wchar_t* DefaultLogHeading = L"Debug Log";
inline constexpr const wchar_t* DefaultLogVerHeading = L" -  Libqxsrv Version 4.1.0";

// Converts narrow text in a code page (kCodePageUtf8 or kCodePageAnsi) to a new wide text
// released with ufree; null for null text or text that does not convert.
wchar_t* MBtoWSTR(const char* text, unsigned codePage);

// Writes what the client offered after a failed TLS handshake, at level 2.
void DebugPrintTLSClientHello(SSL* connection, const char* host);

}  // namespace qxsrv

// Restarts the facility with output on; null arguments keep their defaults.
void _DebugPrintInitialize(const wchar_t* appId, const wchar_t* logFileName,
                           const wchar_t* heading);
void _DebugPrintTerminate();
bool _DebugPrintEnabled(uint32_t level);
// Formats in the native wide dialect ("%s" wide, "%hs" narrow); see wide_text.hpp.
void _DebugPrint(const wchar_t* format, ...);
void _DebugPrintV(const wchar_t* format, va_list args);
// _DebugPrint when `level` is enabled; nothing otherwise.
void _DebugPrintLevel(uint32_t level, const wchar_t* format, ...);
// level 0xFFFFFFFF sets every category and answers 0; otherwise the category's previous maximum.
uint32_t _DebugPrintSetMaxLevel(uint32_t level, uint32_t maximum);
void _DebugPrintDisableDebuggerOutput();
void _DebugPrintHexDump(const void* data, size_t length);

wchar_t* UTF8toTSTR(const char* text);
wchar_t* ASCIItoTSTR(const char* text);
