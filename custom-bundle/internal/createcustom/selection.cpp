#include "internal/createcustom/selection.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "common/text.hpp"
#include "exitcode/exitcode.hpp"
#include "internal/componentpackages/metadata/readers.hpp"
#include "internal/filters/filters.hpp"
#include "internal/logging/logging.hpp"

namespace pendrall::createcustom {

namespace {

constexpr int kLayoutNotDetected = 10;
constexpr int kNothingSelected = 26;
constexpr int kComponentsNotFound = 38;

std::string joinList(const std::vector<std::string>& values, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += separator;
    out += values[i];
  }
  return out;
}

// A list in its default text form: "[a b c]".
std::string listText(const std::vector<std::string>& values) {
  return "[" + joinList(values, " ") + "]";
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

common::Error systemError(int error) { return common::Error(std::strerror(error)); }

bool anySelected(const Selection& selection) {
  return std::any_of(selection.selectedFiles.begin(), selection.selectedFiles.end(),
                     [](const auto& entry) { return !entry.second.empty(); });
}

filters::FilterOptions filterOptions(const SelectionInputs& inputs) {
  filters::FilterOptions options;
  options.BaseLocation = inputs.TRESKLocation;
  options.HotfixLocations = inputs.HotfixLocations;
  options.Criticality = inputs.Criticality;
  options.Category = inputs.Category;
  options.OS = inputs.OSFilters;
  options.Server = inputs.Server;
  options.Generations = inputs.Generations;
  options.Enclosure = inputs.Enclosure;
  options.Components = inputs.ComponentList;
  return options;
}

ComponentInfo infoFromMeta(const filters::ComponentMeta& meta) {
  ComponentInfo info;
  info.ID = meta.ProductID;
  info.VersionID = meta.VersionID;
  info.Category = meta.Category;
  info.Description = meta.Description;
  info.Version = meta.Version;
  info.UpgradeRequirement = meta.Criticality;
  info.OSNames = meta.OSNames;
  info.SupportedProducts = meta.ROMFamilies;
  return info;
}

}  // namespace

FolderEntries readFolderEntries(const std::string& folder) {
  FolderEntries out;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    out.error = errno;
    out.failedCall = "open";
    return out;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") out.names.push_back(std::move(name));
    errno = 0;
  }
  out.error = errno;
  ::closedir(dir);
  if (out.error != 0) {
    out.failedCall = "readdir";
    out.names.clear();
    return out;
  }
  std::sort(out.names.begin(), out.names.end());
  return out;
}

common::Result<std::vector<std::string>> listFolderNames(const std::string& folder) {
  FolderEntries entries = readFolderEntries(folder);
  if (entries.error != 0) return systemError(entries.error);
  return std::move(entries.names);
}

std::string childPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  path += '/';
  path += name;
  return path;
}

bool isPlainEntryName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string packagesDir(const SelectionInputs& inputs, const Locations& locations,
                        const std::string& location) {
  if (location == inputs.TRESKLocation && locations.base) return locations.base->PackageDir;
  if (std::find(locations.extraLocations.begin(), locations.extraLocations.end(), location) !=
      locations.extraLocations.end()) {
    return location;
  }
  const std::string packages = location + "/packages";
  return isFolder(packages) ? packages : location;
}

bool hasFilterValues(const SelectionInputs& inputs) {
  return !inputs.Criticality.empty() || !inputs.Category.empty() || !inputs.OSFilters.empty() ||
         !inputs.Server.empty() || !inputs.Generations.empty() || !inputs.Enclosure.empty();
}

common::Status validateFilterValues(const SelectionInputs& inputs) {
  if (!hasFilterValues(inputs)) return common::okStatus();
  filters::FilterOptions options = filterOptions(inputs);
  options.HotfixLocations.clear();
  options.Components.clear();
  filters::Validation checked = filters::ValidateFilterValues(options);
  if (checked.status.ok()) return common::okStatus();
  if (checked.supported) {
    const filters::FiltersResult& offered = *checked.supported;
    logging::BasicInfo(
        "Supported filter values for the given input",
        {{"criticality", joinList(offered.Criticality, ", ")},
         {"category", joinList(offered.Category, ", ")},
         {"os", joinList(offered.OS, ", ")},
         {"server", joinList(offered.Server.value_or(std::vector<std::string>{}), ", ")},
         {"enclosure", joinList(offered.Enclosure.value_or(std::vector<std::string>{}), ", ")}});
  }
  return checked.status;
}

