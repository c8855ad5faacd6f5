// POST /brantis/v1/component-packages: the upload streams each file part straight into its own
// staging file, so no package is ever held in memory, whatever its size.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "common/files.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "internal/api/handlers/handlers.hpp"
#include "internal/api/respond/respond.hpp"
#include "internal/componentpackages/storage.hpp"
#include "internal/logging/logging.hpp"

namespace pendrall::handlers {
namespace {

constexpr const char* kFilesField = "files";
constexpr const char* kInternalCode = "QVX-PELLIRA-BRANTIS-0500001";
constexpr const char* kValidationCode = "QVX-PELLIRA-BRANTIS-0422006";
constexpr const char* kValidationMessage = "the selected files failed validation";

logging::Logger log() { return logging::For("component-packages"); }

common::Error errnoError(const std::string& context, int code) {
  return common::Error(context + ": " + std::strerror(code));
}

// The client's file name reduced to its last element; nothing when that is no usable name.
std::optional<std::string> uploadedName(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  std::string base(componentpackages::baseName(name));
  if (base.empty() || base == "." || base == "..") return std::nullopt;
  return base;
}

// Removes a folder and everything in it when the request ends.
struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit() {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

void validationFailed(common::http::Response& response,
                      const std::vector<componentpackages::Issue>& issues) {
  respond::ErrorEnvelope envelope;
  envelope.httpStatusCode = 422;
  envelope.errorCode = kValidationCode;
  envelope.message = kValidationMessage;
  envelope.errorDetails.push_back(
      {"qvx.pellira.kvtb.validation_failed", common::json::RawJson{common::json::encode(issues)}});
  respond::JSON(response, 422, envelope);
}

double roundedMegabytes(int64_t bytes) {
  return std::round(static_cast<double>(bytes) / 1048576.0 * 100.0) / 100.0;
}

// The parts of one upload as they arrive: file parts of the "files" field go to staging files
// named by their index; everything else is read and dropped.
class Stager {
 public:
  Stager(std::string folder, int64_t limit) : folder_(std::move(folder)), limit_(limit) {}
  ~Stager() { closeCurrent(); }

  bool onPart(const common::http::FormPart& part) {
    closeCurrent();
    current_ = false;
    if (part.name != kFilesField || part.filename.empty()) return true;
    int index = fileCount_++;
    if (folder_.empty() || failure_) return true;  // reported later, in order
    std::optional<std::string> name = uploadedName(part.filename);
    if (!name) {
      failure_ = common::Error(fmt::format("uploaded part {} has an unusable file name {}", index,
                                           common::text::quote(part.filename)));
      return true;
    }
    std::string path = (std::filesystem::path(folder_) / std::to_string(index)).string();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      failure_ = common::Error::wrap(fmt::format("create staging file for {}", *name),
                                     errnoError("open " + path, errno));
      return true;
    }
    staged_.push_back({*name, path, 0});
    current_ = true;
    return true;
  }

  bool onData(std::string_view chunk) {
    received_ += static_cast<int64_t>(chunk.size());
    if (received_ > limit_) {
      tooLarge_ = true;
      return false;
    }
    if (!current_ || fd_ < 0) return true;
    while (!chunk.empty()) {
      ssize_t written = ::write(fd_, chunk.data(), chunk.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        stageFailed(errnoError("write " + staged_.back().Path, errno));
        return true;
      }
      chunk.remove_prefix(static_cast<size_t>(written));
      staged_.back().Size += written;
    }
    return true;
  }

  void closeCurrent() {
    if (fd_ < 0) return;
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && !failure_)
      stageFailed(errnoError("close " + staged_.back().Path, errno));
  }

  bool tooLarge() const { return tooLarge_; }
  int fileCount() const { return fileCount_; }
  const std::optional<common::Error>& failure() const { return failure_; }
  const std::vector<componentpackages::StagedFile>& staged() const { return staged_; }

