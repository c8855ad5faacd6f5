#include "infrastructure/bundle/repository/catalogue_keys.hpp"

#include <cstdlib>

#include "common/text.hpp"

namespace solver::bundle {

const std::string& CatalogueNamespace() {
  static const std::string value = [] {
    const char* raw = std::getenv("JX_CLUSTER_NAMESPACE");
    return raw == nullptr ? std::string() : common::text::asciiLower(raw);
  }();
  return value;
}

std::string PkgDetailsKey(std::string_view bundleId, std::string_view treskId) {
  std::string joined;
  joined.reserve(bundleId.size() + treskId.size() + 1);
  joined.append(bundleId).append("-").append(treskId);
  std::string key;
  for (char c : common::text::asciiLower(joined)) {
    if (c != '.') key.push_back(c);
  }
  return key;
}

}  // namespace solver::bundle
