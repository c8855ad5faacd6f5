// Every package's InstallationDependency, from the master dependency catalogue. Key names and
// value forms are the solver's and are written exactly as it reads them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json_value.hpp"
#include "master_dependency.hpp"

namespace quillmore {

// Has the same two fields that toSWKeyMaps writes for a key under a package's SWKeys, where one of
// them may be empty but not both.
struct SwKeyEntry {
  std::string Name;
  std::string SWKeyExpectedPath;
};

// component is a plain number whose default 0 is also a valid vector position, so a missing match
// has to be told by the empty optional that findMatchedMasterDependencyComponents can return, not
// by this field.
struct MasterDependencyMatch {
  std::size_t component = 0;
  std::string componentType;
};

std::vector<std::string> extractPackageFileNames(const JsonValue& package);
std::vector<SwKeyEntry> extractPackageSWKeys(const JsonValue& package);
std::optional<MasterDependencyMatch>
findMatchedMasterDependencyComponents(const std::vector<SwKeyEntry>& swKeys,
                                      const std::vector<std::string>& fileNames,
                                      const MasterDependencyIndex& index);
JsonValue buildInstallationDependency(const std::vector<SwKeyEntry>& swKeys,
                                      const std::vector<std::string>& fileNames,
                                      const MasterDependencyIndex& index);
JsonValue buildDependencyRequirement(const MasterDependencyComponent& component,
                                     const std::string& componentType);

// Takes components by mutable reference, so results land in the caller's tree; the index is only
// read.
void applyInstallDependencyToComponents(JsonValue& components, const MasterDependencyIndex& index);
void applyInstallDependencyFromMasterDependency(JsonValue& document,
                                                const MasterDependencyIndex& index);

}  // namespace quillmore
