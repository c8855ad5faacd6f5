// Which component files go into a custom bundle, where each is taken from, and what is known about
// each: the filter check, the selection by list and filters, and the component records. Also the
// rule that says which files of a folder belong to a component file, which sizing and copying
// share.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "internal/componentpackages/validation.hpp"
#include "internal/createcustom/component_info.hpp"
#include "internal/createcustom/locations.hpp"
#include "internal/tresk/tresk.hpp"

namespace pendrall::createcustom {

// Name, version and category read from inside an uploaded package; empty texts when unreadable.
struct PackageMetadata {
  std::string Name;
  std::string Version;
  std::string Category;
};
using MetadataExtractor =
    std::function<PackageMetadata(const componentpackages::Component& component)>;

// The build options that selection reads.
struct SelectionInputs {
  std::string TRESKLocation;
  std::vector<std::string> HotfixLocations;
  std::vector<std::string> Criticality;
  std::vector<std::string> Category;
  std::vector<std::string> OSFilters;
  std::vector<std::string> Server;
  std::vector<std::string> Generations;
  std::vector<std::string> Enclosure;
  std::vector<std::string> ComponentList;
  // Reads an uploaded package's own metadata; unset uses componentpackages' readers.
  MetadataExtractor extractMetadata;
};

// What selection decides, keyed by each location's text as the options wrote it.
struct Selection {
  std::map<std::string, std::vector<std::string>> selectedFiles;
  std::map<std::string, std::vector<ComponentInfo>> componentInfos;
};

// Entry names of a folder sorted by name, without "." and "..". On failure `error` holds the errno
// and `failedCall` the call that failed, "open" or "readdir", and there are no names.
struct FolderEntries {
  std::vector<std::string> names;
  const char* failedCall = nullptr;
  int error = 0;
};
FolderEntries readFolderEntries(const std::string& folder);
// The same names, or the failure's strerror text.
common::Result<std::vector<std::string>> listFolderNames(const std::string& folder);

// "<folder>/<name>".
std::string childPath(std::string_view folder, std::string_view name);

// A single path element: not empty, no separator, not "." or "..".
bool isPlainEntryName(std::string_view name);

// The folder holding a location's component files.
std::string packagesDir(const SelectionInputs& inputs, const Locations& locations,
                        const std::string& location);

bool hasFilterValues(const SelectionInputs& inputs);

// Step 3: refuses requested filter values the base bundle does not offer (exit code 28); does
// nothing without filter values.
common::Status validateFilterValues(const SelectionInputs& inputs);

// Step 4: fills `selection.selectedFiles`; exit code 38 for listed names found nowhere, 26 when
// nothing is selected.
common::Status resolveComponentList(const SelectionInputs& inputs, const Locations& locations,
                                    Selection& selection);
common::Status assignComponentsToLocations(const SelectionInputs& inputs,
                                           const Locations& locations,
                                           const std::vector<std::string>& names,
                                           Selection& selection);
// Replaces `selection.selectedFiles`; returns the names no location holds, in input order.
std::vector<std::string> distributeComponentsToLocations(const SelectionInputs& inputs,
                                                         const Locations& locations,
                                                         const std::vector<std::string>& names,
                                                         Selection& selection);

// Step 5: fills `selection.componentInfos`; exit code 10 for a location without a layout or a
// catalogue that cannot be parsed, 26 when no record results.
common::Status collectComponentInfo(const SelectionInputs& inputs, const Locations& locations,
                                    Selection& selection);
common::Result<std::vector<ComponentInfo>>
componentInfoFromMetadataJSON(const tresk::TRESK& record, const std::vector<std::string>& names);
common::Result<std::vector<ComponentInfo>>
componentInfoFromExtraDir(const std::string& folder, const std::vector<std::string>& names,
                          const MetadataExtractor& extractMetadata);
// Not found (nullopt) when the folder holds no regular file of that name.
common::Result<std::optional<componentpackages::Component>>
componentPackageForFilename(const std::string& folder, const std::vector<std::string>& listing,
                            const std::string& name);

// The part before the first " - " of the trimmed text.
std::string componentCategory(std::string_view text);
// The entries of `listing` that belong to the component file `name`, in listing order.
std::vector<std::string> matchingComponentFiles(const std::vector<std::string>& listing,
                                                const std::string& name);
bool componentOwnsFile(std::string_view stem, std::string_view name, std::string_view candidate);
// The component stem a ".compsig" name signs, from "<stem>.compsig" or "<stem>_part<N>.compsig".
std::optional<std::string> componentSignatureOwner(std::string_view name);

}  // namespace pendrall::createcustom
