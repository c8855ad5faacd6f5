/*
 * Reconciles the package entries of a JSON document with a set of allowed package names and with
 * products read from meta.xml. The filters drop entries outside the set,
 * addMissingEntriesFromMetaXML appends entries for names the document lacks, and the backfill
 * gives file lists to component files without one. Names go through normalizeName before they are
 * compared, so a set passed in must hold normalised names, as makeAllowedPackageSet produces.
 */
#include "package_merge.hpp"

#include <algorithm>

#include "document_walk.hpp"
#include "text_util.hpp"

namespace quillmore {

namespace {

// An empty result stands for a missing value as well as one that is not text; callers skip it
// rather than treat it as a name.
std::string normalizedName(const JsonValue& entry, std::string_view key) {
  const JsonValue* name = entry.find(key);
  if (name == nullptr || !name->isString()) return {};
  return normalizeName(name->text());
}

void appendDistinctBy(JsonValue& list, const std::vector<JsonValue>& additions,
                      std::string_view key) {
  std::unordered_set<std::string> present;
  for (const auto& item : list.items()) {
    if (item.isObject()) present.insert(normalizedName(item, key));
  }
  for (const auto& addition : additions) {
    std::string name = normalizedName(addition, key);
    // The insert both tests and records, so the first of several additions with the same key value
    // wins, and additions without one are skipped.
    if (name.empty() || !present.insert(name).second) continue;
    list.push(addition);
  }
}

}  // namespace

// The pointer leads into products, so it is valid while the index lives and that vector is
// unchanged.
const MetaProduct* ProductIndex::find(std::string_view packageName) const {
  auto it = byFileName.find(normalizeName(packageName));
  return it == byFileName.end() ? nullptr : &products[it->second];
}

ProductIndex makeProductIndex(std::vector<MetaProduct> products) {
  ProductIndex index;
  index.products = std::move(products);
  for (std::size_t i = 0; i < index.products.size(); ++i) {
    for (const auto& name : extractMetaProductFileNames(index.products[i])) {
      std::string key = normalizeName(name);
      // emplace leaves an existing key alone: if products 0 and 1 both list the same file, its
      // name maps to 0. Positions are stored rather than pointers, so they still hold after the
      // index is moved or copied.
      if (!key.empty()) index.byFileName.emplace(std::move(key), i);
    }
  }
  return index;
}

common::Result<ProductIndex> parseMetaXMLProducts(const std::string& path) {
  auto products = parseMetaProducts(path);
  if (!products) return products.error();
  return makeProductIndex(std::move(products).value());
}

AllowedPackageSet makeAllowedPackageSet(const std::vector<std::string>& packages) {
  AllowedPackageSet allowed;
  for (const auto& package : packages) {
    if (std::string name = normalizeName(package); !name.empty()) allowed.insert(std::move(name));
  }
  return allowed;
}

JsonValue filterContentItems(const JsonValue& contents, const AllowedPackageSet& allowed) {
  JsonValue out = JsonValue::array();
  // An empty set allows nothing, so the list is emptied rather than left unfiltered.
  if (allowed.empty()) return out;
  for (const auto& item : contents.items()) {
    const JsonValue* name = item.find("Name");
    if (name != nullptr && name->isString() && allowed.count(normalizeName(name->text())) > 0)
      out.push(item);
  }
  return out;
}

// One listed file is enough to keep a component, and filterComponentItems then keeps it whole,
// with its unlisted files.
bool componentHasAllowedPackageFile(const JsonValue& component, const AllowedPackageSet& allowed) {
  for (const auto& name : extractComponentFileNames(component)) {
    if (allowed.count(normalizeName(name)) > 0) return true;
  }
  return false;
}

JsonValue filterComponentItems(const JsonValue& components, const AllowedPackageSet& allowed) {
  JsonValue out = JsonValue::array();
  if (allowed.empty()) return out;
  for (const auto& item : components.items()) {
    if (item.isObject() && componentHasAllowedPackageFile(item, allowed)) out.push(item);
  }
  return out;
}

void filterContentsByPackages(JsonValue& document, const AllowedPackageSet& allowed) {
  forEachList(document, "Contents",
              [&](JsonValue& list) { list = filterContentItems(list, allowed); });
}

void filterComponentsByPackages(JsonValue& document, const AllowedPackageSet& allowed) {
  forEachList(document, "Components",
              [&](JsonValue& list) { list = filterComponentItems(list, allowed); });
}

void collectExistingPackageNames(const JsonValue& document,
                                 std::unordered_set<std::string>& names) {
  if (document.isArray()) {
    for (const auto& item : document.items()) collectExistingPackageNames(item, names);
    return;
  }
  if (!document.isObject()) return;
  for (const auto& [key, value] : document.members()) {
    if (value.isArray() && key == "Contents") {
      for (const auto& item : value.items()) {
        if (std::string name = normalizedName(item, "Name"); !name.empty())
          names.insert(std::move(name));
      }
    } else if (value.isArray() && key == "Components") {
      for (const auto& item : value.items()) {
        if (!item.isObject()) continue;
        for (const auto& fileName : extractComponentFileNames(item)) {
          if (std::string name = normalizeName(fileName); !name.empty())
            names.insert(std::move(name));
        }
      }
    }
    // Recurses into the lists just handled too, so Contents or Components nested inside their
    // entries are found; the set absorbs repeats.
    collectExistingPackageNames(value, names);
  }
}

MetaXMLMergeSummary addMissingEntriesFromMetaXML(JsonValue& document,
                                                 const AllowedPackageSet& allowed,
                                                 const ProductIndex& index) {
  MetaXMLMergeSummary summary;
  summary.RequestedPackageCount = static_cast<long long>(allowed.size());
  if (allowed.empty()) return summary;
  // The set has no order of its own; take names sorted so runs are repeatable.
  std::vector<std::string> names(allowed.begin(), allowed.end());
  std::sort(names.begin(), names.end());
  // Without an index no name can be resolved, so all requested names are reported missing and the
  // document is not scanned, leaving ExistingBeforeMerge at 0.
  if (index.empty()) {
    summary.MissingInMetaXML = std::move(names);
    return summary;
  }
  std::unordered_set<std::string> present;
  collectExistingPackageNames(document, present);
  // Counts distinct names in the document, including unlisted files of kept components, so it can
  // exceed the requested count.
  summary.ExistingBeforeMerge = static_cast<long long>(present.size());

  std::vector<JsonValue> contentAdditions;
  std::vector<JsonValue> componentAdditions;
  for (const auto& name : names) {
    if (present.count(name) > 0) continue;
    const MetaProduct* product = index.find(name);
    if (product == nullptr) {
      summary.MissingInMetaXML.push_back(name);
      continue;
    }
    // Two missing names may belong to one product, whose entries are then built twice;
    // appendDistinctBy later keeps one per Name or ProductId.
    for (auto& entry : buildContentEntriesFromMetaProduct(*product))
      contentAdditions.push_back(std::move(entry));
    componentAdditions.push_back(buildComponentEntryFromMetaProduct(*product));
    summary.AddedPackageNames.push_back(name);
    present.insert(name);
  }
  if (!contentAdditions.empty() || !componentAdditions.empty()) {
    forEachList(document, "Contents",
                [&](JsonValue& list) { appendDistinctBy(list, contentAdditions, "Name"); });
    forEachList(document, "Components",
                [&](JsonValue& list) { appendDistinctBy(list, componentAdditions, "ProductId"); });
  }
  // Counts names, not entries: two names served by one product count as 2.
  summary.AddedCount = static_cast<long long>(summary.AddedPackageNames.size());
  return summary;
}

// Tries the most specific match first: the file entry with the wanted name, then, if the name is
// the product's own filename, the first file with a non-empty list, and finally a product's sole
// file. With files a and b, asking for the product's filename gives b's list when a's is empty.
std::vector<std::string> findMetaFileListByPackageName(const ProductIndex& index,
                                                       std::string_view packageName) {
  const MetaProduct* product = index.find(packageName);
  if (product == nullptr) return {};
  std::string wanted = normalizeName(packageName);
  const auto& files = product->version.files;
  for (const auto& file : files) {
    if (normalizeName(file.name) == wanted) return toInterfaceSlice(file.fileList);
  }
  if (normalizeName(product->version.filename) == wanted) {
    for (const auto& file : files) {
      if (!file.fileList.empty()) return toInterfaceSlice(file.fileList);
    }
  }
  if (files.size() == 1) return toInterfaceSlice(files.front().fileList);
  return {};
}

namespace {

long long backfillComponents(JsonValue& components, const ProductIndex& index) {
  long long count = 0;
  forEachFile(components, [&](JsonValue&, JsonValue& file) {
    if (!file.isObject()) return;
    const JsonValue* fileList = file.find("FileList");
    // Missing, null and [] count as empty; a value of another kind is left as it is.
    bool empty =
        fileList == nullptr || fileList->isNull() || (fileList->isArray() && fileList->size() == 0);
    if (!empty) return;
    std::vector<std::string> list =
        findMetaFileListByPackageName(index, stringOf(file.find("Name")));
    if (list.empty()) return;
    file.set("FileList", JsonValue::stringList(list));
    ++count;
  });
  return count;
}

long long backfillWalk(JsonValue& value, const ProductIndex& index) {
  long long count = 0;
  if (value.isArray()) {
    for (auto& item : value.items()) count += backfillWalk(item, index);
  } else if (value.isObject()) {
    for (auto& [key, member] : value.members()) {
      if (key == "Components" && member.isArray()) count += backfillComponents(member, index);
      // Descends into Components as well, to reach nested ones; a file already filled is no longer
      // empty, so it is not counted twice.
      count += backfillWalk(member, index);
    }
  }
  return count;
}

}  // namespace

long long backfillComponentFileListsFromMetaXML(JsonValue& document, const ProductIndex& index) {
  if (index.empty()) return 0;
  return backfillWalk(document, index);
}

}  // namespace quillmore
