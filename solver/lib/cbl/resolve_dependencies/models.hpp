// The request and answer of custom-baseline dependency resolution.
#pragma once

#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/solver_request_records_json.hpp"

namespace solver::cbl::resolve_dependencies {

// The request is declared once for the solver and its caller.
using common::zoltra::ResolveDependenciesMember;
using common::zoltra::ResolveDependenciesRequest;

// One component's name with the text explaining why its dependencies failed.
struct DependencyFailure {
  std::string Name;
  std::string Message;
};

// Selections and failures are separate lists in one member, tied to a generation and its base
// bundle. An empty list isn't marked for omission, so it still has a place in the answer.
struct ResolveDependenciesResponseMember {
  std::string ServerGeneration;
  std::string BaseBundleTRESKId;
  std::vector<std::string> ComponentsSelected;
  std::vector<DependencyFailure> DependencyFailures;
};

// A wrapper object, so the list sits under a "members" key instead of being the top-level value.
struct ResolveDependenciesResponse {
  std::vector<ResolveDependenciesResponseMember> Members;
};

// These names are what the caller sees. They start in lower case, unlike the C++ members, so
// renaming a member leaves the format alone while changing a string here does not.
OSTREL_JSON_FIELDS(DependencyFailure, field("name", &DependencyFailure::Name),
                   field("message", &DependencyFailure::Message))

OSTREL_JSON_FIELDS(
    ResolveDependenciesResponseMember,
    field("serverGeneration", &ResolveDependenciesResponseMember::ServerGeneration),
    field("baseBundleTRESKId", &ResolveDependenciesResponseMember::BaseBundleTRESKId),
    field("componentsSelected", &ResolveDependenciesResponseMember::ComponentsSelected),
    field("dependencyFailures", &ResolveDependenciesResponseMember::DependencyFailures))

OSTREL_JSON_FIELDS(ResolveDependenciesResponse,
                   field("members", &ResolveDependenciesResponse::Members))

}  // namespace solver::cbl::resolve_dependencies
