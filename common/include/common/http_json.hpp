// Typed JSON bodies for router handlers, on the field-table binding.
#pragma once

#include <string>

#include "common/error.hpp"
#include "common/http_router.hpp"
#include "common/json.hpp"

namespace common::http {

// Request bodies are limited at the door: depth and value count, besides the server's size cap.
inline constexpr json::DecodeOptions kRequestBodyLimits{
    .maxDepth = 64, .maxBytes = 0, .maxValues = 1'000'000};

// Decodes the buffered body; the error names the field path when a value has the wrong type.
template <class T>
Result<T> decodeJsonBody(const Request& request,
                         const json::DecodeOptions& options = kRequestBodyLimits) {
  return json::decode<T>(request.body, options);
}

// Encodes `value` as the response body with a JSON content type.
template <class T>
void respondJson(Response& response, int code, const T& value,
                 const json::EncodeOptions& options = {}) {
  response.setJson(code, json::encode(value, options));
}

}  // namespace common::http
