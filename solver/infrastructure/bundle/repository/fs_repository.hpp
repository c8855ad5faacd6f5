// Bundles read from unpacked bundle folders under one root. Built for one request and used by one
// thread of control: the readers fill their copies lazily without locks.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "infrastructure/bundle/repository/bundle_info.hpp"
#include "infrastructure/bundle/repository/manifest_reader.hpp"
#include "infrastructure/bundle/repository/plain_log.hpp"

namespace solver::bundle {

struct FSRepositoryOptions {
  PlainLog log = StandardErrorLog();
  // Threads that load candidate folders; 0 picks min(hardware threads, 8).
  unsigned workers = 0;
};

class FSBundleRepository : public BundleRepository {
 public:
  explicit FSBundleRepository(std::map<std::string, std::unique_ptr<BundleManifestReader>> index)
      : index_(std::move(index)) {}

  common::Result<BundleInfo> GetBundleMetadata(const std::string& treskId) override;
  // The supplement ids and the hotfix id play no part here.
  common::Result<PackagesInfoPtr> GetPackageDetails(const BundleInfo& info,
                                                    const std::vector<std::string>& supplementIds,
                                                    const std::string& hotfixId) override;
  common::Result<std::vector<BundleInfo>> ListBundles() override;

  size_t size() const { return index_.size(); }

 private:
  std::map<std::string, std::unique_ptr<BundleManifestReader>> index_;
};

// The root itself when it holds metadata.json, else every folder one or two levels below it that
// does. A folder without a TRESK id is skipped (plain log); one with an id but no pkg_details.json
// fails the whole construction. When several folders fail, the lowest path's error is returned.
common::Result<std::unique_ptr<FSBundleRepository>>
NewFSBundleRepository(const std::filesystem::path& root, const FSRepositoryOptions& options = {});

}  // namespace solver::bundle
