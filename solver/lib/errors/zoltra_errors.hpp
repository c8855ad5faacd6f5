// The error record of one pipeline run, filled by position like the callers' variadic reports.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lib/constants/constants.hpp"

namespace solver::errors {

// One value handed to ZOLTRAErrors::Error; its kind decides whether a member takes it.
using ErrorValue = std::variant<std::monostate, std::string, constants::ZoltraReturnCode, int64_t>;

template <class T> ErrorValue ToErrorValue(T&& value) {
  using Decayed = std::decay_t<T>;
  if constexpr (std::is_same_v<Decayed, constants::ZoltraReturnCode>) {
    return ErrorValue(value);
  } else if constexpr (std::is_convertible_v<T, std::string> &&
                       !std::is_same_v<Decayed, std::nullptr_t>) {
    return ErrorValue(std::string(std::forward<T>(value)));
  } else if constexpr (std::is_integral_v<Decayed> && !std::is_same_v<Decayed, bool>) {
    return ErrorValue(static_cast<int64_t>(value));
  } else {
    return ErrorValue(std::monostate{});
  }
}

struct ZOLTRAErrors {
  std::string TimeStamp;
  std::string ErrMsg;
  std::string ExtendedInfo;
  int64_t StatusCode = 0;
  constants::ZoltraReturnCode ReturnCode = constants::ZoltraReturnCode::Success;
  int64_t Severity = 0;
  std::string ReportedFor;
  std::string Reason;

  // Positions: ErrMsg, ReturnCode, ExtendedInfo, Severity, ReportedFor, Reason, StatusCode.
  // A value of the wrong kind zeroes its member; values past the seventh are ignored.
  template <class... Values> std::string Error(Values&&... values) {
    if constexpr (sizeof...(Values) == 0) {
      return message();
    } else {
      return ErrorFromValues({ToErrorValue(std::forward<Values>(values))...});
    }
  }

  std::string ErrorFromValues(const std::vector<ErrorValue>& values);

 private:
  std::string message() const;
};

// Current local time in RFC 3339 form with whole seconds and the zone offset ("Z" for UTC).
std::string LocalTimestampRFC3339();

}  // namespace solver::errors
