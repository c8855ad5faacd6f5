// Bundles from the catalogue data source, with each bundle's package details kept in a cache.
// Shared by all requests: it holds no state of its own, so the data source and the cache must be
// safe for concurrent use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "infrastructure/bundle/repository/bundle_info.hpp"
#include "infrastructure/bundle/repository/plain_log.hpp"

namespace solver::bundle {

class DBBundleRepository : public BundleRepository {
 public:
  // `keyPrefix` is the catalogue namespace that starts every cache key.
  DBBundleRepository(std::shared_ptr<BundleDataSource> dataSource, std::shared_ptr<Cache> cache,
                     std::string keyPrefix, PlainLog log = StandardErrorLog());

  common::Result<BundleInfo> GetBundleMetadata(const std::string& treskId) override;
  // Supplement and hotfix merging are not offered: they are noted in the plain log and ignored.
  common::Result<PackagesInfoPtr> GetPackageDetails(const BundleInfo& info,
                                                    const std::vector<std::string>& supplementIds,
                                                    const std::string& hotfixId) override;
  common::Result<std::vector<BundleInfo>> ListBundles() override;

  // The cache key of a bundle's package details.
  std::string CacheKey(const BundleInfo& info) const;

 private:
  common::Result<PackagesInfoPtr> cachedPackageDetails(const BundleInfo& info);

  std::shared_ptr<BundleDataSource> dataSource_;
  std::shared_ptr<Cache> cache_;
  std::string keyPrefix_;
  PlainLog log_;
};

}  // namespace solver::bundle
