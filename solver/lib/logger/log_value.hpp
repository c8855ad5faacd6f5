// Values of the key-value pairs that solver code attaches to log lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/type_traits.hpp"

namespace solver::logger {

// A tagged value: kind_ tells which field holds the data, and the others keep their defaults.
// String, Error, Bytes and Json share text_, while Bool, Int, Duration and Time share int_. The
// accessors do not check the kind, so test kind() first: uintValue() of an Int of 5 is 0.
class LogValue {
 public:
  enum class Kind {
    Null,
    String,
    Bool,
    Int,
    Uint,
    Float,
    Duration,
    Time,
    Error,
    Bytes,
    Json,
    Array,
    Object
  };

  LogValue() = default;  // null

  static LogValue String(std::string text) { return LogValue(Kind::String, std::move(text)); }
  static LogValue Bool(bool value) {
    LogValue out(Kind::Bool);
    out.int_ = value ? 1 : 0;
    return out;
  }
  static LogValue Int(int64_t value) {
    LogValue out(Kind::Int);
    out.int_ = value;
    return out;
  }
  static LogValue Uint(uint64_t value) {
    LogValue out(Kind::Uint);
    out.uint_ = value;
    return out;
  }
  static LogValue Float(double value) {
    LogValue out(Kind::Float);
    out.float_ = value;
    return out;
  }
  static LogValue Duration(std::chrono::nanoseconds value) {
    LogValue out(Kind::Duration);
    out.int_ = value.count();
    return out;
  }
  static LogValue Time(std::chrono::system_clock::time_point value) {
    LogValue out(Kind::Time);
    // Nanoseconds in 64 signed bits reach about 292 years either side of the epoch; a time beyond
    // that would overflow.
    out.int_ =
        std::chrono::duration_cast<std::chrono::nanoseconds>(value.time_since_epoch()).count();
    return out;
  }
  // Only the text of the error is kept. The separate kind matters in a pair list, where an Error
  // in key position stands alone and takes no value after it.
  static LogValue Error(const common::Error& error) { return LogValue(Kind::Error, error.text()); }
  static LogValue Bytes(std::string bytes) { return LogValue(Kind::Bytes, std::move(bytes)); }
  // A value already in JSON form (a record's own encoding); credentials in it are masked on output.
  static LogValue Json(std::string text) { return LogValue(Kind::Json, std::move(text)); }
  static LogValue Array(std::vector<LogValue> items) {
    LogValue out(Kind::Array);
    out.items_ = std::move(items);
    return out;
  }
  // Members stay in the order given, duplicates included; a caller that wants them sorted or
  // unique sees to it first, as MakeLogValue does for maps.
  static LogValue Object(std::vector<std::pair<std::string, LogValue>> members) {
    LogValue out(Kind::Object);
    out.members_ = std::move(members);
    return out;
  }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  int64_t intValue() const { return int_; }
  uint64_t uintValue() const { return uint_; }
  double floatValue() const { return float_; }
  bool boolValue() const { return int_ != 0; }
  const std::vector<LogValue>& items() const { return items_; }
  const std::vector<std::pair<std::string, LogValue>>& members() const { return members_; }
  // Signed integers of any width, as the header's sequence id needs.
  bool isSignedInteger() const { return kind_ == Kind::Int; }

 private:
  explicit LogValue(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  Kind kind_ = Kind::Null;
  std::string text_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  std::vector<LogValue> items_;
  std::vector<std::pair<std::string, LogValue>> members_;
};

template <class T> LogValue MakeLogValue(const T& value);

namespace detail {

using common::traits::IsOptional;
using common::traits::IsStringMap;
using common::traits::IsVector;

template <class T> struct IsDuration : std::false_type {};
template <class R, class P> struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

// Records give their log form through an ADL-found ToLogValue(const T&).
template <class T>
concept HasToLogValue = requires(const T& value) {
  { ToLogValue(value) } -> std::same_as<LogValue>;
};

}  // namespace detail

// The first matching case wins, so the order matters. bool comes before the integers, as it would
// otherwise become a Uint, and a byte vector before the general vector, as it would otherwise
// become an Array of numbers. AppendLogValueOf and IsNullLogValue in encoder.hpp repeat these
// choices and must change together with them.
template <class T> LogValue MakeLogValue(const T& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, LogValue>) {
    return value;
  } else if constexpr (std::is_same_v<D, std::nullptr_t> || std::is_same_v<D, std::nullopt_t>) {
    return LogValue();
  } else if constexpr (std::is_same_v<D, bool>) {
    return LogValue::Bool(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    // A char pointer must not be null here, since string_view reads it up to its terminating zero.
    return LogValue::String(std::string(std::string_view(value)));
  } else if constexpr (std::is_enum_v<D>) {
    return LogValue::Int(static_cast<int64_t>(value));
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return LogValue::Int(static_cast<int64_t>(value));
  } else if constexpr (std::is_integral_v<D>) {
    // Unsigned values keep a kind of their own, because those above the int64_t maximum would turn
    // negative as an Int.
    return LogValue::Uint(static_cast<uint64_t>(value));
  } else if constexpr (std::is_floating_point_v<D>) {
    return LogValue::Float(static_cast<double>(value));
  } else if constexpr (detail::IsDuration<D>::value) {
    // Coarser units are multiplied up, so 2 s is stored as 2000000000; a fraction of a nanosecond
    // is cut off towards zero.
    return LogValue::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(value));
  } else if constexpr (std::is_same_v<D, std::chrono::system_clock::time_point>) {
    return LogValue::Time(value);
  } else if constexpr (std::is_same_v<D, common::Error>) {
    return LogValue::Error(value);
  } else if constexpr (std::is_same_v<D, std::vector<uint8_t>>) {
    return LogValue::Bytes(std::string(value.begin(), value.end()));
  } else if constexpr (detail::IsOptional<D>::value) {
    // An empty optional becomes null, and a filled one takes the form of its content, with no
    // trace of the wrapper.
    return value ? MakeLogValue(*value) : LogValue();
  } else if constexpr (detail::HasToLogValue<D>) {
    return ToLogValue(value);
  } else if constexpr (detail::IsVector<D>::value) {
    std::vector<LogValue> items;
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(MakeLogValue(item));
    return LogValue::Array(std::move(items));
  } else if constexpr (detail::IsStringMap<D>::value) {
    // Going through std::map gives an unordered map a fixed member order: keys "b" and "a" come
    // out as "a", "b". Should a key repeat, the item visited last stays.
    std::map<std::string, LogValue> sorted;
    for (const auto& [key, item] : value) sorted.insert_or_assign(key, MakeLogValue(item));
    std::vector<std::pair<std::string, LogValue>> members(sorted.begin(), sorted.end());
    return LogValue::Object(std::move(members));
  } else {
    // The condition depends on T, so it fails only when this branch is instantiated for an
    // unsupported type, not whenever the header is included.
    static_assert(sizeof(T) == 0, "no log form for this type: give it a ToLogValue overload");
  }
}

// The values of a logging call's pairs, each built once and moved into place (a braced list would
// copy every one).
template <class... Pairs> std::vector<LogValue> MakeLogValues(const Pairs&... pairs) {
  std::vector<LogValue> values;
  // With room for all values, no push_back reallocates. The comma fold runs left to right, which
  // keeps keys and values alternating: ("n", 5) gives String "n", then Int 5.
  values.reserve(sizeof...(Pairs));
  (values.push_back(MakeLogValue(pairs)), ...);
  return values;
}

}  // namespace solver::logger
