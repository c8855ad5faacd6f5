// The catalogue entry of one bundle, the interfaces the bundle repositories offer and use, and the
// shared "bundle not found" error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "lib/payload/packages_info.hpp"

namespace solver::bundle {

struct OSInfo {
  int64_t Id = 0;
  std::string Major;
  std::string MaximumBuild;
  std::string MinimumBuild;
  std::string Minor;
  std::string OsShortName;
};

struct SupplementInfo {
  std::string TRESKId;
  std::string BundleId;
  std::string BundleType;
  std::string Name;
  std::string Description;
  std::vector<std::string> BundleGeneration;
  std::string AnnouncementDate;
  std::string ReleaseDate;
  std::vector<std::string> SupportedPlatforms;
  std::vector<std::string> SupportedOS;
  std::vector<OSInfo> SupportedOSInfo;
  std::map<std::string, std::vector<int64_t>> PlatformToOSMapping;
};

struct BundleInfo {
  std::string TRESKId;
  std::string BundleId;
  std::string BundleType;
  std::string Name;
  std::string Description;
  std::vector<std::string> BundleGeneration;
  std::string AnnouncementDate;
  std::string ReleaseDate;
  std::vector<SupplementInfo> Supplements;
  std::vector<std::string> SupportedPlatforms;
  std::vector<std::string> SupportedOS;
  std::vector<OSInfo> SupportedOSInfo;
  std::map<std::string, std::vector<int64_t>> PlatformToOSMapping;
};

OSTREL_JSON_FIELDS(OSInfo, field("Id", &OSInfo::Id), field("Major", &OSInfo::Major),
                   field("MaximumBuild", &OSInfo::MaximumBuild),
                   field("MinimumBuild", &OSInfo::MinimumBuild), field("Minor", &OSInfo::Minor),
                   field("OsShortName", &OSInfo::OsShortName))

OSTREL_JSON_FIELDS(SupplementInfo, field("TRESKId", &SupplementInfo::TRESKId, omitEmpty),
                   field("BundleId", &SupplementInfo::BundleId, omitEmpty),
                   field("BundleType", &SupplementInfo::BundleType, omitEmpty),
                   field("Name", &SupplementInfo::Name, omitEmpty),
                   field("Description", &SupplementInfo::Description, omitEmpty),
                   field("BundleGeneration", &SupplementInfo::BundleGeneration, omitEmpty),
                   field("AnnouncementDate", &SupplementInfo::AnnouncementDate, omitEmpty),
                   field("ReleaseDate", &SupplementInfo::ReleaseDate, omitEmpty),
                   field("SupportedPlatforms", &SupplementInfo::SupportedPlatforms, omitEmpty),
                   field("SupportedOperatingSystems", &SupplementInfo::SupportedOS, omitEmpty),
                   field("SupportedOSInfo", &SupplementInfo::SupportedOSInfo, omitEmpty),
                   field("PlatformToOSMapping", &SupplementInfo::PlatformToOSMapping, omitEmpty))

OSTREL_JSON_FIELDS(BundleInfo, field("TRESKId", &BundleInfo::TRESKId, omitEmpty),
                   field("BundleId", &BundleInfo::BundleId, omitEmpty),
                   field("BundleType", &BundleInfo::BundleType, omitEmpty),
                   field("Name", &BundleInfo::Name, omitEmpty),
                   field("Description", &BundleInfo::Description, omitEmpty),
                   field("BundleGeneration", &BundleInfo::BundleGeneration, omitEmpty),
                   field("AnnouncementDate", &BundleInfo::AnnouncementDate, omitEmpty),
                   field("ReleaseDate", &BundleInfo::ReleaseDate, omitEmpty),
                   field("Supplements", &BundleInfo::Supplements, omitEmpty),
                   field("SupportedPlatforms", &BundleInfo::SupportedPlatforms, omitEmpty),
                   field("SupportedOperatingSystems", &BundleInfo::SupportedOS, omitEmpty),
                   field("SupportedOSInfo", &BundleInfo::SupportedOSInfo, omitEmpty),
                   field("PlatformToOSMapping", &BundleInfo::PlatformToOSMapping, omitEmpty))

// Returned, bare or wrapped, for a TRESK id a repository does not hold; test with is().
inline const common::Error ErrBundleNotFound = common::Error::sentinel("bundle not found");

// Package details are shared read-only: a file repository hands out the copy its reader keeps.
using PackagesInfoPtr = std::shared_ptr<const payload::PackagesInfo>;

class BundleRepository {
 public:
  virtual ~BundleRepository() = default;
  virtual common::Result<BundleInfo> GetBundleMetadata(const std::string& treskId) = 0;
  virtual common::Result<PackagesInfoPtr>
  GetPackageDetails(const BundleInfo& info, const std::vector<std::string>& supplementIds,
                    const std::string& hotfixId) = 0;
  // All bundles; the order is not defined.
  virtual common::Result<std::vector<BundleInfo>> ListBundles() = 0;
};

class BundleDataSource {
 public:
  virtual ~BundleDataSource() = default;
  virtual common::Result<BundleInfo> GetBundleMetadata(const std::string& treskId) = 0;
  virtual common::Result<PackagesInfoPtr> GetPackageDetails(const BundleInfo& info) = 0;
  virtual common::Result<std::vector<BundleInfo>> ListBundles() = 0;
};

class Cache {
 public:
  virtual ~Cache() = default;
  // The stored text, nothing on a miss.
  virtual common::Result<std::optional<std::string>> Get(const std::string& key) = 0;
  virtual common::Status Set(const std::string& key, const std::string& value) = 0;
};

}  // namespace solver::bundle
