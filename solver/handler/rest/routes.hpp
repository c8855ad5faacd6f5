// The routes of zoltra-ormund: the API under /api/zoltra/ and the health and metrics routes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/http_router.hpp"
#include "handler/rest/metrics.hpp"

namespace solver::rest {

// The solve routes come from the engine wiring; a route whose handler is empty is not mounted.
struct AppRouteHandlers {
  common::http::Handler calculateInstallSet;
  common::http::Handler analyzeInstallSet;
  common::http::Handler compliance;
  // Where bundle-details requests may name manifests and components; none: every one is refused.
  std::vector<std::string> depotFolders;
};

void MountAppRoutes(common::http::Router& router, const AppRouteHandlers& handlers);
void MountHealthCheckRoutes(common::http::Router& router,
                            std::shared_ptr<const MetricsRegistry> registry);

common::http::Handler BundleDetailsCalculateHandler(std::vector<std::string> depotFolders);

// Route handlers of the routes that need nothing wired.
void GetCBLServerFiltersHandler(common::http::Request& request, common::http::Response& response);
void CBLApplyFiltersHandler(common::http::Request& request, common::http::Response& response);
void CBLResolveDependenciesHandler(common::http::Request& request,
                                   common::http::Response& response);
void HealthzHandler(common::http::Request& request, common::http::Response& response);
void ReadyzHandler(common::http::Request& request, common::http::Response& response);

// {"error": "Invalid JSON", "detail": "decode failed: <text>"} with status 400.
void RespondInvalidJSON(common::http::Response& response, const common::Error& error);

}  // namespace solver::rest
