/*
 * Fills an HTTP response with JSON. The error writers build an envelope whose single detail pairs
 * the type derived from the status with a list of issues, encode it, and hand the text to
 * JSONText, which sets the status, content type and body.
 */
#include "internal/api/respond/respond.hpp"

namespace pendrall::respond {

std::string detailType(int status) {
  switch (status) {
  case 400: return "qvx.pellira.kvtb.bad_request";
  case 401: return "qvx.pellira.kvtb.unauthorized";
  case 404: return "qvx.pellira.kvtb.not_found";
  case 409: return "qvx.pellira.kvtb.conflict";
  case 413: return "qvx.pellira.kvtb.payload_too_large";
  case 500: return "qvx.pellira.kvtb.internal_error";
  case 503: return "qvx.pellira.kvtb.unavailable";
  case 507: return "qvx.pellira.kvtb.insufficient_storage";
  // An unlisted status such as 418 gets the general type, while the envelope still carries 418
  // itself.
  default: return "qvx.pellira.kvtb.error";
  }
}

void JSONText(common::http::Response& response, int status, const std::string& json) {
  response.status = status;
  response.headers.set("Content-Type", "application/json");
  response.body = json + "\n";
}

void Error(common::http::Response& response, int status, const std::string& errorCode,
           const std::string& message) {
  ErrorWithIssues(response, status, errorCode, message, common::json::RawJson{"[]"});
}

void ErrorWithIssues(common::http::Response& response, int status, const std::string& errorCode,
                     const std::string& message, const common::json::RawJson& issues) {
  ErrorEnvelope envelope;
  envelope.httpStatusCode = status;
  envelope.errorCode = errorCode;
  envelope.message = message;
  // Empty raw text is not a JSON value, so it becomes an empty list.
  envelope.errorDetails.push_back(
      {detailType(status), issues.text.empty() ? common::json::RawJson{"[]"} : issues});
  JSON(response, status, envelope);
}

}  // namespace pendrall::respond
