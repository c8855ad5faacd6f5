// The preflight answer: an analysis response reshaped into what the firmware manager reads to
// decide whether and how a server can be updated.
#pragma once

#include <string>
#include <vector>

#include "lib/core/response_builder/response.hpp"

namespace solver::api::installset {

// What the reshaping reads of the request.
struct PreflightRequestFacts {
  bool activateInstalledImmediately = false;
  std::string hostOsName;
};

response_builder::PreflightAPIResponse
transformToPreflightResponse(const response_builder::Response& response,
                             const PreflightRequestFacts& request);
std::string determineGracefulShutdown(const response_builder::Response& response,
                                      const PreflightRequestFacts& request);
response_builder::UpdateInfo transformUpdateInfo(const response_builder::Response& response);
response_builder::UpdatableByInfo
analyzeComponentTypes(const std::vector<response_builder::SequenceItem>& sequence,
                      const std::vector<response_builder::SequenceDetail>& details);

// A preflight error body: one extended item whose MessageId is the code.
response_builder::ErrorResponse PreflightError(const std::string& messageId,
                                               const std::string& message,
                                               const std::string& extendedMessage,
                                               const std::string& severity,
                                               const std::string& resolution);

}  // namespace solver::api::installset
