// decode()'s reader for the common case: records of texts, numbers, flags, lists, maps and
// optionals read straight from the checked text, with no events, frames or copy of it. It reads
// only what it can read exactly as the full decoder does; at anything else (any error, an exponent,
// a long integer, a surrogate escape, a limit reached, ...) it gives up and decode() runs the full
// decoder on a fresh value, so values, errors and offsets stay the full decoder's.
// Include json.hpp, not this file.
#pragma once

#include <array>
#include <bit>

#include "common/json_impl.hpp"
#include "common/text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace common::json::detail {

// What a one-letter escape stands for, or 0 when the letter is no escape.
inline constexpr std::array<char, 128> kEscaped = [] {
  std::array<char, 128> table{};
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  table['b'] = '\b';
  table['f'] = '\f';
  table['n'] = '\n';
  table['r'] = '\r';
  table['t'] = '\t';
  return table;
}();

// The value of the four hex digits at `p`, or -1 (read no further than the first other byte).
inline int hex4(const char* p) {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    const char lower = static_cast<char>(c | 0x20);
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (lower >= 'a' && lower <= 'f')
      digit = lower - 'a' + 10;
    else
      return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The full decoder's input check (size limit, NUL bytes; `text` pointed at a repaired copy in
// `repaired` when it had invalid UTF-8); false where that check fails.
bool checkedInput(std::string_view& text, const DecodeOptions& options, std::string& repaired);

namespace fast {

// Whether every member type of T is one this reader decodes; codecs, enums, RawJson, Number,
// pointers, hashed maps, vector<bool> and other allocators keep the full decoder, and so do records
// nested more deeply than a few levels (recursive ones).
template <class T, int Depth = 0> constexpr bool supports();

template <class Table, int Depth, size_t... I>
constexpr bool supportsFields(std::index_sequence<I...>) {
  return (supports<typename std::tuple_element_t<I, Table>::Member, Depth + 1>() && ...);
}

template <class T, int Depth> constexpr bool supports() {
  if constexpr (Depth > 8 || HasCodec<T>) {
    return false;
  } else if constexpr (std::is_integral_v<T> || std::is_same_v<T, float> ||
                       std::is_same_v<T, double> || std::is_same_v<T, std::string>) {
    return true;
  } else if constexpr (IsOptional<T>::value) {
    return supports<typename T::value_type, Depth + 1>();
  } else if constexpr (IsVector<T>::value) {
    using Element = typename T::value_type;
    return std::is_same_v<T, std::vector<Element>> && !std::is_same_v<Element, bool> &&
           supports<Element, Depth + 1>();
  } else if constexpr (IsStringMap<T>::value) {
    using Mapped = typename T::mapped_type;
    return std::is_same_v<T, std::map<std::string, Mapped>> && supports<Mapped, Depth + 1>();
  } else if constexpr (HasFields<T>) {
    using Table = std::remove_cvref_t<decltype(fieldsOf<T>())>;
    return supportsFields<Table, Depth>(std::make_index_sequence<std::tuple_size_v<Table>>{});
  } else {
    return false;
  }
}

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

// The first quote, backslash or control byte from `p` on, or `end`.
[[gnu::always_inline]] inline const char* plainEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1f);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(bytes, control), control));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops)); mask != 0)
      return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
  }
  return p;
}

// A number literal of the forms read here: an integer of up to 18 digits, or one with a fraction
// and no exponent.
struct Literal {
  const char* begin;
  const char* end;
  bool fraction;
  bool negative;
  uint64_t digits;  // an integer's value without its sign
};

class Reader {
 public:
  Reader(std::string_view text, const DecodeOptions& options)
      : p_(text.data()), begin_(text.data()), end_(text.data() + text.size()),
        maxDepth_(std::min(options.maxDepth, kDeepest)),
        maxValues_(options.maxValues == 0 ? std::numeric_limits<size_t>::max()
                                          : options.maxValues) {}

