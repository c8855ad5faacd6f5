/*
 * Turns the products of a prerequisite meta file into component entries and places such entries in
 * a bundle document. A read error ends the parse, while a product lacking either id is only
 * skipped. A Prerequisites list that already has items is left alone.
 */
#include "prerequisite_meta.hpp"

#include <unordered_set>

#include "meta_product.hpp"
#include "text_util.hpp"

namespace quillmore {

common::Result<std::vector<JsonValue>> parsePrerequisiteMetaXML(const std::string& path,
                                                                Logger* log) {
  auto products = parseMetaProducts(path);
  if (!products) return products.error();
  std::vector<JsonValue> entries;
  std::unordered_set<std::string> seen;
  for (const auto& product : *products) {
    std::string productId = metaProductID(product);
    std::string versionId = metaVersionID(product);
    if (productId.empty() || versionId.empty()) {
      if (log != nullptr) {
        log->info("Prereq meta entry skipped (missing product/version id): productId=" + productId +
                  " versionId=" + versionId);
      }
      continue;
    }
    // The key ignores case, so "P1::2" and "p1::2" count as one component and the first in the
    // file is kept.
    if (!seen.insert(normalizeName(productId + "::" + versionId)).second) continue;
    entries.push_back(buildComponentEntryFromMetaProduct(product));
  }
  return entries;
}

bool applyTopLevelPrerequisites(JsonValue& document, const std::vector<JsonValue>& entries) {
  if (entries.empty()) return false;
  // A document that is not an object stays unchanged, yet the result is true because entries were
  // offered.
  if (!document.isObject()) return true;
  const JsonValue* current = document.find("Prerequisites");
  if (current != nullptr && current->isArray() && current->size() > 0) return true;
  document.set("Prerequisites", JsonValue::array(entries));
  return true;
}

}  // namespace quillmore
