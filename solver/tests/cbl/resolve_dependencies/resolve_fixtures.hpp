// Small catalogue entries for resolution tests: one file per component, one target per file.
#pragma once

#include <string>
#include <vector>

#include "lib/payload/packages_info.hpp"

namespace solver::cbl::testing {

// Every `Comp` starts with this class; a test on differing classes has to use another value.
inline constexpr const char* kDeviceClass = "0A1B2C3D-0000-4000-8000-00000000C0DE";

// The defaults fit those of `Comp`: `req("TB")` asks for 1.0 or higher, and `Comp("B", "TB")`
// offers 1.0. Message and description stay empty unless a test looks at failure texts.
inline payload::Requirement req(payload::Text target, payload::Text type = "GTE",
                                payload::Text version = "1.0", payload::Text message = "",
                                payload::Text description = "") {
  payload::Requirement requirement;
  // The target a component must have, compared with its files' TargetGUIDs and its devices'
  // Target.
  requirement.RequirementGUID = std::move(target);
  requirement.Type = std::move(type);
  requirement.Version = std::move(version);
  requirement.Message = std::move(message);
  requirement.Description = std::move(description);
  return requirement;
}

inline payload::SubRequirementGroup sub(payload::Text conditional,
                                        payload::List<payload::Requirement> requirements) {
  return {std::move(conditional), std::move(requirements)};
}

inline payload::DependencyRequirementGroup group(payload::Text conditional,
                                                 payload::List<payload::SubRequirementGroup> subs) {
  return {std::move(conditional), std::move(subs)};
}

// Builder for one catalogue entry. The setters return the object itself, so calls can be chained
// on a temporary. `device` and `file` append, while the other setters replace what was set before.
struct Comp {
  payload::ManifestEntry entry;

  Comp(payload::Text file, payload::Text target, payload::Text version = "1.0") {
    payload::ManifestFile f;
    f.Name = std::move(file);
    f.TargetGUIDs = {std::move(target)};
    f.Version = std::move(version);
    entry.Files = {std::move(f)};
    entry.DeviceClass = kDeviceClass;
    // Read back from the stored file because `file` has been moved from by now.
    entry.Name = entry.Files[0].Name;
  }
  // Replaces all groups, so a later `needs` or `needsAll` discards an earlier one.
  Comp& needs(payload::List<payload::DependencyRequirementGroup> groups) {
    entry.InstallationDependency.DependencyRequirement = std::move(groups);
    return *this;
  }
  // One AND group of one AND sub-group.
  Comp& needsAll(payload::List<payload::Requirement> requirements) {
    return needs({group("AND", {sub("AND", std::move(requirements))})});
  }
  Comp& minimumActive(payload::Text version) {
    entry.MinimumActiveVersion = std::move(version);
    return *this;
  }
  // Without this call the list stays empty. Tresk components are then still accepted, but a
  // component package must name the platform, here 0x1A, to be selected.
  Comp& products(payload::List<payload::Text> ids) {
    entry.SupportedProducts = std::move(ids);
    return *this;
  }
  Comp& os(payload::List<payload::Text> names) {
    payload::SupportedOS supported;
    supported.Names = std::move(names);
    entry.SupportedOperatingSystems = {std::move(supported)};
    return *this;
  }
  Comp& deviceClass(payload::Text guid) {
    entry.DeviceClass = std::move(guid);
    return *this;
  }
  // For a requirement on this target, the version given here counts instead of the file's.
  Comp& device(payload::Text target, payload::Text version) {
    payload::DeviceEntry device;
    device.DeviceName = "dev";
    device.Target = std::move(target);
    device.Version = std::move(version);
    entry.Devices.Device.push_back(std::move(device));
    return *this;
  }
  // A further file of the same entry, which makes its own candidate.
  Comp& file(payload::Text name, payload::Text target, payload::Text version) {
    payload::ManifestFile f;
    f.Name = std::move(name);
    f.TargetGUIDs = {std::move(target)};
    f.Version = std::move(version);
    // The entry keeps the name of its first file.
    entry.Files.push_back(std::move(f));
    return *this;
  }
  // Implicit, so that a chain of calls can stand directly in a list of entries. It returns a copy,
  // which outlives the temporary builder.
  operator payload::ManifestEntry() const { return entry; }  // NOLINT: builder
};

// A bundle serving "Server One" (platform 0x1A).
inline payload::ManifestBundle bundle(payload::Text id,
                                      payload::List<payload::ManifestEntry> manifest,
                                      payload::List<payload::ManifestEntry> prerequisites = {}) {
  payload::ManifestBundle b;
  b.BundleId = std::move(id);
  b.Manifest = std::move(manifest);
  b.Prerequisites = std::move(prerequisites);
  // One product of family "Rack" with a single server model. This entry links the server name in
  // the request to the platform id that components list.
  b.PrerequisiteOSAndPlatformInformation.SupportedProducts = {
      {{{"0x1A", "Server One"}}, "Rack", 1}};
  return b;
}

}  // namespace solver::cbl::testing
