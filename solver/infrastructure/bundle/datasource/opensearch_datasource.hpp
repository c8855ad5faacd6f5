// The bundle catalogue read from the search service: index names, the queries and the decoding of
// their answers. It only reads and never logs; failures come back as errors.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "infrastructure/bundle/repository/bundle_info.hpp"
#include "infrastructure/search/client.hpp"

namespace solver::bundle {

// Index names under a catalogue namespace (prefixed without a separator).
std::string BundlesIndex(std::string_view ns);
std::string PkgDetailsIndex(std::string_view ns, std::string_view pkgDetailsKey);
std::string PrereqIndex(std::string_view ns, std::string_view pkgDetailsKey);
std::string AffectedComponentsIndex(std::string_view ns);
std::string BlockListedComponentsIndex(std::string_view ns);

// Search sizes: nothing past them is seen (there is no paging).
inline constexpr int64_t kListBundlesSize = 100;
inline constexpr int64_t kPackageDetailsSize = 1500;
inline constexpr int64_t kComponentListSize = 500;

class OpenSearchBundleDataSource : public BundleDataSource {
 public:
  OpenSearchBundleDataSource(std::shared_ptr<opensearch::Client> client, std::string ns)
      : client_(std::move(client)), ns_(std::move(ns)) {}

  // Complete bundles of the twelve service-pack and support-pack types, newest announcement
  // first, without those of generation kyr9.
  common::Result<std::vector<BundleInfo>> ListBundles() override;
  // By document id, else by a search on "BundleId".
  common::Result<BundleInfo> GetBundleMetadata(const std::string& treskId) override;
  common::Result<PackagesInfoPtr> GetPackageDetails(const BundleInfo& info) override;

 private:
  std::shared_ptr<opensearch::Client> client_;
  std::string ns_;
};

}  // namespace solver::bundle