std::vector<std::string> distributeComponentsToLocations(const SelectionInputs& inputs,
                                                         const Locations& locations,
                                                         const std::vector<std::string>& names,
                                                         Selection& selection) {
  selection.selectedFiles.clear();
  if (names.empty()) return {};
  const std::set<std::string> wanted(names.begin(), names.end());
  std::set<std::string> taken;
  for (const std::vector<std::string>* group :
       {&locations.extraLocations, &locations.hfbLocations, &locations.hflLocations,
        &locations.baseLocations}) {
    for (const std::string& location : *group) {
      std::vector<std::string>& chosen = selection.selectedFiles[location];
      auto listing = listFolderNames(packagesDir(inputs, locations, location));
      if (!listing.ok()) continue;
      for (const std::string& entry : *listing) {
        if (wanted.count(entry) > 0 && taken.insert(entry).second) chosen.push_back(entry);
      }
    }
  }
  std::vector<std::string> missing;
  for (const std::string& name : names) {
    if (taken.count(name) == 0) missing.push_back(name);
  }
  return missing;
}

common::Status assignComponentsToLocations(const SelectionInputs& inputs,
                                           const Locations& locations,
                                           const std::vector<std::string>& names,
                                           Selection& selection) {
  const std::vector<std::string> missing =
      distributeComponentsToLocations(inputs, locations, names, selection);
  if (missing.empty()) return common::okStatus();
  logging::For("createcustom")
      .info("components not found in any location", {{"missing", listText(missing)}});
  return exitcode::New(kComponentsNotFound,
                       "components not found in TRESK, hotfix, or extra locations: " +
                           listText(missing));
}

common::Status resolveComponentList(const SelectionInputs& inputs, const Locations& locations,
                                    Selection& selection) {
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const std::string& name : inputs.ComponentList) {
    if (seen.insert(name).second) unique.push_back(name);
  }
  if (!unique.empty()) {
    common::Status assigned = assignComponentsToLocations(inputs, locations, unique, selection);
    if (!assigned.ok()) return assigned;
    if (!hasFilterValues(inputs)) {
      if (anySelected(selection)) return common::okStatus();
      return exitcode::New(kNothingSelected, "no components selected");
    }
  }
  auto applied = filters::ApplyFilters(filterOptions(inputs));
  if (!applied.ok()) return applied.error();
  distributeComponentsToLocations(inputs, locations, applied->Components, selection);
  if (anySelected(selection)) return common::okStatus();
  return exitcode::New(kNothingSelected, "no components selected");
}

common::Result<std::vector<ComponentInfo>>
componentInfoFromMetadataJSON(const tresk::TRESK& record, const std::vector<std::string>& names) {
  const std::string path = record.CatalogDir + "/metadata.json";
  auto catalogue = filters::ParseMetadataJSON(path);
  if (!catalogue.ok()) {
    return exitcode::New(kLayoutNotDetected, "cannot parse metadata.json at " + path,
                         catalogue.error());
  }
  std::vector<ComponentInfo> infos;
  std::map<std::pair<std::string, std::string>, size_t> byKey;
  for (const std::string& name : names) {
    auto found = catalogue->find(name);
    if (found == catalogue->end()) continue;
    const filters::ComponentMeta& meta = found->second;
    auto [slot, added] =
        byKey.emplace(std::make_pair(meta.ProductID, meta.VersionID), infos.size());
    if (added) infos.push_back(infoFromMeta(meta));
    infos[slot->second].Filenames.push_back(name);
  }
  return infos;
}

common::Result<std::optional<componentpackages::Component>>
componentPackageForFilename(const std::string& folder, const std::vector<std::string>& listing,
                            const std::string& name) {
  // Only a plain file directly inside the folder is a package; anything else is not found.
  if (!isPlainEntryName(name)) return std::optional<componentpackages::Component>{};
  const std::string path = childPath(folder, name);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<componentpackages::Component>{};
    return common::Error::wrap("stat extra component " + path, systemError(errno));
  }
  if (!S_ISREG(info.st_mode)) return std::optional<componentpackages::Component>{};
  componentpackages::Component component;
  component.BaseName = std::string(componentpackages::stem(name));
  std::string_view extension = componentpackages::extension(name);
  if (!extension.empty()) extension.remove_prefix(1);
  component.PackageType = common::text::asciiLower(extension);
  component.Primary = {name, path, static_cast<int64_t>(info.st_size)};
  component.SizeBytes = static_cast<int64_t>(info.st_size);
  for (const std::string& companion : matchingComponentFiles(listing, name)) {
    if (companion == name) continue;
    const std::string companionPath = childPath(folder, companion);
    struct stat companionInfo {};
    if (::lstat(companionPath.c_str(), &companionInfo) != 0) {
      return common::Error::wrap("stat extra component sidecar " + companionPath,
                                 systemError(errno));
    }
    if (!S_ISREG(companionInfo.st_mode)) continue;
    const std::string companionExtension =
        common::text::asciiLower(componentpackages::extension(companion));
    const componentpackages::StagedFile file{companion, companionPath,
                                             static_cast<int64_t>(companionInfo.st_size)};
    if (companionExtension == ".compsig") {
      component.Signatures.push_back(file);
    } else if ((companionExtension == ".xml" || companionExtension == ".json") &&
               !component.Metadata) {
      component.Metadata = file;
    }
  }
  return std::optional<componentpackages::Component>(std::move(component));
}

