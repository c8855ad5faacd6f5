#include "bundle_record.hpp"

#include <unordered_map>

#include "text_util.hpp"

namespace quillmore {

std::string lastPathElement(std::string_view path) {
  auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
  std::size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  return std::string(path.substr(start, end - start));
}

BundleXMLFields extractBundleXMLFields(const XMLInfo& xml1Info) {
  BundleXMLFields fields;
  fields.bundleXMLFilename = lastPathElement(xml1Info.File);
  fields.Id = extractBundleID(xml1Info);
  fields.Category = extractBundleLocalizedCategory(xml1Info);
  fields.DocumentationNotes = extractBundleDocumentationNotes(xml1Info);
  fields.InstallationNotes = extractBundleInstallationNotes(xml1Info);
  fields.Name = extractBundleLocalizedNames(xml1Info);
  fields.Description = extractBundleLocalizedDescriptions(xml1Info);
  fields.Version = extractBundleVersion(xml1Info);
  fields.ReleaseDate = extractBundleReleaseDate(xml1Info);
  fields.LangList = extractBundleLocalizedLangList(xml1Info);
  fields.Divisions = extractBundleDivisions(xml1Info);
  fields.Prerequisites = extractBundlePrerequisites(xml1Info);
  fields.ProductSupportedOperatingSystems = extractBundleProductSupportedOperatingSystems(xml1Info);
  fields.SupportedProducts = extractBundleSupportedProducts(xml1Info);
  return fields;
}

namespace {

JsonValue listOrEmpty(const Field& field) { return field ? *field : JsonValue::array(); }

bool hasItems(const Field& field) { return field && field->size() > 0; }

void refreshBundle(JsonValue& bundle, const BundleXMLFields& fields,
                   const std::string& treskGeneration) {
  bundle.set("BundleXML", fields.bundleXMLFilename);
  if (fields.Id) bundle.set("Id", *fields.Id);
  const std::pair<const char*, const Field*> lists[] = {
      {"Category", &fields.Category},
      {"DocumentationNotes", &fields.DocumentationNotes},
      {"InstallationNotes", &fields.InstallationNotes},
      {"Name", &fields.Name},
      {"Description", &fields.Description},
      {"LangList", &fields.LangList},
      {"Divisions", &fields.Divisions},
      {"ProductSupportedOperatingSystems", &fields.ProductSupportedOperatingSystems},
  };
  for (const auto& [key, field] : lists) {
    if (hasItems(*field)) bundle.set(key, **field);
  }
  if (fields.Version) bundle.set("Version", *fields.Version);
  if (fields.ReleaseDate) bundle.set("ReleaseDate", *fields.ReleaseDate);
  if (fields.Prerequisites) bundle.set("Prerequisites", *fields.Prerequisites);
  if (hasItems(fields.SupportedProducts)) {
    const JsonValue* own = bundle.find("SupportedProducts");
    JsonValue existing = (own != nullptr && own->isArray()) ? *own : JsonValue::array();
    bundle.set("SupportedProducts",
               mergeBundleSupportedProductsPreserveModel(existing, *fields.SupportedProducts));
  }
  if (!treskGeneration.empty())
    bundle.set("TRESKGeneration", JsonValue::stringList({treskGeneration}));
}

}  // namespace

JsonValue buildBaseMetadataStructure(const XMLInfo& xml1Info, const std::string& treskGeneration) {
  BundleXMLFields fields = extractBundleXMLFields(xml1Info);
  JsonValue bundle = JsonValue::object();
  bundle.set("AllowVibSigBypass", "false");
  bundle.set("AvailabilityNotes", JsonValue::array());
  bundle.set("BundleXML", fields.bundleXMLFilename);
  bundle.set("Category", listOrEmpty(fields.Category));
  bundle.set("Contents", JsonValue::array());
  bundle.set("Description", listOrEmpty(fields.Description));
  bundle.set("Divisions", listOrEmpty(fields.Divisions));
  bundle.set("DocumentationNotes", listOrEmpty(fields.DocumentationNotes));
  bundle.set("Id", fields.Id ? *fields.Id : JsonValue(""));
  bundle.set("InstallationNotes", listOrEmpty(fields.InstallationNotes));
  bundle.set("LangList", listOrEmpty(fields.LangList));
  bundle.set("Name", listOrEmpty(fields.Name));
  bundle.set("PrerequisiteNotes", JsonValue::array());
  bundle.set("Prerequisites", fields.Prerequisites ? *fields.Prerequisites : JsonValue::array());
  bundle.set("ProductSupportedOperatingSystems",
             listOrEmpty(fields.ProductSupportedOperatingSystems));
  bundle.set("ReleaseDate", fields.ReleaseDate ? *fields.ReleaseDate : JsonValue::object());
  bundle.set("RevisionHistory", JsonValue::object());
  bundle.set("SupportedProducts", listOrEmpty(fields.SupportedProducts));
  bundle.set("TRESKGeneration", JsonValue::stringList({treskGeneration}));
  bundle.set("Version", fields.Version ? *fields.Version : JsonValue());

  JsonValue document = JsonValue::object();
  document.set("Bundles", JsonValue::array({std::move(bundle)}));
  document.set("Components", JsonValue::array());
  document.set("Prerequisites", JsonValue::array());
  document.set("SchemaVersion", "1.0");
  return document;
}

void updateBundlesFromBPXML(JsonValue& data, const BundleXMLFields& fields,
                            const std::string& treskGeneration) {
  if (data.isArray()) {
    for (auto& item : data.items()) updateBundlesFromBPXML(item, fields, treskGeneration);
    return;
  }
  if (!data.isObject()) return;
  for (auto& [key, value] : data.members()) {
    if (key == "Bundles" && value.isArray()) {
      // Records inside a bundle list are refreshed, not walked further.
      for (auto& item : value.items()) {
        if (item.isObject()) refreshBundle(item, fields, treskGeneration);
      }
    } else {
      updateBundlesFromBPXML(value, fields, treskGeneration);
    }
  }
}

JsonValue synchronizeBundleMetadataWithBPXML(JsonValue data, const XMLInfo& xml1Info,
                                             const std::string& treskGeneration) {
  BundleXMLFields fields = extractBundleXMLFields(xml1Info);
  updateBundlesFromBPXML(data, fields, treskGeneration);
  return data;
}

JsonValue mergeBundleSupportedProductsPreserveModel(const JsonValue& existingProducts,
                                                    const JsonValue& bpProducts) {
  std::unordered_map<std::string, std::string> modelByFamily;
  for (const auto& item : existingProducts.items()) {
    if (!item.isObject()) continue;
    std::string family = normalizeName(stringOf(item.find("Family")));
    std::string model = trim(stringOf(item.find("Model")));
    if (!family.empty() && !model.empty()) modelByFamily[family] = model;
  }
  JsonValue out = JsonValue::array();
  for (const auto& item : bpProducts.items()) {
    JsonValue copy = item;
    if (copy.isObject() && trim(stringOf(copy.find("Model"))).empty()) {
      std::string family = normalizeName(stringOf(copy.find("Family")));
      auto it = family.empty() ? modelByFamily.end() : modelByFamily.find(family);
      if (it != modelByFamily.end()) copy.set("Model", it->second);
    }
    out.push(std::move(copy));
  }
  return out;
}

}  // namespace quillmore
