// Names shared by the catalogue's indices and the package-details cache.
#pragma once

#include <string>
#include <string_view>

namespace solver::bundle {

// The lower-cased JX_CLUSTER_NAMESPACE, read on first use and fixed for the process; empty when
// not set. It prefixes every index name and cache key without a separator.
const std::string& CatalogueNamespace();

// BundleId "-" TRESK id, lower-cased, without any ".": bundle 1.2 with TRESK id 3.4 gives "12-34".
std::string PkgDetailsKey(std::string_view bundleId, std::string_view treskId);

}  // namespace solver::bundle
