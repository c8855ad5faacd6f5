#include "app/server/api/respond.hpp"

#include <atomic>

#include "common/uuid.hpp"

namespace fm::api {

namespace {
std::atomic<const localization::Service*> catalogues{nullptr};
}  // namespace

void setLocalization(const localization::Service* service) { catalogues = service; }

std::string responseLanguage(const common::http::Response& response) {
  auto language = localization::Normalize(response.headers.value("Content-Language"));
  return language ? *language : std::string("en");
}

void respondErrorFrom(const localization::Service* service, common::http::Response& response,
                      int status, std::string_view errorCode, std::string_view key,
                      const localization::Args& args, std::string_view detailType,
                      std::vector<ErrorIssue> issues) {
  ErrorResponse body;
  body.httpStatusCode = status;
  body.errorCode = std::string(errorCode);
  body.message = localization::ResolveError(service, responseLanguage(response), key, args);
  body.debugId = common::newUuid();
  body.errorDetails.push_back({std::string(detailType), std::move(issues)});
  respondJSON(response, status, body);
}

void respondErrorFrom(const localization::Service* service, common::http::Response& response,
                      ApiError error, const localization::Args& args) {
  const ErrorRow& row = errorRow(error);
  respondErrorFrom(service, response, row.status, row.code, row.key, args, row.detailType);
}

void respondError(common::http::Response& response, ApiError error, const localization::Args& args,
                  std::vector<ErrorIssue> issues) {
  const ErrorRow& row = errorRow(error);
  respondErrorFrom(catalogues.load(), response, row.status, row.code, row.key, args, row.detailType,
                   std::move(issues));
}

void respondErrorText(common::http::Response& response, ApiError error, std::string_view text,
                      std::vector<ErrorIssue> issues) {
  const ErrorRow& row = errorRow(error);
  respondErrorFrom(catalogues.load(), response, row.status, row.code, text, {}, row.detailType,
                   std::move(issues));
}

void respondErrorWithDetails(common::http::Response& response, int status,
                             std::string_view errorCode, std::string_view key,
                             const localization::Args& args, std::string_view detailType,
                             std::vector<ErrorIssue> issues) {
  respondErrorFrom(catalogues.load(), response, status, errorCode, key, args, detailType,
                   std::move(issues));
}

void respondError(common::http::Response& response, int status, std::string_view errorCode,
                  std::string_view key, const localization::Args& args,
                  std::string_view detailType) {
  respondErrorWithDetails(response, status, errorCode, key, args, detailType, {});
}

}  // namespace fm::api
