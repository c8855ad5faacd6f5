#include "infrastructure/bundle/repository/db_repository.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "infrastructure/bundle/repository/catalogue_keys.hpp"
#include "infrastructure/bundle/repository/combine.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::bundle {
namespace {

// Go's %v of a list of texts: "[a b c]".
std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += " ";
    out += items[i];
  }
  return out + "]";
}

}  // namespace

DBBundleRepository::DBBundleRepository(std::shared_ptr<BundleDataSource> dataSource,
                                       std::shared_ptr<Cache> cache, std::string keyPrefix,
                                       PlainLog log)
    : dataSource_(std::move(dataSource)), cache_(std::move(cache)),
      keyPrefix_(std::move(keyPrefix)), log_(std::move(log)) {}

common::Result<BundleInfo> DBBundleRepository::GetBundleMetadata(const std::string& treskId) {
  return dataSource_->GetBundleMetadata(treskId);
}

common::Result<std::vector<BundleInfo>> DBBundleRepository::ListBundles() {
  return dataSource_->ListBundles();
}

std::string DBBundleRepository::CacheKey(const BundleInfo& info) const {
  return keyPrefix_ + PkgDetailsKey(info.BundleId, info.TRESKId);
}

common::Result<PackagesInfoPtr>
DBBundleRepository::GetPackageDetails(const BundleInfo& info,
                                      const std::vector<std::string>& supplementIds,
                                      const std::string& hotfixId) {
  if (!supplementIds.empty() && log_) {
    log_(fmt::format(
        "repository: GetPackageDetails called with supplements {} for bundle {} \u2014 supplement "
        "merging is not yet implemented",
        ListText(supplementIds), common::text::quote(info.BundleId)));
  }
  if (!hotfixId.empty() && log_) {
    log_(fmt::format(
        "repository: GetPackageDetails called with hotfixID {} for bundle {} \u2014 hotfix merging is "
        "not yet implemented",
        common::text::quote(hotfixId), common::text::quote(info.BundleId)));
  }

  auto details = cachedPackageDetails(info);
  if (!details.ok()) return std::move(details).error();

  auto result = std::make_shared<payload::PackagesInfo>();
  if ((*details)->Manifests.empty()) {
    result->SchemaVersion = "2.0";
    result->Manifests.emplace_back();
    return PackagesInfoPtr(std::move(result));
  }
  result->SchemaVersion = (*details)->SchemaVersion;
  result->Manifests.push_back((*details)->Manifests.front());
  result->Manifests.front().DeniedList = result->Manifests.front().AffectedList;
  return PackagesInfoPtr(std::move(result));
}

common::Result<PackagesInfoPtr> DBBundleRepository::cachedPackageDetails(const BundleInfo& info) {
  const std::string key = CacheKey(info);
  auto cached = cache_->Get(key);
  if (!cached.ok()) {
    if (log_) {
      log_(fmt::format("repository: cache get failed for bundle {}: {}",
                       common::text::quote(info.TRESKId), cached.error().text()));
    }
  } else if (cached->has_value() && !(*cached)->empty()) {
    auto parsed = DecodeSharedPackagesInfo(**cached);
    if (parsed.ok()) return parsed;
  }

  auto fetched = dataSource_->GetPackageDetails(info);
  if (!fetched.ok()) return fetched;
  // The stored text keeps the download credentials as peers expect them; it is never logged.
  common::Status stored = cache_->Set(key, common::json::encode(**fetched));
  if (!stored.ok() && log_) {
    log_(fmt::format("repository: cache set failed for bundle {}: {}",
                     common::text::quote(info.TRESKId), stored.error().text()));
  }
  return fetched;
}

}  // namespace solver::bundle
