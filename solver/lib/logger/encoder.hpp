// The solver's log line: "time:requestID:sequenceID:LEVEL:service:file:line: message" and, when
// pairs remain, one space and one compact JSON object with byte-sorted keys.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <type_traits>
#include <vector>

#include "common/type_traits.hpp"
#include "lib/constants/constants.hpp"
#include "lib/logger/log_value.hpp"

namespace solver::logger {

using Level = constants::LogLevel;

using Field = std::pair<std::string, LogValue>;

struct Entry {
  std::chrono::system_clock::time_point time;
  Level level = Level::kInfo;
  std::string_view file;  // full source path; the line shows its base name
  int line = 0;
  std::string_view message;
};

// Encodes one entry and its fields into one line ending with '\n'.
std::string EncodeLine(const Entry& entry, const std::vector<Field>& fields);
// The same line appended to `out`.
void AppendLine(std::string& out, const Entry& entry, const std::vector<Field>& fields);

// One pair of a line as the caller holds it: `append` writes the value's JSON text, the mask when
// `secret` and the value is not null, and returns false when the value has no JSON form.
struct LinePair {
  std::string_view key;
  const void* value;
  bool (*append)(std::string& out, const void* value, bool secret);
};

// The line of a request's logger from header values already escaped (AppendHeaderText), once for
// all its lines. The caller has checked the pairs: no key is a header key (IsHeaderKey); anything
// else goes through AppendLine. Sorts `pairs` by key.
void AppendRequestLine(std::string& out, const Entry& entry, std::string_view escapedRequestId,
                       int64_t sequenceId, std::string_view escapedService, LinePair* pairs,
                       size_t count);
// "requestID", "sequenceID" and "service": keys that the header takes from the object.
bool IsHeaderKey(std::string_view key);
// A header value with its control characters escaped, so request data cannot start a forged line.
void AppendHeaderText(std::string& out, std::string_view text);

// JSON text of one value, as the object shows it; false when the value has no JSON form.
bool AppendJsonValue(std::string& out, const LogValue& value);
// The pieces of that text for the values a call passes as they are.
void AppendJsonText(std::string& out, std::string_view text);
bool AppendJsonFloat(std::string& out, double value);
void AppendJsonInteger(std::string& out, int64_t value);
void AppendJsonUnsigned(std::string& out, uint64_t value);

// Go-style texts the object uses for durations and points in time.
std::string FormatDuration(std::chrono::nanoseconds duration);
std::string FormatRFC3339Local(std::chrono::system_clock::time_point time);
std::string FormatHeaderTime(std::chrono::system_clock::time_point time);

// Text shown in place of a password or token.
inline constexpr std::string_view kMaskedSecret = "********";
// True for keys whose value is a credential: "password" or "token" in any case.
bool IsSecretKey(std::string_view key);

// The JSON text of MakeLogValue(value) without building it for the plain kinds, which are most of
// what calls pass; the order of the cases is MakeLogValue's.
template <class T> bool AppendLogValueOf(std::string& out, const T& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, LogValue>) {
    return AppendJsonValue(out, value);
  } else if constexpr (std::is_same_v<D, std::nullptr_t> || std::is_same_v<D, std::nullopt_t>) {
    out += "null";
  } else if constexpr (std::is_same_v<D, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    AppendJsonText(out, std::string_view(value));
  } else if constexpr (std::is_enum_v<D> || (std::is_integral_v<D> && std::is_signed_v<D>)) {
    AppendJsonInteger(out, static_cast<int64_t>(value));
  } else if constexpr (std::is_integral_v<D>) {
    AppendJsonUnsigned(out, static_cast<uint64_t>(value));
  } else if constexpr (std::is_floating_point_v<D>) {
    return AppendJsonFloat(out, static_cast<double>(value));
  } else if constexpr (common::traits::IsOptional<D>::value) {
    if (!value) {
      out += "null";
      return true;
    }
    return AppendLogValueOf(out, *value);
  } else if constexpr (common::traits::IsVector<D>::value &&
                       !std::is_same_v<D, std::vector<uint8_t>> && !detail::HasToLogValue<D>) {
    // MakeLogValue's array, item by item, without building it.
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ',';
      first = false;
      if (!AppendLogValueOf(out, item)) return false;
    }
    out += ']';
  } else {
    return AppendJsonValue(out, MakeLogValue(value));
  }
  return true;
}

// Whether MakeLogValue(value) is null, which a credential's key shows as it is.
template <class T> bool IsNullLogValue(const T& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, LogValue>) {
    return value.kind() == LogValue::Kind::Null;
  } else if constexpr (std::is_same_v<D, std::nullptr_t> || std::is_same_v<D, std::nullopt_t>) {
    return true;
  } else if constexpr (std::is_same_v<D, bool> ||
                       std::is_convertible_v<const T&, std::string_view> || std::is_enum_v<D> ||
                       std::is_arithmetic_v<D>) {
    return false;
  } else if constexpr (common::traits::IsOptional<D>::value) {
    return !value || IsNullLogValue(*value);
  } else {
    return MakeLogValue(value).kind() == LogValue::Kind::Null;
  }
}

template <class T> bool AppendPairValue(std::string& out, const void* value, bool secret) {
  const T& typed = *static_cast<const T*>(value);
  if (secret && !IsNullLogValue(typed)) {
    AppendJsonText(out, kMaskedSecret);
    return true;
  }
  return AppendLogValueOf(out, typed);
}

}  // namespace solver::logger
