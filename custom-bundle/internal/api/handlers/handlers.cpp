#include "internal/api/handlers/handlers.hpp"

#include <fmt/format.h>

#include <charconv>
#include <filesystem>

#include "common/text.hpp"
#include "internal/api/respond/respond.hpp"
#include "internal/componentpackages/storage.hpp"
#include "internal/logging/logging.hpp"

namespace pendrall::handlers {
namespace {

constexpr const char* kInternalCode = "QVX-PELLIRA-BRANTIS-0500001";
constexpr const char* kNotFoundCode = "QVX-PELLIRA-BRANTIS-0404001";
constexpr int64_t kDefaultLimit = 50;
constexpr int64_t kMaxLimit = 500;

logging::Logger log() { return logging::For("component-packages"); }

// A decimal integer as a whole, with an optional sign; nothing for any other text.
std::optional<int64_t> parseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || status != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Length of the valid UTF-8 sequence at the start of `text`, or 0.
size_t validSequence(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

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

struct listComponentPackagesResponse {
  int64_t offset = 0;
  int64_t count = 0;
  int64_t total = 0;
  std::vector<componentPackageResponse> items;
};
OSTREL_JSON_FIELDS(listComponentPackagesResponse,
                   field("offset", &listComponentPackagesResponse::offset),
                   field("count", &listComponentPackagesResponse::count),
                   field("total", &listComponentPackagesResponse::total),
                   field("items", &listComponentPackagesResponse::items))

struct removeComponentPackageResponse {
  std::string componentId;
  bool deleted = false;
};
OSTREL_JSON_FIELDS(removeComponentPackageResponse,
                   field("componentId", &removeComponentPackageResponse::componentId),
                   field("deleted", &removeComponentPackageResponse::deleted))

class UnavailableMetadata final : public PackageMetadata {
 public:
  common::Result<MetadataEntry> Build(const componentpackages::Component& component) override {
    std::string file(componentpackages::baseName(component.Primary.Name));
    std::string message = "package metadata readers are not available in this build";
    return common::Error(message, MetadataBuildError{file, message});
  }
  PackageInfo Extract(const componentpackages::Component&) override { return {}; }
  common::Status Merge(const std::string&, const std::vector<MetadataEntry>&) override {
    return common::Error("metadata: the metadata document is not available in this build");
  }
  common::Result<bool> Remove(const std::string&, const std::string&) override {
    return common::Error("metadata: the metadata document is not available in this build");
  }
};

}  // namespace

std::shared_ptr<PackageMetadata> unavailablePackageMetadata() {
  return std::make_shared<UnavailableMetadata>();
}

std::string sanitizeForLog(std::string_view text) {
  text = text.substr(0, 256);
  std::string out;
  while (!text.empty()) {
    size_t length = validSequence(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    unsigned char first = static_cast<unsigned char>(text.front());
    if (length > 1 || (first > 31 && first != 127)) out.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  return out;
}

componentPackageResponse toResponse(const cbl::ComponentPackage& row) {
  componentPackageResponse item;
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
  set->metadata_ = unavailablePackageMetadata();
  set->createCustom_ = cmd::defaultBuilder().CreateCustomTRESK;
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
    return text ? parseInteger(*text) : std::nullopt;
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
  listComponentPackagesResponse reply;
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
