// The dependency check of one install-set core: the B+, C and D components of the registry go into
// a dependency graph, each selected one has its installation dependency evaluated, the failures are
// marked and reported, and everything that needs a failed component fails with it.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "lib/core/registry/registry.hpp"
#include "lib/dependency/dependency_graph.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/inventory.hpp"
#include "lib/payload/packages_info.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::dependency {

// The inputs of one evaluation. It refers to the request's records, which outlive every evaluation
// of the request; the registry is the core's own, shared, not copied.
struct EvaluationContext {
  registry::Registry* Registry = nullptr;
  const payload::PackagesInfo* SWPkgs = nullptr;
  const payload::Inventory* Inventory = nullptr;
  const payload::ZoltraOptions* ZoltraOptions = nullptr;
  std::string UpdateMode;
  bool IsSupportOfflineRuntime = false;

  const payload::PackagesInfo& Packages() const;
  const payload::Inventory& Inv() const;
  const payload::ZoltraOptions& Options() const;
  const payload::HostOS& EffectiveOS() const { return Inv().GetEffectiveOS(); }
  const payload::Text& RomFamily() const { return Inv().Bios.Family; }
  bool IsOffline() const;
  // Lower-cased names the first bundle's denied list blocks; read once per evaluation.
  const std::unordered_set<std::string>& DeniedNames() const;

 private:
  mutable std::optional<std::unordered_set<std::string>> deniedNames_;
};

class DependencyOrchestrator {
 public:
  // Evaluates the registry's B+, C and D components and returns their graph, failures removed. The
  // registry changes only when a Broadcom component is dropped for an unsupported host OS.
  common::Result<DependencyGraphBuilder>
  EvaluateDependencies(registry::Registry* registry, const payload::PackagesInfo& packages,
                       std::string updateMode, const payload::Inventory& inventory,
                       const payload::ZoltraOptions& options, bool isSupportOfflineRuntime);

  // True when every requirement group of the installable is met. Every group is evaluated, with
  // all its side effects, whatever the earlier groups answered. Needs a prior EvaluateDependencies.
  bool EvaluateDependenciesForInstallable(Installable& installable, DependencyGraphBuilder& graph);

  std::vector<InstallablePtr> FailedComponents;
  std::shared_ptr<EvaluationContext> Context;

 private:
  std::vector<InstallablePtr> getDependencyCheckComponentsFromRegistry() const;
  void setDependencyFailureMessage(Installable& installable) const;
  void populateResolvedInstallationDependency(Installable& installable) const;
  payload::DependentCompDetails resolveRequirementDetail(Installable& installable,
                                                         const payload::Requirement& requirement,
                                                         bool& met) const;
  bool removeBroadcomIfOSIncompatible(const InstallablePtr& installable,
                                      DependencyGraphBuilder& graph) const;
  std::vector<std::string>
  getDiscoveredComponents(const std::map<std::string, InstallablePtr>& components) const;
};

bool hasBroadcomSWKey(const Installable& installable);

}  // namespace solver::dependency
