// The service's route table, the forwarded-identity check and the health answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/http_router.hpp"
#include "internal/api/handlers/handlers.hpp"

namespace pendrall::api {

// The request value under which the forwarded identity travels.
inline constexpr const char* kUsernameKey = "cbl-username";

// Fills `router` with the service's routes over a new handler set built from these settings.
// The handler set it mounted, so the service can stop its builds.
std::shared_ptr<handlers::Handlers>
NewRouter(common::http::Router& router, const std::string& identityHeader,
          handlers::DatabaseHandle database, const std::string& componentStoragePath,
          int64_t solverPort, const std::string& componentDownloadServer,
          int64_t maxConcurrentBuilds, const std::string& masterDependencyPath,
          const std::string& outputStoragePath, const handlers::BuildLimits& limits = {});

// The same routes over a given handler set.
void mountRoutes(common::http::Router& router, const std::string& identityHeader,
                 const std::shared_ptr<handlers::Endpoints>& endpoints);

// Answers 401 when the configured header is absent or empty; the proxy in front authenticates the
// user, so a present value is taken as it is.
common::http::Middleware ForwardedIdentityMiddleware(const std::string& identityHeader);

void healthzHandler(common::http::Request& request, common::http::Response& response);

void RespondError(common::http::Response& response, int status, const std::string& errorCode,
                  const std::string& message);

}  // namespace pendrall::api