 private:
  void stageFailed(const common::Error& cause) {
    failure_ =
        common::Error::wrap(fmt::format("stage uploaded part {}", staged_.back().Name), cause);
    current_ = false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string folder_;  // empty when it could not be made
  int64_t limit_;
  int64_t received_ = 0;
  int fileCount_ = 0;
  bool current_ = false;
  bool tooLarge_ = false;
  int fd_ = -1;
  std::optional<common::Error> failure_;
  std::vector<componentpackages::StagedFile> staged_;
};

}  // namespace

common::Result<std::string> makeTempFolder(const std::string& parent, const std::string& prefix) {
  std::string base = parent.empty() ? std::filesystem::temp_directory_path().string() : parent;
  std::string pattern = (std::filesystem::path(base) / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return errnoError("mkdtemp " + pattern, errno);
  return pattern;
}

void Handlers::CreateComponentPackages(common::http::Request& request,
                                       common::http::Response& response) {
  std::string user = username(request);
  auto tooLarge = [&](const common::Error& error) {
    log().error("component package add failed: upload exceeds the maximum allowed size",
                {{"user", user}, {"err", error}});
    respond::Error(response, 413, "QVX-PELLIRA-BRANTIS-0413001",
                   "upload exceeds the maximum allowed size");
  };
  auto malformed = [&](const common::Error& error) {
    log().error("component package add failed: malformed multipart request",
                {{"user", user}, {"err", error}});
    respond::Error(response, 400, "QVX-PELLIRA-BRANTIS-0400001",
                   "request body is not a valid multipart/form-data upload");
  };
  auto stagingFailed = [&](const char* line, const common::Error& error) {
    log().error(line, {{"user", user}, {"err", error}});
    respond::Error(response, 500, kInternalCode, "failed to stage uploaded files");
  };

  std::optional<uint64_t> declared =
      common::text::parseUint64(common::text::trimSpace(request.header("Content-Length")));
  if (declared && *declared > static_cast<uint64_t>(maxUploadBytes_)) {
    tooLarge(common::Error("http: request body too large"));
    return;
  }
  if (!request.isMultipart()) {
    malformed(common::Error("request Content-Type isn't multipart/form-data"));
    return;
  }

  // The staging folder is made before the body is read, so every part streams straight to disk;
  // a failure to make it is answered after the form has been read, like any staging failure.
  common::Result<std::string> folder = makeTempFolder(tempFolder_, "cbl-component-upload-");
  RemoveOnExit cleanup{folder.ok() ? *folder : ""};
  Stager stager(folder.ok() ? *folder : "", maxUploadBytes_);
  common::Status read =
      request.readMultipart([&](const common::http::FormPart& part) { return stager.onPart(part); },
                            [&](std::string_view chunk) { return stager.onData(chunk); });
  stager.closeCurrent();
  if (stager.tooLarge() || (!read.ok() && read.error().is(common::http::bodyTooLargeError()))) {
    tooLarge(read.ok() ? common::Error("http: request body too large") : read.error());
    return;
  }
  if (!read.ok()) {
    malformed(read.error());
    return;
  }
  if (stager.fileCount() == 0) {
    log().error("component package add failed: no files uploaded", {{"user", user}});
    respond::Error(
        response, 400, "QVX-PELLIRA-BRANTIS-0400002",
        fmt::format("no files were uploaded in the {} field", common::text::quote(kFilesField)));
    return;
  }
  log().info("component package add requested",
             {{"fileCount", stager.fileCount()}, {"user", user}});
  if (!folder.ok()) {
    stagingFailed("component package add failed: could not create staging directory",
                  folder.error());
    return;
  }
  if (stager.failure()) {
    stagingFailed("component package add failed: could not stage uploaded files",
                  *stager.failure());
    return;
  }

  componentpackages::ValidationResult validated = componentpackages::Validate(stager.staged());
  if (!validated.issues.empty()) {
    log().error("component package add failed: validation failed",
                {{"issues", static_cast<int64_t>(validated.issues.size())}, {"user", user}});
    validationFailed(response, validated.issues);
    return;
  }

  for (const componentpackages::Component& component : validated.components) {
    std::string primary(componentpackages::baseName(component.Primary.Name));
    common::Result<bool> exists = cbl::ComponentPackageExists(*database_, primary);
    if (!exists.ok()) {
      log().error("component package add failed: could not query existing components",
                  {{"user", user}, {"err", exists.error()}});
      respond::Error(response, 500, kInternalCode, "failed to query existing components");
      return;
    }
    if (*exists) {
      log().error("component package add failed: component already stored",
                  {{"primaryFileName", primary}, {"user", user}});
      componentpackages::Issue issue{std::string(componentpackages::kDuplicateComponent), primary,
                                     "component is already stored", 0, 0};
      respond::ErrorWithIssues(
          response, 409, "QVX-PELLIRA-BRANTIS-0409001",
          fmt::format("component {} is already stored", common::text::quote(primary)),
          common::json::RawJson{
              common::json::encode(std::vector<componentpackages::Issue>{issue})});
      return;
    }
  }

  common::Result<std::vector<ComponentPackage>> stored =
      storeComponents(validated.components, user);
  if (!stored.ok()) {
    const common::Error& error = stored.error();
    if (const MetadataBuildError* unreadable = error.as<MetadataBuildError>()) {
      log().error("component package add failed: metadata extraction failed",
                  {{"file", unreadable->File}, {"user", user}, {"err", error}});
      validationFailed(response, {componentpackages::Issue{"METADATA_UNREADABLE", unreadable->File,
                                                           unreadable->Message, 0, 0}});
    } else if (error.is(componentpackages::ErrInsufficientStorage)) {
      log().error("component package add failed: insufficient storage space",
                  {{"user", user}, {"err", error}});
      respond::Error(response, 507, "QVX-PELLIRA-BRANTIS-0507001",
                     "insufficient storage space to store the selected components");
    } else {
      log().error("component package add failed: could not store components",
                  {{"user", user}, {"err", error}});
      respond::Error(response, 500, kInternalCode, "failed to store component packages");
    }
    return;
  }
  log().info("component package add succeeded",
             {{"count", static_cast<int64_t>(stored->size())}, {"user", user}});
  respond::JSON(response, 201,
                common::componentpackages::StoredComponentPackages{
                    static_cast<int64_t>(stored->size()), *stored});
}

common::Result<std::vector<ComponentPackage>>
Handlers::storeComponents(const std::vector<componentpackages::Component>& components,
                          const std::string&) {
  componentpackages::BundleFolders folders = componentpackages::BundlePaths(componentStoragePath_);
  if (common::Status status = common::createFolders(folders.packages, 0755); !status.ok()) {
    return common::Error::wrap("component-packages: create packages dir", status.error());
  }
  if (common::Status status = common::createFolders(folders.manifest, 0755); !status.ok()) {
    return common::Error::wrap("component-packages: create manifest dir", status.error());
  }
  common::Result<std::unique_ptr<cbl::Tx>> begun = database_->Begin();
  if (!begun.ok())
    return common::Error::wrap("component-packages: begin transaction", begun.error());
  std::unique_ptr<cbl::Tx> tx = std::move(begun).value();  // rolls back unless committed

  std::vector<std::string> storedPaths;
  auto cleanUp = [&] {
    for (const std::string& path : storedPaths) ::unlink(path.c_str());
  };
  std::vector<MetadataEntry> entries;
  std::vector<ComponentPackage> items;
  for (const componentpackages::Component& component : components) {
    std::string id = common::newUuid();
    std::string primary(componentpackages::baseName(component.Primary.Name));
    common::Result<MetadataEntry> entry = metadata_->Build(component);
    if (!entry.ok()) {
      log().error("component package add failed: could not build metadata",
                  {{"primaryFileName", primary}, {"err", entry.error()}});
      cleanUp();
      return entry.error();
    }
    common::Result<componentpackages::StoredPrimary> stored =
        componentpackages::Store(folders.packages, component);
    if (!stored.ok()) {
      log().error("component package add failed: could not store files",
                  {{"primaryFileName", primary}, {"err", stored.error()}});
      cleanUp();
      return stored.error();
    }
    auto inPackages = [&](std::string_view name) {
      return (std::filesystem::path(folders.packages) /
              std::string(componentpackages::baseName(name)))
          .string();
    };
    storedPaths.push_back(inPackages(primary));
    if (component.Metadata) storedPaths.push_back(inPackages(component.Metadata->Name));
    for (const componentpackages::StagedFile& signature : component.Signatures) {
      storedPaths.push_back(inPackages(signature.Name));
    }
    entries.push_back(std::move(entry).value());

    PackageInfo info = metadata_->Extract(component);
    cbl::ComponentPackage row;
    row.ID = id;
    row.Name = info.Name.empty() ? component.BaseName : info.Name;
    row.ResourceURI = "/brantis/v1/component-packages/" + id;
    row.Generation = 1;
    row.PackageType = component.PackageType;
    row.ComponentType = info.Category;
    row.Version = info.Version;
    row.PrimaryFileName = primary;
    if (component.Metadata)
      row.MetadataFileName = componentpackages::baseName(component.Metadata->Name);
    for (const componentpackages::StagedFile& signature : component.Signatures) {
      row.SignatureFiles.emplace_back(componentpackages::baseName(signature.Name));
    }
    row.SignatureFileCount = static_cast<int64_t>(component.Signatures.size());
    row.SizeInMb = roundedMegabytes(component.SizeBytes);
    row.SHA256Checksum = stored->sha256;
    row.StoragePath = stored->path;
    row.State = cbl::kStateValidated;
    row.CreatedAt = common::text::formatRfc3339(std::chrono::system_clock::now());
    row.UpdatedAt = row.CreatedAt;
    if (common::Status inserted = cbl::CreateComponentPackage(*tx, row); !inserted.ok()) {
      log().error("component package add failed: could not record component",
                  {{"id", id}, {"primaryFileName", primary}, {"err", inserted.error()}});
      cleanUp();
      return inserted.error();
    }
    log().info("component package added", {{"id", id},
                                           {"name", row.Name},
                                           {"packageType", row.PackageType},
                                           {"version", row.Version},
                                           {"primaryFileName", primary},
                                           {"sizeInMb", row.SizeInMb}});
    items.push_back(toResponse(row));
  }

  BundleSnapshot documentsBefore;
  if (common::Status generated =
          generateBundleDetails(folders.manifest, folders.packages, entries, &documentsBefore);
      !generated.ok()) {
    log().error("component package add failed: manifest/ZOLTRA generation",
                {{"err", generated.error()}});
    cleanUp();
    return generated.error();
  }
  if (common::Status committed = tx->Commit(); !committed.ok()) {
    log().error("component package add failed: could not commit transaction",
                {{"err", committed.error()}});
    cleanUp();
    // The documents must not list the packages whose files and rows are gone.
    restoreBundleDetails(documentsBefore);
    return common::Error::wrap("component-packages: commit transaction", committed.error());
  }
  return items;
}

}  // namespace pendrall::handlers
