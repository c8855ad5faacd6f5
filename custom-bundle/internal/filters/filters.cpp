/*
 * Reads the metadata.json of a base bundle and uses it in two ways: to list the filter values the
 * bundle offers and to pick the component files that match a request. ParseMetadataJSON flattens
 * the document into a map from file name to record, and both ways start from such a map.
 * ApplyFilters first has ValidateFilterValues compare the request with what GetFilters offers,
 * then tests the files against the filters that were set. Operating systems and servers also go
 * through the mapping between short and full names.
 */
#include "internal/filters/filters.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>

#include "common/files.hpp"
#include "common/text.hpp"
#include "exitcode/exitcode.hpp"
#include "internal/filters/mapping.hpp"
#include "internal/tresk/tresk.hpp"

namespace pendrall::filters {

namespace {

// Finds the generation label inside a server's short name: a name holding Kyr10+ gives Kyr10+, one
// holding G9 gives G9. The optional plus belongs to the label, so Kyr10 and Kyr10+ are captured as
// different texts.
const RE2 kGenerationLabel(R"((Kyr\d+\+?|G\d+))");

struct LangValue {
  std::string Lang;
  std::string Value;
};
OSTREL_JSON_FIELDS(LangValue, field("Lang", &LangValue::Lang), field("Value", &LangValue::Value))

struct PackageFile {
  std::string Name;
  std::string Version;
};
OSTREL_JSON_FIELDS(PackageFile, field("Name", &PackageFile::Name),
                   field("Version", &PackageFile::Version))

struct OperatingSystem {
  std::string Name;
};
OSTREL_JSON_FIELDS(OperatingSystem, field("Name", &OperatingSystem::Name))

struct PackagePrerequisites {
  std::vector<OperatingSystem> SupportedOperatingSystems;
};
OSTREL_JSON_FIELDS(PackagePrerequisites, field("SupportedOperatingSystems",
                                               &PackagePrerequisites::SupportedOperatingSystems))

struct SupportedProduct {
  std::string Model;
  std::string Family;
};
OSTREL_JSON_FIELDS(SupportedProduct, field("Model", &SupportedProduct::Model),
                   field("Family", &SupportedProduct::Family))

struct PackageRecord {
  std::vector<LangValue> Category;
  std::vector<LangValue> Description;
  std::vector<PackageFile> Files;
  PackagePrerequisites Prerequisites;
  std::vector<SupportedProduct> SupportedProducts;
  std::string UpgradeRequirements;
};
OSTREL_JSON_FIELDS(PackageRecord, field("Category", &PackageRecord::Category),
                   field("Description", &PackageRecord::Description),
                   field("Files", &PackageRecord::Files),
                   field("Prerequisites", &PackageRecord::Prerequisites),
                   field("SupportedProducts", &PackageRecord::SupportedProducts),
                   field("UpgradeRequirements", &PackageRecord::UpgradeRequirements))

struct Version {
  std::string VersionId;
  PackageRecord Package;
};
OSTREL_JSON_FIELDS(Version, field("VersionId", &Version::VersionId),
                   field("Package", &Version::Package))

struct Component {
  std::string ProductId;
  std::vector<Version> Versions;
};
OSTREL_JSON_FIELDS(Component, field("ProductId", &Component::ProductId),
                   field("Versions", &Component::Versions))

struct MetadataDocument {
  // Nesting runs from components over versions to a package and its files. ParseMetadataJSON turns
  // this round and keys the data by file name.
  std::vector<Component> Components;
};
OSTREL_JSON_FIELDS(MetadataDocument, field("Components", &MetadataDocument::Components))

// The "en" entry's value, else the first entry's.
std::string pickLanguage(const std::vector<LangValue>& entries) {
  if (entries.empty()) return {};
  for (const LangValue& entry : entries) {
    if (entry.Lang == "en") {
      // An empty English text ends the search and falls back to the first entry, whatever its
      // language: a ja entry with A followed by an empty en entry gives A.
      if (!entry.Value.empty()) return entry.Value;
      break;
    }
  }
  return entries.front().Value;
}

ComponentMeta buildMeta(const Component& component, const Version& version) {
  const PackageRecord& package = version.Package;
  ComponentMeta meta;
  meta.ProductID = component.ProductId;
  meta.VersionID = version.VersionId;
  meta.Description = pickLanguage(package.Description);
  // The first file's version stands for the whole package, since one record is shared by all its
  // files.
  if (!package.Files.empty()) meta.Version = package.Files.front().Version;
  meta.Criticality = package.UpgradeRequirements;
  meta.Category = pickLanguage(package.Category);
  for (const OperatingSystem& os : package.Prerequisites.SupportedOperatingSystems) {
    // Dropping empty names matters to checkOSMeta and checkServerMeta, which treat an empty list
    // as a case of its own; a list of blanks would not count as empty.
    if (!os.Name.empty()) meta.OSNames.push_back(os.Name);
  }
  for (const SupportedProduct& product : package.SupportedProducts) {
    if (!product.Model.empty()) meta.ServerModels.push_back(product.Model);
    if (!product.Family.empty()) meta.ROMFamilies.push_back(product.Family);
  }
  return meta;
}

// Detects the layout and reads the catalogue's metadata.json; errors are not wrapped yet.
common::Result<std::map<std::string, ComponentMeta>> readBaseMetadata(const std::string& base) {
  auto bundle = tresk::Detect(base);
  if (!bundle.ok()) return std::move(bundle).error();
  const std::string path = (*bundle)->CatalogDir + "/metadata.json";
  std::error_code ignored;
  // With an error code, exists returns false instead of throwing, so a path that cannot be
  // examined is answered like an absent file.
  if (!std::filesystem::exists(path, ignored)) {
    // An unpacked bundle carries only the XML catalogues until the metadata generator has run.
    return common::Error("read metadata.json " + path +
                         ": the bundle has no metadata.json; tresk-metagen (in the install "
                         "folder) makes it from the bundle's XML catalogues, see tresk-metagen "
                         "--help");
  }
  return ParseMetadataJSON(path);
}

std::vector<std::string> sorted(const std::set<std::string>& values) {
  return {values.begin(), values.end()};
}

// Go's %v of a list of texts: "[a b c]".
std::string listText(const std::vector<std::string>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += values[i];
  }
  return out + "]";
}

// Points into the options, so the result lives only as long as they do. An unknown type gives
// null; ValidateFilterValues passes just the five types handled here and dereferences without a
// test.
const std::vector<std::string>* requestedFor(const FilterOptions& options, const FilterType& type) {
  if (type == kCriticality) return &options.Criticality;
  if (type == kCategory) return &options.Category;
  if (type == kOSFilters) return &options.OS;
  if (type == kServer) return &options.Server;
  if (type == kEnclosure) return &options.Enclosure;
  return nullptr;
}

std::vector<std::string> offeredFor(const FiltersResult& result, const FilterType& type) {
  if (type == kCriticality) return result.Criticality;
  if (type == kCategory) return result.Category;
  if (type == kOSFilters) return result.OS;
  if (type == kServer) return result.Server.value_or(std::vector<std::string>{});
  return result.Enclosure.value_or(std::vector<std::string>{});
}

std::string_view messageNoun(const FilterType& type) {
  if (type == kOSFilters) return "OS";
  return type;
}

// Offered and requested values both go through here, so spellings that normalise to the same text
// become one entry.
std::set<std::string> normalisedSet(const std::vector<std::string>& values) {
  std::set<std::string> out;
  for (const std::string& value : values) out.insert(normalise(value));
  return out;
}

std::string extensionOf(const std::string& fileName) {
  // Only the last dot counts: a.tar.GZ gives gz. A name without a dot gives empty text, which no
  // extension rule refuses.
  std::string::size_type dot = fileName.rfind('.');
  return dot == std::string::npos ? std::string()
                                  : common::text::asciiLower(fileName.substr(dot + 1));
}

struct ExtensionRule {
  std::string_view osWord;
  std::vector<std::string_view> refused;
};

// Matched in order: the first word found in the requested full name decides.
const std::vector<ExtensionRule>& extensionRules() {
  static const std::vector<ExtensionRule> rules = {
      {"windows", {"rpm", "scexe", "deb"}},
      {"vmware", {"rpm", "deb"}},
      {"ubuntu", {"rpm"}},
      {"rhel", {"deb"}},
      {"sles", {"deb"}},
      {"linux", {"exe"}},
  };
  return rules;
}

// The first rule whose word occurs decides alone: a name with windows refuses rpm and takes exe,
// and later rules are not consulted. A name with none of the words takes every extension.
bool extensionAllowed(std::string_view requestedOS, std::string_view extension) {
  for (const ExtensionRule& rule : extensionRules()) {
    if (!contains(requestedOS, rule.osWord)) continue;
    for (std::string_view refused : rule.refused) {
      if (refused == extension) return false;
    }
    return true;
  }
  return true;
}

bool checkCategoryMeta(const ComponentMeta& meta, const std::set<std::string>& wanted) {
  // A package without a category passes any category filter, whereas checkCriticalityMeta refuses
  // a package without a criticality.
  if (meta.Category.empty()) return true;
  const std::string category = normalise(meta.Category);
  // The part before the first hyphen lets a broad request match a narrower category. Without a
  // hyphen, find gives npos and head is the whole text.
  const std::string head = category.substr(0, category.find('-'));
  return wanted.count("all") > 0 || wanted.count(category) > 0 || wanted.count(head) > 0;
}

bool checkCriticalityMeta(const ComponentMeta& meta, const std::set<std::string>& wanted) {
  if (meta.Criticality.empty()) return false;
  return wanted.count(normalise(meta.Criticality)) > 0;
}

bool checkOSMeta(const std::string& fileName, const ComponentMeta& meta,
                 const std::vector<std::string>& requestedFull) {
  // A package that names no system fits no OS request, in contrast to checkServerMeta, where one
  // without models fits every server.
  if (meta.OSNames.empty()) return false;
  const std::string extension = extensionOf(fileName);
  for (const std::string& name : meta.OSNames) {
    const std::string lower = common::text::asciiLower(name);
    for (const std::string& requested : requestedFull) {
      if (!contains(lower, requested)) continue;
      // The text windows server 2012 is also contained in windows server 2012 r2; this test keeps
      // the plain request from selecting a package through its R2 name. A request that itself
      // names r2 is not affected.
      if (!contains(requested, "r2") && contains(lower, "r2")) continue;
      // A refused extension does not end the search, since another name or request may still
      // accept the file.
      if (extensionAllowed(requested, extension)) return true;
    }
  }
  return false;
}

bool checkServerMeta(const ComponentMeta& meta, const std::vector<std::string>& requestedFull) {
  if (meta.ServerModels.empty()) return true;
  for (const std::string& model : meta.ServerModels) {
    const std::string normalised = normalise(model);
    for (const std::string& requested : requestedFull) {
      if (contains(normalised, requested)) return true;
    }
  }
  return false;
}

bool checkGenerationMeta(const ComponentMeta& meta, const Mapping& mapping,
                         const std::set<std::string>& wanted) {
  if (meta.ServerModels.empty()) return true;
  // Goes from the full model names back to short names, because the label is looked for in those.
  // A short name without a label is passed over, and a package with models but no wanted label is
  // refused.
  for (const std::string& shortName : mapping.ServerShortNames(meta.ServerModels)) {
    std::string label;
    if (!RE2::PartialMatch(shortName, kGenerationLabel, &label) || label.empty()) continue;
    if (wanted.count(normalise(label)) > 0) return true;
  }
  return false;
}

// A refused filter value ends the build with status 28.
common::Error invalidFilterValues(std::string message) {
  return exitcode::New(28, std::move(message));
}

}  // namespace

