// Merging a supplement bundle's package details into a base bundle's.
#pragma once

#include <string_view>

#include "common/error.hpp"
#include "infrastructure/bundle/repository/bundle_info.hpp"

namespace solver::bundle {

// Base's first manifest gains the supplement's first manifest's entries, prerequisites, add-on
// information and affected list (its denied list becomes the combined affected list); everything
// else stays as base has it. An absent or empty side gives the other one back unchanged. Neither
// input is changed.
PackagesInfoPtr CombinePackageDetails(const PackagesInfoPtr& base,
                                      const PackagesInfoPtr& supplement);

// Decodes package details into an arena of their own, which the pointer and every copy of it keep
// alive, so a repository that keeps the pointer keeps the records' memory with it. The same errors
// as payload::DecodePackagesInfo.
common::Result<PackagesInfoPtr> DecodeSharedPackagesInfo(std::string_view text);

}  // namespace solver::bundle
