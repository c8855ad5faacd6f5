// The error body of the solver's API and the four fixed bodies of the custom-baseline routes.
// Routes send copies; the shared values are never changed after start-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace solver::cbl::models {

struct ErrorExtendedInfo {
  std::string MessageId;
  std::string Message;
  std::string Severity;
  std::vector<std::string> MessageArgs;
  std::string Resolution;
};

struct ErrorDetails {
  std::string Code;
  std::string Message;
  std::vector<ErrorExtendedInfo>
      ExtendedInfo;  // written under the single key "Message.ExtendedInfo"
};

struct QvxInternalErrorResponse {
  std::optional<ErrorDetails> Error;
};

// A body with one extended-information item whose MessageArgs is ["string"].
QvxInternalErrorResponse NewErrorResponse(std::string_view code, std::string_view message,
                                          std::string_view messageId,
                                          std::string_view extendedMessage,
                                          std::string_view severity, std::string_view resolution);

// Built in this order when the program starts.
inline const QvxInternalErrorResponse BadRequestErrorResponse =
    NewErrorResponse("BadRequest", "The input payload is invalid.", "BadRequest",
                     "Service could not understand the input payload.", "Critical",
                     "Please correct the request payload and try again.");
inline const QvxInternalErrorResponse ResourceNotFoundErrorResponse = NewErrorResponse(
    "ResourceNotFound", "The requested resource could not be found", "ResourceNotFound",
    "Service could not find the pkg_details for the input payload.", "Critical",
    "Please retry the request with a correct componentLocation and baseBundleTRESKId.");
inline const QvxInternalErrorResponse InternalServiceDownErrorResponse = NewErrorResponse(
    "InternalServiceDown", "One or more of internal services are down", "InternalServiceDown",
    "One or more of internal services are down", "Critical", "Please retry after some time.");
inline const QvxInternalErrorResponse InvalidFilterQueryErrorResponse = NewErrorResponse(
    "BadRequest", "The input parameter is invalid.", "BadRequest",
    "BaseBundleTRESKId (one or more comma-separated values) and a single ComponentLocation are required fields.",
    "Critical",
    "Please provide a non-empty ComponentLocation and at least one BaseBundleTRESKId query parameter and try again.");

OSTREL_JSON_FIELDS(ErrorExtendedInfo, field("MessageId", &ErrorExtendedInfo::MessageId, omitEmpty),
                   field("Message", &ErrorExtendedInfo::Message, omitEmpty),
                   field("Severity", &ErrorExtendedInfo::Severity, omitEmpty),
                   field("MessageArgs", &ErrorExtendedInfo::MessageArgs, omitEmpty),
                   field("Resolution", &ErrorExtendedInfo::Resolution, omitEmpty))

OSTREL_JSON_FIELDS(ErrorDetails, field("Code", &ErrorDetails::Code, omitEmpty),
                   field("Message", &ErrorDetails::Message, omitEmpty),
                   field("Message.ExtendedInfo", &ErrorDetails::ExtendedInfo, omitEmpty))

OSTREL_JSON_FIELDS(QvxInternalErrorResponse,
                   field("Error", &QvxInternalErrorResponse::Error, omitEmpty))

}  // namespace solver::cbl::models

// Written by every custom-baseline handler; error_bodies.cpp instantiates the codecs.
OSTREL_JSON_EXTERN(solver::cbl::models::QvxInternalErrorResponse)
OSTREL_JSON_EXTERN(solver::cbl::models::ErrorDetails)
OSTREL_JSON_EXTERN(solver::cbl::models::ErrorExtendedInfo)
