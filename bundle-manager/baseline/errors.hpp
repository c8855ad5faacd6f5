// Every error answer the service gives, one row each: the HTTP status, the error code and the
// error type. Handlers name a row and word the message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace baseline {

enum class ApiError : std::uint8_t {
  InvalidRequest,
  FieldMissing,
  NotFound,
  CapacityReached,
  InsufficientSpace,
  Internal,
  Unauthorized,
};

struct ErrorRow {
  ApiError name;
  int status;
  std::string_view code;
  std::string_view type;
};

inline constexpr std::array kErrorRows = {
    ErrorRow{ApiError::InvalidRequest, 400, "BLM-0400001", "VALIDATION_ERROR"},
    ErrorRow{ApiError::FieldMissing, 400, "BLM-0400002", "VALIDATION_ERROR"},
    ErrorRow{ApiError::NotFound, 404, "BLM-0404001", "NOT_FOUND"},
    ErrorRow{ApiError::CapacityReached, 422, "BLM-0422001", "VALIDATION_ERROR"},
    ErrorRow{ApiError::InsufficientSpace, 507, "BLM-0507001", "VALIDATION_ERROR"},
    ErrorRow{ApiError::Internal, 500, "BLM-0500001", "INTERNAL_ERROR"},
    ErrorRow{ApiError::Unauthorized, 401, "BLM-0401001", "UNAUTHORIZED"},
};

// Rows sit in the order of the enum, so a name indexes its row.
constexpr const ErrorRow& errorRow(ApiError error) {
  return kErrorRows[static_cast<std::size_t>(error)];
}

}  // namespace baseline
