// Firmware bundles on the public API: the image download served from the depot, the job rows kept
// for the bundle manager's own jobs, and the checks on a mount location offered as a bundle.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/server/api/routes.hpp"
#include "app/server/database/firmware_bundle_repository.hpp"
#include "app/server/database/job_repository.hpp"
#include "app/server/jobs/job_service.hpp"
#include "app/server/jobs/engine.hpp"
#include "common/error.hpp"
#include "common/http_router.hpp"

namespace fm::api {

using jobs::kBundleURIPrefix;
using jobs::kJobURIPrefix;
using jobs::linkJobToBundle;

// A job the bundle manager runs; the caller stores it.
jobs::NewJob newBundleJob(std::string name, std::string status);

// Why a mount location was refused; carried as the payload of the error from validateMountLocation.
enum class MountValidationKind {
  kNotAbsolute = 0,
  kSymlink = 1,
  kNotAccessible = 2,
  kNotDirectory = 3,
  kNoManifest = 4,
  kControlCharacter = 5
};
struct mountValidationError {
  MountValidationKind Kind = MountValidationKind::kNotAbsolute;
  std::string Msg;
};

// The cleaned absolute folder of an unpacked bundle, or an error: with a mountValidationError
// payload for the refusals callers answer 400, a plain error otherwise.
common::Result<std::string> validateMountLocation(std::string_view text);
common::Status rejectSymlinkComponents(const std::string& path);

// "iso" for an empty text; "iso" or "zip" in any case; nothing otherwise.
std::optional<std::string> parseDownloadFileExtension(std::string_view text);

struct DownloadNames {
  std::string depotFileName;
  std::string downloadName;
};
std::optional<DownloadNames> downloadNamesForExtension(const database::FirmwareBundle& bundle,
                                                       std::string_view extension);

// The /firmware-bundles route group.
RouteGroup firmwareBundlesRouteGroup();
void registerFirmwareBundleRoutes(common::http::Router& router, Services& services);

// Listing, upload and deletion go to the bundle manager.
void GetFirmwareBundlesHandler(Services& services, common::http::Request& request,
                               common::http::Response& response);
void UploadFirmwareBundleHandler(Services& services, common::http::Request& request,
                                 common::http::Response& response);
void DeleteFirmwareBundleHandler(Services& services, common::http::Request& request,
                                 common::http::Response& response);

void GetFirmwareBundleDownloadHandler(Services& services, common::http::Request& request,
                                      common::http::Response& response);

}  // namespace fm::api
