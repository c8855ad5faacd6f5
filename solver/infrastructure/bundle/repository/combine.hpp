// Merging a supplement bundle's package details into a base bundle's.
#pragma once

#include "infrastructure/bundle/repository/bundle_info.hpp"

namespace solver::bundle {

// Base's first manifest gains the supplement's first manifest's entries, prerequisites, add-on
// information and affected list (its denied list becomes the combined affected list); everything
// else stays as base has it. An absent or empty side gives the other one back unchanged. Neither
// input is changed.
PackagesInfoPtr CombinePackageDetails(const PackagesInfoPtr& base,
                                      const PackagesInfoPtr& supplement);

}  // namespace solver::bundle
