// POST /brantis/v1/analyze-firmware-update: a batch parent job and one analysis child per
// server/bundle pair, started at once, with a monitor that rolls the children's outcomes into
// the parent.
#pragma once

#include <string>

#include "app/server/api/routes.hpp"
#include "app/server/jobs/engine.hpp"
#include "common/context.hpp"
#include "common/http_router.hpp"

namespace fm::api {

void AnalyzeFirmwareUpdateHandler(Services& services, common::http::Request& request,
                                  common::http::Response& response);

// Follows the children of `parentID` until all `started` have finished, the context's deadline
// (the batch time-out) passes or the service stops. Waits go through the context's clock.
void monitorAnalyzeBatchJob(const common::Context& ctx, database::JobRepository& jobs,
                            const std::string& parentID, int started);
// The engine's watcher of a batch parent (jobs::kWatchAnalyzeBatch): its parameters are the ones
// the batch request hands the engine.
common::Status watchAnalyzeBatch(WorkflowDeps& services, const common::Context& ctx,
                                 const std::string& parentID, const std::string& params);

// The analysis route group.
RouteGroup analyzeRouteGroup();
void registerAnalyzeRoutes(common::http::Router& router, Services& services);

}  // namespace fm::api