common::Result<std::map<std::string, ComponentMeta>> ParseMetadataJSON(const std::string& path) {
  common::Result<std::string> text = common::readWholeFile(path);
  if (!text.ok()) return common::Error::wrap("read metadata.json " + path, text.error());
  common::Result<MetadataDocument> document = common::json::decode<MetadataDocument>(*text);
  if (!document.ok()) return common::Error::wrap("parse metadata.json " + path, document.error());
  std::map<std::string, ComponentMeta> out;
  for (const Component& component : document->Components) {
    for (const Version& version : component.Versions) {
      // Built once per version and copied to each of its files, so two files of one package become
      // two keys with equal data.
      ComponentMeta meta = buildMeta(component, version);
      for (const PackageFile& file : version.Package.Files) {
        // A file name that occurs again overwrites the earlier record, so the last one in document
        // order is kept.
        if (!file.Name.empty()) out[file.Name] = meta;
      }
    }
  }
  return out;
}

common::Result<FiltersResult> GetFilters(const std::string& baseLocation,
                                         const std::vector<FilterType>& types,
                                         const std::vector<std::string>& /*hotfixLocations*/) {
  FiltersResult result;
  // Without types nothing is read, and Server and Enclosure keep their initial state; a successful
  // result from further down has both set, if only to empty lists.
  if (types.empty()) return result;
  auto metadata = readBaseMetadata(baseLocation);
  if (!metadata.ok()) return common::Error::wrap("GetFilters", metadata.error());

  auto wants = [&](const FilterType& type) {
    return std::find(types.begin(), types.end(), type) != types.end();
  };
  std::set<std::string> criticality, category, osNames, models;
  for (const auto& [name, meta] : *metadata) {
    if (wants(kCriticality) && !meta.Criticality.empty()) {
      std::string value = meta.Criticality;
      // Index 0 relies on the non-empty test above. Raising the first letter makes recommended and
      // Recommended one entry.
      value[0] = common::text::asciiUpper(value.substr(0, 1))[0];
      criticality.insert(value);
    }
    if (wants(kCategory) && !meta.Category.empty()) {
      category.insert(meta.Category);
      // A category such as Driver - Network offers both the whole text and Driver, so the broad
      // value can be requested too.
      std::string head(common::text::trimSpace(meta.Category.substr(0, meta.Category.find('-'))));
      if (!head.empty() && head != meta.Category) category.insert(head);
    }
    if (wants(kOSFilters)) osNames.insert(meta.OSNames.begin(), meta.OSNames.end());
    if (wants(kServer)) models.insert(meta.ServerModels.begin(), meta.ServerModels.end());
  }
  result.Criticality = sorted(criticality);
  result.Category = sorted(category);
  result.Server.emplace();
  result.Enclosure.emplace();
  // The mapping is loaded only when there are names to translate, so a request for criticality or
  // category alone does not depend on it.
  if (osNames.empty() && models.empty()) return result;

  common::Result<Mapping> mapping = LoadMapping();
  if (!mapping.ok()) return mapping.error();
  if (!osNames.empty()) {
    std::vector<std::string> shortNames = mapping->OSShortNames(sorted(osNames));
    // Passing through a set orders the short names and removes repeats, which arise when several
    // full names share one.
    result.OS = sorted({shortNames.begin(), shortNames.end()});
  }
  if (!models.empty()) {
    std::vector<std::string> shortNames = mapping->ServerShortNames(sorted(models));
    result.Server = sorted({shortNames.begin(), shortNames.end()});
  }
  return result;
}

