#include "common/json.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/json_in_place.hpp"
#include "common/text.hpp"

namespace common::json::detail {
namespace {

// The in-situ stream of the streaming decoder. A type of its own keeps the reader's string parsing
// for it a separate instantiation, which the compiler then inlines fully and keeps in registers;
// shared with the document parse it calls out for \u escapes and spills the stream every byte.
// Its text must be followed by kInsituPadding readable bytes after the terminating NUL.
constexpr size_t kInsituPadding = 8;
struct InsituStream : rapidjson::InsituStringStream {
  InsituStream(char* text, size_t size)
      : rapidjson::InsituStringStream(text), readable_(text + size + 1 + kInsituPadding) {}
  const char* readable_;  // the end of the padding
};

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

static_assert(std::endian::native == std::endian::little, "the first byte of a word is its lowest");

// The high bit of each byte of `word` below `limit` (< 0x80); exact up to the first such byte.
constexpr uint64_t bytesBelow(uint64_t word, uint8_t limit) {
  return (word - kOnes * limit) & ~word & kHighs;
}
constexpr uint64_t bytesEqual(uint64_t word, uint8_t value) {
  return bytesBelow(word ^ (kOnes * value), 1);
}

}  // namespace
}  // namespace common::json::detail

// The reader may work on a local copy of it, as on any in-situ stream.
template <> struct rapidjson::StreamTraits<common::json::detail::InsituStream> {
  enum { copyOptimization = 1 };
};

// Blanks and the plain runs of strings are most of a text's bytes: the reader's byte loops get
// eight at a time here (the padding keeps the reads inside the buffer). Forced inline: the reader's
// recursion stops the flattening, and called out of line it costs a call per value.
template <>
[[gnu::always_inline]] inline void
rapidjson::SkipWhitespace(common::json::detail::InsituStream& is) {
  constexpr uint64_t kSpaces = common::json::detail::kOnes * ' ';
  char* p = is.src_;
  // A compact text has no blanks at all: one test for the usual case.
  if (static_cast<unsigned char>(*p) > ' ') return;
  for (;;) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (word == kSpaces) {
      p += sizeof word;
      continue;
    }
    const char c = *p;
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
    ++p;
  }
  is.src_ = p;
}

namespace common::json::detail {
namespace {

// Moves `p` past the plain run of a string (to its first quote, backslash or control byte), copying
// it back to `q` when the two differ (after an escape). Sixteen bytes a step while they lie before
// `readable`, the end of the text's padding.
[[gnu::always_inline]] inline void scanPlain(char*& p, char*& q, const char* readable) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1f);
  while (readable - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(bytes, control), control));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask == 0) {
      if (p != q) _mm_storeu_si128(reinterpret_cast<__m128i*>(q), bytes);  // all sixteen read
      p += 16;
      q += 16;
      continue;
    }
    const size_t plain = static_cast<size_t>(std::countr_zero(mask));
    if (p != q) {
      // All sixteen may go when the ones past the run land on bytes already read.
      if (plain + static_cast<size_t>(p - q) >= 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), bytes);
      else
        std::memmove(q, p, plain);
    }
    p += plain;
    q += plain;
    return;
  }
#endif
  for (;;) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const uint64_t stops = bytesEqual(word, '"') | bytesEqual(word, '\\') | bytesBelow(word, 0x20);
    if (stops == 0) {
      if (p != q)
        std::memcpy(q, &word, sizeof word);  // all eight read: none of them is overwritten
      p += sizeof word;
      q += sizeof word;
      continue;
    }
    const size_t plain = static_cast<size_t>(std::countr_zero(stops)) / 8;
    if (p != q) {
      for (size_t i = 0; i < plain; ++i) q[i] = p[i];
    }
    p += plain;
    q += plain;
    return;
  }
}

// The rest of a string from a backslash at `s`, decoded in place as far as it reads plainly:
// one-letter escapes and \u escapes outside the surrogates. True at its closing quote; false at
// anything else (`s` then at that escape or byte), where the reader's own loop goes on.
inline bool decodeEscapes(InsituStream& s) {
  const char* const readable = s.readable_;
  char* p = s.src_;
  char* q = s.dst_;
  bool closed = false;
  for (;;) {
    scanPlain(p, q, readable);
    if (*p == '"') {
      closed = true;
      break;
    }
    if (*p != '\\') break;
    const auto letter = static_cast<unsigned char>(p[1]);
    if (letter != 'u') {
      if (letter >= kEscaped.size() || kEscaped[letter] == 0) break;
      *q++ = kEscaped[letter];
      p += 2;
      continue;
    }
    const int value = hex4(p + 2);
    if (value < 0 || (value >= 0xD800 && value <= 0xDFFF)) break;
    const auto code = static_cast<unsigned>(value);
    p += 6;
    if (code < 0x80) {
      *q++ = static_cast<char>(code);
    } else if (code < 0x800) {
      *q++ = static_cast<char>(0xC0 | (code >> 6));
      *q++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *q++ = static_cast<char>(0xE0 | (code >> 12));
      *q++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *q++ = static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  s.src_ = p;
  s.dst_ = q;
  return closed;
}

}  // namespace
}  // namespace common::json::detail

template <>
template <>
[[gnu::always_inline]] inline void
rapidjson::Reader::ScanCopyUnescapedString(common::json::detail::InsituStream& is,
                                           common::json::detail::InsituStream& os) {
  // In situ both are the same stream; the text moves back only after an escape.
  char* p = is.src_;
  char* q = os.dst_;
  common::json::detail::scanPlain(p, q, is.readable_);
  is.src_ = p;
  os.dst_ = q;
}

namespace common::json {
namespace {

constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// Nesting up to which the recursive reader is used: it is faster than the iterative one, and the
// depth check in the handler stops it before its stack use grows past a few hundred frames.
constexpr size_t kRecursiveDepth = 512;

bool isIntegerLiteral(std::string_view text) {
  for (const char c : text) {
    if (c == '.' || c == 'e' || c == 'E') return false;
  }
  return true;
}

// A short integer literal (up to 18 digits, which always fit) with its value read.
void shortInteger(std::string_view literal, bool negative, uint64_t value, detail::Scalar& out) {
  out.kind = detail::Scalar::Kind::kNumber;
  out.text = literal;
  out.int64 = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  out.uint64 = static_cast<uint64_t>(out.int64);
  out.isInt64 = true;
  out.isUint64 = out.int64 >= 0;
}

// Converts a number literal the reader accepted: integers exactly when they fit 64 bits, the rest
// as a double. Fails when the value cannot be held (an overflowing exponent); underflow reads as 0.
bool convertNumber(std::string_view literal, detail::Scalar& out) {
  out.kind = detail::Scalar::Kind::kNumber;
  out.text = literal;
  const char* begin = literal.data();
  const char* end = begin + literal.size();
  // Most numbers are short integers: up to 18 digits always fit, read without a library call.
  const bool negative = literal.front() == '-';
  if (literal.size() - negative <= 18) {
    uint64_t value = 0;
    const char* at = begin + negative;
    for (; at != end; ++at) {
      const unsigned digit = static_cast<unsigned char>(*at) - unsigned{'0'};
      if (digit > 9) break;
      value = value * 10 + digit;
    }
    if (at == end) {
      shortInteger(literal, negative, value, out);
      return true;
    }
  }
  // The reader checked the literal's form: digits stopped short by a fraction or an exponent.
  const bool fractional = literal.size() - negative <= 18 || !isIntegerLiteral(literal);
  if (!fractional) {
    if (literal.front() == '-') {
      int64_t value = 0;
      auto result = std::from_chars(begin, end, value);
      if (result.ec == std::errc() && result.ptr == end) {
        out.isInt64 = true;
        out.int64 = value;
        out.isUint64 = value >= 0;
        out.uint64 = static_cast<uint64_t>(value);
        return true;
      }
    } else {
      uint64_t value = 0;
      auto result = std::from_chars(begin, end, value);
      if (result.ec == std::errc() && result.ptr == end) {
        out.isUint64 = true;
        out.uint64 = value;
        out.isInt64 = value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        out.int64 = static_cast<int64_t>(value);
        return true;
      }
    }
  }
  double value = 0;
  auto result = std::from_chars(begin, end, value);
  if (result.ec == std::errc::result_out_of_range) {
    const size_t exponent = literal.find_first_of("eE");
    const bool tiny = exponent != std::string_view::npos && exponent + 1 < literal.size() &&
                      literal[exponent + 1] == '-';
    if (!tiny) return false;
    out.real = literal.front() == '-' ? -0.0 : 0.0;
    return true;
  }
  if (result.ec != std::errc() || result.ptr != end) return false;
  out.real = value;
  return true;
}

// SAX handler between the reader and the document: enforces the limits while parsing (so an
// over-deep tree never exists) and turns number literals into exact values.
enum class Failure { kNone, kTooDeep, kTooMany, kNumber };

class Builder {
 public:
  Builder(rapidjson::Document& doc, const DecodeOptions& options) : doc_(doc), options_(options) {}

