// Component packages live in the custom-bundle service; the public API stands in front of it:
// listing, reading and uploading pass through a streaming proxy that swaps the caller's
// credentials for the authenticated user name, and deleting runs as a job of our own.
#pragma once

#include <string>
#include <string_view>

#include "app/server/api/routes.hpp"
#include "app/server/database/job_repository.hpp"
#include "app/server/jobs/job_service.hpp"
#include "common/error.hpp"
#include "common/http_router.hpp"

namespace fm::api {

inline constexpr std::string_view kComponentPackagesPath = "/brantis/v1/component-packages";
inline constexpr std::string_view kComponentPackageDeleteTemplate =
    "d4e5f6a7-b8c9-4a1b-9c2d-3e4f5a6b7c8d";

struct CBLReply {
  long status = 0;
  std::string body;
};

// One call to the custom-bundle service: 60 s, no retries, at most 1 MiB of the reply kept.
common::Result<CBLReply> cblRequest(const Services& services, const std::string& method,
                                    const std::string& path, const std::string& username);

struct CBLPackageState {
  long status = 0;  // 0 when no answer came
  std::string name;
  std::string state;
  std::string primaryFileName;
};
// GET of one package; an error for transport failures (status 0) and undecodable 200 replies.
common::Result<CBLPackageState> cblComponentPackageState(const Services& services,
                                                         const std::string& username,
                                                         const std::string& packageID);

jobs::NewJob newComponentPackageDeleteJob(const std::string& packageID);

void DeleteComponentPackageHandler(Services& services, common::http::Request& request,
                                   common::http::Response& response);
void executeComponentPackageDelete(Services& services, const std::string& packageID,
                                   const std::string& jobID, const std::string& username,
                                   const std::string& displayName, const std::string& requestID);

// Records one upload activity per named package of an upload reply; only logs its failures.
void createUploadedComponentPackageActivities(Services& services, std::string_view body);

// The proxy handler for `baseURL`, or an error naming why the address is unusable.
common::Result<common::http::Handler> newComponentPackagesProxyHandler(Services& services,
                                                                       const std::string& baseURL);

// The /component-packages route group.
RouteGroup componentPackagesRouteGroup();
void registerComponentPackageRoutes(common::http::Router& router, Services& services);

}  // namespace fm::api
