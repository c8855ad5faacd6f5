// The copy steps that fill the staging tree from the base bundle, the selected components' source
// locations and the update manager's tooling, and the later moves and deletions inside it.
// Nothing here follows a link: a link met in a source tree is left out of the copy.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "common/error.hpp"
#include "internal/createcustom/locations.hpp"
#include "internal/createcustom/selection.hpp"
#include "internal/tresk/tresk.hpp"

namespace pendrall::createcustom {

// Root folders of a bootable base bundle, left out of a non-bootable custom tree.
inline const std::vector<std::string> kBootNames = {
    "boot", "DUD", "efi", "EULA", "pxe", "restful_api", "usb", "WIN_DRV", "boot.catalog", "system"};
// The update manager's tooling entries in a packages folder, besides its scripts.
inline const std::vector<std::string> kToolingNames = {"qxostrel",
                                                       "ostrel",
                                                       "masterdependency.xml",
                                                       "platformdependency.xml",
                                                       "assets",
                                                       "cygwin",
                                                       "x64",
                                                       "x86",
                                                       "ia64",
                                                       "helpfiles"};

// The update manager's version read from a folder; empty when it cannot be read.
using OSTRELVersionQuery = std::function<common::Result<std::string>(const std::string& folder)>;

// The build options the copy steps read.
struct TreeInputs {
  std::string TRESKLocation;
  std::string OutputLocation;  // the staging root
  bool Bootable = true;
  bool SkipOSTREL = false;
  bool NoManifest = false;
  std::string OSTRELLocation;
  // Unset: ostrelVersionFromDir.
  OSTRELVersionQuery ostrelVersion;
};

// Staging catalogue folder and staging packages folder for the base's layout.
std::pair<std::string, std::string> manifestAndPackagesDirs(const TreeInputs& inputs,
                                                            const tresk::TRESK& base);

// Step 7: the base root without catalogue, packages, images and, as asked, boot folders and
// scripts.
common::Status copyBaseTRESKStructure(const TreeInputs& inputs, const Locations& locations);
// Step 8: the catalogue folder without the catalogue files regenerated later.
common::Status copyManifestFolder(const TreeInputs& inputs, const Locations& locations);
// Step 9: the packages folder without component files and tooling.
common::Status copyPackagesSkeleton(const TreeInputs& inputs, const Locations& locations);
// Step 10: every selected component with the files it owns, from its source location.
common::Status copyComponents(const TreeInputs& inputs, const Locations& locations,
                              const Selection& selection);
// Step 11: the files prerequisite_meta.xml names, from the base packages folder (layout 0 only).
common::Status copyOSTRELPrerequisites(const TreeInputs& inputs, const Locations& locations);
// Step 12: the tooling from the newer of the base and OSTRELLocation, then the first hotfix
// bundle's vmw catalogue folder.
common::Status copyOSTRELAndVMW(const TreeInputs& inputs, const Locations& locations);
common::Status copyOSTREL(const TreeInputs& inputs, const Locations& locations);
common::Status copyVMWFromHFB(const TreeInputs& inputs, const Locations& locations);
// Step 15: masterdependency.xml belongs in the packages folder; never fails.
void relocateMasterDependencyToPackages(const TreeInputs& inputs, const Locations& locations);
// Step 20 (NoManifest): deletes the old catalogue files; never fails.
void removeOldManifestFiles(const TreeInputs& inputs, const Locations& locations);

using CompiledPatterns = std::vector<std::unique_ptr<re2::RE2>>;
// Each pattern compiled case-insensitively; "invalid skip regex %q: ..." for one that does not.
common::Result<CompiledPatterns> compileRegexes(const std::vector<std::string>& patterns);
bool matchesSkipList(std::string_view name, const CompiledPatterns& patterns,
                     const std::vector<std::string>& names);

// Copies every entry of `source` the rule does not match.
common::Status copyFilesAndFolders(const std::string& source, const std::string& destination,
                                   const std::vector<std::string>& patterns,
                                   const std::vector<std::string>& names);
// Copies only the entries the rule matches; returns how many.
common::Result<int> copyOnlyMatchingFiles(const std::string& source, const std::string& destination,
                                          const std::vector<std::string>& patterns,
                                          const std::vector<std::string>& names);
common::Status copyItem(const std::string& sourceFolder, const std::string& destinationFolder,
                        const std::string& name);
common::Status copyDir(const std::string& source, const std::string& destination);
// Copies the file into `destinationFolder` under its own name, replacing a file there.
common::Status copyFile(const std::string& source, const std::string& destinationFolder);
// The same for a file the staging tree may share with its source: a hard link where source and
// folder are on one file system, else a copy. Later steps replace staged files by rename, never
// by writing into them, so the source stays untouched.
common::Status linkOrCopyFile(const std::string& source, const std::string& destinationFolder);
common::Status checkReadPermission(const std::string& path);
common::Status copyComponent(const std::string& sourceFolder, const std::string& destinationFolder,
                             const std::string& name);

// The trimmed texts between "<filename>" and "</filename>", each once, blanks dropped.
std::vector<std::string> parsePrerequisiteMetaXML(std::string_view content);
bool hasOSTRELTooling(const std::string& folder);
// Reads "ostrel X.Y.Z" from the text of the folder's ostrel.bat. The file comes with a bundle
// and is never run: its text names the version it reports. Empty when there is no such regular
// file or no version in it.
common::Result<std::string> ostrelVersionFromDir(const std::string& folder);
int compareOSTRELVersions(const std::string& a, const std::string& b);
std::vector<int64_t> normalizeOSTRELVersion(const std::string& version);

}  // namespace pendrall::createcustom
