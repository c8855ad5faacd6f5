// POST /api/zoltra/bundles/details/calculate: builds a bundle's package details and writes them as
// pkg_details.json beside its manifest, only when that file is missing.
#include <sys/stat.h>

#include <filesystem>

#include "common/bundle_details_records.hpp"
#include "common/files.hpp"
#include "common/http_json.hpp"
#include "common/json.hpp"
#include "handler/rest/routes.hpp"
#include "lib/core/pkgdetails/extractor.hpp"
#include "lib/core/pkgdetails/pkg_details_output.hpp"
#include "lib/logger/logger.hpp"
#include "lib/common/validate_path.hpp"

namespace solver::rest {

namespace {

// Creates pkg_details.json for one bundle folder on request. The handler decodes the body, checks
// both paths, finds the folder and its manifest, and returns early if the file is already there;
// only then does it convert the manifest and write the result. Every exit sends one answer,
// through the small helpers here or, for a body that does not decode, through RespondInvalidJSON.
// No lock is held between requests, so two may convert the same bundle at once, and the
// create-once write settles which file stays.
constexpr mode_t kPkgDetailsMode = 0640;

// The body carries its own code beside the HTTP status: 0 created, 1 already there, 2 no manifest,
// -1 refused or failed. A caller needs both, since 200 covers codes 0 and 1, and -1 comes with 400
// as well as 500.
void answer(common::http::Response& response, int status, int64_t code, std::string text) {
  common::http::respondJson(response, status,
                            common::bundles::BundleDetailsResponse{status, code, std::move(text)});
}

// Shared by an empty path, an invalid one, a missing one and a folder without a manifest; only the
// log line written before it tells them apart.
void notAvailable(common::http::Response& response) {
  answer(response, 404, 2, "manifest not available");
}
void alreadyThere(common::http::Response& response) {
  answer(response, 200, 1, "File is already available");
}
void refused(common::http::Response& response, std::string text) {
  answer(response, 400, -1, std::move(text));
}
void failed(common::http::Response& response, const common::Error& error) {
  answer(response, 500, -1, "Internal Server Error. Request failed due to " + error.text());
}

// lstat does not follow links, so a dangling link is found here where std::filesystem::exists
// would report nothing. Any lstat error reads as absent, which leaves the decision to the write.
bool entryExists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;  // a link counts as there, wherever it points
}

}  // namespace

namespace {

void calculateBundleDetails(const std::vector<std::string>& depotFolders,
                            common::http::Request& request, common::http::Response& response) {
  auto decoded = common::http::decodeJsonBody<common::bundles::BundleDetailsRequest>(request);
  if (!decoded.ok()) {
    logger::Error("Failed to decode request payload", "error", decoded.error().text());
    RespondInvalidJSON(response, decoded.error());
    return;
  }
  const common::bundles::BundleDetailsRequest& body = *decoded;
  if (body.ManifestPath.empty()) {
    logger::Error("ManifestPath is required");
    notAvailable(response);
    return;
  }
  // The path names a folder the service writes into: only a clean absolute path is taken.
  auto cleaned = validation::ValidatePath(body.ManifestPath);
  if (!cleaned.ok()) {
    logger::Error("ManifestPath does not exist", "path", body.ManifestPath, "error",
                  cleaned.error().text());
    notAvailable(response);
    return;
  }
  // The service writes beside the manifest: only inside the depot and the folders it was handed,
  // wherever a link in the path leads.
  if (!validation::InsideFolders(*cleaned, depotFolders)) {
    logger::Error("ManifestPath is outside the depot", "path", body.ManifestPath);
    refused(response, "ManifestPath " + body.ManifestPath + " is outside the depot");
    return;
  }
  // The components' folder is only read for names, and a bundle kept on a mounted medium has its
  // components there: any clean absolute folder qualifies.
  if (!body.ComponentLocation.empty()) {
    if (auto location = validation::ValidatePath(body.ComponentLocation); !location.ok()) {
      logger::Error("ComponentLocation is not a clean absolute path", "path",
                    body.ComponentLocation);
      refused(response,
              "ComponentLocation " + body.ComponentLocation + " is not a clean absolute path");
      return;
    }
  }
  // The error_code overload reports trouble without throwing. This runs after the depot check, so
  // a path outside the depot gets 400 whether or not it exists.
  std::error_code code;
  std::filesystem::file_status status = std::filesystem::status(*cleaned, code);
  if (code || !std::filesystem::exists(status)) {
    logger::Error("ManifestPath does not exist", "path", body.ManifestPath);
    notAvailable(response);
    return;
  }
  // The request may name the folder or a file in it: /depot/b1 and /depot/b1/metadata.json both
  // give /depot/b1.
  std::filesystem::path folder = std::filesystem::is_directory(status)
                                     ? std::filesystem::path(*cleaned)
                                     : std::filesystem::path(*cleaned).parent_path();
  bool hasManifest = false;
  // One of the three names is enough, and which one is not passed on: the converter gets the
  // folder. A look-up that fails with an error counts as not found.
  for (const char* name : {"metadata.json", "manifest.json", "meta.xml"}) {
    if (std::filesystem::exists(folder / name, code)) {
      hasManifest = true;
      break;
    }
  }
  if (!hasManifest) {
    logger::Error("No manifest file (metadata.json / manifest.json / meta.xml) found", "dir",
                  folder.string());
    notAvailable(response);
    return;
  }
  std::filesystem::path target = folder / "pkg_details.json";
  // Spares the conversion when the file is there, but is no guarantee for the write below, since
  // another request can create the file in between.
  if (entryExists(target)) {
    logger::Debug("pkg_details.json already exists, returning existing file path", "path",
                  target.string());
    alreadyThere(response);
    return;
  }
  logger::Debug("Starting pkg_details conversion", "dir", folder.string(), "component_location",
                body.ComponentLocation, "component_download_server", body.ComponentDownloadServer);
  // With no request context bound, an empty one is passed instead.
  auto document =
      pkgdetails::ConvertManifestDir(logger::GetCurrentContext().value_or(logger::RequestContext{}),
                                     folder, body.ComponentLocation, body.ComponentDownloadServer);
  if (!document.ok()) {
    logger::Error("pkg_details conversion failed", "error", document.error().text());
    failed(response, document.error());
    return;
  }
  std::string encoded = pkgdetails::EncodePkgDetails(*document);
  // The write itself checks again that the target is absent, so a file that appeared during the
  // conversion is reported as an error and not replaced. The mode lets the owner read and write
  // and the group read.
  common::Status written = common::createFileOnce(target, encoded, kPkgDetailsMode);
  if (!written.ok()) {
    // Only this error counts as success, with the same answer as the early check; any other write
    // error becomes a 500.
    if (written.error().is(common::fileExistsError())) {
      // Another request wrote it meanwhile; its file is whole.
      logger::Debug("pkg_details.json already exists, returning existing file path", "path",
                    target.string());
      alreadyThere(response);
      return;
    }
    logger::Error("Failed to write pkg_details.json", "path", target.string(), "error",
                  written.error().text());
    failed(response, written.error());
    return;
  }
  logger::Info("pkg_details.json created successfully", "path", target.string());
  answer(response, 200, 0, "Successfully created the file");
}

}  // namespace

// The list is moved into the returned handler, which therefore does not depend on the caller's
// vector, and every request reads the same unchanged folders.
common::http::Handler BundleDetailsCalculateHandler(std::vector<std::string> depotFolders) {
  return [folders = std::move(depotFolders)](common::http::Request& request,
                                             common::http::Response& response) {
    calculateBundleDetails(folders, request, response);
  };
}

}  // namespace solver::rest
