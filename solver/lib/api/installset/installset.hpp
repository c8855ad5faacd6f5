// The install-set and analysis entry points over one solve request: the calculate route uses
// CreateInstallset, the analysis route AnalyzePreflight.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "lib/api/installset/preflight.hpp"
#include "lib/core/response_builder/response.hpp"
#include "lib/payload/solve_request.hpp"
#include "lib/service/solver_service.hpp"

namespace solver::api::installset {

// The request's own paths pass the path check before anything is read; then the service solves.
// Request faults carry the bad-request mark (bootstrap::AsBadRequest finds it).
common::Result<response_builder::Response>
CreateInstallset(const service::SolverService& service,
                 const std::shared_ptr<payload::Payload>& request, std::string_view body = {});

struct AnalyzeOutcome {
  std::optional<response_builder::Response> response;
  int status = 200;
  std::optional<response_builder::ErrorResponse> errorBody;
  std::optional<common::Error> error;
};

struct PreflightOutcome {
  std::optional<response_builder::PreflightAPIResponse> answer;
  int status = 200;
  std::optional<response_builder::ErrorResponse> errorBody;
  std::optional<common::Error> error;
};

// Works on a copy of the request.
AnalyzeOutcome AnalyzeInstallset(const service::SolverService& service,
                                 payload::AnalyzeInstallSetPayload request,
                                 std::string_view body = {});
PreflightOutcome AnalyzePreflight(const service::SolverService& service,
                                  payload::AnalyzeInstallSetPayload request,
                                  std::string_view body = {});

}  // namespace solver::api::installset
