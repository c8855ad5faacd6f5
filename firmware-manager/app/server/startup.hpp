// Ostrel Server's start-up and shutdown: the fixed order of steps, each fatal step ending the
// process with status 1 and its message, and the bounded shutdown on SIGINT or SIGTERM.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/server/api/routes.hpp"
#include "app/server/jobs/engine.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/http_router.hpp"

namespace fm::server {

// The route groups under /brantis/v1, in this order.
std::vector<api::RouteGroup> routeGroups();
// Every API route of the service: login, the /brantis/v1 groups and the internal API.
void registerAPIRoutes(common::http::Router& router, api::Services& services);

// Gives the engine the runner of every job template that runs.
void installJobRunners(jobs::Engine& engine, WorkflowDeps& services);

// GET <url>/healthz up to three times, 3 s each, 2 s apart on `clock`.
common::Status verifyBaselineManagerConfig(const std::string& serviceURL,
                                           const common::Clock& clock = common::systemClock());

// The trust folder must be a folder this process can list.
common::Status checkTrustFolder(const std::filesystem::path& folder);

// The whole life of the service; returns the exit status.
int Run();

}  // namespace fm::server