  Failure failure() const { return failure_; }

  bool Null() { return count() && doc_.Null(); }
  bool Bool(bool value) { return count() && doc_.Bool(value); }
  bool Int(int value) { return count() && doc_.Int(value); }
  bool Uint(unsigned value) { return count() && doc_.Uint(value); }
  bool Int64(int64_t value) { return count() && doc_.Int64(value); }
  bool Uint64(uint64_t value) { return count() && doc_.Uint64(value); }
  bool Double(double value) { return count() && doc_.Double(value); }
  bool String(const char* text, rapidjson::SizeType length, bool copy) {
    return count() && doc_.String(text, length, copy);
  }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    if (!count()) return false;
    detail::Scalar number;
    if (!convertNumber(std::string_view(text, length), number)) {
      failure_ = Failure::kNumber;
      return false;
    }
    if (number.isInt64 && number.int64 < 0) return doc_.Int64(number.int64);
    if (number.isUint64) return doc_.Uint64(number.uint64);
    return doc_.Double(number.real);
  }
  bool StartObject() { return open() && doc_.StartObject(); }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) {
    return doc_.Key(text, length, copy);
  }
  bool EndObject(rapidjson::SizeType count) {
    --depth_;
    return doc_.EndObject(count);
  }
  bool StartArray() { return open() && doc_.StartArray(); }
  bool EndArray(rapidjson::SizeType count) {
    --depth_;
    return doc_.EndArray(count);
  }

 private:
  bool count() {
    if (options_.maxValues != 0 && ++values_ > options_.maxValues) {
      failure_ = Failure::kTooMany;
      return false;
    }
    return true;
  }
  bool open() {
    if (!count()) return false;
    if (++depth_ > options_.maxDepth) {
      failure_ = Failure::kTooDeep;
      return false;
    }
    return true;
  }

  rapidjson::Document& doc_;
  const DecodeOptions& options_;
  size_t depth_ = 0;
  size_t values_ = 0;
  Failure failure_ = Failure::kNone;
};

// Runs the reader into the document; in situ when given a buffer (strings then point into it).
struct Generator {
  std::string_view text;
  std::string* buffer;
  const DecodeOptions& options;
  rapidjson::ParseResult result;
  Failure failure = Failure::kNone;

  bool operator()(rapidjson::Document& doc) {
    rapidjson::Reader reader;
    if (buffer != nullptr) {
      buffer->assign(text);
      rapidjson::InsituStringStream in(buffer->data());
      if (options.maxDepth <= kRecursiveDepth) {
        run<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseInsituFlag>(doc, reader, in);
      } else {
        run<kParseFlags | rapidjson::kParseInsituFlag>(doc, reader, in);
      }
    } else {
      rapidjson::MemoryStream in(text.data(), text.size());
      run<kParseFlags>(doc, reader, in);
    }
    return !result.IsError();
  }

  template <unsigned kFlags, class Stream>
  void run(rapidjson::Document& doc, rapidjson::Reader& reader, Stream& in) {
    Builder builder(doc, options);
    result = reader.Parse<kFlags>(in, builder);
    failure = builder.failure();
  }
};

// Writes Go's shortest float form: exponent notation from 1e21 up and below 1e-6, "e-7" not "e-07".
template <class F> void appendFloat(std::string& out, F value) {
  const F magnitude = std::fabs(value);
  const bool exponent = magnitude != 0 && (magnitude < F(1e-6) || magnitude >= F(1e21));
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                              exponent ? std::chars_format::scientific : std::chars_format::fixed);
  size_t length = static_cast<size_t>(result.ptr - buffer);
  if (exponent && length >= 4 && buffer[length - 4] == 'e' && buffer[length - 3] == '-' &&
      buffer[length - 2] == '0') {
    buffer[length - 2] = buffer[length - 1];
    --length;
  }
  out.append(buffer, length);
}

enum class Scan { kClean, kNul, kBadUtf8 };

// One pass over the input for NUL bytes and invalid UTF-8, eight ASCII bytes at a time.
// With `copy`, the text is copied there on the way (the one pass over it the decoder makes before
// the reader's).
Scan scanInput(std::string_view text, char* copy = nullptr) {
  // The high bit of a byte that has it or is zero (and maybe of some after a zero).
  constexpr auto flags = [](uint64_t word) { return word | ((word - detail::kOnes) & ~word); };
  bool valid = true;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
#if defined(__SSE2__)
    // Sixty-four bytes at a time: no byte with its high bit set, and none zero.
    if (i + 64 <= n) {
      const auto* at = reinterpret_cast<const __m128i*>(text.data() + i);
      const __m128i a = _mm_loadu_si128(at);
      const __m128i b = _mm_loadu_si128(at + 1);
      const __m128i c = _mm_loadu_si128(at + 2);
      const __m128i d = _mm_loadu_si128(at + 3);
      const __m128i high = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
      const __m128i least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
      const __m128i zero = _mm_cmpeq_epi8(least, _mm_setzero_si128());
      if (_mm_movemask_epi8(_mm_or_si128(high, zero)) == 0) {
        if (copy != nullptr) {
          auto* to = reinterpret_cast<__m128i*>(copy + i);
          _mm_storeu_si128(to, a);
          _mm_storeu_si128(to + 1, b);
          _mm_storeu_si128(to + 2, c);
          _mm_storeu_si128(to + 3, d);
        }
        i += 64;
        continue;
      }
    }
#endif
    if (i + 32 <= n) {
      uint64_t words[4];
      std::memcpy(words, text.data() + i, sizeof words);
      if (((flags(words[0]) | flags(words[1]) | flags(words[2]) | flags(words[3])) &
           detail::kHighs) == 0) {
        if (copy != nullptr) std::memcpy(copy + i, words, sizeof words);
        i += sizeof words;
        continue;
      }
    }
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((flags(word) & detail::kHighs) == 0) {
        if (copy != nullptr) std::memcpy(copy + i, &word, sizeof word);
        i += sizeof word;
        continue;
      }
    }
    const char c = text[i];
    if (c == '\0') return Scan::kNul;
    if (static_cast<unsigned char>(c) < 0x80) {
      if (copy != nullptr) copy[i] = c;
      ++i;
      continue;
    }
    const text::Rune rune = text::decodeRune(text.substr(i));
    if (!rune.valid) valid = false;
    if (copy != nullptr) std::memcpy(copy + i, text.data() + i, rune.width);
    i += rune.width;
  }
  return valid ? Scan::kClean : Scan::kBadUtf8;
}

