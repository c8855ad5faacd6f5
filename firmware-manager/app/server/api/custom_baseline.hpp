// GET .../supported-platforms: which platforms a base bundle supports, answered at once by the
// solver from the bundle's package-details catalogue.
#pragma once

#include "app/server/api/services.hpp"
#include "app/server/workflows/custom_baseline.hpp"
#include "common/http_router.hpp"

namespace fm::api {

void GetSupportedPlatformsHandler(Services& services, common::http::Request& request,
                                  common::http::Response& response);

}  // namespace fm::api
