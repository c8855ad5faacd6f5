/*
 * Turns the workflow's disk-space verdict into a reply: no error lets the upload go on, otherwise
 * the error's args() go into the response.
 */
#include "app/server/api/disk_space.hpp"

#include "app/server/api/respond.hpp"

namespace fm::api {

bool checkDiskSpace(common::http::Response& response, const WorkflowDeps& deps,
                    const std::string& depotPath, std::int64_t estimatedSize) {
  auto error = workflows::evaluateDiskSpace(deps, depotPath, estimatedSize);
  if (!error) return true;
  respondError(response, ApiError::FirmwareBundleInsufficientSpace, error->args());
  return false;
}

}  // namespace fm::api
