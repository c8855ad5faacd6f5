// The 507 answer of an upload that would not fit on the depot's volume.
#pragma once

#include <cstdint>
#include <string>

#include "app/server/workflows/disk_space.hpp"
#include "common/http_router.hpp"

namespace fm::api {

// True when the upload may go on; false once it has answered 507.
bool checkDiskSpace(common::http::Response& response, const WorkflowDeps& deps,
                    const std::string& depotPath, std::int64_t estimatedSize);

}  // namespace fm::api