bool isJsonNumber(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  auto digits = [&] {
    const size_t start = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    return i > start;
  };
  if (i < n && text[i] == '-') ++i;
  if (i < n && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

// Re-emits a JSON text through a Writer (for RawJson).
struct Forwarder {
  Writer& writer;
  bool Null() { return writer.null(), true; }
  bool Bool(bool value) { return writer.boolean(value), true; }
  bool Int(int value) { return writer.int64(value), true; }
  bool Uint(unsigned value) { return writer.uint64(value), true; }
  bool Int64(int64_t value) { return writer.int64(value), true; }
  bool Uint64(uint64_t value) { return writer.uint64(value), true; }
  bool Double(double value) { return writer.number(value), true; }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    return writer.rawNumber(std::string_view(text, length)), true;
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return writer.string(std::string_view(text, length)), true;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    return writer.key(std::string_view(text, length)), true;
  }
  bool StartObject() { return writer.startObject(), true; }
  bool EndObject(rapidjson::SizeType) { return writer.endObject(), true; }
  bool StartArray() { return writer.startArray(), true; }
  bool EndArray(rapidjson::SizeType) { return writer.endArray(), true; }
};

// Size limit, NUL bytes and UTF-8, before the reader sees the text; `text` is pointed at a repaired
// copy held in `repaired` when it had invalid UTF-8. With `copy` (room for the text), the text as
// it was is copied there on the way.
Status checkInput(std::string_view& text, const DecodeOptions& options, std::string& repaired,
                  char* copy = nullptr) {
  if ((options.maxBytes != 0 && text.size() > options.maxBytes) ||
      text.size() >= std::numeric_limits<uint32_t>::max()) {
    return kTooLarge.withMessage(
        fmt::format("JSON input of {} bytes is over the limit", text.size()));
  }
  switch (scanInput(text, copy)) {
  case Scan::kNul:
    // JSON has no place for a NUL byte, and the reader would take one for the end of the input.
    return kSyntaxError.withMessage(
        fmt::format("invalid JSON: NUL byte at offset {}", text.find('\0')));
  case Scan::kBadUtf8:
    repaired = text::toValidUtf8(text);
    text = repaired;
    break;
  case Scan::kClean: break;
  }
  return okStatus();
}

Status parseFailure(const rapidjson::ParseResult& result, Failure failure,
                    const DecodeOptions& options) {
  switch (failure) {
  case Failure::kTooDeep:
    return kTooDeep.withMessage(fmt::format("JSON nested deeper than {} levels", options.maxDepth));
  case Failure::kTooMany:
    return kTooLarge.withMessage(fmt::format("JSON holds more than {} values", options.maxValues));
  case Failure::kNumber:
    return kSyntaxError.withMessage(
        fmt::format("invalid JSON: number out of range at offset {}", result.Offset()));
  case Failure::kNone: break;
  }
  return kSyntaxError.withMessage(fmt::format("invalid JSON: {} at offset {}",
                                              rapidjson::GetParseError_En(result.Code()),
                                              result.Offset()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parsing

namespace detail {

bool checkedInput(std::string_view& text, const DecodeOptions& options, std::string& repaired) {
  return checkInput(text, options, repaired).ok();
}

Status parse(std::string_view text, const DecodeOptions& options, rapidjson::Document& doc,
             std::string* buffer) {
  std::string repaired;
  if (Status checked = checkInput(text, options, repaired); !checked.ok()) return checked;
  Generator generator{text, buffer, options, {}};
  doc.Populate(generator);
  if (generator.result.IsError()) return parseFailure(generator.result, generator.failure, options);
  return okStatus();
}

std::string numberText(const rapidjson::Value& value) {
  if (value.IsInt64()) return std::to_string(value.GetInt64());
  if (value.IsUint64()) return std::to_string(value.GetUint64());
  std::string out;
  if (value.IsNumber()) appendFloat(out, value.GetDouble());
  return out;
}

std::string describe(const rapidjson::Value& value, std::string_view literal) {
  if (value.IsString()) return "string";
  if (value.IsObject()) return "object";
  if (value.IsArray()) return "array";
  if (value.IsBool()) return "bool";
  if (value.IsNull()) return "null";
  return "number " + (literal.empty() ? numberText(value) : std::string(literal));
}

std::string compactText(const rapidjson::Value& value) {
  std::string out;
  EncodeOptions options;
  options.escapeHtml = false;
  Writer writer(out, options);
  writer.value(value);
  return out;
}

bool foldEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Streaming decode

namespace {

std::string numberText(const Scalar& value) {
  if (value.isInt64) return std::to_string(value.int64);
  if (value.isUint64) return std::to_string(value.uint64);
  std::string out;
  appendFloat(out, value.real);
  return out;
}

// Between the reader and the Sax: enforces the limits while reading and converts numbers.
template <class Stream, bool kIterative> class SaxHandler {
 public:
  SaxHandler(Sax& sax, Stream& in, const DecodeOptions& options)
      : sax_(sax), in_(in), options_(options) {}

  Failure failure() const { return failure_; }

  bool Null() { return scalar(Scalar{}); }
  bool Bool(bool value) {
    Scalar scalar;
    scalar.kind = Scalar::Kind::kBool;
    scalar.boolean = value;
    return this->scalar(scalar);
  }
  // Numbers arrive as literals (RawNumber); these complete the handler interface.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    Scalar number;
    if (!convertNumber(std::string_view(text, length), number)) {
      failure_ = Failure::kNumber;
      return false;
    }
    return scalar(number);
  }
  // A short integer literal whose value the reader's own number step has read.
  bool ShortInteger(const char* text, size_t length, bool negative, uint64_t value) {
    Scalar number;
    shortInteger(std::string_view(text, length), negative, value, number);
    return scalar(number);
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (!count()) return false;
    if (queued_ == kQueueSize) return overflow(text, length, false);
    queue_[queued_++] = Queued{text, length, false};
    return true;
  }
  bool StartObject() { return open(true); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (queued_ == kQueueSize) return overflow(text, length, true);
    queue_[queued_++] = Queued{text, length, true};
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(true); }
  bool StartArray() { return open(false); }
  bool EndArray(rapidjson::SizeType) { return close(false); }

  // Hands queued keys and strings on; also once the reader is done.
  void flush() {
    for (size_t i = 0; i < queued_; ++i) {
      const Queued& item = queue_[i];
      if (item.key)
        sax_.key(std::string_view(item.text, item.length));
      else
        sax_.scalar(stringScalar(item.text, item.length));
    }
    queued_ = 0;
  }

 private:
  // The iterative reader reports brackets before consuming them, the recursive one after. The
  // stream is current at brackets only: strings and numbers are read on a local copy of it.
  size_t bracketEnd() const { return in_.Tell() + (kIterative ? 1 : 0); }

  bool count() {
    if (options_.maxValues != 0 && ++values_ > options_.maxValues) {
      failure_ = Failure::kTooMany;
      return false;
    }
    return true;
  }
  [[gnu::noinline, gnu::cold]] bool overflow(const char* text, rapidjson::SizeType length,
                                             bool key) {
    flush();
    queue_[queued_++] = Queued{text, length, key};
    return true;
  }
  static Scalar stringScalar(const char* text, rapidjson::SizeType length) {
    Scalar scalar;
    scalar.kind = Scalar::Kind::kString;
    scalar.text = std::string_view(text, length);
    return scalar;
  }
  bool scalar(const Scalar& value) {
    if (!count()) return false;
    flush();
    sax_.scalar(value);
    return true;
  }
  bool open(bool object) {
    flush();
    if (!count()) return false;
    if (++depth_ > options_.maxDepth) {
      failure_ = Failure::kTooDeep;
      return false;
    }
    sax_.open(object, bracketEnd());
    return true;
  }
  bool close(bool object) {
    flush();
    --depth_;
    sax_.close(object, bracketEnd());
    return true;
  }

  // Keys and strings are queued and handed on at the next other event (read in situ, their texts
  // stay put): a call out of the reader's string parsing costs its loop the registers, which is
  // most of the reader's time.
  struct Queued {
    const char* text;
    rapidjson::SizeType length;
    bool key;
  };

  Sax& sax_;
  Stream& in_;
  const DecodeOptions& options_;
  static constexpr size_t kQueueSize = 64;
  Queued queue_[kQueueSize];
  size_t queued_ = 0;
  size_t depth_ = 0;
  size_t values_ = 0;
  Failure failure_ = Failure::kNone;
};

// The reader's flags for a text read in situ (recursively, within kRecursiveDepth).
constexpr unsigned kInsituFlags =
    rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseInsituFlag;
using RecursiveHandler = SaxHandler<InsituStream, false>;

// Hands the literals the reader's own number path reads on to the decoder's handler (numbers
// arrive as literals only).
struct NumberForwarder {
  RecursiveHandler& handler;
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
    return handler.RawNumber(text, length, copy);
  }
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
};

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

}  // namespace
}  // namespace detail
}  // namespace common::json

// Blanks between tokens (these flags read no comments), skipped inline: called out of line, as the
// reader leaves it, the stream is stored back and reloaded around every token.
template <>
template <>
[[gnu::always_inline]] inline void
rapidjson::Reader::SkipWhitespaceAndComments<common::json::detail::kInsituFlags,
                                             common::json::detail::InsituStream>(
    common::json::detail::InsituStream& is) {
  SkipWhitespace(is);
}
template <>
template <>
[[gnu::always_inline]] inline void rapidjson::Reader::SkipWhitespaceAndComments<
    common::json::detail::kInsituFlags | rapidjson::kParseIterativeFlag,
    common::json::detail::InsituStream>(common::json::detail::InsituStream& is) {
  SkipWhitespace(is);
}

// A number of the usual forms, an integer of up to 18 digits or one with a fraction and no
// exponent, is read here in one pass, the integer's value with it; any other (an exponent, a long
// integer, a malformed one) is read by the reader's own path from its start, so its value, range
// checks and errors stay exactly as there.
template <>
template <>
[[gnu::always_inline]] inline void rapidjson::Reader::ParseNumber<
    common::json::detail::kInsituFlags, common::json::detail::InsituStream,
    common::json::detail::RecursiveHandler>(common::json::detail::InsituStream& is,
                                            common::json::detail::RecursiveHandler& handler) {
  using common::json::detail::isDigit;
  char* const start = is.src_;
  char* p = start;
  const bool minus = *p == '-';
  p += minus;
  const char* const digits = p;
  uint64_t value = 0;
  if (*p == '0') {
    ++p;
  } else {
    while (isDigit(*p) && p - digits < 18) value = value * 10 + static_cast<unsigned>(*p++ - '0');
  }
  bool usual = p > digits && !isDigit(*p);
  bool fraction = false;
  if (usual && *p == '.') {
    const char* const first = p + 1;
    const char* end = first;
    while (isDigit(*end)) ++end;
    usual = end > first;
    fraction = true;
    p = const_cast<char*>(end);
  }
  if (!usual || *p == 'e' || *p == 'E') {
    common::json::detail::NumberForwarder forward{handler};
    ParseNumber<common::json::detail::kInsituFlags>(is, forward);
    return;
  }
  const size_t startOffset = is.Tell();
  const auto length = static_cast<size_t>(p - start);
  is.src_ = p;
  const bool success = fraction ? handler.RawNumber(start, static_cast<SizeType>(length), false)
                                : handler.ShortInteger(start, length, minus, value);
  if (RAPIDJSON_UNLIKELY(!success)) RAPIDJSON_PARSE_ERROR(kParseErrorTermination, startOffset);
}

namespace common::json::detail {
namespace {

// A string read up to its first backslash: where its text starts and who gets it.
struct EscapedString {
  RecursiveHandler& handler;
  char* head;
};

}  // namespace
}  // namespace common::json::detail

// The rest of a string from its first backslash, out of line. Plain escapes are decoded here; at
// any other (a surrogate, a bad escape, a control byte, the end) the reader's own loop goes on from
// there, so such strings and their errors read exactly as there.
template <>
template <>
[[gnu::noinline]] void rapidjson::Reader::ParseString<
    common::json::detail::kInsituFlags, common::json::detail::InsituStream,
    common::json::detail::EscapedString>(common::json::detail::InsituStream& s,
                                         common::json::detail::EscapedString& string, bool isKey) {
  if (common::json::detail::decodeEscapes(s)) {
    s.Take();
    s.Put('\0');  // terminated in place, as the reader's loop leaves it
  } else {
    ParseStringToStream<common::json::detail::kInsituFlags, UTF8<>, UTF8<>>(s, s);
    RAPIDJSON_PARSE_ERROR_EARLY_RETURN_VOID;
  }
  const auto length = static_cast<SizeType>(s.PutEnd(string.head) - 1);
  const bool success = isKey ? string.handler.Key(string.head, length, false)
                             : string.handler.String(string.head, length, false);
  if (RAPIDJSON_UNLIKELY(!success)) RAPIDJSON_PARSE_ERROR(kParseErrorTermination, s.Tell());
}

// A string without escapes, as most are, is read here and handed on at once: small enough to be
// inlined where keys and values are read, without the registers the escape handling takes. One
// with escapes goes on out of line from its first backslash (nothing is rewritten before it).
template <>
template <>
[[gnu::always_inline]] inline void rapidjson::Reader::ParseString<
    common::json::detail::kInsituFlags, common::json::detail::InsituStream,
    common::json::detail::RecursiveHandler>(common::json::detail::InsituStream& is,
                                            common::json::detail::RecursiveHandler& handler,
                                            bool isKey) {
  common::json::detail::InsituStream s = is;
  s.Take();  // the opening quote
  char* const head = s.PutBegin();
  ScanCopyUnescapedString(s, s);
  if (RAPIDJSON_LIKELY(s.Peek() == '"')) {
    s.Take();
    s.Put('\0');  // terminated in place, as the reader's loop leaves it
    const auto length = static_cast<SizeType>(s.PutEnd(head) - 1);
    const bool success =
        isKey ? handler.Key(head, length, false) : handler.String(head, length, false);
    is = s;
    if (RAPIDJSON_UNLIKELY(!success)) RAPIDJSON_PARSE_ERROR(kParseErrorTermination, is.Tell());
    return;
  }
  common::json::detail::EscapedString rest{handler, head};
  is = s;  // handed on in place: `s` stays in registers
  ParseString<common::json::detail::kInsituFlags>(is, rest, isKey);
}

namespace common::json {
namespace detail {
namespace {

// Flattened: the reader's helpers for escapes and blanks inlined, its string loop keeps the stream
// in registers instead of storing it back every byte.
template <unsigned kFlags, class Stream>
[[gnu::flatten]] Status runReader(Stream& in, Sax& sax, const DecodeOptions& options) {
  constexpr bool kIterative = (kFlags & rapidjson::kParseIterativeFlag) != 0;
  SaxHandler<Stream, kIterative> handler(sax, in, options);
  rapidjson::Reader reader;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(in, handler);
  handler.flush();  // a text that is one string
  if (result.IsError()) return parseFailure(result, handler.failure(), options);
  if (!sax.ok()) return sax.error();
  return okStatus();
}

bool appendBool(Sax& sax, void* target, const Scalar& value) {
  bool item = false;  // a null element stays false
  if (value.kind != Scalar::Kind::kNull) {
    if (value.kind != Scalar::Kind::kBool) return sax.typeError("bool", value);
    item = value.boolean;
  }
  static_cast<std::vector<bool>*>(target)->push_back(item);
  return true;
}

bool openBool(Sax& sax, void* target, bool object) {
  static_cast<std::vector<bool>*>(target)->push_back(false);
  return sax.typeError("bool", object);
}

}  // namespace

const Ops& boolAppendOps() {
  static constexpr Ops kOps{&appendBool, &openBool};
  return kOps;
}

rapidjson::Value toValue(const Scalar& value) {
  switch (value.kind) {
  case Scalar::Kind::kNull: return rapidjson::Value();
  case Scalar::Kind::kBool: return rapidjson::Value(value.boolean);
  case Scalar::Kind::kString:
    return rapidjson::Value(rapidjson::StringRef(
        value.text.data(), static_cast<rapidjson::SizeType>(value.text.size())));
  case Scalar::Kind::kNumber: break;
  }
  if (value.isInt64 && value.int64 < 0) return rapidjson::Value(value.int64);
  if (value.isUint64) return rapidjson::Value(value.uint64);
  return rapidjson::Value(value.real);
}

struct Sax::Capture {
  // One sub-tree at a time lives here: the pool is cleared after each, so most never reach the
  // heap.
  std::array<char, 4096> first{};
  rapidjson::MemoryPoolAllocator<> allocator{first.data(), first.size()};
  std::vector<rapidjson::Value> values;  // finished values, keys and members in order
  std::vector<size_t> starts;            // where each open container's values begin

  void open() { starts.push_back(values.size()); }
  // Texts are referred to: they lie in the reader's in-situ copy, which lasts the whole decode.
  void addText(std::string_view text) {
    values.emplace_back(
        rapidjson::StringRef(text.data(), static_cast<rapidjson::SizeType>(text.size())));
  }
  void add(const Scalar& value) {
    if (value.kind == Scalar::Kind::kString)
      addText(value.text);
    else
      values.push_back(toValue(value));
  }
  void close(bool object) {
    const size_t base = starts.back();
    starts.pop_back();
    rapidjson::Value container(object ? rapidjson::kObjectType : rapidjson::kArrayType);
    if (object) {
      for (size_t i = base; i + 1 < values.size(); i += 2)
        container.AddMember(values[i], values[i + 1], allocator);
    } else {
      container.Reserve(static_cast<rapidjson::SizeType>(values.size() - base), allocator);
      for (size_t i = base; i < values.size(); ++i) container.PushBack(values[i], allocator);
    }
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(base), values.end());
    values.push_back(std::move(container));
  }
};

namespace {

// The lists nested in the last list a decode counted, by the offset after their bracket, in text
// order, kept for when they open; the count is kUncounted for one that did not close within the
// look-ahead, kLong for one of those that ran kLongRun bytes or more. One decode runs on one
// thread, and its reader's state is cleared with it.
struct ListCount {
  size_t offset;
  size_t count;
};
constexpr size_t kUncounted = ~size_t{0};
// A list that ran this far without closing is given no count: its growth costs little beside its
// elements. So is one with an element longer than kLongElement.
constexpr size_t kLongRun = 128;
constexpr size_t kLongElement = 64;
constexpr size_t kLong = kUncounted - 1;
struct NestedCounts {
  const Sax* owner = nullptr;
  const char* copy = nullptr;
  std::vector<ListCount> counted;
  size_t next = 0;  // the first of counted not opened yet
};
thread_local NestedCounts nestedCounts;

}  // namespace

Sax::Sax(Target root, bool literalNumbers) : literalNumbers_(literalNumbers) {
  frames_.reserve(16);
  Frame frame;
  frame.slot = root;
  frames_.push_back(frame);
}

Sax::~Sax() {
  // A later reader at the same address must not take this one's counts.
  if (nestedCounts.owner == this) nestedCounts.owner = nullptr;
}

Target Sax::take(Frame& frame) {
  if (frame.kind == Frame::Kind::kArray) {
    frame.slot = frame.child(*this, frame, {});
    ++frame.index;
  }
  return frame.slot;
}

void Sax::scalar(const Scalar& value) {
  if (failed_) return;
  Frame& frame = frames_.back();
  switch (frame.kind) {
  case Frame::Kind::kSkip:
  case Frame::Kind::kRaw: return;
  case Frame::Kind::kCapture: capture_->add(value); return;
  default: break;
  }
  const Target target = take(frame);
  if (target.ops != nullptr && !target.ops->scalar(*this, target.object, value)) fail();
}

void Sax::open(bool object, size_t position) {
  bracket_ = position;
  if (failed_) return;
  Frame& frame = frames_.back();
  switch (frame.kind) {
  case Frame::Kind::kSkip:
  case Frame::Kind::kRaw: ++frame.depth; return;
  case Frame::Kind::kCapture:
    ++frame.depth;
    capture_->open();
    return;
  default: break;
  }
  const Target target = take(frame);
  if (target.ops == nullptr) {
    pushSkip();
    return;
  }
  if (!target.ops->open(*this, target.object, object)) fail();
}

void Sax::key(std::string_view name) {
  if (failed_) return;
  Frame& frame = frames_.back();
  switch (frame.kind) {
  case Frame::Kind::kSkip:
  case Frame::Kind::kRaw: return;
  case Frame::Kind::kCapture: capture_->addText(name); return;
  default: frame.slot = frame.child(*this, frame, name); return;
  }
}

void Sax::close(bool object, size_t position) {
  bracket_ = position;
  if (failed_) return;
  Frame& frame = frames_.back();
  switch (frame.kind) {
  case Frame::Kind::kSkip:
    if (frame.depth > 0)
      --frame.depth;
    else
      frames_.pop_back();
    return;
  case Frame::Kind::kRaw: {
    if (frame.depth > 0) {
      --frame.depth;
      return;
    }
    void* out = frame.raw;
    auto* assign = frame.assignRaw;
    const size_t begin = frame.begin;
    frames_.pop_back();
    assign(out, text_.substr(begin, bracket_ - begin));
    return;
  }
  case Frame::Kind::kCapture: {
    capture_->close(object);
    if (frame.depth > 0) {
      --frame.depth;
      return;
    }
    auto* captured = frame.captured;
    auto* assignRaw = frame.assignRaw;
    void* target = frame.target;
    frames_.pop_back();
    bool ok = true;
    {
      const rapidjson::Value value = std::move(capture_->values.back());
      capture_->values.pop_back();
      if (assignRaw != nullptr)
        assignRaw(target, compactText(value));  // a RawJson without offsets: written out again
      else
        ok = captured(*this, target, value);
    }
    capture_->allocator.Clear();  // the sub-tree is read; the next one reuses its memory
    if (!ok) fail();
    return;
  }
  default:
    if (frame.nested) --nested_;
    if (frame.finish != nullptr) frame.finish(frame.target);
    frames_.pop_back();
    return;
  }
}

void Sax::pushContainer(Frame::Kind kind, void* target,
                        Target (*child)(Sax&, Frame&, std::string_view)) {
  Frame frame;
  frame.kind = kind;
  frame.target = target;
  frame.child = child;
  frame.begin = bracket_;
  frames_.push_back(frame);
}

// Doubling moves a list's elements about once each on their way, which for a long list is a walk
// over memory as large as the list. A list whose next doubling would take more than a small block
// is given room at once for as many more elements as the rest of the text holds at the density of
// those so far (known from the bracket of the element being opened), within a bound; when the text
// had other values after the list, its close gives the unused room back.
size_t Sax::listRoom(const Frame& frame, size_t size, size_t elementBytes) const {
  const size_t consumed = bracket_ > frame.begin ? bracket_ - frame.begin : 0;
  const size_t rest = bracket_ < text_.size() ? text_.size() - bracket_ : 0;
  return listRoomFor(size, elementBytes, consumed, rest);
}

// A type of list whose last kMissesToPass lists were given no count (their elements long, as a
// list of records in indented text mostly has) is counted again only one list in kRetryEvery for
// the rest of the decode: reading ahead for them costs about a tenth of such a decode and gives
// nothing. A count it gets again counts every list of that type again.
constexpr uint32_t kMissesToPass = 4;
constexpr uint32_t kRetryEvery = 64;

size_t Sax::shortListLength(const void* list) {
  // Each type its own place, found from its hash on (a decode has few types of lists); when all
  // are taken, the hashed one starts over for this type.
  static_assert(std::has_single_bit(kCountHistories));
  constexpr int kHashBits = std::countr_zero(kCountHistories);
  const size_t hashed = static_cast<size_t>(
      reinterpret_cast<uintptr_t>(list) * 0x9E3779B97F4A7C15ULL >> (64 - kHashBits));
  CountHistory* history = nullptr;
  for (size_t step = 0; step < kCountHistories && history == nullptr; ++step) {
    CountHistory& place = countHistories_[(hashed + step) % kCountHistories];
    if (place.list == nullptr) place.list = list;
    if (place.list == list) history = &place;
  }
  if (history == nullptr) {
    history = &countHistories_[hashed];
    *history = CountHistory{list, 0, 0};
  }
  const bool read = history->misses < kMissesToPass || ++history->passed % kRetryEvery == 0;
  const size_t count = countAhead(read);
  if (count == kUncounted) {
    history->misses = std::min(history->misses + 1, kMissesToPass);
    return 0;
  }
  if (count > 0) history->misses = 0;
  return count;
}

size_t Sax::countAhead(bool read) const {
  // Past this the list is long enough for its growth to cost little beside its elements.
  constexpr size_t kLookAhead = 512;
  if (bracket_ >= text_.size()) return kUncounted;
  // Counted already with the list around it: lists open in text order, so the ones passed are
  // done with.
  NestedCounts& nested = nestedCounts;
  std::vector<ListCount>& counted = nested.counted;
  if (nested.owner == this && nested.copy == copy_) {
    while (nested.next < counted.size() && counted[nested.next].offset < bracket_) ++nested.next;
    if (nested.next < counted.size() && counted[nested.next].offset == bracket_ &&
        counted[nested.next].count != kUncounted) {
      const size_t count = counted[nested.next++].count;
      return count == kLong ? kUncounted : count;
    }
  }
  if (!read) return kUncounted;
  nested.owner = this;
  nested.copy = copy_;
  counted.clear();
  nested.next = 0;
  // The reader has not reached the text ahead, so the copy still holds it as written.
  const char* p = copy_ + bracket_;
  const char* const end = copy_ + std::min(text_.size(), bracket_ + kLookAhead);
  // A compact list of plain strings, the usual short list, goes string by string; anything else
  // (blanks, escapes, other values) is counted by the loop below from the start.
  if (*p == '"') {
    const char* const readable = copy_ + text_.size() + 1 + kInsituPadding;
    size_t strings = 0;
    char* at = const_cast<char*>(p);  // only read: the scan writes where the two differ
    for (;;) {
      ++at;
      char* same = at;
      scanPlain(at, same, readable);
      if (at >= end || *at != '"') break;
      ++strings;
      if (at[1] == ']') return strings;
      if (at[1] != ',' || at[2] != '"') break;
      at += 2;  // the next opening quote
    }
  }
  // The containers open at each depth: the list's own at 0. A nested list's entry in counted
  // gets its count at its close; objects have none.
  struct Level {
    size_t commas;
    size_t entry;
    bool any;
  };
  constexpr size_t kLevels = 32;
  Level levels[kLevels];  // set as each level opens: most lists open few
  levels[0] = Level{0, kUncounted, false};
  size_t depth = 0;  // levels past kLevels are passed over uncounted
  constexpr uint64_t kBlanks = 0x2020202020202020ULL;
  // The look-ahead ends inside the list, or one element of it runs past kLongElement (a list of
  // such elements grows by steps at little cost beside them): a nested list still open that
  // already ran kLongRun is long enough to grow by steps too, so its own open reads nothing again.
  auto unclosed = [&] {
    for (size_t level = 1; level <= depth && level < kLevels; ++level) {
      if (levels[level].entry == kUncounted) continue;
      ListCount& open = counted[levels[level].entry];
      if (static_cast<size_t>(p - copy_) - open.offset >= kLongRun) open.count = kLong;
    }
    return kUncounted;
  };
  const char* element = p;  // where the list's current element began
  // Sixteen bytes a step to the next quote, bracket, comma or end of text, noting whether a value
  // began on the way; the copy's padding bounds where a whole step may read.
  const char* const loadable = copy_ + text_.size() + 1 + kInsituPadding - 16;
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i nul = _mm_setzero_si128();
  const __m128i folded = _mm_set1_epi8(0x20);  // '[' and ']' folded onto '{' and '}'
  const __m128i opening = _mm_set1_epi8('{');
  const __m128i closing = _mm_set1_epi8('}');
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i ret = _mm_set1_epi8('\r');
  const __m128i tab = _mm_set1_epi8('\t');
  while (p < end) {
    if (static_cast<size_t>(p - element) > kLongElement) return unclosed();
    if (p <= loadable) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i lower = _mm_or_si128(bytes, folded);
      const __m128i stops = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, comma)),
          _mm_or_si128(_mm_cmpeq_epi8(bytes, nul), _mm_or_si128(_mm_cmpeq_epi8(lower, opening),
                                                                _mm_cmpeq_epi8(lower, closing))));
      const __m128i blanks =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, newline)),
                       _mm_or_si128(_mm_cmpeq_epi8(bytes, ret), _mm_cmpeq_epi8(bytes, tab)));
      const auto stopMask = static_cast<unsigned>(_mm_movemask_epi8(stops));
      const unsigned values = ~static_cast<unsigned>(_mm_movemask_epi8(blanks)) & 0xFFFFu;
      const unsigned skipped = stopMask == 0 ? 0xFFFFu : (1u << std::countr_zero(stopMask)) - 1;
      if ((values & skipped) != 0 && depth < kLevels) levels[depth].any = true;
      if (stopMask == 0) {
        p += 16;
        continue;
      }
      p += std::countr_zero(stopMask);
      if (p >= end) return unclosed();
    }
    const char c = *p;
    Level* const level = depth < kLevels ? &levels[depth] : nullptr;
    if (c == '"') {
      ++p;
      // Eight bytes a step to the closing quote (the copy's padding keeps the reads inside it).
      for (;;) {
        if (p >= end) return unclosed();
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const uint64_t stops = bytesEqual(word, '"') | bytesEqual(word, '\\');
        if (stops == 0) {
          p += sizeof word;
          continue;
        }
        p += static_cast<size_t>(std::countr_zero(stops)) / 8;
        if (p >= end) return unclosed();
        if (*p == '"') break;
        p += 2;  // an escape and the byte it escapes
      }
      if (level != nullptr) level->any = true;
    } else if (c == '[' || c == '{') {
      if (level != nullptr) level->any = true;
      ++depth;
      if (depth < kLevels) {
        levels[depth] = Level{0, kUncounted, false};
        if (c == '[') {
          levels[depth].entry = counted.size();
          counted.push_back(ListCount{static_cast<size_t>(p + 1 - copy_), kUncounted});
        }
      }
    } else if (c == ']' || c == '}') {
      if (depth == 0) return levels[0].any ? levels[0].commas + 1 : 0;
      if (level != nullptr && level->entry != kUncounted)
        counted[level->entry].count = level->any ? level->commas + 1 : 0;
      --depth;
    } else if (c == ',') {
      if (level != nullptr) ++level->commas;
      if (depth == 0) element = p + 1;
    } else if (c == ' ') {
      // Indentation comes in runs: eight blanks a step (the padding keeps the reads inside).
      uint64_t word;
      while (p + sizeof word <= end && (std::memcpy(&word, p, sizeof word), word == kBlanks))
        p += sizeof word;
      while (p < end && *p == ' ') ++p;
      continue;
    } else if (c == '\0') {
      return kUncounted;
    } else if (c != '\n' && c != '\r' && c != '\t') {
      if (level != nullptr) level->any = true;
    }
    ++p;
  }
  return unclosed();
}

