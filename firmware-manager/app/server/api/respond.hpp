// The API's answers: JSON bodies and the one error envelope every failure answer is built with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/server/errors/errors.hpp"
#include "app/server/localization/localization.hpp"
#include "common/firmware_manager_json.hpp"
#include "common/http_router.hpp"
#include "common/json.hpp"

namespace fm::api {

// The envelope is shared with ostrel, which reads it.
using common::firmware_manager::ErrorDetail;
using common::firmware_manager::ErrorIssue;
using common::firmware_manager::ErrorResponse;
// Every failure answer names its row of the error table.
using errors::ApiError;
using errors::ErrorRow;
using errors::errorRow;
using errors::errorRows;

// The language chosen for this answer by the language middleware ("en" without it).
std::string responseLanguage(const common::http::Response& response);

// Compact JSON and a line feed; "<", ">" and "&" inside strings as \u003c, \u003e and \u0026.
template <class T> void respondJSON(common::http::Response& response, int status, const T& value) {
  response.status = status;
  response.headers.set("Content-Type", "application/json");
  response.bodyWriter = nullptr;
  response.body = common::json::encode(value) + "\n";
}

// The envelope of one row of the error table; `args` fill its message's placeholders. Messages
// come from the built-in catalogues.
void respondError(common::http::Response& response, ApiError error,
                  const localization::Args& args = {}, std::vector<ErrorIssue> issues = {});
// For the rows the caller words: `text` is a catalogue key or a ready text, used unchanged when
// the catalogue has no such key.
void respondErrorText(common::http::Response& response, ApiError error, std::string_view text,
                      std::vector<ErrorIssue> issues = {});

// The same builder with the catalogues given (the login handler carries its own).
void respondErrorFrom(const localization::Service* catalogues, common::http::Response& response,
                      ApiError error, const localization::Args& args = {});

}  // namespace fm::api
