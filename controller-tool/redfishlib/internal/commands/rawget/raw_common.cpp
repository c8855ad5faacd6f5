#include "redfishlib/internal/commands/rawget/raw_common.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/output/results.hpp"
#include "redfishlib/output/writers.hpp"

namespace morvarest::commands::raw {

std::string_view StatusText(int status) {
  switch (status) {
  case 200: return "The operation completed successfully.";
  case 201: return "Resource created successfully.";
  case 202: return "Request accepted for processing.";
  case 204: return "No content.";
  case 400: return "Bad request.";
  case 401: return "Authentication required.";
  case 403: return "Access forbidden.";
  case 404: return "Resource not found.";
  case 405: return "Method not allowed.";
  case 409: return "Conflict.";
  case 500: return "Internal server error.";
  case 503: return "Service unavailable.";
  default: return "Unknown status.";
  }
}

int CodeForStatus(int status) {
  if (status == 401 || status == 403) return output::RCInvalidCredentials;
  if (status == 404) return output::RCMorvaResponseError;
  if (status == 408 || status == 502 || status == 503 || status == 504)
    return output::RCServerDownOrUnreachable;
  if (status >= 400 && status <= 499) return output::RCMorvaResponseError;
  if (status >= 500) return output::RCGeneralError;
  return 0;
}

std::string ValueText(const rapidjson::Value& value) { return output::ValueText(value); }

std::string ValueText(const std::map<std::string, std::string>& record) {
  return output::ValueText(StringRecord(record).get());
}

json::Value StringRecord(const std::map<std::string, std::string>& record) {
  json::Value out = json::Value::Object();
  for (const auto& [name, value] : record) out.Set(name, json::Value::String(value));
  return out;
}

json::Value HeadersRecord(const std::map<std::string, std::string>& headers) {
  return StringRecord(headers);
}

json::Value MessageData(std::string_view text) {
  json::Value data = json::Value::Object();
  data.Set("message", json::Value::String(text));
  return data;
}

model::CommandOutcome FailedWithoutCode(json::Value reason, std::optional<common::Error> error) {
  model::CommandOutcome outcome;
  outcome.result.Status = output::kStatusFailed;
  outcome.result.ErrorReason = std::move(reason);
  outcome.error = std::move(error);
  return outcome;
}

bool IsTimeoutError(const std::string& text) {
  std::string lowered = common::text::asciiLower(text);
  // "timed out" is how our transport words a time-out.
  return lowered.find("timeout") != std::string::npos ||
         lowered.find("timed out") != std::string::npos ||
         lowered.find("deadline exceeded") != std::string::npos;
}

bool IsConnectionError(const std::string& text) {
  std::string lowered = common::text::asciiLower(text);
  // The last two are how our transport words a refused connection and an unknown host.
  for (const char* word : {"connection", "dial", "no such host", "network is unreachable", "eof",
                           "cannot connect", "cannot resolve host"}) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

model::CommandOutcome TransportFailure(const restclient::ResponseData& response,
                                       const common::Error& error, const std::string& hostURL,
                                       const logging::StructuredLogger& logger) {
  std::string description = response.Description(error);
  if (description.empty()) description = error.text();
  if (IsTimeoutError(description)) {
    logger.Debug(fmt::format("Connection timeout to {}: {}", hostURL, description));
    return helpers::FailureOutcome(
        output::RCServerDownOrUnreachable,
        fmt::format("Error: Connection timeout to {}. Morva may be resetting or unreachable.",
                    hostURL));
  }
  if (IsConnectionError(description)) {
    logger.Debug(fmt::format("Connection failed to {}: {}", hostURL, description));
    return helpers::FailureOutcome(
        output::RCServerDownOrUnreachable,
        fmt::format("Error: Connection failed to {}. Morva may be resetting or unreachable.",
                    hostURL));
  }
  logger.Debug(fmt::format("Failed to complete operation: {}", description));
  return helpers::FailureOutcome(
      output::RCGeneralError, fmt::format("Error: Failed to complete operation - {}", description));
}

void NormalizeContextHost(const model::CommandContext& context) {
  if (context.Host && !context.Host->URL.empty())
    context.Host->URL = helpers::NormalizeHostURL(context.Host->URL);
}

}  // namespace morvarest::commands::raw
