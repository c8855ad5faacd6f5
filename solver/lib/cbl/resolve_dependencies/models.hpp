// The request and answer of custom-baseline dependency resolution.
#pragma once

#include <string>
#include <vector>

#include "common/json.hpp"

namespace solver::cbl::resolve_dependencies {

// One bundle of the baseline: a Tresk member names its server generation; the one member without a
// generation is the folder of uploaded component packages, which serves every generation.
struct ResolveDependenciesMember {
  std::string ServerGeneration;
  std::string BaseBundleTRESKId;
  std::string ComponentLocation;
  std::vector<std::string> SupportedOSInfo;
  std::vector<std::string> SupportedModels;
};

struct ResolveDependenciesRequest {
  std::vector<std::string> ComponentsSelected;  // file names, exact case
  std::vector<ResolveDependenciesMember> Members;
};

struct DependencyFailure {
  std::string Name;
  std::string Message;
};

struct ResolveDependenciesResponseMember {
  std::string ServerGeneration;
  std::string BaseBundleTRESKId;
  std::vector<std::string> ComponentsSelected;
  std::vector<DependencyFailure> DependencyFailures;
};

struct ResolveDependenciesResponse {
  std::vector<ResolveDependenciesResponseMember> Members;
};

OSTREL_JSON_FIELDS(ResolveDependenciesMember,
                   field("serverGeneration", &ResolveDependenciesMember::ServerGeneration),
                   field("baseBundleTRESKId", &ResolveDependenciesMember::BaseBundleTRESKId),
                   field("componentLocation", &ResolveDependenciesMember::ComponentLocation),
                   field("supportedOSInfo", &ResolveDependenciesMember::SupportedOSInfo),
                   field("supportedModels", &ResolveDependenciesMember::SupportedModels))

OSTREL_JSON_FIELDS(ResolveDependenciesRequest,
                   field("componentsSelected", &ResolveDependenciesRequest::ComponentsSelected),
                   field("members", &ResolveDependenciesRequest::Members))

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
