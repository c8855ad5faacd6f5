// Components that can reach the bundle's version only from a minimum installed version: they are
// updated normally, winnowed, failed, or given intermediate (Skiplark) prerequisites.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/constants/constants.hpp"
#include "lib/core/calculate_installset/applicable_set.hpp"
#include "lib/core/registry/registry.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::calculate_installset {

// Always 0; every outcome is recorded on the components themselves.
constants::ZoltraReturnCode ProcessMinimumActiveVersion(
    registry::RegistryInterface& registry, payload::CommonPayloadInterface& payload,
    std::vector<std::string>* winnowedOut, ZOLTRAApplicableSet* applicableSet,
    std::vector<std::string>* skiplarkList, registry::RegistryInterface* prereqRegistry);

// One search of the prerequisites manifest for components at exactly a minimum version.
struct PrerequisiteDS {
  const payload::Installable* Installable = nullptr;
  payload::CommonPayloadInterface* Payload = nullptr;
  ZOLTRAApplicableSet* ApplicableSet = nullptr;
  registry::RegistryInterface* Registry = nullptr;
  std::string MinVersion;
  std::vector<std::string> Components;
  std::string NestedMinimumActiveVersion;
  const payload::ManifestEntry* Entry = nullptr;
  std::string Filename;
  std::string Version;

  bool SearchPrerequisites();

 private:
  void processPrerequisiteWithDevices();
  void processPrerequisiteWithoutDevices();
  void addPrerequisiteToResult();
};

// The working record of one component with a minimum active version.
struct MinimumActiveVersionDS {
  payload::Installable Installable;
  std::vector<std::string> SkiplarkComponents;
  registry::RegistryInterface* Registry = nullptr;
  payload::CommonPayloadInterface* Payload = nullptr;
  std::vector<std::string>* WinnowedOutComponentList = nullptr;
  ZOLTRAApplicableSet* ApplicableSet = nullptr;
  registry::RegistryInterface* PrereqRegistry = nullptr;

  void ProcessSkiplark();
  bool SkipMinimumActiveVersion() const;
  bool ParseAndValidateMinimumActiveVersion(std::string& name, std::string& version) const;
  void HandleInstalledVersionBelowMinimum(const std::string& name, const std::string& version,
                                          bool updateable);
  void HandleSkiplarkNotFound(const std::string& version);

 private:
  std::vector<std::string> searchSkiplarkInRegistry(const std::string& name,
                                                    const std::string& version) const;
  std::vector<std::string> getSimilarComponentsWithMinVersion(std::vector<std::string> found,
                                                              const std::string& version) const;
  void markComponentsAsPrerequisites(const std::vector<std::string>& list);
  void fixPrereqManifestIndex(const std::vector<std::string>& list, int64_t index);
  void writeBack() { Registry->UpdateComponent(Installable); }
};

}  // namespace solver::calculate_installset