char* Sax::makePresent(char* from, char* end) {
  // A stretch bounds what is made present beyond the elements that come.
  constexpr size_t kStretch = size_t{256} << 10;
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  static const auto kPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  char* to = end - from > static_cast<ptrdiff_t>(kStretch) ? from + kStretch : end;
  const uintptr_t start = reinterpret_cast<uintptr_t>(from) / kPage * kPage;
  // The next huge page's span of the room, if the room holds all of it: when the stretch reaches
  // it, it is made present as one huge page, which costs a fraction of its small pages' faults
  // (and of their unmapping when the list is freed).
  const uintptr_t huge =
      (reinterpret_cast<uintptr_t>(from) + kHugePage - 1) / kHugePage * kHugePage;
  const bool wholeHugePage = huge < reinterpret_cast<uintptr_t>(to) &&
                             huge + kHugePage <= reinterpret_cast<uintptr_t>(end);
  if (wholeHugePage) to = reinterpret_cast<char*>(huge);
  // May be refused (an older kernel): the pages then fault in as they are written.
  if (reinterpret_cast<uintptr_t>(to) > start) {
    madvise(reinterpret_cast<void*>(start), reinterpret_cast<uintptr_t>(to) - start,
            MADV_POPULATE_WRITE);
  }
  if (wholeHugePage) {
    // Huge only while it is made present: the allocator reuses the range for small blocks later,
    // which must not be given huge pages.
    void* const at = reinterpret_cast<void*>(huge);
    madvise(at, kHugePage, MADV_HUGEPAGE);
    madvise(at, kHugePage, MADV_POPULATE_WRITE);
    madvise(at, kHugePage, MADV_NOHUGEPAGE);
    to = reinterpret_cast<char*>(huge + kHugePage);
  }
  return to;
}

