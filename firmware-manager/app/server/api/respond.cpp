#include "app/server/api/respond.hpp"

#include "common/uuid.hpp"

namespace fm::api {

namespace {

// Every error answer is built here from its row; `key` is the row's key or the caller's text.
// Without catalogues given, the built-in ones: the process loads the same files at start-up.
void respondRow(const localization::Service* service, common::http::Response& response,
                const ErrorRow& row, std::string_view key, const localization::Args& args,
                std::vector<ErrorIssue> issues) {
  ErrorResponse body;
  body.httpStatusCode = row.status;
  body.errorCode = std::string(row.code);
  body.message = localization::ResolveError(service, responseLanguage(response), key, args);
  body.debugId = common::newUuid();
  body.errorDetails.push_back({std::string(row.detailType), std::move(issues)});
  respondJSON(response, row.status, body);
}

}  // namespace

std::string responseLanguage(const common::http::Response& response) {
  auto language = localization::Normalize(response.headers.value("Content-Language"));
  return language ? *language : std::string("en");
}

void respondErrorFrom(const localization::Service* service, common::http::Response& response,
                      ApiError error, const localization::Args& args) {
  const ErrorRow& row = errorRow(error);
  respondRow(service, response, row, row.key, args, {});
}

void respondError(common::http::Response& response, ApiError error, const localization::Args& args,
                  std::vector<ErrorIssue> issues) {
  const ErrorRow& row = errorRow(error);
  respondRow(nullptr, response, row, row.key, args, std::move(issues));
}

void respondErrorText(common::http::Response& response, ApiError error, std::string_view text,
                      std::vector<ErrorIssue> issues) {
  respondRow(nullptr, response, errorRow(error), text, {}, std::move(issues));
}

}  // namespace fm::api
