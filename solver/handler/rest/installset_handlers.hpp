// The install-set calculate and analysis routes, bound to the solver service made at start-up.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/http_router.hpp"
#include "lib/payload/solve_request.hpp"
#include "lib/service/solver_service.hpp"

namespace solver::rest {

common::http::Handler
CalculateInstallSetHandler(std::shared_ptr<const service::SolverService> service);
common::http::Handler PreflightAPIHandler(std::shared_ptr<const service::SolverService> service);

// Points the request's log at the requestor's file (or, for HALVO, the request's LogsPath).
// A bad-request error when the request names a log path outside the system's log folders.
common::Status configureLogPath(std::string_view requestorType,
                                const payload::ExtraOptions& extraOptions);

}  // namespace solver::rest