void Sax::pushSkip() {
  Frame frame;
  frame.kind = Frame::Kind::kSkip;
  frames_.push_back(frame);
}

void Sax::pushRaw(void* out, void (*assign)(void*, std::string_view)) {
  if (!positions_ || nested_ > 0) {
    pushCapture(out, nullptr);
    frames_.back().assignRaw = assign;
    return;
  }
  Frame frame;
  frame.kind = Frame::Kind::kRaw;
  frame.raw = out;
  frame.assignRaw = assign;
  frame.begin = bracket_ - 1;
  frames_.push_back(frame);
}

void Sax::pushCapture(void* target, bool (*captured)(Sax&, void*, const rapidjson::Value&)) {
  if (capture_ == nullptr) capture_ = std::make_unique<Capture>();
  capture_->open();
  Frame frame;
  frame.kind = Frame::Kind::kCapture;
  frame.target = target;
  frame.captured = captured;
  frames_.push_back(frame);
}

std::string Sax::scalarText(const Scalar& value) const {
  if (!positions_ || nested_ > 0) return compactText(toValue(value));
  switch (value.kind) {
  case Scalar::Kind::kNull: return "null";
  case Scalar::Kind::kBool: return value.boolean ? "true" : "false";
  case Scalar::Kind::kNumber: return std::string(value.text);  // numbers are not rewritten in situ
  case Scalar::Kind::kString: break;
  }
  // The copy's text starts where the original's does; its end moved back by any escapes.
  const size_t begin = static_cast<size_t>(value.text.data() - copy_) - 1;
  size_t end = begin + 1;
  while (text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
  return std::string(text_.substr(begin, end + 1 - begin));
}

bool Sax::typeError(std::string_view expected, const Scalar& value) {
  switch (value.kind) {
  case Scalar::Kind::kNull: return state_.typeError(expected, std::string("null"));
  case Scalar::Kind::kBool: return state_.typeError(expected, std::string("bool"));
  case Scalar::Kind::kString: return state_.typeError(expected, std::string("string"));
  case Scalar::Kind::kNumber: break;
  }
  return state_.typeError(
      expected,
      "number " + (literalNumbers_ && nested_ == 0 ? std::string(value.text) : numberText(value)));
}

bool Sax::typeError(std::string_view expected, bool object) {
  return state_.typeError(expected, std::string(object ? "object" : "array"));
}

void Sax::fail() {
  failed_ = true;
  for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
    if (frame->kind == Frame::Kind::kRecord || frame->kind == Frame::Kind::kMap)
      state_.addKey(frame->step);
    else if (frame->kind == Frame::Kind::kArray)
      state_.addIndex(frame->index - 1);
    if (frame->nested) state_.nest();
  }
}

