// Whether one component's needs are met within a generation pool, which candidates are pulled in
// to meet them, and, after the cleanup, the texts that explain a failure. Nothing here changes the
// pool.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/cbl/resolve_dependencies/generation_pool.hpp"
#include "lib/payload/packages_info.hpp"

namespace solver::cbl::resolve_dependencies {

// Outcome of one need: met, the components already present (picked or pulled in) that meet it, and
// the candidates it pulls in.
struct NeedResult {
  bool Met = false;
  std::vector<const CandidateSlot*> Present;
  std::vector<Discovery> Discoveries;
};

// Outcome of a list of requirement groups: present names are not passed upwards.
struct GroupResult {
  bool Met = false;
  std::vector<Discovery> Discoveries;
};

using FailedSet = std::set<std::string>;

// Whether a candidate listed under the requirement's target meets it (device class, applicability,
// then the version of its first matching device, else of its first matching file).
bool requirementSatisfiedBy(const payload::Requirement& requirement, const GenerationPool& pool,
                            const TargetListing& listing);

NeedResult EvaluateMinimumActiveVersion(const std::string& name,
                                        const payload::ManifestEntry& entry, ComponentOrigin origin,
                                        const GenerationPool& pool);
NeedResult EvaluateRequirement(ComponentOrigin origin, const GenerationPool& pool,
                               const payload::Requirement& requirement);
GroupResult EvaluateSubRequirementGroup(std::string_view listConditional,
                                        std::span<const payload::Requirement> requirements,
                                        ComponentOrigin origin, const GenerationPool& pool);
GroupResult EvaluateDependencyGroup(std::string_view listConditional,
                                    std::span<const payload::SubRequirementGroup> subRequirements,
                                    ComponentOrigin origin, const GenerationPool& pool);
// Every top-level group is evaluated and pulls in its candidates; the dependency is met only when
// all of them are.
GroupResult
EvaluateInstallationDependency(std::span<const payload::DependencyRequirementGroup> groups,
                               ComponentOrigin origin, const GenerationPool& pool);
// The same, appending what the groups pull in to `discoveries`, so a caller can keep one list for
// every component; true when the dependency is met.
bool EvaluateInstallationDependency(std::span<const payload::DependencyRequirementGroup> groups,
                                    ComponentOrigin origin, const GenerationPool& pool,
                                    std::vector<Discovery>& discoveries);

// A re-evaluated need still holds after the cleanup: met, and something that meets it did not fail
// (or it had nothing to check).
bool requirementSurvivesCleanup(const NeedResult& result, const FailedSet& failed);

std::string BuildMinimumActiveVersionFailureMessage(const std::string& name,
                                                    const payload::ManifestEntry& entry,
                                                    ComponentOrigin origin,
                                                    const GenerationPool& pool,
                                                    const FailedSet& failed);
std::string BuildDependencyFailureMessage(
    const std::string& name, std::span<const payload::DependencyRequirementGroup> groups,
    ComponentOrigin origin, const GenerationPool& pool, const FailedSet& failed);

}  // namespace solver::cbl::resolve_dependencies
