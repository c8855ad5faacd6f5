#include "internal/api/handlers/handlers.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "common/text.hpp"
#include "internal/api/respond/respond.hpp"
#include "internal/componentpackages/metadata/builders.hpp"
#include "internal/componentpackages/metadata/readers.hpp"
#include "internal/componentpackages/storage.hpp"
#include "internal/logging/logging.hpp"

namespace pendrall::handlers {
namespace {

constexpr const char* kInternalCode = "QVX-PELLIRA-BRANTIS-0500001";
constexpr const char* kNotFoundCode = "QVX-PELLIRA-BRANTIS-0404001";
constexpr int64_t kDefaultLimit = 50;
constexpr int64_t kMaxLimit = 500;

logging::Logger log() { return logging::For("component-packages"); }

// The package's files: its folder joined with the primary, metadata and signature names.
std::vector<std::string> componentFilePaths(const cbl::ComponentPackage& row) {
  std::filesystem::path folder = std::filesystem::path(row.StoragePath).parent_path();
  std::vector<std::string> paths{(folder / row.PrimaryFileName).string()};
  if (!row.MetadataFileName.empty()) paths.push_back((folder / row.MetadataFileName).string());
  for (const std::string& signature : row.SignatureFiles) {
    paths.push_back((folder / signature).string());
  }
  return paths;
}

common::Status removeFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
      return common::Error(fmt::format("remove {}: {}", path, error.message()));
    }
  }
  return {};
}

struct removeComponentPackageResponse {
  std::string componentId;
  bool deleted = false;
};
OSTREL_JSON_FIELDS(removeComponentPackageResponse,
                   field("componentId", &removeComponentPackageResponse::componentId),
                   field("deleted", &removeComponentPackageResponse::deleted))

class DocumentMetadata final : public PackageMetadata {
 public:
  DocumentMetadata(BuildEntryFn build, componentpackages::ReaderLimits limits)
      : build_(std::move(build)), limits_(limits) {}

  common::Result<MetadataEntry> Build(const componentpackages::Component& component) override {
    common::Result<componentpackages::metadata::Entry> entry = build_(component);
    if (entry.ok()) return MetadataEntry(std::move(entry).value());
    const auto* failed = entry.error().as<componentpackages::metadata::BuildError>();
    if (failed == nullptr) return entry.error();
    return common::Error(entry.error().text(), MetadataBuildError{failed->File, failed->Message});
  }
  PackageInfo Extract(const componentpackages::Component& component) override {
    componentpackages::ComponentMetadata read =
        componentpackages::ExtractComponentMetadata(component, limits_);
    return {read.name, read.version, read.category};
  }
  common::Status Merge(const std::string& path,
                       const std::vector<MetadataEntry>& entries) override {
    common::Result<componentpackages::metadata::Document> document =
        componentpackages::metadata::Load(path);
    if (!document.ok()) return document.error();
    for (const MetadataEntry& entry : entries) {
      document->Merge(std::any_cast<const componentpackages::metadata::Entry&>(entry));
    }
    return document->Write(path);
  }
  common::Result<bool> Remove(const std::string& path, const std::string& primary) override {
    common::Result<componentpackages::metadata::Document> document =
        componentpackages::metadata::Load(path);
    if (!document.ok()) return document.error();
    document->Remove(primary);
    if (common::Status written = document->Write(path); !written.ok()) return written.error();
    return document->Components.has_value() && !document->Components->empty();
  }

 private:
  BuildEntryFn build_;
  componentpackages::ReaderLimits limits_;
};

}  // namespace

std::shared_ptr<PackageMetadata> documentPackageMetadata(BuildEntryFn build,
                                                         componentpackages::ReaderLimits limits) {
  if (!build) {
    build = [limits](const componentpackages::Component& component) {
      return componentpackages::metadata::Build(component, limits);
    };
  }
  return std::make_shared<DocumentMetadata>(std::move(build), limits);
}

std::string sanitizeForLog(std::string_view text) {
  text = text.substr(0, 256);
  std::string out;
  while (!text.empty()) {
    common::text::Rune rune = common::text::decodeRune(text);
    if (rune.value > 31 && rune.value != 127) common::text::appendUtf8(out, rune.value);
    text.remove_prefix(rune.width);
  }
  return out;
}

ComponentPackage toResponse(const cbl::ComponentPackage& row) {
  ComponentPackage item;
  item.id = row.ID;
  item.type = "brantis/component-package";
  item.generation = row.Generation;
  item.name = row.Name;
  item.resourceUri = row.ResourceURI;
  item.createdAt = row.CreatedAt;
  item.updatedAt = row.UpdatedAt;
  item.qvx = {row.State,           row.PackageType,      row.ComponentType,  row.Version,
              row.PrimaryFileName, row.MetadataFileName, row.SignatureFiles, row.SignatureFileCount,
              row.SizeInMb,        row.SHA256Checksum,   row.StoragePath};
  return item;
}

std::shared_ptr<Handlers> Handlers::New(DatabaseHandle database, std::string componentStoragePath,
                                        std::string identityHeader, int64_t solverPort,
                                        std::string componentDownloadServer,
                                        std::string masterDependencyPath) {
  auto set = std::make_shared<Handlers>();
  set->database_ = std::move(database);
  set->componentStoragePath_ = std::move(componentStoragePath);
  set->identityHeader_ = std::move(identityHeader);
  set->zoltraClient_ = std::make_shared<zoltra::Client>(zoltra::Client::localURL(solverPort));
  set->solverPort_ = solverPort;
  set->componentDownloadServer_ = std::move(componentDownloadServer);
  set->masterDependencyPath_ = std::move(masterDependencyPath);
  set->metadata_ = documentPackageMetadata();
  set->createCustom_ = createcustom::defaultEntryPoints().CreateCustomTRESK;
  return set;
}