namespace {

// The reader over a terminated, padded text it may overwrite.
Status readInsitu(char* text, size_t size, const DecodeOptions& options, Sax& sax) {
  constexpr unsigned kIterative = kInsituFlags | rapidjson::kParseIterativeFlag;
  InsituStream in(text, size);
  return options.maxDepth > kRecursiveDepth ? runReader<kIterative>(in, sax, options)
                                            : runReader<kInsituFlags>(in, sax, options);
}

}  // namespace

Status decodeText(std::string_view text, const DecodeOptions& options, Sax& sax, bool positions) {
  // The reader reads a terminated copy in situ, made while the input is checked. Offsets, where
  // wanted, come from the brackets and from the texts' places in the copy.
  // From the heap: its freed memory stays with the allocator until the hub's releaser hands it
  // back, so a large decode mostly reuses the pages the one before it freed, where a mapping of
  // its own had its pages zeroed by the system at every decode.
  const auto bufferFor = [](std::string_view source) {
    auto buffer = std::make_unique_for_overwrite<char[]>(source.size() + 1 + kInsituPadding);
    std::memset(buffer.get() + source.size(), 0, 1 + kInsituPadding);
    return buffer;
  };
  auto copy = bufferFor(text);
  std::string repaired;
  if (Status checked = checkInput(text, options, repaired, copy.get()); !checked.ok())
    return checked;
  if (!repaired.empty()) {  // the reader gets the repaired text
    copy = bufferFor(text);
    std::memcpy(copy.get(), text.data(), text.size());
  }
  sax.setSource(text, copy.get(), positions);
  return readInsitu(copy.get(), text.size(), options, sax);
}

