#include "lib/errors/error_bodies.hpp"

namespace solver::cbl::models {

QvxInternalErrorResponse NewErrorResponse(std::string_view code, std::string_view message,
                                          std::string_view messageId,
                                          std::string_view extendedMessage,
                                          std::string_view severity, std::string_view resolution) {
  ErrorDetails details{std::string(code), std::string(message), {}};
  details.ExtendedInfo.push_back({std::string(messageId),
                                  std::string(extendedMessage),
                                  std::string(severity),
                                  {"string"},
                                  std::string(resolution)});
  return {std::move(details)};
}

}  // namespace solver::cbl::models

OSTREL_JSON_INSTANTIATE(solver::cbl::models::QvxInternalErrorResponse)
OSTREL_JSON_INSTANTIATE(solver::cbl::models::ErrorDetails)
OSTREL_JSON_INSTANTIATE(solver::cbl::models::ErrorExtendedInfo)
