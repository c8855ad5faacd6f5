// Dependency resolution of a custom baseline, generation by generation: picked components are
// checked, the candidates that meet their needs are pulled in, and whatever cannot be met is
// dropped with everything that needs it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "lib/cbl/resolve_dependencies/generation_pool.hpp"
#include "lib/cbl/resolve_dependencies/models.hpp"
#include "lib/cbl/resolve_dependencies/requirement_evaluation.hpp"

namespace solver::cbl::resolve_dependencies {

struct GenerationResult {
  FailedSet Failed;
  // Pulled in for the Tresk record, and for the component-package record (fallbacks included):
  // the pool's slots, sorted by name.
  std::vector<const CandidateSlot*> TRESKDiscovered;
  std::vector<const CandidateSlot*> CPDiscovered;
  std::map<std::string, std::string> FailureMessages;  // failed picked name -> text
};

// Runs the work queue of one pool; the pool's Discovered set grows as candidates are pulled in.
GenerationResult resolveGeneration(GenerationPool& pool);

// The answer: per Tresk member in request order its record, then the component-package record of
// that generation when the request has a component-package member. Errors map through
// utils::MapProcessError. The caller has checked that there is a member, every member names a
// bundle id and a location, and one member names a generation.
common::Result<std::vector<ResolveDependenciesResponseMember>>
Resolve(const std::vector<std::string>& componentsSelected,
        const std::vector<ResolveDependenciesMember>& members);

ResolveDependenciesResponseMember
buildTRESKMember(const ResolveDependenciesMember& member,
                 const std::vector<std::string>& componentsSelected, const GenerationPool& pool,
                 const GenerationResult& result);
ResolveDependenciesResponseMember buildCPMember(const ResolveDependenciesMember& member,
                                                const std::string& generation,
                                                const std::vector<std::string>& componentsSelected,
                                                const GenerationPool& pool,
                                                const GenerationResult& result);

}  // namespace solver::cbl::resolve_dependencies