std::string Handlers::username(const common::http::Request& request) const {
  if (identityHeader_.empty()) return "";
  return sanitizeForLog(request.header(identityHeader_));
}

void Handlers::ListComponentPackages(common::http::Request& request,
                                     common::http::Response& response) {
  auto number = [&](std::string_view name) -> std::optional<int64_t> {
    std::optional<std::string> text = request.queryParam(name);
    return text ? common::text::parseInt64(*text, {.allowPlus = true}) : std::nullopt;
  };
  int64_t limit = number("limit").value_or(kDefaultLimit);
  if (limit <= 0) limit = kDefaultLimit;
  if (limit > kMaxLimit) limit = kMaxLimit;
  int64_t offset = std::max<int64_t>(number("offset").value_or(0), 0);
  std::string sort = request.queryParam("sort").value_or("");
  if (!cbl::IsSortKey(sort)) sort = "updatedAt";
  std::string filter(common::text::trimSpace(request.queryParam("filter").value_or("")));

  common::Result<cbl::ComponentPackagePage> page =
      cbl::ListComponentPackages(*database_, filter, sort, offset, limit);
  if (!page.ok()) {
    log().error("failed to list component packages", {{"err", page.error()}});
    respond::Error(response, 500, kInternalCode, "failed to list component packages");
    return;
  }
  common::componentpackages::ComponentPackagePage reply;
  reply.offset = offset;
  reply.total = page->total;
  for (const cbl::ComponentPackage& row : page->items) reply.items.push_back(toResponse(row));
  reply.count = static_cast<int64_t>(reply.items.size());
  respond::JSON(response, 200, reply);
}

void Handlers::GetComponentPackage(common::http::Request& request,
                                   common::http::Response& response) {
  common::Result<cbl::ComponentPackage> row =
      cbl::GetComponentPackage(*database_, request.pathParam("id"));
  if (!row.ok()) {
    if (row.error().is(cbl::kErrNoRows)) {
      respond::Error(response, 404, kNotFoundCode, "component package not found");
      return;
    }
    log().error("failed to query component package", {{"err", row.error()}});
    respond::Error(response, 500, kInternalCode, "failed to query component package");
    return;
  }
  respond::JSON(response, 200, toResponse(*row));
}

void Handlers::RemoveComponentPackage(common::http::Request& request,
                                      common::http::Response& response) {
  std::string id = request.pathParam("id");
  std::string user = username(request);
  log().info("component package remove requested", {{"componentId", id}, {"user", user}});

  common::Result<cbl::ComponentPackage> row = cbl::GetComponentPackage(*database_, id);
  if (!row.ok()) {
    if (row.error().is(cbl::kErrNoRows)) {
      log().error("component package remove failed: component not found",
                  {{"componentId", id}, {"user", user}});
      respond::Error(response, 404, kNotFoundCode, "component package not found");
      return;
    }
    log().error("component package remove failed: could not query component",
                {{"componentId", id}, {"user", user}, {"err", row.error()}});
    respond::Error(response, 500, kInternalCode, "failed to query component package");
    return;
  }
  if (row->State == cbl::kStateDeleting) {
    log().error("component package remove failed: already deleting",
                {{"componentId", id}, {"state", row->State}, {"user", user}});
    respond::Error(response, 409, "QVX-PELLIRA-BRANTIS-0409002",
                   fmt::format("component package {} is not in a deletable state (state={})",
                               common::text::quote(id), row->State));
    return;
  }
  common::Status marked =
      cbl::UpdateComponentPackageState(*database_, row->ID, cbl::kStateDeleting);
  if (!marked.ok()) {
    log().error("component package remove failed: could not mark component DELETING",
                {{"componentId", id}, {"user", user}, {"err", marked.error()}});
    respond::Error(response, 500, kInternalCode, "failed to start remove");
    return;
  }

  auto fail = [&](const char* logLine, const common::Error& error, const char* code,
                  const char* message) {
    (void)cbl::UpdateComponentPackageState(*database_, row->ID, cbl::kStateDeleteFailed);
    log().error(logLine, {{"componentId", id}, {"user", user}, {"err", error}});
    respond::Error(response, 500, code, message);
  };
  if (common::Status removed = removeFiles(componentFilePaths(*row)); !removed.ok()) {
    fail("component package remove failed: could not remove files", removed.error(), kInternalCode,
         "failed to remove component files");
    return;
  }
  componentpackages::BundleFolders folders = componentpackages::BundlePaths(componentStoragePath_);
  if (common::Status reversed =
          reverseBundleDetails(folders.manifest, folders.packages, row->PrimaryFileName);
      !reversed.ok()) {
    fail("component package remove failed: could not update manifest/ZOLTRA", reversed.error(),
         "QVX-HALVO-KVTB-0500001", "failed to update component manifest");
    return;
  }
  if (common::Status deleted = cbl::DeleteComponentPackage(*database_, row->ID); !deleted.ok()) {
    fail("component package remove failed: could not delete row", deleted.error(), kInternalCode,
         "failed to delete component record");
    return;
  }
  log().info("component package removed", {{"componentId", id}, {"user", user}});
  respond::JSON(response, 200, removeComponentPackageResponse{row->ID, true});
}

}  // namespace pendrall::handlers
