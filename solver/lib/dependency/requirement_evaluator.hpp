// Requirement evaluation: one requirement group of a dependent component at a time, its sub-groups
// and single requirements combined by AND or OR, with the side effects on the solve: edges in the
// dependency graph, the dependent's DependsOn list, driver-dependency and installability marks.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/dependency/dependency_graph.hpp"
#include "lib/dependency/orchestrator.hpp"

namespace solver::dependency {

// A requirement's outcome: satisfied, or left out of its group's AND/OR.
struct RequirementOutcome {
  bool satisfied = false;
  bool ignored = false;
};

class RequirementGroupEvaluator {
 public:
  bool EvaluateRequirementGroup(Installable& dependent, std::string_view listConditional,
                                std::span<const payload::SubRequirementGroup> subRequirements,
                                DependencyOrchestrator& orchestrator,
                                DependencyGraphBuilder& graph) const;
};

class SubRequirementGroupEvaluator {
 public:
  // `ignored` is set when every requirement of the sub-group was ignored.
  RequirementOutcome EvaluateSubRequirementGroup(Installable& dependent,
                                                 std::string_view listConditional,
                                                 std::span<const payload::Requirement> requirements,
                                                 DependencyOrchestrator& orchestrator,
                                                 DependencyGraphBuilder& graph) const;
};

class RequirementEvaluator {
 public:
  RequirementOutcome EvaluateRequirement(Installable& dependent,
                                         DependencyOrchestrator& orchestrator,
                                         DependencyGraphBuilder& graph,
                                         const payload::Requirement& requirement) const;
  bool EvaluateIgnoreConditions(const DependencyOrchestrator& orchestrator,
                                const Installable& dependent,
                                const payload::Requirement& requirement) const;
  bool CheckServerModelRequirement(std::string_view serverModel,
                                   const payload::Requirement& requirement) const;
  bool EvaluateDependencyAlreadyActiveCondition(Installable& dependent,
                                                DependencyOrchestrator& orchestrator,
                                                DependencyGraphBuilder& graph,
                                                const payload::Requirement& requirement) const;
  bool EvaluateDependencyInstalledBeforeCondition(Installable& dependent,
                                                  DependencyOrchestrator& orchestrator,
                                                  DependencyGraphBuilder& graph,
                                                  const payload::Requirement& requirement) const;
  bool EvaluateDependencyInstallWithCondition() const { return true; }

  // (found in inventory, stop)
  std::pair<bool, bool> commonDependencyEvaluation(Installable& dependent,
                                                   const DependencyOrchestrator& orchestrator,
                                                   std::string_view condition,
                                                   const payload::Requirement& requirement) const;
  bool shouldCheckRegistryForAlreadyActive(const Installable& dependent,
                                           const payload::Requirement& requirement) const;
  // (found in registry, file name found)
  std::pair<bool, std::string> checkRegistryAndSWPkg(Installable& dependent,
                                                     DependencyOrchestrator& orchestrator,
                                                     DependencyGraphBuilder& graph,
                                                     std::string_view condition,
                                                     const payload::Requirement& requirement) const;
  bool handleRegistryDependencyLogic(Installable& dependent, const Installable* dependency,
                                     const EvaluationContext& context) const;
  bool driverDependencyInRegistry(const DependencyOrchestrator* orchestrator,
                                  const payload::Requirement& requirement) const;
};

// A downstream-device component: of a downstream class, or a drive firmware package.
bool IsDownstreamDeviceComponent(const Installable& installable);

}  // namespace solver::dependency
