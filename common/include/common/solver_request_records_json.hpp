// Field tables of the solver's custom-baseline requests (solver_request_records.hpp).
#pragma once

#include "common/json.hpp"
#include "common/solver_request_records.hpp"

namespace common::zoltra {

OSTREL_JSON_FIELDS(CBLApplyFiltersMember,
                   field("serverGeneration", &CBLApplyFiltersMember::ServerGeneration),
                   field("baseBundleTRESKId", &CBLApplyFiltersMember::BaseBundleTRESKId),
                   field("componentLocation", &CBLApplyFiltersMember::ComponentLocation),
                   field("selectedOs", &CBLApplyFiltersMember::SelectedOs),
                   field("selectedModels", &CBLApplyFiltersMember::SelectedModels))

OSTREL_JSON_FIELDS(CBLApplyFiltersRequest,
                   field("addComponentPackages", &CBLApplyFiltersRequest::AddComponentPackages),
                   field("members", &CBLApplyFiltersRequest::Members))

OSTREL_JSON_FIELDS(ResolveDependenciesMember,
                   field("serverGeneration", &ResolveDependenciesMember::ServerGeneration),
                   field("baseBundleTRESKId", &ResolveDependenciesMember::BaseBundleTRESKId),
                   field("componentLocation", &ResolveDependenciesMember::ComponentLocation),
                   field("supportedOSInfo", &ResolveDependenciesMember::SupportedOSInfo),
                   field("supportedModels", &ResolveDependenciesMember::SupportedModels))

OSTREL_JSON_FIELDS(ResolveDependenciesRequest,
                   field("componentsSelected", &ResolveDependenciesRequest::ComponentsSelected),
                   field("members", &ResolveDependenciesRequest::Members))

}  // namespace common::zoltra

OSTREL_JSON_EXTERN(common::zoltra::CBLApplyFiltersRequest)
OSTREL_JSON_EXTERN(common::zoltra::ResolveDependenciesRequest)
