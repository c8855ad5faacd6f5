// Small builders for candidate components and requirements in registry and dependency tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/payload/installable.hpp"

namespace solver::testing {

// A firmware class that no version kind claims, so versions compare as plain dotted numbers.
inline constexpr const char* kPlainFirmwareClass = "0A0B0C0D-1111-2222-3333-444455556666";
inline constexpr const char* kSoftwareClass = "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B";

struct ComponentSpec {
  std::string name;
  std::string type = "D";
  std::string version = "1.0";
  std::vector<std::string> targets = {"T1"};
  std::string deviceClass = kPlainFirmwareClass;
  bool selected = true;
  int64_t manifestIndex = 0;
};

inline payload::Installable MakeComponent(const ComponentSpec& spec) {
  payload::Installable installable;
  installable.ComponentName = spec.name;
  installable.Filename = spec.name;
  installable.Name = spec.name;
  installable.ComponentType = spec.type;
  installable.ComponentVersion = spec.version;
  installable.DeviceGuid = spec.deviceClass;
  installable.TargetGUIDs = spec.targets;
  payload::ManifestFile file;
  file.Name = spec.name;
  file.TargetGUIDs = spec.targets;
  installable.ManifestFile = std::move(file);
  payload::ManifestEntry entry;
  entry.Name = spec.name;
  entry.DeviceClass = spec.deviceClass;
  installable.ManifestEntry = std::move(entry);
  installable.IsSelected = spec.selected;
  installable.IsValid = true;
  installable.IsInstallable = true;
  installable.ManifestIndex = spec.manifestIndex;
  return installable;
}

struct RequirementSpec {
  std::string condition = "INSTALLEDBEFORE";
  std::string target = "T1";
  std::string deviceClass = kPlainFirmwareClass;
  std::string relation = "GTE";
  std::string version = "1.0";
  std::string message = "";
};

inline payload::Requirement MakeRequirement(const RequirementSpec& spec) {
  payload::Requirement requirement;
  requirement.Condition = spec.condition;
  requirement.RequirementGUID = spec.target;
  requirement.DeviceGUID = spec.deviceClass;
  requirement.Type = spec.relation;
  requirement.Version = spec.version;
  requirement.Message = spec.message;
  return requirement;
}

inline payload::SubRequirementGroup Sub(std::string listConditional, std::vector<payload::Requirement> requirements) {
  return {std::move(listConditional), std::move(requirements)};
}

inline payload::DependencyRequirementGroup Group(std::string listConditional,
                                                 std::vector<payload::SubRequirementGroup> subs) {
  return {std::move(listConditional), std::move(subs)};
}

// Sets the installable's requirement groups (its catalogue entry gets its own copy).
inline void SetRequirements(payload::Installable& installable, std::vector<payload::DependencyRequirementGroup> groups) {
  installable.ManifestEntry.mutate().InstallationDependency.DependencyRequirement = std::move(groups);
}

}  // namespace solver::testing