common::Result<std::vector<ComponentInfo>>
componentInfoFromExtraDir(const std::string& folder, const std::vector<std::string>& names,
                          const MetadataExtractor& extractMetadata) {
  auto listing = listFolderNames(folder);
  if (!listing.ok()) {
    return common::Error::wrap("read extra component directory " + folder, listing.error());
  }
  std::vector<ComponentInfo> infos;
  for (const std::string& name : names) {
    auto package = componentPackageForFilename(folder, *listing, name);
    if (!package.ok()) return package.error();
    if (!package->has_value()) continue;
    PackageMetadata metadata;
    if (extractMetadata) {
      metadata = extractMetadata(**package);
    } else {
      componentpackages::ComponentMetadata read =
          componentpackages::ExtractComponentMetadata(**package);
      metadata = {std::move(read.name), std::move(read.version), std::move(read.category)};
    }
    ComponentInfo info;
    info.ID = std::string(componentpackages::stem(name));
    info.VersionID = metadata.Version;
    info.Category = componentCategory(metadata.Category);
    info.Description = metadata.Name.empty() ? name : metadata.Name;
    info.Version = metadata.Version;
    info.Filenames = {name};
    infos.push_back(std::move(info));
  }
  return infos;
}

common::Status collectComponentInfo(const SelectionInputs& inputs, const Locations& locations,
                                    Selection& selection) {
  auto namesOf = [&](const std::string& location) -> const std::vector<std::string>* {
    auto found = selection.selectedFiles.find(location);
    return found == selection.selectedFiles.end() ? nullptr : &found->second;
  };
  for (const std::string& location : locations.extraLocations) {
    const std::vector<std::string>* names = namesOf(location);
    if (names == nullptr || names->empty()) {
      selection.componentInfos[location] = {};
      continue;
    }
    auto infos = componentInfoFromExtraDir(location, *names, inputs.extractMetadata);
    if (!infos.ok()) return infos.error();
    selection.componentInfos[location] = std::move(*infos);
  }
  for (const std::vector<std::string>* group :
       {&locations.baseLocations, &locations.hfbLocations, &locations.hflLocations}) {
    for (const std::string& location : *group) {
      const std::vector<std::string>* names = namesOf(location);
      if (names == nullptr || names->empty()) {
        selection.componentInfos[location] = {};
        continue;
      }
      std::unique_ptr<tresk::TRESK> detected;
      const tresk::TRESK* record = nullptr;
      if (location == inputs.TRESKLocation && locations.base) {
        record = locations.base.get();
      } else {
        auto found = tresk::Detect(location);
        if (!found.ok()) {
          return exitcode::New(kLayoutNotDetected, "cannot detect layout for location " + location,
                               found.error());
        }
        detected = std::move(*found);
        record = detected.get();
      }
      auto infos = componentInfoFromMetadataJSON(*record, *names);
      if (!infos.ok()) return infos.error();
      selection.componentInfos[location] = std::move(*infos);
    }
  }
  size_t count = 0;
  for (const auto& [location, infos] : selection.componentInfos) count += infos.size();
  if (count == 0) {
    return exitcode::New(kNothingSelected, "no component info found for the selected components");
  }
  // The information level, below the builder's progress lines.
  logging::For("createcustom")
      .info("Number of components", {{"count", static_cast<unsigned long>(count)}});
  return common::okStatus();
}

std::string componentCategory(std::string_view text) {
  const std::string_view trimmed = common::text::trimSpace(text);
  const size_t separator = trimmed.find(" - ");
  return std::string(separator == std::string_view::npos ? trimmed : trimmed.substr(0, separator));
}

std::vector<std::string> matchingComponentFiles(const std::vector<std::string>& listing,
                                                const std::string& name) {
  const std::string_view stem = componentpackages::stem(name);
  if (stem.empty()) return {};
  std::vector<std::string> owned;
  for (const std::string& entry : listing) {
    if (componentOwnsFile(stem, name, entry)) owned.push_back(entry);
  }
  return owned;
}

bool componentOwnsFile(std::string_view stem, std::string_view name, std::string_view candidate) {
  if (candidate == name) return true;
  const std::string extension = common::text::asciiLower(componentpackages::extension(candidate));
  if (extension == ".xml" || extension == ".json") {
    return componentpackages::stem(candidate) == stem;
  }
  if (extension == ".compsig") {
    const std::optional<std::string> owner = componentSignatureOwner(candidate);
    return owner && *owner == stem;
  }
  return false;
}

std::optional<std::string> componentSignatureOwner(std::string_view name) {
  const std::string_view extension = componentpackages::extension(name);
  if (!common::text::equalsIgnoreCase(extension, ".compsig")) return std::nullopt;
  const std::string_view base = name.substr(0, name.size() - extension.size());
  const size_t part = base.rfind("_part");
  if (part == std::string_view::npos) return std::string(base);
  std::string_view number = base.substr(part + 5);
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
    number.remove_prefix(1);
  }
  if (number.empty() ||
      !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::string(base.substr(0, part));
}

}  // namespace pendrall::createcustom
