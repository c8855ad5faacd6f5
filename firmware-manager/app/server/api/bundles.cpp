#include "app/server/api/bundles.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "app/server/api/baseline_forward.hpp"
#include "app/server/api/custom_baseline.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/logger/logger.hpp"
#include "common/files.hpp"
#include "common/http_files.hpp"
#include "common/text.hpp"

namespace fm::api {

namespace fs = std::filesystem;

namespace {

std::string lastElement(const std::string& cleaned) {
  size_t slash = cleaned.find_last_of('/');
  return slash == std::string::npos ? cleaned : cleaned.substr(slash + 1);
}

std::string errnoText(int code) {
  std::string text = std::strerror(code);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

common::Error mountError(MountValidationKind kind, std::string message) {
  std::string text = message;
  return common::Error(std::move(text), mountValidationError{kind, std::move(message)});
}

}  // namespace

jobs::NewJob newBundleJob(std::string name, std::string status) {
  jobs::NewJob job;
  job.name = std::move(name);
  job.state = std::string(jobs::kStateRunning);
  job.status = std::move(status);
  job.resourceType = "brantis/firmware-bundle";
  job.cancellable = 0;
  return job;
}

common::Status rejectSymlinkComponents(const std::string& path) {
  if (path.empty()) return common::Error("path is required");
  std::string element = common::cleanPath(path);
  while (true) {
    struct stat info {};
    if (::lstat(element.c_str(), &info) != 0) {
      return mountError(
          MountValidationKind::kNotAccessible,
          fmt::format("mount location not accessible: lstat {}: {}", element, errnoText(errno)));
    }
    if (S_ISLNK(info.st_mode)) {
      return mountError(MountValidationKind::kSymlink,
                        "mountLocation must not contain symlink path components");
    }
    std::string parent = fs::path(element).parent_path().string();
    if (parent.empty()) parent = ".";
    if (parent == element) break;
    element = std::move(parent);
  }
  return common::okStatus();
}

common::Result<std::string> validateMountLocation(std::string_view text) {
  std::string_view trimmed = common::text::trimSpace(text);
  if (trimmed.empty()) return common::Error("mountLocation is required");
  // No volume names here: "/" is the only root.
  std::string cleaned = common::cleanPath(trimmed);
  if (cleaned.front() != '/') {
    return mountError(MountValidationKind::kNotAbsolute, "mountLocation must be an absolute path");
  }
  if (auto links = rejectSymlinkComponents(cleaned); !links) return std::move(links).error();
  struct stat info {};
  if (::stat(cleaned.c_str(), &info) != 0) {
    return mountError(
        MountValidationKind::kNotAccessible,
        fmt::format("mount location not accessible: stat {}: {}", cleaned, errnoText(errno)));
  }
  if (!S_ISDIR(info.st_mode))
    return mountError(MountValidationKind::kNotDirectory, "mountLocation must be a directory");
  // Spelled as baseline will find it, so a "Manifest" folder is not refused here first.
  std::string manifest = common::bundlePath(cleaned, {"manifest"});
  if (::stat(manifest.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      return common::Error::wrap(
          "failed to check manifest directory",
          common::Error(fmt::format("stat {}: {}", manifest, errnoText(errno))));
    }
  } else if (S_ISDIR(info.st_mode)) {
    return cleaned;
  }
  return mountError(MountValidationKind::kNoManifest,
                    "mountLocation must contain a manifest directory (valid TRESK structure)");
}

std::optional<std::string> parseDownloadFileExtension(std::string_view text) {
  if (text.empty()) return std::string("iso");
  std::string extension = common::text::asciiLower(text);
  if (extension == "iso" || extension == "zip") return extension;
  return std::nullopt;
}

std::optional<DownloadNames> downloadNamesForExtension(const database::FirmwareBundle& bundle,
                                                       std::string_view extension) {
  if (extension == "zip") {
    if (!bundle.ZipFileName || bundle.ZipFileName->empty()) return std::nullopt;
    return DownloadNames{*bundle.ZipFileName, *bundle.ZipFileName};
  }
  if (!bundle.FileName || bundle.FileName->empty()) return std::nullopt;
  DownloadNames names{*bundle.FileName, *bundle.FileName};
  if (bundle.LocationURL && !bundle.LocationURL->empty()) {
    std::string location = common::cleanPath(*bundle.LocationURL);
    if (location.starts_with("depot/tresk/")) {
      std::string stored = lastElement(location);
      if (!stored.empty() && stored != ".") names.depotFileName = std::move(stored);
    }
  }
  return names;
}

void GetFirmwareBundleDownloadHandler(Services& services, common::http::Request& request,
                                      common::http::Response& response) {
  const std::string id = request.pathParam("id");
  if (id.empty()) {
    respondError(response, ApiError::FirmwareBundleIdRequired);
    return;
  }
  const std::string format = request.queryParam("file_extension").value_or("");
  auto extension = parseDownloadFileExtension(format);
  if (!extension) {
    respondError(response, ApiError::FirmwareBundleFormatParamInvalid, {{"format", format}});
    return;
  }
  auto bundle = services.FirmwareBundles->GetByID({}, id);
  if (!bundle) {
    if (bundle.error().is(database::kErrNoRows)) {
      respondError(response, ApiError::FirmwareBundleNotFound, {{"bundleId", id}});
    } else {
      logger::Error("failed to fetch firmware bundle {}: {}", id, bundle.error().text());
      respondError(response, ApiError::FirmwareBundleQueryFailed);
    }
    return;
  }
  const std::string state = bundle->State.value_or("");
  if (state != "INVENTORY_COMPLETED") {
    respondError(response, ApiError::FirmwareBundleNotDownloadableState,
                 {{"bundleId", id}, {"state", state}});
    return;
  }
  auto names = downloadNamesForExtension(*bundle, *extension);
  if (!names) {
    if (*extension == "zip") {
      respondError(response, ApiError::FirmwareBundleFormatNotAvailable,
                   {{"bundleId", id}, {"format", "zip"}});
    } else {
      logger::Error("firmware bundle {} has no fileName recorded, cannot serve download", id);
      respondError(response, ApiError::FirmwareBundleFileNotAssociated);
    }
    return;
  }
  if (services.DepotPath.empty()) {
    logger::Error("depot path is not configured, cannot serve download for bundle {}", id);
    respondError(response, ApiError::FirmwareBundleDepotNotConfigured);
    return;
  }
  // The stored name is only ever a file inside <depot>/tresk: its last element, and the
  // resolved path (links followed) must still lie there.
  const fs::path folder = fs::path(services.DepotPath) / "tresk";
  const std::string base = lastElement(names->depotFileName);
  std::error_code ignored;
  const fs::path file = fs::weakly_canonical(folder / base, ignored);
  const fs::path realFolder = fs::weakly_canonical(folder, ignored);
  if (base.empty() || base == "." || base == ".." || file.parent_path() != realFolder) {
    logger::Error("failed to open bundle file {} for download (bundle {}): {}",
                  names->depotFileName, id, "name does not stay inside the depot");
    respondError(response, ApiError::FirmwareBundleFileReadFailed);
    return;
  }
  std::shared_ptr<std::FILE> handle(std::fopen(file.c_str(), "rb"), [](std::FILE* f) {
    if (f != nullptr) std::fclose(f);
  });
  if (!handle) {
    int code = errno;
    logger::Error("failed to open bundle file {} for download (bundle {}): {}", file.string(), id,
                  errnoText(code));
    respondError(response, code == ENOENT ? ApiError::FirmwareBundleFileMissingFromDepot
                                          : ApiError::FirmwareBundleFileReadFailed);
    return;
  }
  struct stat info {};
  if (::fstat(fileno(handle.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
    logger::Error("failed to stat bundle file {} for download (bundle {}): {}", file.string(), id,
                  S_ISREG(info.st_mode) ? errnoText(errno) : std::string("not a regular file"));
    respondError(response, ApiError::FirmwareBundleFileReadFailed);
    return;
  }
  response.headers.set("Content-Disposition",
                       "attachment; filename=" + common::text::quote(names->downloadName));
  common::http::serveContent(
      request, response, std::move(handle),
      {static_cast<std::uint64_t>(info.st_size), info.st_mtime, "application/octet-stream"});
}

void GetFirmwareBundlesHandler(Services& services, common::http::Request& request,
                               common::http::Response& response) {
  defaultBaselineForwarder(services).proxyToBaseline(request, response, "GET",
                                                     "/v1/firmware-bundles");
}

void UploadFirmwareBundleHandler(Services& services, common::http::Request& request,
                                 common::http::Response& response) {
  defaultBaselineForwarder(services).forwardUploadToBaseline(request, response);
}

void DeleteFirmwareBundleHandler(Services& services, common::http::Request& request,
                                 common::http::Response& response) {
  defaultBaselineForwarder(services).forwardDeleteToBaseline(request, response,
                                                             request.pathParam("id"));
}

void registerFirmwareBundleRoutes(common::http::Router& router, Services& services) {
  using common::http::Request;
  using common::http::Response;
  Services* svc = &services;
  router.get("", [svc](Request& q, Response& r) { GetFirmwareBundlesHandler(*svc, q, r); },
             {.name = "GetFirmwareBundlesHandler"});
  router.post("", [svc](Request& q, Response& r) { UploadFirmwareBundleHandler(*svc, q, r); },
              {.streamBody = true, .name = "UploadFirmwareBundleHandler"});
  router.del("/{id}", [svc](Request& q, Response& r) { DeleteFirmwareBundleHandler(*svc, q, r); },
             {.name = "DeleteFirmwareBundleHandler"});
  router.get("/{id}/download",
             [svc](Request& q, Response& r) { GetFirmwareBundleDownloadHandler(*svc, q, r); },
             {.name = "GetFirmwareBundleDownloadHandler"});
  router.get("/{id}/supported-platforms",
             [svc](Request& q, Response& r) { GetSupportedPlatformsHandler(*svc, q, r); },
             {.name = "GetSupportedPlatformsHandler"});
}

RouteGroup firmwareBundlesRouteGroup() {
  return RouteGroup{"/firmware-bundles", registerFirmwareBundleRoutes};
}

}  // namespace fm::api