Validation ValidateFilterValues(const FilterOptions& options) {
  std::vector<FilterType> types;
  // Only filters that hold values are looked up; if none of the five does, the answer is success
  // without reading the bundle. Components and Generations are not compared with offered values.
  for (const FilterType& type : {kCriticality, kCategory, kOSFilters, kServer, kEnclosure}) {
    if (!requestedFor(options, type)->empty()) types.push_back(type);
  }
  if (types.empty()) return {FiltersResult{}, common::okStatus()};
  common::Result<FiltersResult> offered =
      GetFilters(options.BaseLocation, types, options.HotfixLocations);
  if (!offered.ok()) return {std::nullopt, offered.error()};

  for (const FilterType& type : types) {
    const std::set<std::string> available = normalisedSet(offeredFor(*offered, type));
    // An offered value of all accepts whatever was requested for that type.
    if (available.count("all") > 0) continue;
    std::vector<std::string> invalid;
    // Walking a set lists the refused values normalised, in byte order and once each: a request
    // for b, a, b with neither on offer is reported as [a b]. The first type with a refused value
    // ends the check, so later types go unreported.
    for (const std::string& value : normalisedSet(*requestedFor(options, type))) {
      if (available.count(value) == 0) invalid.push_back(value);
    }
    if (invalid.empty()) continue;
    return {*offered, invalidFilterValues("invalid " + std::string(messageNoun(type)) +
                                          " values: " + listText(invalid))};
  }
  return {*offered, common::okStatus()};
}

