#include "serverlib/ustl_string.hpp"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <string>

#include "serverlib/heap.hpp"
#include "serverlib/wide_text.hpp"

namespace ustl {

namespace {

template <class T> uint32_t textLength(const T* text) {
  if (text == nullptr) return 0;
  size_t n;
  if constexpr (std::is_same_v<T, char>) {
    n = std::strlen(text);
  } else {
    n = std::wcslen(text);
  }
  if (n >= std::numeric_limits<uint32_t>::max()) throw qxsrv::OutOfMemory(n);
  return static_cast<uint32_t>(n);
}

template <class T> bool isBlank(T c) {
  if (c == 0) return true;
  if constexpr (std::is_same_v<T, char>) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
  } else {
    return std::iswspace(static_cast<wint_t>(c)) != 0;
  }
}

template <class T> T upper(T c) {
  if constexpr (std::is_same_v<T, char>) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  } else {
    return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  }
}

template <class T> int caseCompare(const T* a, const T* b, size_t n) {
  if (n == 0) return 0;
  if constexpr (std::is_same_v<T, char>) {
    return strncasecmp(a, b, n);
  } else {
    return wcsncasecmp(a, b, n);
  }
}

template <class T> int formatInto(T* buffer, size_t size, const T* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n;
  if constexpr (std::is_same_v<T, char>) {
    n = std::vsnprintf(buffer, size, format, copy);
    if (n >= 0 && static_cast<size_t>(n) >= size)
      n = -1;  // report truncation like the other platform
  } else {
    n = std::vswprintf(buffer, size, format, copy);
  }
  va_end(copy);
  return n;
}

