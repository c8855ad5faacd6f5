// Request and span ids of one HTTP request: kept under these keys in the request's value store and
// echoed in the response headers of the same names.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace solver::rest {

inline constexpr std::string_view kRequestIDKey = "RequestID";
inline constexpr std::string_view kSpanIDKey = "SpanID";

// The longest caller-sent request id echoed or logged; longer ids are cut.
inline constexpr size_t kMaxRequestIDLength = 128;

// 16 lower-case hexadecimal digits from 8 cryptographically random bytes.
common::Result<std::string> GenerateSpanID();

// A caller's request id made safe to echo in a header and to log: control characters (and DEL)
// dropped, cut to kMaxRequestIDLength bytes.
std::string SanitizeRequestID(std::string_view requestID);

}  // namespace solver::rest
