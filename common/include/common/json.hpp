// JSON binding on RapidJSON: records are plain structs described once by a field table, and one
// generic decoder and encoder work from it.
//
// Declaring a record (in the struct's own namespace, right after the struct):
//
//   struct Device {
//     std::string name;
//     int64_t version = 0;
//     std::optional<bool> enabled;
//     std::vector<Slot> slots;
//   };
//   OSTREL_JSON_FIELDS(Device,
//       field("Name", &Device::name),
//       field("Version", &Device::version, omitEmpty),
//       field("Enabled", &Device::enabled, omitEmpty),
//       field("Slots", &Device::slots))
//
// Decoding:  common::Result<Device> d = common::json::decode<Device>(text);
//            common::Status s = common::json::decodeInto(text, device);
// Encoding:  std::string s = common::json::encode(device);                 // compact
//            std::string s = common::json::encode(device, {.indent = "  "});
//
// Decoding rules: keys match field names ignoring ASCII case, a field whose name matches exactly is
// preferred; unknown keys are ignored; a later duplicate key overwrites an earlier one; an absent
// key or `null` leaves the member as it was (std::optional stays empty); a value of the wrong JSON
// type fails the whole decode with an error naming the field path ("Devices[3].Version") and a
// DecodeError payload; integers are 64-bit, 1.5 and 1e3 are not integers and a value out of a
// narrower integer's range is an error; invalid UTF-8 in strings reads as U+FFFD.
//
// Encoding rules: fields in declaration order; omitEmpty skips false, 0, "", empty vectors and
// maps, empty optionals and null pointers; map keys sorted; `<`, `>`, `&` written as \u003c,
// \u003e, \u0026 unless EncodeOptions::escapeHtml is off; U+2028/U+2029 always escaped; doubles in
// their shortest round-trip form without a trailing ".0", with an exponent from 1e21 up and below
// 1e-6; invalid UTF-8 written as \ufffd; NaN and infinities (which JSON cannot hold) written as
// null.
//
// Supported member types: bool, every integer type, float, double, std::string, std::vector<T>,
// std::map<std::string, T>, std::unordered_map<std::string, T>, std::optional<T>,
// std::shared_ptr<const T> / std::shared_ptr<T>, RawJson, Number, records, enums declared with
// OSTREL_JSON_ENUM, and any type with a Codec<T> specialisation (see below). Texts, lists and maps
// with another allocator read and write the same (the arena types of common/json_arena.hpp).
#pragma once

#include <rapidjson/document.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/json_values.hpp"

namespace common::json {

// ---------------------------------------------------------------------------------------------
// Options and errors

struct DecodeOptions {
  // Deepest nesting of arrays and objects accepted; deeper input fails while parsing, so neither
  // the parser nor the document's destructor can run out of stack.
  size_t maxDepth = 512;
  // Largest input in bytes; 0 means no limit beyond the parser's 4 GiB.
  size_t maxBytes = 0;
  // Most values (scalars, arrays and objects) in one document; 0 means no limit.
  size_t maxValues = 0;
};

struct EncodeOptions {
  // Empty: compact output. Otherwise one member or element per line, each level indented by this
  // text ("{" newline, "\"k\": v", closing bracket on its own line, "{}" and "[]" when empty).
  std::string indent;
  // Write <, > and & as \u003c, \u003e and \u0026 so the output can sit inside HTML.
  bool escapeHtml = true;
  // Sort the members of DOM objects by key (records keep declaration order; maps are always
  // sorted).
  bool sortKeys = false;
};

// Sentinels for input the parser refuses; test with error.is(json::kSyntaxError) etc.
inline const Error kSyntaxError = Error::sentinel("invalid JSON");
inline const Error kTooDeep = Error::sentinel("JSON nested too deeply");
inline const Error kTooLarge = Error::sentinel("JSON input too large");

// Payload of a decode failure caused by a value (wrong type, out of range, rejected by a codec).
// Reach it with error.as<json::DecodeError>().
struct DecodeError {
  std::string path;      // "Devices[3].Version"; empty for the top-level value
  std::string expected;  // "int64", "string", "object", ...; empty when a codec failed
  std::string actual;    // "string", "number 1.5", "array", ...; empty when a codec failed
  std::string reason;    // the message without the path, e.g. "expected int64, got number 1.5"
};

// ---------------------------------------------------------------------------------------------
// Writer: the one place JSON text is produced. Codecs receive it to write their value.

// One JSON string literal of `value` appended to `out`, the one escaper every JSON and JSON-line
// writer uses: quotes, backslash and control characters escaped, invalid UTF-8 as \ufffd, U+2028
// and U+2029 always escaped; `<`, `>`, `&` as \u003c.. when `escapeHtml`; backspace and form feed
// as \b and \f when `shortControls`, else as \u0008 and \u000c.
struct QuoteOptions {
  bool escapeHtml = false;
  bool shortControls = true;
};
void appendQuotedJson(std::string& out, std::string_view value, QuoteOptions options = {});

class Writer {
 public:
  explicit Writer(std::string& out, const EncodeOptions& options = {});

