// The service's route table, the forwarded-identity check and the health answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/http_router.hpp"
#include "common/service_credential.hpp"
#include "internal/api/handlers/handlers.hpp"

namespace pendrall::api {

// The request value under which the forwarded identity travels.
inline constexpr const char* kUsernameKey = "cbl-username";

// Fills `router` with the service's routes over a new handler set built from these settings.
// The handler set it mounted, so the service can stop its builds. Every route but health asks
// for `credential`; builds start only from base bundles inside `depotPath`.
std::shared_ptr<handlers::Handlers>
NewRouter(common::http::Router& router, const common::ServiceCredential& credential,
          const std::string& depotPath, const std::string& identityHeader,
          handlers::DatabaseHandle database, const std::string& componentStoragePath,
          int64_t solverPort, const std::string& componentDownloadServer,
          int64_t maxConcurrentBuilds, const std::string& masterDependencyPath,
          const std::string& outputStoragePath, const handlers::BuildLimits& limits = {});

// The same routes over a given handler set.
void mountRoutes(common::http::Router& router, const common::ServiceCredential& credential,
                 const std::string& identityHeader,
                 const std::shared_ptr<handlers::Endpoints>& endpoints);

// Answers 401 when the call lacks the service credential, or when the configured header is absent
// or empty. The hub in front authenticates the user; its header counts only on a call that proves
// it comes from the hub, so a local process cannot name any user it likes.
common::http::Middleware ForwardedIdentityMiddleware(const common::ServiceCredential& credential,
                                                     const std::string& identityHeader);

void healthzHandler(common::http::Request& request, common::http::Response& response);

void RespondError(common::http::Response& response, int status, const std::string& errorCode,
                  const std::string& message);

}  // namespace pendrall::api
