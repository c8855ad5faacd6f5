// Firmware bundles in the depot (table `firmware_bundles`) and their component packages (table
// `firmware_components`).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/database/db.hpp"
#include "app/server/database/record.hpp"

namespace fm::database {

struct FirmwareBundle {
  std::string ID;
  std::string Type;
  std::optional<int64_t> Generation;
  std::string Name;
  std::string ResourceURI;
  std::optional<std::string> Description;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::optional<std::string> ReleaseDate;
  std::optional<std::string> Summary;
  std::optional<std::string> BundleType;
  std::optional<std::string> PlatformFamily;
  std::optional<std::string> BaseBundleURI;
  std::optional<std::string> ReleaseVersion;
  std::optional<std::string> Enhancements;
  std::optional<std::string> Advisories;
  std::optional<std::string> SupportedOsList;
  std::optional<int64_t> IsActive;
  std::optional<std::string> ReleaseNotes;
  std::optional<std::string> SupportURL;
  std::optional<std::string> DisplayName;
  std::optional<std::string> BundleNameFormat;
  std::optional<std::string> BundleGeneration;
  std::optional<std::string> VmwareAddonInfo;
  std::optional<std::string> LocationType;
  std::optional<std::string> State;
  std::optional<std::string> LocationURL;
  std::optional<std::string> Languages;
  std::optional<int64_t> ComponentCount;
  std::optional<int64_t> SizeInMb;
  std::optional<std::string> SHA256Checksum;
  std::optional<std::string> FileName;
  std::optional<std::string> TreskSource;
  std::optional<int64_t> IsCustomizable;
  std::optional<std::string> MountLocation;
  std::optional<std::string> ZipFileName;
  std::optional<std::string> ZipSHA256Checksum;
  std::optional<int64_t> ZipSizeInMb;
  std::optional<int64_t> CustomTRESKGenerated;
};

struct FirmwareComponent {
  int64_t ID = 0;
  std::string FirmwareBundleID;
  std::optional<std::string> Name;
  std::optional<std::string> FileName;
  std::optional<std::string> ComponentLocation;
  std::optional<std::string> Version;
  std::optional<int64_t> CompsigCount;
  std::optional<int64_t> Size;
  std::optional<std::string> SHA256Sum;
  std::optional<std::string> Category;
  std::optional<std::string> UpgradeRequirements;
};

// The bundle list's sort column for `sort` (exact names), `updated_at` otherwise.
std::string_view BundleSortColumn(std::string_view sort);

// A list limit of -1 reads every row: the bundle manager's callbacks rely on it.
inline constexpr int64_t kAllRows = -1;

class FirmwareBundleRepository {
 public:
  virtual ~FirmwareBundleRepository() = default;
  // `where` is composed by the caller from fixed column names with a `?` per value in `args`.
  virtual common::Result<int64_t> Count(Context ctx, const std::string& where,
                                        const Args& args) = 0;
  virtual common::Status Create(Context ctx, const FirmwareBundle& bundle) = 0;
  virtual common::Status Delete(Context ctx, const std::string& id) = 0;
  virtual common::Result<FirmwareBundle> GetByChecksum(Context ctx,
                                                       const std::string& checksum) = 0;
  virtual common::Result<FirmwareBundle> GetByID(Context ctx, const std::string& id) = 0;
  virtual common::Result<PaginatedResult<FirmwareBundle>>
  List(Context ctx, const std::string& where, const Args& args, std::string_view sort,
       int64_t limit, int64_t offset) = 0;
  virtual common::Status Update(Context ctx, const std::string& id, const Changes& changes) = 0;
  virtual std::unique_ptr<FirmwareBundleRepository> WithTx(Tx& tx) = 0;
};

class FirmwareComponentRepository {
 public:
  virtual ~FirmwareComponentRepository() = default;
  virtual common::Status Create(Context ctx, const FirmwareComponent& component) = 0;
  virtual common::Status DeleteByBundleID(Context ctx, const std::string& bundleID) = 0;
  virtual common::Result<std::vector<FirmwareComponent>>
  ListByBundleID(Context ctx, const std::string& bundleID) = 0;
  virtual common::Result<std::vector<FirmwareComponent>>
  ListByBundleIDs(Context ctx, const std::vector<std::string>& ids) = 0;
  virtual std::unique_ptr<FirmwareComponentRepository> WithTx(Tx& tx) = 0;
};

std::unique_ptr<FirmwareBundleRepository> NewFirmwareBundleRepository(DBTX& db);
std::unique_ptr<FirmwareComponentRepository> NewFirmwareComponentRepository(DBTX& db);

}  // namespace fm::database