  void startObject();
  void endObject();
  void key(std::string_view name);  // inside an object, before each member's value
  void startArray();
  void endArray();

  void null();
  void boolean(bool value);
  void int64(int64_t value);
  void uint64(uint64_t value);
  void number(double value);   // Go-style float formatting; NaN/Inf as null
  void number32(float value);  // the same for a float, shortest form of the float itself
  void string(std::string_view value);
  // A number literal written as given; empty text writes 0, text that is not a JSON number null.
  void rawNumber(std::string_view text);
  // A JSON text written with this writer's layout and escaping; empty or invalid text writes null.
  void rawJson(std::string_view text);
  // A DOM value (iteratively, so any depth is safe); objects sorted when options.sortKeys.
  void value(const rapidjson::Value& value);

  // Any encodable value (records, containers, codecs, ...).
  template <class T> void write(const T& value);
  // A record (or an optional one: null when empty) through the field table of `Keys`, whose fields
  // point at T's members (see EncodeAs).
  template <class Keys, class T> void writeFields(const T& value);

  const EncodeOptions& options() const { return options_; }

 private:
  void beforeValue();
  void appendQuoted(std::string_view value);
  void newline(size_t depth);

  std::string& out_;
  EncodeOptions options_;
  std::vector<uint32_t> counts_;  // members/elements written per open container
  bool afterKey_ = false;
};

// ---------------------------------------------------------------------------------------------
// Custom codecs
//
// For a type the binding does not know, specialise Codec (at global scope or inside
// namespace common::json):
//
//   template <>
//   struct common::json::Codec<solver::FlexInt> {
//     // Called for every present, non-null value. Return an error whose message is the reason;
//     // the decoder adds the field path (text "Path: reason") and a DecodeError payload.
//     static common::Status read(const rapidjson::Value& value, solver::FlexInt& out);
//     static void write(common::json::Writer& writer, const solver::FlexInt& value);
//     static bool isEmpty(const solver::FlexInt& value);  // optional: omitEmpty support
//     static constexpr bool kReadsNull = true;  // optional: read() also gets a present `null`
//     // Optional: an object or array is read from the reader's events, with no value built for
//     // read(). Return the result of one call on `container` (see Container in json_impl.hpp).
//     static bool open(common::json::Container& container, solver::FlexInt& out);
//   };
//
// Inside read, test every value with IsX() before GetX(); decodeValue() below decodes parts of it.
// The strings of the value read() gets may refer into the decoder's copy of the text, which is
// gone once the decode returns: copy texts out, and never keep the value or a part of it.
template <class T> struct Codec;

// Enums mapped through one text table (in the enum's namespace):
//
//   enum class Level { kLow, kHigh };
//   OSTREL_JSON_ENUM(Level, {Level::kLow, "Low"}, {Level::kHigh, "High"})
//
// Decoding accepts exactly the texts of the table (anything else fails with the field path);
// encoding writes the text (a value missing from the table is written as its number).
template <class E> struct EnumEntry {
  E value;
  std::string_view text;
};

// ---------------------------------------------------------------------------------------------
// Field tables

struct OmitEmpty {};
inline constexpr OmitEmpty omitEmpty{};

template <class T> struct Tag {};

// Encodes a record member (or an optional one) through the field table of `Keys` instead of the
// member type's own: another key order or member set over the same record, for a peer whose bytes
// are fixed. `Keys` is an empty type whose table points at the member type's members. Decoding
// still reads through the member type's own table.
template <class Keys> struct EncodeAs {};
template <class Keys> inline constexpr EncodeAs<Keys> encodeAs{};

template <class C, class M, class Keys = void> struct Field {
  using Member = M;
  using EncodeKeys = Keys;
  std::string_view name;
  M C::*member;
  bool omitEmpty;
};

template <class C, class M> constexpr Field<C, M> field(std::string_view name, M C::*member) {
  return {name, member, false};
}
template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member, OmitEmpty) {
  return {name, member, true};
}
template <class C, class M, class Keys>
constexpr Field<C, M, Keys> field(std::string_view name, M C::*member, EncodeAs<Keys>) {
  return {name, member, false};
}
template <class C, class M, class Keys>
constexpr Field<C, M, Keys> field(std::string_view name, M C::*member, OmitEmpty, EncodeAs<Keys>) {
  return {name, member, true};
}