static_assert(kInPlaceRoom == 1 + kInsituPadding);

Status decodeTextInPlace(std::string& text, const DecodeOptions& options, Sax& sax) {
  std::string_view checkedText = text;
  std::string repaired;
  if (Status checked = checkInput(checkedText, options, repaired); !checked.ok()) return checked;
  if (!repaired.empty()) text = std::move(repaired);  // the reader gets the repaired text
  const size_t size = text.size();
  text.append(kInPlaceRoom, '\0');  // within the room the text stays where it is
  sax.setSource(std::string_view(text.data(), size), text.data(), false);
  return readInsitu(text.data(), size, options, sax);
}

Error DecodeState::error() const {
  DecodeError payload;
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
    if (!payload.path.empty() && step->front() != '[') payload.path += '.';
    payload.path += *step;
  }
  payload.expected = expected_;
  payload.actual = actual_;
  payload.reason = reason_;
  std::string message = payload.path.empty() ? reason_ : payload.path + ": " + reason_;
  return Error(std::move(message), std::move(payload));
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Number

std::optional<int64_t> Number::toInt64() const { return text::parseInt64(text); }
std::optional<uint64_t> Number::toUint64() const { return text::parseUint64(text); }
std::optional<double> Number::toDouble() const {
  if (!isJsonNumber(text)) return std::nullopt;
  return text::parseDouble(text);
}

