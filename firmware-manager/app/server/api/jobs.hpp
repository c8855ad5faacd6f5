// The jobs resource of the public API: list, read, create, update and cancel job records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/server/api/routes.hpp"
#include "common/firmware_manager_json.hpp"
#include "common/json.hpp"

namespace fm::api {

// The job record is shared with ostrel, which reads it.
using common::firmware_manager::JobErrorRecord;
using common::firmware_manager::JobResource;
using common::firmware_manager::JobResponse;

JobResponse convertJobToAPI(const database::Job& job);

// Largest page the list answers; larger requests are cut to it.
inline constexpr int64_t kMaxJobPageSize = 1000;
// Largest create body accepted.
inline constexpr size_t kMaxJobRequestBody = 1048576;

// The /jobs route group (also installs the job engine as the record's executor).
RouteGroup jobsRouteGroup();
void registerJobRoutes(common::http::Router& router, Services& services);

}  // namespace fm::api
