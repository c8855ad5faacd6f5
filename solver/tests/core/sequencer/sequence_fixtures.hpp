// Small builders of components and catalogue entries for the ordering tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/constants/constants.hpp"
#include "lib/core/sequencer/sequence_reordering/reorderers.hpp"
#include "lib/payload/installable.hpp"

namespace solver::testing {

// Each call makes a fresh object, so a test can change one component without touching another. The
// file name doubles as the component name, and names() reads it back to check an order.
inline std::shared_ptr<payload::Installable>
comp(const std::string& file, const std::string& deviceClass = "X", bool selected = true) {
  auto c = std::make_shared<payload::Installable>();
  c->Filename = file;
  c->ComponentName = file;
  c->DeviceGuid = deviceClass;
  c->IsSelected = selected;
  return c;
}

// Replaces the whole target list, so a second call does not add to the first.
inline void setTargets(payload::Installable& c, std::vector<std::string> targets) {
  c.ManifestFile.mutate().TargetGUIDs.assign(targets.begin(), targets.end());
}

inline void setKeys(payload::Installable& c, std::vector<std::string> names) {
  // Old keys are cleared first, leaving just the given names, each with an empty second field.
  auto& entry = c.ManifestEntry.mutate();
  entry.SWKeys.clear();
  for (auto& n : names) entry.SWKeys.push_back({payload::Text(n), ""});
}

inline std::vector<std::string> names(const sequence_reordering::ComponentList& list) {
  std::vector<std::string> out;
  // A null component shows up as "<null>" in a failed comparison instead of crashing the test.
  for (const auto& c : list) out.push_back(c ? c->Filename : "<null>");
  return out;
}

// The version goes on the single file, whereas the minimum active version belongs to the entry
// around it.
inline payload::ManifestEntry keldEntry(const std::string& file, const std::string& version,
                                        const std::string& minimumActive = "") {
  payload::ManifestEntry entry;
  entry.Name = "Keld agent";
  entry.DeviceClass = std::string(constants::kSoftwareDeviceClass);
  entry.SWKeys.push_back({"keld-agent", ""});
  entry.MinimumActiveVersion = minimumActive;
  payload::ManifestFile f;
  f.Name = file;
  f.Version = version;
  entry.Files.push_back(f);
  return entry;
}

}  // namespace solver::testing
