// POST /brantis/v1/analyze-firmware-update: a batch parent job and one analysis child per
// server/bundle pair, started at once, with a monitor that rolls the children's outcomes into
// the parent.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "app/server/api/routes.hpp"
#include "app/server/jobs/engine.hpp"
#include "common/http_router.hpp"

namespace fm::api {

void AnalyzeFirmwareUpdateHandler(Services& services, common::http::Request& request,
                                  common::http::Response& response);

// Follows the children of `parentID` until all `started` have finished, the batch time-out passes
// or `app` stops. Waits go through `clock`.
void monitorAnalyzeBatchJob(std::stop_token app, database::JobRepository& jobs,
                            const std::string& parentID, int started, const std::string& requestID,
                            const common::Clock& clock, std::chrono::minutes timeout);

// The analysis route group.
RouteGroup analyzeRouteGroup();
void registerAnalyzeRoutes(common::http::Router& router, Services& services);

}  // namespace fm::api
