// Makes the document agree with the bundle XML's package list: keeps only listed packages,
// adds entries from meta.xml for listed packages the document lacks, and fills empty file lists.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "json_value.hpp"
#include "meta_product.hpp"

namespace quillmore {

// meta.xml products and the first product that lists each normalised package file name.
struct ProductIndex {
  std::vector<MetaProduct> products;
  std::unordered_map<std::string, std::size_t> byFileName;

  const MetaProduct* find(std::string_view packageName) const;
  bool empty() const { return byFileName.empty(); }
};

using AllowedPackageSet = std::unordered_set<std::string>;

struct MetaXMLMergeSummary {
  long long RequestedPackageCount = 0;
  long long ExistingBeforeMerge = 0;
  long long AddedCount = 0;
  std::vector<std::string> AddedPackageNames;
  std::vector<std::string> MissingInMetaXML;
};

common::Result<ProductIndex> parseMetaXMLProducts(const std::string& path);
ProductIndex makeProductIndex(std::vector<MetaProduct> products);

AllowedPackageSet makeAllowedPackageSet(const std::vector<std::string>& packages);
JsonValue filterContentItems(const JsonValue& contents, const AllowedPackageSet& allowed);
JsonValue filterComponentItems(const JsonValue& components, const AllowedPackageSet& allowed);
bool componentHasAllowedPackageFile(const JsonValue& component, const AllowedPackageSet& allowed);
void filterContentsByPackages(JsonValue& document, const AllowedPackageSet& allowed);
void filterComponentsByPackages(JsonValue& document, const AllowedPackageSet& allowed);

void collectExistingPackageNames(const JsonValue& document, std::unordered_set<std::string>& names);
MetaXMLMergeSummary addMissingEntriesFromMetaXML(JsonValue& document,
                                                 const AllowedPackageSet& allowed,
                                                 const ProductIndex& index);

std::vector<std::string> findMetaFileListByPackageName(const ProductIndex& index,
                                                       std::string_view packageName);
long long backfillComponentFileListsFromMetaXML(JsonValue& document, const ProductIndex& index);

}  // namespace quillmore
