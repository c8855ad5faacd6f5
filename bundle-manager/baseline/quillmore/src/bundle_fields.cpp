#include "bundle_fields.hpp"

#include "catalog_records.hpp"
#include "text_util.hpp"

namespace quillmore {

namespace {

const std::vector<std::string>* lookup(const ValueStore& values, const std::string& key) {
  return values.get(key);
}

// The stored texts of "bundle/<key>", else of "<key>".
std::vector<std::string> bundleValues(const ValueStore& values, const std::string& key) {
  return firstNonEmptySlice({lookup(values, "bundle/" + key), lookup(values, key)});
}

std::string bundleFirst(const ValueStore& values, const std::string& key) {
  return firstNonEmpty({valuesFirst(values, "bundle/" + key), valuesFirst(values, key)});
}

// The document element of the file, kept alive with its document; empty when unreadable.
struct TypedRoot {
  std::unique_ptr<pugi::xml_document> document;
  pugi::xml_node root;
};

TypedRoot openTyped(const std::string& path) {
  TypedRoot typed;
  auto document = loadStrictXml(path, /*allowEmpty=*/false);
  if (!document) return typed;
  typed.document = std::move(document).value();
  typed.root = firstElement(*typed.document);
  return typed;
}

Field localizedFromFile(const std::string& path, std::string_view container,
                        std::string_view xlate) {
  TypedRoot typed = openTyped(path);
  if (!typed.root) return std::nullopt;
  std::vector<RawLocalized> raw;
  forEachChild(typed.root, container, [&](const pugi::xml_node& group) {
    forEachChild(group, xlate,
                 [&](const pugi::xml_node& node) { raw.push_back(readLocalized(node)); });
  });
  if (raw.empty()) return std::nullopt;
  return toLocalizedValueMaps(raw);
}

Field notesFromFile(const std::string& path, std::string_view container) {
  TypedRoot typed = openTyped(path);
  if (!typed.root) return std::nullopt;
  std::string xlate = std::string(container) + "_xlate";
  std::string part = xlate + "_part";
  std::vector<RawLocalized> raw;
  forEachChild(typed.root, container, [&](const pugi::xml_node& group) {
    forEachChild(group, xlate, [&](const pugi::xml_node& node) {
      RawLocalized entry;
      readAttribute(node, "lang", entry.lang);
      forEachChild(node, part, [&](const pugi::xml_node& piece) { entry.text = ownText(piece); });
      raw.push_back(std::move(entry));
    });
  });
  if (raw.empty()) return std::nullopt;
  return toLocalizedValueMaps(raw);
}

// Pairs stored texts and languages by position; both as stored.
JsonValue pairLocalized(const std::vector<std::string>& texts,
                        const std::vector<std::string>& langs) {
  JsonValue out = JsonValue::array();
  for (std::size_t i = 0; i < texts.size(); ++i)
    out.push(localizedEntry(i < langs.size() ? langs[i] : "", texts[i]));
  return out;
}

Field localizedFromValues(const ValueStore& values, const std::string& textKey,
                          const std::string& langKey) {
  std::vector<std::string> texts = bundleValues(values, textKey);
  if (texts.empty()) return std::nullopt;
  return pairLocalized(texts, bundleValues(values, langKey));
}

Field simpleLocalized(const XMLInfo& info, std::string_view element) {
  std::string container(element);
  std::string xlate = container + "_xlate";
  if (Field typed = localizedFromFile(info.File, container, xlate)) return typed;
  std::string key = container + "/" + xlate;
  return localizedFromValues(info.Values, key, key + "/@lang");
}

Field notes(const XMLInfo& info, std::string_view element) {
  if (Field typed = notesFromFile(info.File, element)) return typed;
  std::string xlateKey = std::string(element) + "/" + std::string(element) + "_xlate";
  return localizedFromValues(info.Values, xlateKey + "/" + std::string(element) + "_xlate_part",
                             xlateKey + "/@lang");
}

Field productOsFromFile(const std::string& path) {
  TypedRoot typed = openTyped(path);
  if (!typed.root) return std::nullopt;
  std::vector<RawProductOs> products;
  forEachChild(typed.root, "product_supported_operating_system", [&](const pugi::xml_node& group) {
    forEachChild(group, "product", [&](const pugi::xml_node& node) {
      RawProductOs product;
      readAttribute(node, "rom", product.rom);
      readAttribute(node, "supported_operating_systems", product.supportedOperatingSystems);
      products.push_back(std::move(product));
    });
  });
  JsonValue out = toProductSupportedOperatingSystems(products);
  if (out.size() == 0) return std::nullopt;
  return out;
}

Field productOsFromValues(const ValueStore& values) {
  std::vector<std::string> roms =
      bundleValues(values, "product_supported_operating_system/product/@rom");
  if (roms.empty()) return std::nullopt;
  std::vector<std::string> ids = bundleValues(
      values, "product_supported_operating_system/product/@supported_operating_systems");
  std::vector<RawProductOs> products;
  for (std::size_t i = 0; i < roms.size(); ++i)
    products.push_back({roms[i], i < ids.size() ? ids[i] : ""});
  JsonValue out = toProductSupportedOperatingSystems(products);
  if (out.size() == 0) return std::nullopt;
  return out;
}

Field supportedProductsFromFile(const std::string& path) {
  TypedRoot typed = openTyped(path);
  if (!typed.root) return std::nullopt;
  std::vector<std::string> roms;
  forEachChild(typed.root, "products", [&](const pugi::xml_node& group) {
    forEachChild(group, "product", [&](const pugi::xml_node& node) {
      std::string rom;
      readAttribute(node, "rom", rom);
      roms.push_back(std::move(rom));
    });
  });
  JsonValue out = toSupportedProducts(roms);
  if (out.size() == 0) return std::nullopt;
  return out;
}

}  // namespace

std::string valuesFirst(const ValueStore& values, std::string_view key) {
  const auto* list = values.get(key);
  if (list == nullptr || list->empty()) return {};
  return list->front();
}

std::vector<std::string>
firstNonEmptySlice(std::initializer_list<const std::vector<std::string>*> lists) {
  for (const auto* list : lists) {
    if (list != nullptr && !list->empty()) return *list;
  }
  return {};
}

Field extractBundleID(const XMLInfo& info) {
  std::string product = bundleFirst(info.Values, "id/@product");
  std::string version = bundleFirst(info.Values, "id/@version");
  if (!product.empty() || !version.empty()) {
    JsonValue id = JsonValue::object();
    if (!product.empty()) id.set("Product", product);
    if (!version.empty()) id.set("Version", version);
    return id;
  }
  std::string text = bundleFirst(info.Values, "@id");
  if (!text.empty()) return JsonValue(text);
  return std::nullopt;
}

Field extractBundleLocalizedNamesFromFile(const std::string& path) {
  return localizedFromFile(path, "name", "name_xlate");
}
Field extractBundleLocalizedNamesFromValues(const ValueStore& values) {
  return localizedFromValues(values, "name/name_xlate", "name/name_xlate/@lang");
}

Field extractBundleLocalizedNames(const XMLInfo& info) { return simpleLocalized(info, "name"); }
Field extractBundleLocalizedCategory(const XMLInfo& info) {
  return simpleLocalized(info, "category");
}
Field extractBundleLocalizedDescriptions(const XMLInfo& info) {
  return simpleLocalized(info, "description");
}
Field extractBundleLocalizedLangList(const XMLInfo& info) {
  return simpleLocalized(info, "languages");
}
Field extractBundleDocumentationNotes(const XMLInfo& info) {
  return notes(info, "documentation_notes");
}
Field extractBundleInstallationNotes(const XMLInfo& info) {
  return notes(info, "installation_notes");
}

Field extractBundleDivisionsFromFile(const std::string& path) {
  TypedRoot typed = openTyped(path);
  if (!typed.root) return std::nullopt;
  std::vector<std::vector<RawLocalized>> divisions;
  forEachChild(typed.root, "divisions", [&](const pugi::xml_node& group) {
    forEachChild(group, "division", [&](const pugi::xml_node& division) {
      std::vector<RawLocalized> texts;
      forEachChild(division, "division_xlate",
                   [&](const pugi::xml_node& node) { texts.push_back(readLocalized(node)); });
      divisions.push_back(std::move(texts));
    });
  });
  if (divisions.empty()) return std::nullopt;
  return toDivisionMaps(divisions);
}

Field extractBundleDivisionsFromValues(const ValueStore& values) {
  Field pairs = localizedFromValues(values, "divisions/division/division_xlate",
                                    "divisions/division/division_xlate/@lang");
  if (!pairs) return std::nullopt;
  // The store does not keep which division a text came from, so all pairs form one record.
  JsonValue record = JsonValue::object();
  record.set("Division", std::move(*pairs));
  return JsonValue::array({std::move(record)});
}

Field extractBundleDivisions(const XMLInfo& info) {
  if (Field typed = extractBundleDivisionsFromFile(info.File)) return typed;
  return extractBundleDivisionsFromValues(info.Values);
}

Field extractBundlePrerequisitesFromFile(const std::string& path) {
  TypedRoot typed = openTyped(path);
  if (!typed.root) return std::nullopt;
  std::vector<RawSupportedOs> systems;
  forEachChild(typed.root, "prerequisites", [&](const pugi::xml_node& prerequisites) {
    forEachChild(prerequisites, "supported_operating_systems", [&](const pugi::xml_node& group) {
      forEachChild(group, "supported_operating_system",
                   [&](const pugi::xml_node& node) { systems.push_back(readSupportedOs(node)); });
    });
  });
  if (systems.empty()) return std::nullopt;
  JsonValue out = JsonValue::object();
  out.set("SupportedOperatingSystems", toSupportedOperatingSystems(systems));
  return out;
}

Field extractBundlePrerequisitesFromValues(const ValueStore& values) {
  const std::string base = "prerequisites/supported_operating_systems/supported_operating_system/@";
  std::vector<std::string> names = bundleValues(values, base + "name");
  if (names.empty()) return std::nullopt;
  auto builds = [&](const char* joined, const char* underscored) {
    return firstNonEmptySlice(
        {lookup(values, "bundle/" + base + joined), lookup(values, base + joined),
         lookup(values, "bundle/" + base + underscored), lookup(values, base + underscored)});
  };
  const std::pair<const char*, std::vector<std::string>> columns[] = {
      {"Id", bundleValues(values, base + "id")},
      {"Major", bundleValues(values, base + "major")},
      {"Minor", bundleValues(values, base + "minor")},
      {"Platform", bundleValues(values, base + "platform")},
      {"Sr", bundleValues(values, base + "sr")},
      {"MinimumBuild", builds("minimumbuild", "minimum_build")},
      {"MaximumBuild", builds("maximumbuild", "maximum_build")},
  };
  JsonValue systems = JsonValue::array();
  for (std::size_t i = 0; i < names.size(); ++i) {
    JsonValue record = JsonValue::object();
    record.set("Name", names[i]);
    for (const auto& [key, list] : columns) {
      if (i < list.size()) {
        if (std::string value = trim(list[i]); !value.empty()) record.set(key, std::move(value));
      }
    }
    systems.push(std::move(record));
  }
  JsonValue out = JsonValue::object();
  out.set("SupportedOperatingSystems", std::move(systems));
  return out;
}

Field extractBundlePrerequisites(const XMLInfo& info) {
  if (Field typed = extractBundlePrerequisitesFromFile(info.File)) return typed;
  return extractBundlePrerequisitesFromValues(info.Values);
}

Field extractBundleProductSupportedOperatingSystems(const XMLInfo& info) {
  if (Field typed = productOsFromFile(info.File)) return typed;
  return productOsFromValues(info.Values);
}

Field extractBundleSupportedProductsFromValues(const ValueStore& values) {
  JsonValue out = JsonValue::array();
  for (const auto& rom : bundleValues(values, "products/product/@rom")) {
    if (rom.empty()) continue;
    JsonValue record = JsonValue::object();
    record.set("Family", rom);
    record.set("Model", "");
    out.push(std::move(record));
  }
  if (out.size() == 0) return std::nullopt;
  return out;
}

Field extractBundleSupportedProducts(const XMLInfo& info) {
  if (Field typed = supportedProductsFromFile(info.File)) return typed;
  return extractBundleSupportedProductsFromValues(info.Values);
}

Field extractBundleVersionFromFile(const std::string& path) {
  TypedRoot typed = openTyped(path);
  if (!typed.root) return std::nullopt;
  std::string revision, value, typeOfChange;
  forEachChild(typed.root, "version", [&](const pugi::xml_node& node) {
    readAttribute(node, "revision", revision);
    readAttribute(node, "value", value);
    readAttribute(node, "type_of_change", typeOfChange);
  });
  if (revision.empty() && value.empty() && typeOfChange.empty()) return std::nullopt;
  JsonValue out = JsonValue::object();
  out.set("Revision", revision);
  out.set("TypeOfChange", typeOfChange);
  out.set("Value", value);
  return out;
}

Field extractBundleVersionFromValues(const ValueStore& values) {
  std::string value = bundleFirst(values, "version/@value");
  if (value.empty()) return std::nullopt;
  JsonValue out = JsonValue::object();
  out.set("Revision", bundleFirst(values, "version/@revision"));
  out.set("TypeOfChange", bundleFirst(values, "version/@type_of_change"));
  out.set("Value", value);
  return out;
}

Field extractBundleVersion(const XMLInfo& info) {
  if (Field typed = extractBundleVersionFromFile(info.File)) return typed;
  return extractBundleVersionFromValues(info.Values);
}

namespace {
constexpr std::pair<const char*, const char*> kDateParts[] = {
    {"Year", "year"},  {"Month", "month"},    {"Day", "day"},
    {"Hours", "hour"}, {"Minutes", "minute"}, {"Seconds", "second"},
};
}  // namespace

Field extractBundleReleaseDateFromFile(const std::string& path) {
  TypedRoot typed = openTyped(path);
  if (!typed.root) return std::nullopt;
  std::string parts[6];
  forEachChild(typed.root, "release_date", [&](const pugi::xml_node& node) {
    for (std::size_t i = 0; i < 6; ++i) readAttribute(node, kDateParts[i].second, parts[i]);
  });
  if (parts[0].empty() && parts[1].empty() && parts[2].empty()) return std::nullopt;
  JsonValue out = JsonValue::object();
  for (std::size_t i = 0; i < 6; ++i) out.set(kDateParts[i].first, parts[i]);
  return out;
}

Field extractBundleReleaseDateFromValues(const ValueStore& values) {
  std::string year = bundleFirst(values, "release_date/@year");
  if (year.empty()) return std::nullopt;
  JsonValue out = JsonValue::object();
  for (const auto& [key, attribute] : kDateParts)
    out.set(key, bundleFirst(values, std::string("release_date/@") + attribute));
  return out;
}

Field extractBundleReleaseDate(const XMLInfo& info) {
  if (Field typed = extractBundleReleaseDateFromFile(info.File)) return typed;
  return extractBundleReleaseDateFromValues(info.Values);
}

}  // namespace quillmore
