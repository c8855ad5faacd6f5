// Where a requirement of a dependent component can be met: the server's inventory, the host
// operating system it applies to, the components selected in this solve, or the bundle's packages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/registry/registry.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/inventory.hpp"
#include "lib/payload/packages_info.hpp"

namespace solver::dependency {

using payload::Installable;
using payload::Requirement;

// What satisfied a requirement (a device, component or file name), or nothing.
struct Match {
  bool satisfied = false;
  std::string name;
};

// Whether the upper-cased device class names the software class.
bool IsDriverRequirement(const Requirement& requirement);

class InventoryChecker {
 public:
  // May shorten the dependent's ControllerTargetGUIDS.
  Match EvaluateDependencyAgainstInventory(Installable& dependent, const Requirement& requirement,
                                           const payload::Inventory& inventory) const;
  std::optional<payload::DeviceInfo> findMatchingDevice(std::string_view deviceClass,
                                                        std::string_view target,
                                                        const payload::Inventory& inventory) const;
  // Decided only for a Broadcom Windows package and a firmware requirement; nothing otherwise.
  std::optional<Match>
  evaluateBroadcomEXEInstalledVersion(const Installable& dependent, std::string_view deviceClass,
                                      std::string_view relation, std::string_view required,
                                      std::string_view extension, std::string_view romFamily) const;
  void removeTargetGUIDFromControllerList(Installable& dependent, std::string_view target) const;
};

class OSDependencyEvaluator {
 public:
  // Whether the requirement applies to the host.
  bool EvaluateOSDependencyWithHost(const payload::HostOS& host,
                                    const Requirement& requirement) const;
  bool IsOSTypeMatch(std::string_view hostShortName, std::string_view requiredName) const;
  bool ValidateWindowsAndAzureBuildRange(std::string_view shortName, int64_t hostBuild,
                                         int64_t requiredBuild) const;
};

struct RegistryMatch {
  std::string filename;
  registry::InstallableRef installable;
};

struct RegistryResult {
  bool satisfied = false;
  std::string filename;
  registry::InstallableRef installable;  // the found component, set when satisfied
};

class RegistryEvaluator {
 public:
  RegistryResult EvaluateDependencyAgainstRegistry(const registry::Registry* registry,
                                                   std::string_view romFamily,
                                                   const Installable& dependent,
                                                   const Requirement& requirement) const;
  std::optional<RegistryMatch> FindInRegistry(const registry::Registry* registry,
                                              const Requirement& requirement,
                                              const Installable& dependent) const;
  Match EvaluateDependencyAgainstSWPkgs(const payload::PackagesInfo& packages,
                                        std::string_view romFamily, const payload::HostOS& host,
                                        const Installable& dependent,
                                        const Requirement& requirement) const;
  std::optional<Installable>
  GetInstallableFromSWPkgs(std::string_view filename,
                           std::span<const payload::ManifestBundle> bundles,
                           std::string_view schemaVersion) const;
};

Match checkDevicesForMatch(std::string_view target, std::string_view romFamily,
                           const payload::HostOS& host, const payload::ManifestEntry& entry,
                           const Requirement& requirement);
Match checkFilesForMatch(std::string_view target, std::string_view romFamily,
                         const payload::ManifestEntry& entry, const Requirement& requirement);

}  // namespace solver::dependency
