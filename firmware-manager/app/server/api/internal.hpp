// The bundle manager's callback API under /internal/v1: a thin layer over the store for bundle,
// component, job and activity records, open to callers on this host only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/server/api/filter.hpp"
#include "app/server/api/routes.hpp"
#include "common/json.hpp"

namespace fm::api {

struct wireBundle {
  std::string ID, Type;
  int64_t Generation = 0;
  std::string Name, ResourceURI, Description, CreatedAt, UpdatedAt, ReleaseDate, Summary,
      BundleType, PlatformFamily, BaseBundleURI, ReleaseVersion, Enhancements, Advisories,
      SupportedOsList;
  bool IsActive = false;
  std::string ReleaseNotes, SupportURL, DisplayName, BundleNameFormat, BundleGeneration,
      VmwareAddonInfo, LocationType, State, LocationURL, Languages;
  int64_t ComponentCount = 0;
  int64_t SizeInMb = 0;
  std::string SHA256Checksum, FileName, TreskSource;
  bool IsCustomizable = false;
  std::string MountLocation, ZipFileName;
  bool CustomTRESKGenerated = false;
};

struct wireComponent {
  int64_t ID = 0;
  std::string FirmwareBundleID, Name, FileName, ComponentLocation, Version;
  int64_t CompsigCount = 0;
  int64_t Size = 0;
  std::string SHA256Sum, Category, UpgradeRequirements;
};

struct wirePaginatedBundles {
  std::vector<wireBundle> Items;
  int64_t TotalCount = 0;
};

struct wireActivityEvent {
  std::string Title, Message, ResourceName, BundleURI, JobURI, ActivityKey;
  std::map<std::string, std::string> ActivityArgs;
};

wireBundle dbBundleToBaseline(const database::FirmwareBundle& row);
database::FirmwareBundle baselineBundleToDB(const wireBundle& wire);
wireComponent dbComponentToBaseline(const database::FirmwareComponent& row);
database::FirmwareComponent baselineComponentToDB(const wireComponent& wire);

const FilterProperties& bundleFilterProperties();

// Largest body of the component batch and of every other route.
inline constexpr size_t kMaxInternalBatchBody = 16 * 1024 * 1024;
inline constexpr size_t kMaxInternalBody = 1024 * 1024;

void LoopbackOnlyMiddleware(common::http::Request& request, common::http::Response& response,
                            const common::http::Next& next);
void RegisterInternalRoutes(common::http::Router& router, Services& services);

}  // namespace fm::api
