// Bundle records of metadata.json from the bundle XML: the starting document when no usable
// metadata.json is given, and the refresh of every bundle record in each run.
#pragma once

#include <string>
#include <string_view>

#include "bundle_fields.hpp"
#include "json_value.hpp"
#include "xml_reader.hpp"

namespace quillmore {

// The thirteen values of the bundle XML plus its file name, extracted once per run.
struct BundleXMLFields {
  std::string bundleXMLFilename;
  Field Id, Category, DocumentationNotes, InstallationNotes, Name, Description, Version,
      ReleaseDate, LangList, Divisions, Prerequisites, ProductSupportedOperatingSystems,
      SupportedProducts;
};

// Last path element, "/" and "\" both separators, trailing separators ignored.
std::string lastPathElement(std::string_view path);
BundleXMLFields extractBundleXMLFields(const XMLInfo& xml1Info);

JsonValue buildBaseMetadataStructure(const XMLInfo& xml1Info, const std::string& treskGeneration);
JsonValue synchronizeBundleMetadataWithBPXML(JsonValue data, const XMLInfo& xml1Info,
                                             const std::string& treskGeneration);
void updateBundlesFromBPXML(JsonValue& data, const BundleXMLFields& fields,
                            const std::string& treskGeneration);
JsonValue mergeBundleSupportedProductsPreserveModel(const JsonValue& existingProducts,
                                                    const JsonValue& bpProducts);

}  // namespace quillmore