  [[gnu::always_inline]] void blanks() {
    while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ' &&
           (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
      ++p_;
  }
  char peek() const { return p_ < end_ ? *p_ : '\0'; }
  bool atEnd() const { return p_ == end_; }
  // Past a byte peek() returned.
  void take() { ++p_; }
  size_t offset() const { return static_cast<size_t>(p_ - begin_); }
  size_t rest() const { return static_cast<size_t>(end_ - p_); }

  // Each value counts towards options.maxValues as the full decoder counts it.
  bool count() { return ++values_ <= maxValues_; }
  // An array or object opening at the current byte.
  bool open() {
    ++p_;
    return ++depth_ <= maxDepth_ && count();
  }
  // At a member's opening quote: its name, read past the colon and the blanks after it.
  [[gnu::always_inline]] bool name(std::string_view& key) {
    if (peek() != '"' || !string(key)) return false;
    blanks();
    if (peek() != ':') return false;
    take();
    blanks();
    return true;
  }
  // After a member or element: past a comma and the blanks after it; false where none follows.
  [[gnu::always_inline]] bool more() {
    blanks();
    if (peek() != ',') return false;
    take();
    blanks();
    return true;
  }
  // Past the `closing` bracket of what open() opened; false where another byte stands there.
  bool close(char closing) {
    if (peek() != closing) return false;
    ++p_;
    --depth_;
    return true;
  }

  bool literal(std::string_view word) {
    if (rest() < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return count();
  }

  // At an opening quote: the string's text, in the input or (with escapes) in a scratch buffer
  // valid until the next string. Not counted (keys are no values).
  [[gnu::always_inline]] bool string(std::string_view& out) {
    const char* const start = ++p_;
    const char* const stop = plainEnd(start, end_);
    if (stop < end_ && *stop == '"') [[likely]] {
      out = std::string_view(start, static_cast<size_t>(stop - start));
      p_ = stop + 1;
      return true;
    }
    return escaped(start, stop, out);
  }

  [[gnu::always_inline]] bool number(Literal& out) {
    const char* q = p_;
    out.begin = q;
    out.negative = q < end_ && *q == '-';
    q += out.negative;
    const char* const digits = q;
    uint64_t value = 0;
    if (q < end_ && *q == '0') {
      ++q;
    } else {
      while (q < end_ && isDigit(*q) && q - digits < 18)
        value = value * 10 + static_cast<unsigned>(*q++ - '0');
    }
    // No digit, a leading zero, or an integer too long for this reader.
    if (q == digits || (q < end_ && isDigit(*q))) return false;
    out.fraction = q < end_ && *q == '.';
    if (out.fraction) {
      const char* const first = ++q;
      while (q < end_ && isDigit(*q)) ++q;
      if (q == first) return false;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) return false;
    out.end = q;
    out.digits = value;
    p_ = q;
    return count();
  }

  // Any value, checked and dropped.
  bool skip() {
    switch (peek()) {
    case '"': {
      std::string_view text;
      return string(text) && count();
    }
    case '{': {
      if (!open()) return false;
      blanks();
      if (peek() != '}') {
        do {
          std::string_view key;
          if (!name(key) || !skip()) return false;
        } while (more());
      }
      return close('}');
    }
    case '[': {
      if (!open()) return false;
      blanks();
      if (peek() != ']') {
        do {
          if (!skip()) return false;
        } while (more());
      }
      return close(']');
    }
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    default: {
      Literal number;
      double real = 0;
      return this->number(number) && (!number.fraction || fraction(number, real));
    }
    }
  }

  // A literal with a fraction as the full decoder converts it; false where that fails.
  static bool fraction(const Literal& number, double& out) {
    const auto result = std::from_chars(number.begin, number.end, out);
    return result.ec == std::errc() && result.ptr == number.end;
  }

 private:
  // Nesting this reader's recursion goes to; deeper texts are read by the full decoder.
  static constexpr size_t kDeepest = 128;

  [[gnu::noinline]] bool escaped(const char* start, const char* at, std::string_view& out) {
    scratch_.assign(start, at);
    for (;;) {
      if (at == end_) return false;
      if (*at == '"') break;
      // A control byte, a surrogate or a bad escape: the full decoder's to read or refuse.
      if (*at != '\\' || end_ - at < 2) return false;
      const auto letter = static_cast<unsigned char>(at[1]);
      if (letter != 'u') {
        if (letter >= kEscaped.size() || kEscaped[letter] == 0) return false;
        scratch_ += kEscaped[letter];
        at += 2;
      } else {
        if (end_ - at < 6) return false;
        const int value = hex4(at + 2);
        if (value < 0 || (value >= 0xD800 && value <= 0xDFFF)) return false;
        text::appendUtf8(scratch_, static_cast<char32_t>(value));
        at += 6;
      }
      const char* const stop = plainEnd(at, end_);
      scratch_.append(at, stop);
      at = stop;
    }
    out = scratch_;
    p_ = at + 1;
    return true;
  }

  const char* p_;
  const char* const begin_;
  const char* const end_;
  size_t depth_ = 0;
  const size_t maxDepth_;
  size_t values_ = 0;
  const size_t maxValues_;
  std::string scratch_;
};

template <class T> bool read(Reader& in, T& out);

template <class T, size_t... I>
[[gnu::always_inline]] inline bool readField(Reader& in, T& out, size_t index,
                                             std::index_sequence<I...>) {
  const auto& table = fieldsOf<T>();
  bool ok = false;
  (void)((index == I && (ok = read(in, out.*(std::get<I>(table).member)), true)) || ...);
  return ok;
}

// A long list is given room for the rest of the text as the full decoder gives it; true when it
// was given more than doubling would give.
template <class List> bool growList(Reader& in, List& out, size_t begin) {
  const size_t size = out.size();
  const size_t room =
      listRoomFor(size, sizeof(typename List::value_type), in.offset() - begin, in.rest());
  if (room <= std::max<size_t>(4, 2 * size)) return false;
  out.reserve(room);
  return true;
}

// At a value's first byte: the value read into `out` as the full decoder reads it.
template <class T> bool read(Reader& in, T& out) {
  const char c = in.peek();
  if (c == 'n') return in.literal("null");  // null leaves the member as it was
  if constexpr (std::is_same_v<T, bool>) {
    if (c == 't') {
      out = true;
      return in.literal("true");
    }
    out = false;
    return c == 'f' && in.literal("false");
  } else if constexpr (std::is_integral_v<T>) {
    Literal number;
    if (!in.number(number) || number.fraction) return false;
    const int64_t value = number.negative ? -static_cast<int64_t>(number.digits)
                                          : static_cast<int64_t>(number.digits);
    if constexpr (std::is_signed_v<T>) {
      if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
        return false;
    } else {
      if (value < 0 || static_cast<uint64_t>(value) > std::numeric_limits<T>::max()) return false;
    }
    out = static_cast<T>(value);
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    Literal number;
    if (!in.number(number)) return false;
    double value = 0;
    if (number.fraction) {
      if (!Reader::fraction(number, value)) return false;
    } else {
      // As the full decoder holds an integer literal: its int64 value, so -0 reads as 0.
      value = static_cast<double>(number.negative ? -static_cast<int64_t>(number.digits)
                                                  : static_cast<int64_t>(number.digits));
    }
    if constexpr (sizeof(T) < sizeof(double)) {
      if (std::fabs(value) > static_cast<double>(std::numeric_limits<T>::max())) return false;
    }
    out = static_cast<T>(value);
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    std::string_view text;
    if (c != '"' || !in.string(text)) return false;
    if (out.empty())
      out.append(text);
    else
      out.assign(text);
    return in.count();
  } else if constexpr (IsOptional<T>::value) {
    if (!out.has_value()) out.emplace();
    return read(in, *out);
  } else if constexpr (IsVector<T>::value) {
    if (c != '[') return false;
    const size_t begin = in.offset() + 1;
    if (!in.open()) return false;
    out.clear();
    in.blanks();
    if (in.peek() != ']') {
      char* present = nullptr;  // room given by estimate is made present up to here
      do {
        if (out.size() == out.capacity()) {
          present =
              growList(in, out, begin) ? reinterpret_cast<char*>(out.data() + out.size()) : nullptr;
        }
        if (present != nullptr && reinterpret_cast<char*>(out.data() + out.size() + 1) > present) {
          // Faulted in a page at a time, the room costs more than the elements' own writes.
          present = Sax::makePresent(present, reinterpret_cast<char*>(out.data() + out.capacity()));
        }
        if (!read(in, out.emplace_back())) return false;
      } while (in.more());
      // Room given by estimate and not used is given back, as the full decoder does.
      if (out.capacity() / 2 > out.size()) out.shrink_to_fit();
    }
    return in.close(']');
  } else if constexpr (IsStringMap<T>::value) {
    if (c != '{' || !in.open()) return false;
    in.blanks();
    if (in.peek() != '}') {
      do {
        std::string_view key;
        if (!in.name(key)) return false;
        // Written maps come sorted: the end is the usual place of a new key.
        const size_t before = out.size();
        auto slot = out.emplace_hint(out.end(), std::piecewise_construct,
                                     std::forward_as_tuple(key), std::forward_as_tuple());
        if (out.size() == before)
          slot->second = typename T::mapped_type{};  // a duplicate wins whole
        if (!read(in, slot->second)) return false;
      } while (in.more());
    }
    return in.close('}');
  } else {
    static_assert(HasFields<T>);
    if (c != '{' || !in.open()) return false;
    in.blanks();
    if (in.peek() != '}') {
      const Record<T>& record = Record<T>::get();
      using Table = std::remove_cvref_t<decltype(fieldsOf<T>())>;
      size_t cursor = 0;
      do {
        std::string_view key;
        if (!in.name(key)) return false;
        // The full decoder's own look-up, so names match by the same rule.
        const auto* entry = record.find(key, cursor);
        const bool ok = entry == nullptr
                            ? in.skip()
                            : readField(in, out, static_cast<size_t>(entry - record.entries.data()),
                                        std::make_index_sequence<std::tuple_size_v<Table>>{});
        if (!ok) return false;
      } while (in.more());
    }
    return in.close('}');
  }
}

}  // namespace fast

template <class T> constexpr bool fastDecodes() { return fast::supports<T>(); }

template <class T> bool decodeFast(std::string_view text, const DecodeOptions& options, T& out) {
  if constexpr (!fast::supports<T>()) {
    return false;
  } else {
    std::string repaired;
    if (!checkedInput(text, options, repaired)) return false;
    fast::Reader in(text, options);
    in.blanks();
    if (!fast::read(in, out)) return false;
    in.blanks();
    return in.atEnd();
  }
}

}  // namespace common::json::detail
