// The native part's string: narrow or wide text that can borrow a caller's text until its first
// change (linked), then owns a heap buffer that grows in 16/32/48/64-byte steps and by powers of
// two beyond.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "serverlib/ustl_memblock.hpp"

namespace ustl {

// What every search answers when it finds nothing.
inline constexpr uint32_t npos = 0x7FFFFFFF;

template <class T> struct string_buffer {
  static constexpr T nullstring[1] = {0};  // the shared empty text, never written

  uint32_t length = 0;
  uint32_t capacity = 0;  // 0: not owned (linked or shared empty)
  T* text = const_cast<T*>(nullstring);

  bool is_shared_empty() const { return text == nullstring; }
  // Turns a linked text into an owned copy; every changing operation calls it first.
  void copy_link();
  void reserve(uint32_t n, bool exact = false);
  void resize(uint32_t n);
  // Releases an owned buffer and returns to the shared empty text.
  void release();
};

template <class T> class better_string {
 public:
  using value_type = T;
  using other_type = std::conditional_t<std::is_same_v<T, char>, wchar_t, char>;

  better_string() = default;
  // Borrows the text until the first change; null or empty gives the shared empty text.
  better_string(const T* text);  // NOLINT(google-explicit-constructor): texts convert freely
  // Empty, with room for n characters.
  explicit better_string(uint32_t n);
  better_string(const better_string& other);
  better_string(better_string&& other) noexcept;
  ~better_string() { buffer_.release(); }

  better_string& operator=(const better_string& other) { return assign(other); }
  better_string& operator=(better_string&& other) noexcept;
  better_string& operator=(const T* text) { return assign(text); }

  // Storage.
  const T* c_str() const { return buffer_.text; }
  const T* data() const { return buffer_.text; }
  uint32_t length() const { return buffer_.length; }
  uint32_t size() const { return buffer_.length; }
  uint32_t capacity() const { return buffer_.capacity; }
  bool empty() const { return buffer_.length == 0; }
  bool is_linked() const { return buffer_.capacity == 0 && !buffer_.is_shared_empty(); }
  bool is_shared_empty() const { return buffer_.is_shared_empty(); }
  void copy_link() { buffer_.copy_link(); }
  void reserve(uint32_t n, bool exact = false) { buffer_.reserve(n, exact); }
  void resize(uint32_t n) { buffer_.resize(n); }
  void clear() { buffer_.resize(0); }
  T operator[](uint32_t i) const { return buffer_.text[i]; }
  // Writable access makes the text owned first.
  T& operator[](uint32_t i) {
    buffer_.copy_link();
    return buffer_.text[i];
  }
  const T* begin() const { return buffer_.text; }
  const T* end() const { return buffer_.text + buffer_.length; }

  // Content.
  better_string& assign(const T* text);
  better_string& assign(const T* text, uint32_t count);
  better_string& assign(const better_string& other);
  better_string& assign(const better_string& other, uint32_t position, uint32_t count);
  better_string& _assign(const T* text) { return assign(text); }
  better_string& _assign(const T* text, uint32_t count) { return assign(text, count); }
  // From the other width, through the C library's multibyte conversion in its current locale.
  better_string& _assign(const other_type* text);
  better_string& _assign(const other_type* text, uint32_t count);

  better_string& append(const T* text);
  better_string& append(const T* text, uint32_t count);
  better_string& append(const better_string& other) {
    return append(other.c_str(), other.length());
  }
  better_string& append(T c) { return append(&c, 1); }
  better_string& operator+=(const T* text) { return append(text); }
  better_string& operator+=(const better_string& other) { return append(other); }
  better_string& operator+=(T c) { return append(c); }

  // Formats follow the C library for narrow text and the native wide dialect (see wide_text.hpp)
  // for wide text. sprintf answers the formatted length, 0 for an empty format, -1 when the
  // arguments cannot be formatted.
  static better_string Format(const T* format, ...);
  int sprintf(const T* format, ...);
  int vsprintf(const T* format, va_list args);
  void AppendFormat(const T* format, ...);

  // True and the value when the variable is set; false and no change otherwise.
  bool LoadEnvironmentVariable(const char* name);

  void TrimRight();
  void erase(uint32_t position, uint32_t count);
  better_string Upper() const;
  better_string Left(int n) const;

  uint32_t find(T c, uint32_t position = 0) const;
  uint32_t find(const T* text, uint32_t position, uint32_t count) const;
  uint32_t find(const T* text, uint32_t position = 0) const;
  uint32_t find_first_of(const T* set, uint32_t position = 0) const;
  uint32_t find_last_of(T c, uint32_t position = npos) const;
  uint32_t find_last_of(const T* set, uint32_t position, uint32_t count) const;

  int compare(const better_string& other) const;
  int comparei(const T* text) const;
  static int comparei(const T* first, uint32_t firstLength, const T* second, uint32_t secondLength);
  bool Equals(const better_string& other, bool ignoreCase) const {
    return (ignoreCase ? comparei(other.c_str()) : compare(other)) == 0;
  }
  bool operator==(const T* text) const;
  bool operator==(const better_string& other) const {
    return length() == other.length() && compare(other) == 0;
  }
  bool operator<(const better_string& other) const { return compare(other) < 0; }

 private:
  string_buffer<T> buffer_;
};

template <class T> better_string<T> operator+(const better_string<T>& left, const T* right);
template <class T>
better_string<T> operator+(const better_string<T>& left, const better_string<T>& right);
template <class T> better_string<T> operator+(const T* left, const better_string<T>& right);
// Narrow text before a wide string is converted first.
better_string<wchar_t> operator+(const char* left, const better_string<wchar_t>& right);

template <class T> struct is_relocatable<better_string<T>> : std::true_type {};
template <class A, class B>
struct is_relocatable<pair<A, B>>
    : std::bool_constant<is_relocatable<A>::value && is_relocatable<B>::value> {};

using string = better_string<char>;
using wstring = better_string<wchar_t>;

extern template class better_string<char>;
extern template class better_string<wchar_t>;
extern template struct string_buffer<char>;
extern template struct string_buffer<wchar_t>;

}  // namespace ustl
