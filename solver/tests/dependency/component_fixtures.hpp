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

// Callers name just the fields they care about with designated initialisers and take the defaults
// for the rest. C++ requires the designators in declaration order, so moving a field here can
// break calls elsewhere.
struct ComponentFields {
  std::string name;
  std::string type = "D";
  std::string version = "1.0";
  std::vector<std::string> targets = {"T1"};
  std::string deviceClass = kPlainFirmwareClass;
  bool selected = true;
  int64_t manifestIndex = 0;
};

// One name fills the component, file, display, manifest file and manifest entry names, so a lookup
// by any of them finds the same component. Targets and device class are likewise written both on
// the installable and in its manifest parts, which keeps the two views in agreement. The version
// is set on the installable alone.
inline payload::Installable MakeComponent(const ComponentFields& fields) {
  payload::Installable installable;
  installable.ComponentName = fields.name;
  installable.Filename = fields.name;
  installable.Name = fields.name;
  installable.ComponentType = fields.type;
  installable.ComponentVersion = fields.version;
  installable.DeviceGuid = fields.deviceClass;
  installable.TargetGUIDs = fields.targets;
  payload::ManifestFile file;
  file.Name = fields.name;
  file.TargetGUIDs.assign(fields.targets.begin(), fields.targets.end());
  installable.ManifestFile = std::move(file);
  payload::ManifestEntry entry;
  entry.Name = fields.name;
  entry.DeviceClass = fields.deviceClass;
  installable.ManifestEntry = std::move(entry);
  installable.IsSelected = fields.selected;
  // Valid and installable start out true whatever the caller passes, so a test that later reads
  // false knows the code it ran has changed them.
  installable.IsValid = true;
  installable.IsInstallable = true;
  installable.ManifestIndex = fields.manifestIndex;
  return installable;
}

// The default target and device class are those of a default component, so a plain requirement
// points at a plain component without further setup.
struct RequirementFields {
  std::string condition = "INSTALLEDBEFORE";
  std::string target = "T1";
  std::string deviceClass = kPlainFirmwareClass;
  std::string relation = "GTE";
  std::string version = "1.0";
  std::string message = "";
};

// Some names differ on the two sides: target becomes RequirementGUID, deviceClass becomes
// DeviceGUID and relation becomes Type.
inline payload::Requirement MakeRequirement(const RequirementFields& fields) {
  payload::Requirement requirement;
  requirement.Condition = fields.condition;
  requirement.RequirementGUID = fields.target;
  requirement.DeviceGUID = fields.deviceClass;
  requirement.Type = fields.relation;
  requirement.Version = fields.version;
  requirement.Message = fields.message;
  return requirement;
}

// The values fill the result by position, so their order here must follow that of the type. Group
// does the same one level up, wrapping several of these.
inline payload::SubRequirementGroup Sub(payload::Text listConditional,
                                        payload::List<payload::Requirement> requirements) {
  return {std::move(listConditional), std::move(requirements)};
}

inline payload::DependencyRequirementGroup Group(payload::Text listConditional,
                                                 payload::List<payload::SubRequirementGroup> subs) {
  return {std::move(listConditional), std::move(subs)};
}

// Sets the installable's requirement groups (its catalogue entry gets its own copy).
inline void SetRequirements(payload::Installable& installable,
                            payload::List<payload::DependencyRequirementGroup> groups) {
  // Assigns rather than appends, so groups from an earlier call are gone.
  installable.ManifestEntry.mutate().InstallationDependency.DependencyRequirement =
      std::move(groups);
}

}  // namespace solver::testing