template <class T> int measure(const T* format, va_list args) {
  if constexpr (std::is_same_v<T, char>) {
    return qxsrv::MeasureNarrowFormat(format, args);
  } else {
    return qxsrv::MeasureWideFormat(format, args);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// string_buffer

template <class T> void string_buffer<T>::release() {
  if (capacity != 0) ufree(text);
  text = const_cast<T*>(nullstring);
  length = 0;
  capacity = 0;
}

template <class T> void string_buffer<T>::copy_link() {
  if (capacity != 0) return;
  const T* outside = text;
  uint32_t n = length;
  text = const_cast<T*>(nullstring);
  length = 0;
  if (n != 0 && outside[0] != 0) {
    reserve(n, true);
    std::memcpy(text, outside, static_cast<size_t>(n) * sizeof(T));
    length = n;
    text[n] = 0;
  }
}

template <class T> void string_buffer<T>::reserve(uint32_t n, bool exact) {
  if (n == 0) {
    release();
    return;
  }
  if (capacity >= n) return;
  if (n < length) n = length;  // a linked text keeps all its characters
  uint64_t needed = (static_cast<uint64_t>(n) + 1) * sizeof(T);
  if (needed > std::numeric_limits<uint32_t>::max()) throw qxsrv::OutOfMemory(needed);
  auto bytes = static_cast<uint32_t>(needed);
  uint32_t size = bytes <= 63 ? GrowthStep(bytes) : exact ? bytes : NextPow2(bytes);
  if (capacity != 0) {
    text = static_cast<T*>(urealloc(text, size));
  } else {
    auto* owned = static_cast<T*>(umalloc(size));
    size_t keep = std::min<size_t>(size / sizeof(T), static_cast<size_t>(length) + 1);
    std::memcpy(owned, text, keep * sizeof(T));
    text = owned;
  }
  capacity = (size - 1) / sizeof(T);
  text[capacity] = 0;
  text[length] = 0;
}

template <class T> void string_buffer<T>::resize(uint32_t n) {
  if (n == 0) {
    // Let go of a linked text; release an owned buffer.
    release();
    return;
  }
  copy_link();
  if (n > capacity) reserve(n);
  length = n;
  text[n] = 0;
}

// ---------------------------------------------------------------------------------------------
// Construction

template <class T> better_string<T>::better_string(const T* text) {
  uint32_t n = textLength(text);
  if (n != 0) {
    buffer_.text = const_cast<T*>(text);
    buffer_.length = n;
  }
}

template <class T> better_string<T>::better_string(uint32_t n) {
  if (n != 0) buffer_.reserve(n, true);
}

template <class T> better_string<T>::better_string(const better_string& other) {
  if (!other.empty()) assign(other.c_str(), other.length());
}

template <class T>
better_string<T>::better_string(better_string&& other) noexcept : buffer_(other.buffer_) {
  other.buffer_ = string_buffer<T>();
}

template <class T> better_string<T>& better_string<T>::operator=(better_string&& other) noexcept {
  if (this != &other) {
    buffer_.release();
    std::swap(buffer_, other.buffer_);
  }
  return *this;
}

// ---------------------------------------------------------------------------------------------
// Content

template <class T> better_string<T>& better_string<T>::assign(const T* text) {
  return assign(text, textLength(text));
}

template <class T> better_string<T>& better_string<T>::assign(const T* text, uint32_t count) {
  if (text == nullptr || count == 0) {
    clear();
    return *this;
  }
  buffer_.copy_link();
  // The source may lie inside this string's own buffer.
  bool inside =
      buffer_.capacity != 0 && text >= buffer_.text && text <= buffer_.text + buffer_.length;
  size_t offset = inside ? static_cast<size_t>(text - buffer_.text) : 0;
  if (count > buffer_.capacity) buffer_.reserve(count);
  const T* source = inside ? buffer_.text + offset : text;
  std::memmove(buffer_.text, source, static_cast<size_t>(count) * sizeof(T));
  buffer_.length = count;
  buffer_.text[count] = 0;
  return *this;
}

template <class T> better_string<T>& better_string<T>::assign(const better_string& other) {
  if (this == &other) return *this;
  return assign(other.c_str(), other.length());
}

template <class T>
better_string<T>& better_string<T>::assign(const better_string& other, uint32_t position,
                                           uint32_t count) {
  position = std::min(position, other.length());
  count = std::min(count, other.length() - position);
  if (this == &other) {
    better_string copy(other);
    return assign(copy.c_str() + position, count);
  }
  return assign(other.c_str() + position, count);
}

template <class T> better_string<T>& better_string<T>::_assign(const other_type* text) {
  if (text == nullptr) {
    clear();
    return *this;
  }
  constexpr bool narrow = std::is_same_v<T, char>;
  // The C library's converter towards this string's character type; a null output measures.
  auto convert = [](T* output, const other_type* input, size_t size) {
    if constexpr (narrow) {
      return std::wcstombs(output, input, size);
    } else {
      return std::mbstowcs(output, input, size);
    }
  };
  size_t n = convert(nullptr, text, 0);
  if (n == static_cast<size_t>(-1)) {
    if constexpr (narrow) {
      return assign("wcstombs failure!");
    } else {
      return assign(L"mbstowcs failure!");
    }
  }
  if (n == 0) {
    clear();
    return *this;
  }
  if (n >= std::numeric_limits<uint32_t>::max()) throw qxsrv::OutOfMemory(n);
  buffer_.copy_link();
  buffer_.reserve(static_cast<uint32_t>(n));
  convert(buffer_.text, text, n + 1);
  buffer_.length = static_cast<uint32_t>(n);
  buffer_.text[n] = 0;
  return *this;
}

template <class T>
better_string<T>& better_string<T>::_assign(const other_type* text, uint32_t count) {
  if (text == nullptr || count == 0) {
    clear();
    return *this;
  }
  // A source not terminated at the count is converted from a terminated copy.
  std::basic_string<other_type> terminated;
  size_t actual = 0;
  while (actual < count && text[actual] != 0) ++actual;
  terminated.assign(text, actual);
  return _assign(terminated.c_str());
}

template <class T> better_string<T>& better_string<T>::append(const T* text) {
  return append(text, textLength(text));
}

template <class T> better_string<T>& better_string<T>::append(const T* text, uint32_t count) {
  if (text == nullptr || count == 0) return *this;
  buffer_.copy_link();
  bool inside =
      buffer_.capacity != 0 && text >= buffer_.text && text <= buffer_.text + buffer_.length;
  size_t offset = inside ? static_cast<size_t>(text - buffer_.text) : 0;
  uint64_t total = static_cast<uint64_t>(buffer_.length) + count;
  if (total >= std::numeric_limits<uint32_t>::max()) throw qxsrv::OutOfMemory(total);
  if (total > buffer_.capacity) buffer_.reserve(static_cast<uint32_t>(total));
  const T* source = inside ? buffer_.text + offset : text;
  std::memmove(buffer_.text + buffer_.length, source, static_cast<size_t>(count) * sizeof(T));
  buffer_.length = static_cast<uint32_t>(total);
  buffer_.text[total] = 0;
  return *this;
}

template <class T> int better_string<T>::vsprintf(const T* format, va_list args) {
  if (format == nullptr || format[0] == 0) return 0;
  const T* effective = format;
  std::wstring translated;
  if constexpr (std::is_same_v<T, wchar_t>) {
    translated = qxsrv::TranslateWideFormat(format);
    effective = translated.c_str();
  }
  buffer_.copy_link();
  for (;;) {
    uint32_t used = buffer_.capacity;
    int n = used == 0 ? -1 : formatInto(buffer_.text, used, effective, args);
    if (n < 0) n = measure(effective, args);
    if (n < 0) {
      clear();
      return -1;
    }
    buffer_.resize(static_cast<uint32_t>(n));
    if (static_cast<uint32_t>(n) < used) return n;
    // Too small, or exactly full with no room left for the terminator: grow and try again.
    if (buffer_.capacity <= used) buffer_.reserve(used + 1);
  }
}

template <class T> int better_string<T>::sprintf(const T* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsprintf(format, args);
  va_end(args);
  return n;
}

template <class T> better_string<T> better_string<T>::Format(const T* format, ...) {
  better_string result;
  va_list args;
  va_start(args, format);
  result.vsprintf(format, args);
  va_end(args);
  return result;
}

template <class T> void better_string<T>::AppendFormat(const T* format, ...) {
  better_string piece;
  va_list args;
  va_start(args, format);
  piece.vsprintf(format, args);
  va_end(args);
  append(piece);
}

template <class T> bool better_string<T>::LoadEnvironmentVariable(const char* name) {
  if (name == nullptr) return false;
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  if constexpr (std::is_same_v<T, char>) {
    assign(value);
  } else {
    _assign(value);
  }
  return true;
}

template <class T> void better_string<T>::TrimRight() {
  uint32_t n = buffer_.length;
  while (n > 0 && isBlank(buffer_.text[n - 1])) --n;
  if (n == buffer_.length) return;
  if (n == 0) {
    clear();
    return;
  }
  buffer_.copy_link();
  buffer_.length = n;
  buffer_.text[n] = 0;
}

template <class T> void better_string<T>::erase(uint32_t position, uint32_t count) {
  position = std::min(position, buffer_.length);
  count = std::min(count, buffer_.length - position);
  if (count == 0) return;
  if (count == buffer_.length) {
    clear();
    return;
  }
  buffer_.copy_link();
  T* start = buffer_.text + position;
  std::memmove(start, start + count,
               static_cast<size_t>(buffer_.length - position - count) * sizeof(T));
  buffer_.length -= count;
  buffer_.text[buffer_.length] = 0;
}

template <class T> better_string<T> better_string<T>::Upper() const {
  better_string result(*this);
  if (!result.empty()) {
    result.buffer_.copy_link();
    for (uint32_t i = 0; i < result.length(); ++i)
      result.buffer_.text[i] = upper(result.buffer_.text[i]);
  }
  return result;
}

template <class T> better_string<T> better_string<T>::Left(int n) const {
  better_string result;
  if (n <= 0) return result;
  result.assign(c_str(), std::min(static_cast<uint32_t>(n), length()));
  return result;
}

// ---------------------------------------------------------------------------------------------
// Searching

template <class T> uint32_t better_string<T>::find(T c, uint32_t position) const {
  for (uint32_t i = std::min(position, length()); i < length(); ++i) {
    if (buffer_.text[i] == c) return i;
  }
  return npos;
}

template <class T>
uint32_t better_string<T>::find(const T* text, uint32_t position, uint32_t count) const {
  if (text == nullptr || count == 0 || position >= length() || length() - position < count)
    return npos;
  // Scan for the pattern's last character; on a mismatch skip to its previous occurrence.
  T last = text[count - 1];
  uint32_t skip = count;
  for (uint32_t i = count - 1; i-- > 0;) {
    if (text[i] == last) {
      skip = count - 1 - i;
      break;
    }
  }
  const T* data = buffer_.text;
  for (uint64_t end = static_cast<uint64_t>(position) + count - 1; end < length();) {
    if (data[end] != last) {
      const T* next;
      if constexpr (std::is_same_v<T, char>) {
        next = static_cast<const T*>(std::memchr(data + end, last, length() - end));
      } else {
        next = std::wmemchr(data + end, last, length() - end);
      }
      if (next == nullptr) break;
      end = static_cast<uint64_t>(next - data);
      continue;
    }
    uint64_t start = end + 1 - count;
    if (std::memcmp(data + start, text, static_cast<size_t>(count) * sizeof(T)) == 0) {
      return static_cast<uint32_t>(start);
    }
    end += skip;
  }
  return npos;
}

template <class T> uint32_t better_string<T>::find(const T* text, uint32_t position) const {
  return find(text, position, textLength(text));
}

template <class T> uint32_t better_string<T>::find_first_of(const T* set, uint32_t position) const {
  uint32_t setLength = textLength(set);
  for (uint32_t i = std::min(position, length()); i < length(); ++i) {
    for (uint32_t k = 0; k < setLength; ++k) {
      if (buffer_.text[i] == set[k]) return i;
    }
  }
  return npos;
}

template <class T> uint32_t better_string<T>::find_last_of(T c, uint32_t position) const {
  if (empty()) return npos;
  for (uint32_t i = std::min(position, length() - 1) + 1; i-- > 0;) {
    if (buffer_.text[i] == c) return i;
  }
  return npos;
}

template <class T>
uint32_t better_string<T>::find_last_of(const T* set, uint32_t position, uint32_t count) const {
  if (empty() || set == nullptr) return npos;
  for (uint32_t i = std::min(position, length() - 1) + 1; i-- > 0;) {
    for (uint32_t k = 0; k < count && set[k] != 0; ++k) {
      if (buffer_.text[i] == set[k]) return i;
    }
  }
  return npos;
}

// ---------------------------------------------------------------------------------------------
// Comparing

template <class T> int better_string<T>::compare(const better_string& other) const {
  uint32_t n = std::min(length(), other.length());
  for (uint32_t i = 0; i < n; ++i) {
    using U = std::make_unsigned_t<T>;
    auto a = static_cast<U>(buffer_.text[i]);
    auto b = static_cast<U>(other.buffer_.text[i]);
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) break;
  }
  if (length() == other.length()) return 0;
  return length() < other.length() ? -1 : 1;
}

template <class T>
int better_string<T>::comparei(const T* first, uint32_t firstLength, const T* second,
                               uint32_t secondLength) {
  int result = caseCompare(first, second, std::min(firstLength, secondLength));
  if (result != 0) return result;
  if (firstLength == secondLength) return 0;
  return firstLength < secondLength ? -1 : 1;
}

template <class T> int better_string<T>::comparei(const T* text) const {
  const T* other = text == nullptr ? string_buffer<T>::nullstring : text;
  return comparei(c_str(), length(), other, textLength(other));
}

template <class T> bool better_string<T>::operator==(const T* text) const {
  uint32_t n = textLength(text);
  if (n != length()) return false;
  return n == 0 || std::memcmp(c_str(), text, static_cast<size_t>(n) * sizeof(T)) == 0;
}

// ---------------------------------------------------------------------------------------------
// Concatenation

template <class T> better_string<T> operator+(const better_string<T>& left, const T* right) {
  uint32_t n = textLength(right);
  better_string<T> result(left.length() + n);
  result.append(left).append(right, n);
  return result;
}

template <class T>
better_string<T> operator+(const better_string<T>& left, const better_string<T>& right) {
  better_string<T> result(left.length() + right.length());
  result.append(left).append(right);
  return result;
}

template <class T> better_string<T> operator+(const T* left, const better_string<T>& right) {
  uint32_t n = textLength(left);
  better_string<T> result(n + right.length());
  result.append(left, n).append(right);
  return result;
}

better_string<wchar_t> operator+(const char* left, const better_string<wchar_t>& right) {
  better_string<wchar_t> converted;
  converted._assign(left);
  return converted + right;
}

template struct string_buffer<char>;
template struct string_buffer<wchar_t>;
template class better_string<char>;
template class better_string<wchar_t>;
template better_string<char> operator+(const better_string<char>&, const char*);
template better_string<char> operator+(const better_string<char>&, const better_string<char>&);
template better_string<char> operator+(const char*, const better_string<char>&);
template better_string<wchar_t> operator+(const better_string<wchar_t>&, const wchar_t*);
template better_string<wchar_t> operator+(const better_string<wchar_t>&,
                                          const better_string<wchar_t>&);
template better_string<wchar_t> operator+(const wchar_t*, const better_string<wchar_t>&);

}  // namespace ustl
