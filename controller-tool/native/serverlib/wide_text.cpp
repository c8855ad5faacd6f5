#include "serverlib/wide_text.hpp"

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace qxsrv {

namespace {

void appendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) appendUtf8(out, static_cast<char32_t>(c));
  return out;
}

bool Utf8ToWide(std::string_view text, std::wstring& out) {
  out.clear();
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += static_cast<wchar_t>(lead);
      ++i;
      continue;
    }
    size_t width = lead >= 0xF0 && lead <= 0xF4   ? 4
                   : lead >= 0xE0                 ? 3
                   : lead >= 0xC2 && lead <= 0xDF ? 2
                                                  : 0;
    if (lead > 0xF4) width = 0;
    if (width == 0 || i + width > text.size()) return false;
    char32_t c = lead & (0x7F >> width);
    for (size_t k = 1; k < width; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[width] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    out += static_cast<wchar_t>(c);
    i += width;
  }
  return true;
}

std::wstring TranslateWideFormat(const wchar_t* format) {
  std::wstring out;
  if (format == nullptr) return out;
  for (const wchar_t* p = format; *p != 0;) {
    if (*p != L'%') {
      out += *p++;
      continue;
    }
    out += *p++;
    if (*p == L'%') {
      out += *p++;
      continue;
    }
    // Flags, width and precision pass through unchanged.
    while (*p != 0 && std::wcschr(L"-+ #0", *p) != nullptr) out += *p++;
    while (*p == L'*' || (*p >= L'0' && *p <= L'9')) out += *p++;
    if (*p == L'.') {
      out += *p++;
      while (*p == L'*' || (*p >= L'0' && *p <= L'9')) out += *p++;
    }
    // Size prefix as written.
    std::wstring size;
    if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
      size = L"ll";
      p += 3;
    } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
      p += 3;
    } else if (p[0] == L'I') {
      size = L"z";
      ++p;
    } else {
      while (*p != 0 && std::wcschr(L"hlwLzjt", *p) != nullptr) size += *p++;
    }
    wchar_t conversion = *p;
    if (conversion == 0) break;
    ++p;
    switch (conversion) {
    case L's':
    case L'c':
      // Unsized means wide here; "h" means narrow.
      if (size == L"h") {
        out += conversion;
      } else {
        out += L'l';
        out += conversion;
      }
      break;
    case L'S':
    case L'C':
      if (size == L"l" || size == L"w") {
        out += L'l';
        out += static_cast<wchar_t>(conversion == L'S' ? L's' : L'c');
      } else {
        out += static_cast<wchar_t>(conversion == L'S' ? L's' : L'c');
      }
      break;
    case L'd':
    case L'i':
    case L'u':
    case L'x':
    case L'X':
    case L'o':
      // A 32-bit long on the other platform: read an int.
      if (size != L"l") out += size;
      out += conversion;
      break;
    default:
      out += size;
      out += conversion;
      break;
    }
  }
  return out;
}

int MeasureWideFormat(const wchar_t* translated, va_list args) {
  // vswprintf cannot report the length it would need, so count through a memory stream.
  wchar_t* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_wmemstream(&buffer, &size);
  if (stream == nullptr) return -1;
  va_list copy;
  va_copy(copy, args);
  int length = std::vfwprintf(stream, translated, copy);
  va_end(copy);
  std::fclose(stream);
  std::free(buffer);
  return length;
}

int MeasureNarrowFormat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  return length;
}

}  // namespace qxsrv