common::Result<ApplyFiltersResult> ApplyFilters(const FilterOptions& options) {
  auto metadata = readBaseMetadata(options.BaseLocation);
  if (!metadata.ok()) return common::Error::wrap("ApplyFilters", metadata.error());
  Validation validation = ValidateFilterValues(options);
  if (!validation.status.ok()) return validation.status.error();

  Mapping mapping;
  std::vector<std::string> osFull, serverFull;
  // Without these filters the mapping stays empty; the conditions in the loop keep it from being
  // asked in that case.
  if (!options.OS.empty() || !options.Server.empty() || !options.Generations.empty()) {
    common::Result<Mapping> loaded = LoadMapping();
    if (!loaded.ok()) return loaded.error();
    mapping = std::move(*loaded);
    osFull = mapping.OSFullNames(options.OS);
    serverFull = mapping.ServerFullNames(options.Server);
  }
  // Component file names are matched exactly, case included, unlike the normalised sets below.
  const std::set<std::string> explicitNames(options.Components.begin(), options.Components.end());
  const std::set<std::string> categories = normalisedSet(options.Category);
  const std::set<std::string> criticalities = normalisedSet(options.Criticality);
  const std::set<std::string> generations = normalisedSet(options.Generations);

  ApplyFiltersResult result;
  for (const auto& [name, meta] : *metadata) {
    // Filters combine as AND, the values within one as OR, and an unset filter lets everything
    // through. Two categories and one criticality keep the files that fit either category and also
    // have that criticality.
    if (!options.Components.empty() && explicitNames.count(name) == 0) continue;
    if (!options.Category.empty() && !checkCategoryMeta(meta, categories)) continue;
    if (!options.Criticality.empty() && !checkCriticalityMeta(meta, criticalities)) continue;
    if (!options.OS.empty() && !checkOSMeta(name, meta, osFull)) continue;
    if (!options.Server.empty() && !checkServerMeta(meta, serverFull)) continue;
    if (!options.Generations.empty() && !checkGenerationMeta(meta, mapping, generations)) continue;
    result.Components.push_back(name);  // the map walks names in byte order, each once
  }
  return result;
}

}  // namespace pendrall::filters