// ---------------------------------------------------------------------------------------------
// Writer

Writer::Writer(std::string& out, const EncodeOptions& options) : out_(out), options_(options) {}

void Writer::newline(size_t depth) {
  if (options_.indent.empty()) return;
  out_ += '\n';
  for (size_t i = 0; i < depth; ++i) out_ += options_.indent;
}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  newline(counts_.size());
}

void Writer::startObject() {
  beforeValue();
  out_ += '{';
  counts_.push_back(0);
}

void Writer::endObject() {
  const bool empty = counts_.empty() || counts_.back() == 0;
  if (!counts_.empty()) counts_.pop_back();
  if (!empty) newline(counts_.size());
  out_ += '}';
}

void Writer::key(std::string_view name) {
  beforeValue();
  appendQuoted(name);
  out_ += options_.indent.empty() ? ":" : ": ";
  afterKey_ = true;
}

void Writer::startArray() {
  beforeValue();
  out_ += '[';
  counts_.push_back(0);
}

void Writer::endArray() {
  const bool empty = counts_.empty() || counts_.back() == 0;
  if (!counts_.empty()) counts_.pop_back();
  if (!empty) newline(counts_.size());
  out_ += ']';
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

void Writer::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void Writer::int64(int64_t value) {
  beforeValue();
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::uint64(uint64_t value) {
  beforeValue();
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::number(double value) {
  if (!std::isfinite(value)) return null();
  beforeValue();
  appendFloat(out_, value);
}

void Writer::number32(float value) {
  if (!std::isfinite(value)) return null();
  beforeValue();
  appendFloat(out_, value);
}

void Writer::rawNumber(std::string_view text) {
  if (text.empty()) return uint64(0);
  if (!isJsonNumber(text)) return null();
  beforeValue();
  out_ += text;
}

void Writer::string(std::string_view value) {
  beforeValue();
  appendQuoted(value);
}

void Writer::appendQuoted(std::string_view value) {
  appendQuotedJson(out_, value, {.escapeHtml = options_.escapeHtml, .shortControls = true});
}

void appendQuotedJson(std::string& out, std::string_view value, QuoteOptions options) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t start = 0;
  const size_t n = value.size();
  size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80 &&
        (!options.escapeHtml || (c != '<' && c != '>' && c != '&'))) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.append(value.data() + start, i - start);
      switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += options.shortControls ? "\\b" : "\\u0008"; break;
      case '\f': out += options.shortControls ? "\\f" : "\\u000c"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    const text::Rune rune = text::decodeRune(value.substr(i));
    if (!rune.valid) {
      out.append(value.data() + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (rune.value == 0x2028 || rune.value == 0x2029) {
      out.append(value.data() + start, i - start);
      out += rune.value == 0x2028 ? "\\u2028" : "\\u2029";
      i += rune.width;
      start = i;
      continue;
    }
    i += rune.width;
  }
  out.append(value.data() + start, n - start);
  out += '"';
}

void Writer::rawJson(std::string_view text) {
  if (text.empty()) return null();
  const size_t size = out_.size();
  const std::vector<uint32_t> counts = counts_;
  const bool afterKey = afterKey_;
  rapidjson::MemoryStream in(text.data(), text.size());
  Forwarder forwarder{*this};
  rapidjson::Reader reader;
  if (reader.Parse<kParseFlags>(in, forwarder).IsError()) {
    out_.resize(size);
    counts_ = counts;
    afterKey_ = afterKey;
    null();
  }
}

void Writer::value(const rapidjson::Value& root) {
  struct Frame {
    const rapidjson::Value* node;
    rapidjson::SizeType next;
    std::vector<const rapidjson::Value::Member*> order;  // only when sorting keys
  };
  std::vector<Frame> stack;
  auto emit = [this, &stack](const rapidjson::Value& node) {
    switch (node.GetType()) {
    case rapidjson::kNullType: null(); break;
    case rapidjson::kFalseType: boolean(false); break;
    case rapidjson::kTrueType: boolean(true); break;
    case rapidjson::kStringType:
      string(std::string_view(node.GetString(), node.GetStringLength()));
      break;
    case rapidjson::kNumberType:
      if (node.IsInt64())
        int64(node.GetInt64());
      else if (node.IsUint64())
        uint64(node.GetUint64());
      else
        number(node.GetDouble());
      break;
    case rapidjson::kObjectType: {
      startObject();
      Frame frame{&node, 0, {}};
      if (options_.sortKeys) {
        for (auto it = node.MemberBegin(); it != node.MemberEnd(); ++it)
          frame.order.push_back(&*it);
        std::stable_sort(frame.order.begin(), frame.order.end(), [](const auto* a, const auto* b) {
          return detail::textOf(a->name) < detail::textOf(b->name);
        });
      }
      stack.push_back(std::move(frame));
      break;
    }
    case rapidjson::kArrayType:
      startArray();
      stack.push_back(Frame{&node, 0, {}});
      break;
    }
  };
  emit(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.node->IsObject()) {
      if (frame.next == frame.node->MemberCount()) {
        stack.pop_back();
        endObject();
        continue;
      }
      const rapidjson::Value::Member& member = frame.order.empty()
                                                   ? *(frame.node->MemberBegin() + frame.next)
                                                   : *frame.order[frame.next];
      ++frame.next;
      key(detail::textOf(member.name));
      emit(member.value);  // may grow the stack; `frame` is not used after this
    } else {
      if (frame.next == frame.node->Size()) {
        stack.pop_back();
        endArray();
        continue;
      }
      const rapidjson::Value& element = *(frame.node->Begin() + frame.next);
      ++frame.next;
      emit(element);
    }
  }
}

}  // namespace common::json
