// Start-up of the solver service: the global logger, and the choice between bundle folders named
// per request (file-system mode, the default) and one catalogue-backed repository shared by all
// requests (database mode, ENV_USE_DATABASE).
//
// The HTTP service calls, in order:
//   auto context = bootstrap::InitLogging();            // error: print it, exit 1
//   auto repository = bootstrap::InitRepository(*context);  // error: log it, exit 1
//   // *repository is null in file-system mode
#pragma once

#include <memory>

#include "common/error.hpp"
#include "infrastructure/bundle/repository/bundle_info.hpp"
#include "lib/bootstrap/bad_request.hpp"
#include "lib/config/engine_config.hpp"
#include "lib/logger/logger.hpp"

namespace solver::bootstrap {

// Starts the global logger and returns the start-up context (request id "STARTUP").
common::Result<logger::RequestContext> InitLogging();

// ENV_USE_DATABASE, trimmed and lower-cased, is "1", "t" or "true".
bool UseDatabaseEnabled();

// Null in file-system mode; the shared catalogue repository in database mode.
common::Result<std::shared_ptr<bundle::BundleRepository>>
InitRepository(const logger::RequestContext& startup);

// The search client is only built; the Redis server is contacted once (a ping).
common::Result<std::shared_ptr<bundle::BundleRepository>>
NewDBBundleRepository(const config::AppConfig& config);

}  // namespace solver::bootstrap
