// Bundle-level values of the bundle XML. Each field is read first from the file's own layout below
// the root element, then, when that yields nothing, from the flat value store, which also serves
// files whose bundle element is not the root.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_value.hpp"
#include "xml_reader.hpp"

namespace quillmore {

using Field = std::optional<JsonValue>;  // nullopt: the bundle XML yields nothing

Field extractBundleID(const XMLInfo& info);
Field extractBundleLocalizedNames(const XMLInfo& info);
Field extractBundleLocalizedCategory(const XMLInfo& info);
Field extractBundleLocalizedDescriptions(const XMLInfo& info);
Field extractBundleLocalizedLangList(const XMLInfo& info);
Field extractBundleDocumentationNotes(const XMLInfo& info);
Field extractBundleInstallationNotes(const XMLInfo& info);
Field extractBundleDivisions(const XMLInfo& info);
Field extractBundlePrerequisites(const XMLInfo& info);
Field extractBundleProductSupportedOperatingSystems(const XMLInfo& info);
Field extractBundleSupportedProducts(const XMLInfo& info);
Field extractBundleVersion(const XMLInfo& info);
Field extractBundleReleaseDate(const XMLInfo& info);

// Typed readings of the file (nothing when it cannot be read or the field is absent).
Field extractBundleLocalizedNamesFromFile(const std::string& path);
Field extractBundleDivisionsFromFile(const std::string& path);
Field extractBundlePrerequisitesFromFile(const std::string& path);
Field extractBundleVersionFromFile(const std::string& path);
Field extractBundleReleaseDateFromFile(const std::string& path);

// Fallbacks over the value store.
Field extractBundleLocalizedNamesFromValues(const ValueStore& values);
Field extractBundleDivisionsFromValues(const ValueStore& values);
Field extractBundlePrerequisitesFromValues(const ValueStore& values);
Field extractBundleSupportedProductsFromValues(const ValueStore& values);
Field extractBundleVersionFromValues(const ValueStore& values);
Field extractBundleReleaseDateFromValues(const ValueStore& values);

std::string valuesFirst(const ValueStore& values, std::string_view key);
std::vector<std::string>
firstNonEmptySlice(std::initializer_list<const std::vector<std::string>*> lists);

}  // namespace quillmore
