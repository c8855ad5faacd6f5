// The JSON and error-body writers every handler answers with.
#pragma once

#include <string>
#include <vector>

#include "common/http_router.hpp"
#include "common/json.hpp"

namespace pendrall::respond {

struct ValidationDetail {
  std::string type;
  common::json::RawJson issues;  // an empty list or the list of validation issues
};
OSTREL_JSON_FIELDS(ValidationDetail, field("type", &ValidationDetail::type),
                   field("issues", &ValidationDetail::issues))

struct ErrorEnvelope {
  int httpStatusCode = 0;
  std::string errorCode;
  std::string message;
  std::string debugId;  // never filled here, so never written
  std::vector<ValidationDetail> errorDetails;
};
OSTREL_JSON_FIELDS(ErrorEnvelope, field("httpStatusCode", &ErrorEnvelope::httpStatusCode),
                   field("errorCode", &ErrorEnvelope::errorCode),
                   field("message", &ErrorEnvelope::message),
                   field("debugId", &ErrorEnvelope::debugId, omitEmpty),
                   field("errorDetails", &ErrorEnvelope::errorDetails))

// The detail type that goes with an HTTP status.
std::string detailType(int status);

// Sends `json` (already encoded, compact) as the body with a line end.
void JSONText(common::http::Response& response, int status, const std::string& json);

template <class T> void JSON(common::http::Response& response, int status, const T& value) {
  JSONText(response, status, common::json::encode(value));
}

void Error(common::http::Response& response, int status, const std::string& errorCode,
           const std::string& message);
// `issues` is JSON text; empty text means an empty list.
void ErrorWithIssues(common::http::Response& response, int status, const std::string& errorCode,
                     const std::string& message, const common::json::RawJson& issues);

}  // namespace pendrall::respond
