// The component package and custom bundle endpoints behind the router.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/component_package_records.hpp"
#include "common/custom_build_records.hpp"
#include "common/http_router.hpp"
#include "common/json.hpp"
#include "internal/api/handlers/package_metadata.hpp"
#include "internal/clients/zoltra/zoltra.hpp"
#include "internal/createcustom/entry_points.hpp"
#include "internal/database/cbl/component_packages.hpp"
#include "internal/database/cbl/sqlite.hpp"

namespace pendrall::handlers {

// The open component package table, shared by every request.
using DatabaseHandle = std::shared_ptr<cbl::DB>;

using BuildSlots = std::counting_semaphore<>;

// What the router calls; the remove route hands its id on as the path parameter "id".
class Endpoints {
 public:
  virtual ~Endpoints() = default;
  virtual void CreateComponentPackages(common::http::Request& request,
                                       common::http::Response& response) = 0;
  virtual void ListComponentPackages(common::http::Request& request,
                                     common::http::Response& response) = 0;
  virtual void GetComponentPackage(common::http::Request& request,
                                   common::http::Response& response) = 0;
  virtual void RemoveComponentPackage(common::http::Request& request,
                                      common::http::Response& response) = 0;
  virtual void BuildCustomTRESK(common::http::Request& request,
                                common::http::Response& response) = 0;
};

using common::componentpackages::ComponentPackage;

ComponentPackage toResponse(const cbl::ComponentPackage& row);

// At most the first 256 bytes, invalid UTF-8 as U+FFFD, control characters and DEL dropped.
std::string sanitizeForLog(std::string_view text);

// The builder entry point a build request runs.
using CreateCustomFn = std::function<common::Status(createcustom::CustomOptions options)>;

// The bounds the service's settings put on reading packages.
struct BuildLimits {
  componentpackages::ReaderLimits readers;
};

class Handlers : public Endpoints {
 public:
  static std::shared_ptr<Handlers> New(DatabaseHandle database, std::string componentStoragePath,
                                       std::string identityHeader, int64_t solverPort,
                                       std::string componentDownloadServer,
                                       std::string masterDependencyPath);

  void setOutputStoragePath(std::string path) { outputStoragePath_ = std::move(path); }
  // A build's base bundle must lie inside this folder, links resolved.
  void setDepotPath(std::string path) { depotPath_ = std::move(path); }
  void setBuildSlots(std::shared_ptr<BuildSlots> slots) { buildSlots_ = std::move(slots); }
  void setSolverClient(std::shared_ptr<zoltra::Calculator> client) {
    zoltraClient_ = std::move(client);
  }
  void setPackageMetadata(std::shared_ptr<PackageMetadata> metadata) {
    metadata_ = std::move(metadata);
  }
  void setCreateCustom(CreateCustomFn create) { createCustom_ = std::move(create); }
  // Where staging folders go; the system's temporary folder by default.
  void setTempFolder(std::string folder) { tempFolder_ = std::move(folder); }
  void setMaxUploadBytes(int64_t bytes) { maxUploadBytes_ = bytes; }

  void CreateComponentPackages(common::http::Request& request,
                               common::http::Response& response) override;
  void ListComponentPackages(common::http::Request& request,
                             common::http::Response& response) override;
  void GetComponentPackage(common::http::Request& request,
                           common::http::Response& response) override;
  void RemoveComponentPackage(common::http::Request& request,
                              common::http::Response& response) override;
  void BuildCustomTRESK(common::http::Request& request, common::http::Response& response) override;

  // The two bundle documents as they were before a change, so a later failure can put them back.
  struct BundleSnapshot {
    std::string metadataPath;
    std::string detailsPath;
    std::optional<std::string> metadata;
    std::optional<std::string> details;
    bool metadataMissing = false;
    bool detailsMissing = false;
  };
  // Merges the entries into metadata.json and has the solver rebuild pkg_details.json; on failure
  // both documents are put back as they were. `before`, when given, receives their earlier state.
  common::Status generateBundleDetails(const std::string& manifestDir,
                                       const std::string& packagesDir,
                                       const std::vector<MetadataEntry>& entries,
                                       BundleSnapshot* before = nullptr);
  // Puts both documents back as the snapshot holds them.
  void restoreBundleDetails(const BundleSnapshot& before);
  // Takes one package out of metadata.json and rebuilds (or, with none left, deletes)
  // pkg_details.json; on failure both documents are put back as they were.
  common::Status reverseBundleDetails(const std::string& manifestDir,
                                      const std::string& packagesDir,
                                      const std::string& primaryFileName);
  common::Status ensureMasterDependency(const std::string& manifestDir);

  // Build steps, reachable for tests.
  using BuildRequest = common::custombuild::BuildRequest;
  using BuildArtifact = common::custombuild::BuildArtifact;
  common::Result<std::vector<BuildArtifact>> runBuild(const std::string& buildId,
                                                      const BuildRequest& request);

 private:
  std::string username(const common::http::Request& request) const;
  common::Status rebuildDetails(const std::string& manifestDir, const std::string& packagesDir);
  common::Result<std::vector<ComponentPackage>>
  storeComponents(const std::vector<componentpackages::Component>& components,
                  const std::string& user);

  DatabaseHandle database_;
  std::string componentStoragePath_;
  std::string identityHeader_;
  std::shared_ptr<zoltra::Calculator> zoltraClient_;
  int64_t solverPort_ = 0;
  std::string componentDownloadServer_;
  std::string masterDependencyPath_;
  std::mutex bundleMu_;
  std::string outputStoragePath_;
  std::string depotPath_;
  std::shared_ptr<BuildSlots> buildSlots_;
  std::shared_ptr<PackageMetadata> metadata_;
  CreateCustomFn createCustom_;
  std::string tempFolder_;
  int64_t maxUploadBytes_ = int64_t{1} << 31;
};

// A new folder "<parent>/<prefix><random>" (the system's temporary folder when `parent` is empty).
common::Result<std::string> makeTempFolder(const std::string& parent, const std::string& prefix);

// Copies through "<destination>.tmp" and a rename.
common::Status copyFile(const std::string& source, const std::string& destination);

// The service's name for a build's output file: unsafe runs of characters become "-".
std::string buildOutputFilename(std::string_view name, std::string_view buildId,
                                std::string_view extension);
common::Result<std::string> safeJoinOutputPath(const std::string& base, const std::string& name);

}  // namespace pendrall::handlers
