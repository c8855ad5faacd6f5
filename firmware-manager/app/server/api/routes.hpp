// The public API's spine: the service record handlers read, the middleware every route runs
// behind (logging -> language -> recovery -> bearer check), route registration and the JSON 404.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/server/api/auth/login.hpp"
#include "app/server/api/services.hpp"
#include "app/server/database/activity_repository.hpp"
#include "app/server/database/compliance_repository.hpp"
#include "app/server/database/discovered_morva_repository.hpp"
#include "app/server/database/firmware_bundle_repository.hpp"
#include "app/server/database/inventory_repository.hpp"
#include "app/server/database/job_repository.hpp"
#include "app/server/database/server_repository.hpp"
#include "app/server/localization/localization.hpp"
#include "common/http_router.hpp"
#include "common/wait_group.hpp"

namespace fm::api {

// Keys of the values the middleware hands on with the request.
inline constexpr std::string_view kRequestIDKey = "request_id";
inline constexpr std::string_view kLanguageKey = "language";
inline constexpr std::string_view kSessionIDKey = "auth_session_id";
inline constexpr std::string_view kUsernameKey = "auth_username";

void LoggingMiddleware(common::http::Request& request, common::http::Response& response,
                       const common::http::Next& next);
void LanguageMiddleware(common::http::Request& request, common::http::Response& response,
                        const common::http::Next& next);
void RecoveryMiddleware(common::http::Request& request, common::http::Response& response,
                        const common::http::Next& next);
// The bearer check; reads the session store and token manager of `handler`.
common::http::Middleware AuthMiddleware(const auth::Handler* handler);

void RouteNotFoundHandler(common::http::Request& request, common::http::Response& response);
// Logging, language, then the JSON 404 for the prefix and everything below it.
void registerAPINotFoundFallback(common::http::Router& prefixRouter);

// A route group under /brantis/v1 that a later part of the API fills (its own router has the
// bearer check already).
struct RouteGroup {
  std::string prefix;  // "/servers", ...
  std::function<void(common::http::Router&, Services&)> registerRoutes;
};

// Registers the login routes, the /brantis/v1 groups (in the order given) and the /brantis
// fallback on `router`.
void RegisterRoutes(common::http::Router& router, Services& services,
                    const std::vector<RouteGroup>& groups = {});

// The query parameter `name` as an integer, or `fallback` when absent, empty or unreadable.
int getIntParam(const common::http::Request& request, std::string_view name, int fallback);

}  // namespace fm::api
