// POST /internal/v1/custom-tresk/build: one custom bundle build per request, run in the request
// within a fixed number of slots, answered with the ISO image and ZIP archive it produced.
#include <fcntl.h>
#include <openssl/evp.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/crypto.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "exitcode/exitcode.hpp"
#include "internal/api/handlers/handlers.hpp"
#include "internal/api/respond/respond.hpp"
#include "internal/componentpackages/storage.hpp"
#include "internal/logging/logging.hpp"

namespace pendrall::handlers {

namespace {

// A bundle the depot holds, wherever its path leads; or a bundle kept where it lies (a mounted
// medium or a share), named exactly as it is: a clean absolute path to a folder with no link in
// it, and not the depot or a folder holding it.
common::Result<std::filesystem::path> baseBundleFolder(const std::string& depot,
                                                       const std::string& location) {
  // A location inside the depot is accepted here with its links resolved; the stricter rules below
  // apply only to locations outside it.
  auto inside = common::resolvedInside(depot, location);
  if (inside.ok()) return inside;
  // Comparing with the cleaned form refuses spellings that need resolving: "/mnt/a/../b" cleans to
  // "/mnt/b" and so differs from what was sent.
  if (location.empty() || location.front() != '/' || common::cleanPath(location) != location) {
    return common::Error(location + " is not a clean absolute path");
  }
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(location, error);
  if (error) return common::Error(location + ": " + error.message());
  // canonical() follows links in each part of the path, so for an already clean path any
  // difference from the text sent means that a link was followed.
  if (resolved.string() != location) return common::Error(location + " has a link in it");
  if (!std::filesystem::is_directory(resolved, error)) {
    return common::Error(location + " is not a folder");
  }
  // The weak form also resolves a depot path whose last parts do not exist yet.
  const std::filesystem::path depotResolved = std::filesystem::weakly_canonical(depot, error);
  if (!error) {
    // The path from the location to the depot shows which holds which. With the depot at
    // /srv/depot, the location /srv gives "depot" and is refused, while /mnt/iso gives
    // "../../srv/depot" and passes; "." means the two are the same folder.
    const std::string holder = depotResolved.lexically_relative(resolved).string();
    if (holder == "." || (!holder.empty() && holder.rfind("..", 0) != 0)) {
      return common::Error(location + " holds the depot");
    }
  }
  return resolved;
}

logging::Logger log() { return logging::For("custom-tresk-build"); }

// Whitespace alone counts as no value, so a name of spaces is refused as missing.
bool blank(std::string_view text) { return common::text::trimSpace(text).empty(); }

// Returns the reason for refusal, which goes to the client word for word, or an empty string for a
// valid request. Either component list may be empty, but not both.
std::string validateBuildRequest(const Handlers::BuildRequest& request) {
  if (blank(request.name)) return "name is required";
  if (blank(request.baseBundleTreskLocation)) return "baseBundleTreskLocation is required";
  if (request.baselineComponents.empty() && request.componentPackages.empty()) {
    return "baselineComponents or componentPackages must be non-empty";
  }
  return "";
}

common::Error errnoError(const std::string& context, int code) {
  return common::Error(context + ": " + std::strerror(code));
}

// The digest is lowercase hex, 64 characters for SHA-256; the size is in bytes.
struct HashedFile {
  std::string sha256;
  int64_t size = 0;
};

// One streaming pass over the file; the size is what the file system reports.
common::Result<HashedFile> hashAndSizeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoError("open " + path, errno);
  // Closes the descriptor on each return below. The guard points at the local fd, so fd has to be
  // declared before it and keep its value.
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* open) { ::close(*open); });
  struct stat info {};
  // Asks the open descriptor rather than the path, so the size and the digest describe the same
  // file even if the name is given to another one meanwhile.
  if (::fstat(fd, &info) != 0) return errnoError("stat " + path, errno);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return common::Error("sha256: cannot start digest");
  }
  // One 1 MiB buffer is reused for each read, so memory use does not grow with the size of the
  // image.
  std::vector<char> buffer(1 << 20);
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal can interrupt a read before any data arrives; that is no failure, and the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoError("read " + path, errno);
    if (n == 0) break;
    EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<size_t>(n));
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.get(), sum, &length);
  return HashedFile{common::hexLower(sum, length), static_cast<int64_t>(info.st_size)};
}