// Defines the field table of `Type`; put it in Type's namespace. Fields may point at members of a
// base class, which is how a record embeds another.
#define OSTREL_JSON_FIELDS(Type, ...)                                                              \
  [[maybe_unused]] inline const auto& ostrelJsonFields(::common::json::Tag<Type>) {                \
    using ::common::json::field;                                                                   \
    using ::common::json::encodeAs;                                                                \
    [[maybe_unused]] constexpr ::common::json::OmitEmpty omitEmpty{};                              \
    static const auto table = std::make_tuple(__VA_ARGS__);                                        \
    return table;                                                                                  \
  }

#define OSTREL_JSON_ENUM(Type, ...)                                                                \
  [[maybe_unused]] inline const auto& ostrelJsonEnum(::common::json::Tag<Type>) {                  \
    static const ::common::json::EnumEntry<Type> table[] = {__VA_ARGS__};                          \
    return table;                                                                                  \
  }

// ---------------------------------------------------------------------------------------------
// Entry points

// Parses `text` (within `options`' limits) and decodes it into `out`. On failure `out` may be
// partly filled.
template <class T>
Status decodeInto(std::string_view text, T& out, const DecodeOptions& options = {});

namespace detail {
// Whether T's members are all of kinds decodeFast() reads.
template <class T> constexpr bool fastDecodes();
// The common case of decode(): true with `out`, a fresh value, decoded exactly as decodeInto()
// decodes it; false (`out` then unspecified) where the text needs decodeInto().
template <class T> bool decodeFast(std::string_view text, const DecodeOptions& options, T& out);
}  // namespace detail

// Parses and decodes a default-constructed T.
template <class T> Result<T> decode(std::string_view text, const DecodeOptions& options = {}) {
  if constexpr (detail::fastDecodes<T>()) {
    T out{};
    if (detail::decodeFast(text, options, out)) return out;
  }
  T out{};
  Status status = decodeInto(text, out, options);
  if (!status.ok()) return std::move(status).error();
  return out;
}

// Decodes an already parsed value (e.g. part of a Document, or inside a Codec). RawJson and
// Number members get a re-written text here, since the original bytes are not at hand.
template <class T> Status decodeValue(const rapidjson::Value& value, T& out);

// Encodes any encodable value; never fails.
template <class T> std::string encode(const T& value, const EncodeOptions& options = {}) {
  std::string out;
  Writer writer(out, options);
  writer.write(value);
  return out;
}

}  // namespace common::json

// A record family's codec compiled once. After the field tables, at global scope, the header
// declares OSTREL_JSON_EXTERN(Type) for each record read or written whole, so its includers do not
// instantiate the decoder and encoder again; one .cpp of the family has OSTREL_JSON_INSTANTIATE.
#define OSTREL_JSON_EXTERN(Type)                                                                   \
  extern template ::common::Status common::json::decodeInto<Type>(                                 \
      std::string_view, Type&, const ::common::json::DecodeOptions&);                              \
  extern template bool common::json::detail::decodeFast<Type>(                                     \
      std::string_view, const ::common::json::DecodeOptions&, Type&);                              \
  extern template void common::json::Writer::write<Type>(const Type&);
#define OSTREL_JSON_INSTANTIATE(Type)                                                              \
  template ::common::Status common::json::decodeInto<Type>(std::string_view, Type&,                \
                                                           const ::common::json::DecodeOptions&);  \
  template bool common::json::detail::decodeFast<Type>(                                            \
      std::string_view, const ::common::json::DecodeOptions&, Type&);                              \
  template void common::json::Writer::write<Type>(const Type&);

#include "common/json_impl.hpp"
#include "common/json_fast.hpp"