// Removes a folder and everything in it when the build ends.
struct RemoveOnExit {
  // The destructor uses the overload with an error code, so that a file system error during
  // cleanup does not throw out of it. The path must name a folder that belongs to this build
  // alone.
  std::string path;
  ~RemoveOnExit() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

// Turns a free-text name into a single file name: "My Bundle!" becomes "My-Bundle-", is trimmed to
// "My-Bundle" and ends as "My-Bundle-<buildId>.iso". Slashes are replaced too, so the name adds no
// folder. The id and the extension are appended unchanged and must already suit a file name.
std::string buildOutputFilename(std::string_view name, std::string_view buildId,
                                std::string_view extension) {
  // Compiled once and shared by concurrent requests, which RE2 allows for a const pattern. The "+"
  // makes a run of refused characters a single dash.
  static const RE2 unsafe("[^a-zA-Z0-9._-]+");
  std::string safe(name);
  RE2::GlobalReplace(&safe, unsafe, "-");
  size_t first = safe.find_first_not_of('-');
  safe =
      first == std::string::npos ? "" : safe.substr(first, safe.find_last_not_of('-') - first + 1);
  if (safe.empty()) safe = "custom-tresk";
  return safe + "-" + std::string(buildId) + std::string(extension);
}

// Works on the text of the paths only, so the file need not exist yet and links are not followed.
// With base "/out", "a.iso" gives "/out/a.iso", while "../x" gives "/x", which is "../x" relative
// to the base and is refused.
common::Result<std::string> safeJoinOutputPath(const std::string& base, const std::string& name) {
  std::error_code error;
  std::filesystem::path root = std::filesystem::absolute(base, error);
  if (error)
    return common::Error(fmt::format("resolve base directory {}: {}", base, error.message()));
  root = root.lexically_normal();
  // Joining an absolute name drops the root altogether: "/etc/x" stays "/etc/x", and the relative
  // check below then refuses it.
  std::filesystem::path joined = std::filesystem::absolute(root / name, error);
  if (error) {
    return common::Error(fmt::format("resolve joined path for {}: {}", name, error.message()));
  }
  joined = std::filesystem::path(common::cleanPath(joined.string()));
  std::string relative =
      joined.lexically_relative(std::filesystem::path(common::cleanPath(root.string()))).string();
  if (relative.empty()) {
    return common::Error(
        fmt::format("compute relative path for {}: Rel: can't make {} relative to {}", name,
                    joined.string(), root.string()));
  }
  // Looks for "../" with its slash, so a file inside the folder whose name merely starts with two
  // dots, such as "..a", is still accepted.
  if (relative == ".." || relative.rfind("../", 0) == 0) {
    return common::Error("resolved path escapes output storage directory: " + name);
  }
  return joined.string();
}

// Checks run in order from the body's form to its fields to the base folder, and a build slot is
// taken only after them, so a refused request never occupies one. The build then runs within this
// call, and the response waits for it.
void Handlers::BuildCustomTRESK(common::http::Request& request, common::http::Response& response) {
  std::string user = username(request);
  common::Result<BuildRequest> decoded = common::json::decode<BuildRequest>(request.body);
  if (!decoded.ok()) {
    respond::Error(response, 400, "QVX-PELLIRA-BRANTIS-0400001", "invalid request body");
    return;
  }
  BuildRequest build = std::move(decoded).value();
  if (std::string reason = validateBuildRequest(build); !reason.empty()) {
    log().warn("build request rejected: invalid request", {{"reason", reason}, {"user", user}});
    respond::Error(response, 400, "QVX-PELLIRA-BRANTIS-0400002", reason);
    return;
  }
  // The build reads and copies the base as root, and the resolved path is what it uses, so a link
  // swapped in later changes nothing.
  common::Result<std::filesystem::path> base =
      baseBundleFolder(depotPath_, build.baseBundleTreskLocation);
  if (!base.ok()) {
    log().warn("build request rejected: base bundle location refused",
               {{"err", base.error()}, {"user", user}});
    respond::Error(response, 400, "QVX-PELLIRA-BRANTIS-0400002",
                   "baseBundleTreskLocation must be a folder inside the depot, or a folder named "
                   "by its own clean path with no link in it");
    return;
  }
  build.baseBundleTreskLocation = base->string();
  // try_acquire does not wait: when all slots are taken the client gets a 503 at once instead of
  // queueing.
  if (!buildSlots_ || !buildSlots_->try_acquire()) {
    log().warn("build request rejected: concurrency limit reached", {{"user", user}});
    respond::Error(response, 503, "QVX-PELLIRA-BRANTIS-0503001",
                   "maximum concurrent builds reached, try again later");
    return;
  }
  // Gives the slot back on each way out, exceptions included. The deleter only releases; the
  // BuildSlots object itself still belongs to buildSlots_. Nothing that can return may come
  // between the acquire and this guard, or the slot would be lost.
  std::unique_ptr<BuildSlots, void (*)(BuildSlots*)> slot(
      buildSlots_.get(), [](BuildSlots* slots) { slots->release(); });

  // The id becomes part of both file names, so two builds of the same name do not overwrite each
  // other's artifacts.
  std::string buildId = common::newUuid();
  log().info("custom TRESK build started",
             {{"buildId", buildId}, {"name", build.name}, {"user", user}});
  common::Result<std::vector<BuildArtifact>> artifacts = runBuild(buildId, build);
  if (!artifacts.ok()) {
    log().error("custom TRESK build failed",
                {{"buildId", buildId}, {"user", user}, {"err", artifacts.error()}});
    respond::Error(response, 500, "QVX-PELLIRA-BRANTIS-0500003", artifacts.error().text());
    return;
  }
  log().info("custom TRESK build completed",
             {{"buildId", buildId},
              {"artifactCount", static_cast<int64_t>(artifacts->size())},
              {"user", user}});
  respond::JSON(response, 200, common::custombuild::BuildResponse{*artifacts});
}

// Builds in a temporary staging folder, while the finished ISO and ZIP go to the output folder
// under names that carry the build id. Errors are wrapped with the step that failed, and the
// caller reports that text.
common::Result<std::vector<Handlers::BuildArtifact>>
Handlers::runBuild(const std::string& buildId, const BuildRequest& request) {
  common::Result<std::string> staging = makeTempFolder(tempFolder_, "cbl-build-");
  if (!staging.ok())
    return common::Error::wrap("failed to create staging directory", staging.error());
  // From here on each return removes the staging folder, so whatever has to last must lie in the
  // output folder.
  RemoveOnExit cleanup{*staging};
  if (common::Status made = common::createFolders(outputStoragePath_, 0755); !made.ok()) {
    return common::Error::wrap("failed to prepare output location", made.error());
  }
  std::string primaryName = buildOutputFilename(request.name, buildId, ".iso");
  common::Result<std::string> primaryPath = safeJoinOutputPath(outputStoragePath_, primaryName);
  if (!primaryPath.ok()) {
    return common::Error::wrap("failed to resolve artifact path", primaryPath.error());
  }
  std::string secondaryName = buildOutputFilename(request.name, buildId, ".zip");
  common::Result<std::string> secondaryPath = safeJoinOutputPath(outputStoragePath_, secondaryName);
  if (!secondaryPath.ok()) {
    return common::Error::wrap("failed to resolve secondary artifact path", secondaryPath.error());
  }

  createcustom::CustomOptions options;
  options.tresklocation = request.baseBundleTreskLocation;
  options.outputlocation = *staging;
  options.outputfilename = primaryName;
  options.artifactPath = *primaryPath;
  options.additionalArtifacts = {{secondaryName, *secondaryPath}};
  options.description = request.description;
  options.version = request.version;
  options.name = request.name;
  options.bootable = request.bootable;
  options.componentlist = request.baselineComponents;
  // Baseline components come first in the list, uploaded packages after them.
  options.componentlist.insert(options.componentlist.end(), request.componentPackages.begin(),
                               request.componentPackages.end());
  // Only a request that names uploaded packages gets the package folder and its metadata.json; a
  // build from baseline components alone runs without either.
  if (!request.componentPackages.empty()) {
    componentpackages::BundleFolders folders =
        componentpackages::BundlePaths(componentStoragePath_);
    options.extraComponentLocations = {folders.packages};
    options.componentPackagesMetadataPath =
        (std::filesystem::path(folders.manifest) / "metadata.json").string();
  }
  options.solverPort = solverPort_;
  options.componentDownloadServer = componentDownloadServer_;

  // The options are moved into the build and must not be used afterwards. A failure carries the
  // exit code in its text, so the client sees it too.
  if (common::Status built = createCustom_(std::move(options)); !built.ok()) {
    return common::Error::wrap(
        fmt::format("custom TRESK build failed (exitCode={})", exitcode::codeOf(built.error())),
        built.error());
  }
  // Hashed after the build has returned, so the digest covers the finished file. If an artifact
  // cannot be read back, the whole request fails, even though the build itself succeeded.
  common::Result<HashedFile> primary = hashAndSizeFile(*primaryPath);
  if (!primary.ok()) {
    return common::Error::wrap("build succeeded but failed to finalize artifact", primary.error());
  }
  common::Result<HashedFile> secondary = hashAndSizeFile(*secondaryPath);
  if (!secondary.ok()) {
    return common::Error::wrap("build succeeded but failed to finalize secondary artifact",
                               secondary.error());
  }
  // Sizes are whole MiB, rounded down: 1572864 bytes are reported as 1, and a file under 1048576
  // bytes as 0.
  return std::vector<BuildArtifact>{
      {"ISO", *primaryPath, primaryName, primary->sha256, primary->size / 1048576},
      {"ZIP", *secondaryPath, secondaryName, secondary->sha256, secondary->size / 1048576}};
}

}  // namespace pendrall::handlers
