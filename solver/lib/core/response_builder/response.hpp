// The solve response document and the analysis answer derived from it, under the solver's names;
// the records and their field tables are common/solver_records*.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/solver_records_json.hpp"
#include "lib/constants/constants.hpp"
#include "lib/payload/packages_info.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::response_builder {

// The answer records are shared with the callers that read them.
using common::zoltra::AuthenticationDetails;
using common::zoltra::ComponentsForType;
using common::zoltra::ComponentsSkippedFor;
using common::zoltra::CompSigInfo;
using common::zoltra::CustomerAdvisory;
using common::zoltra::DeniedListEntry;
using common::zoltra::DependencyComponent;
using common::zoltra::DependencyComponentInfo;
using common::zoltra::DependencyDetail;
using common::zoltra::DependencyFailure;
using common::zoltra::ErrorDetail;
using common::zoltra::ErrorResponse;
using common::zoltra::ExtendedErrorMessage;
using common::zoltra::ExtendedInfo;
using common::zoltra::ExtendedInfoMessage;
using common::zoltra::GTCheckResult;
using common::zoltra::InstallationDependency;
using common::zoltra::InstallSet;
using common::zoltra::NumberofComponents;
using common::zoltra::PreflightAPIResponse;
using common::zoltra::PreflightComponentInfo;
using common::zoltra::PrerequisitesRequiredForUpdate;
using common::zoltra::Recommendation;
using common::zoltra::Response;
using common::zoltra::RuntimeAgentUpdatable;
using common::zoltra::RuntimePrerequisite;
using common::zoltra::SequenceDetail;
using common::zoltra::SequenceItem;
using common::zoltra::SkiplarkRequired;
using common::zoltra::UnMatchedCategoryFilter;
using common::zoltra::UnMatchedCategoryFilterTarget;
using common::zoltra::UpdatableByInfo;
using common::zoltra::UpdateInfo;
using common::zoltra::VersionInfo;
using Prerequisite = InstallSet;
using common::zoltra::WriteSequenceItem;

// A response with every default in place: "online", no schema version, empty lists.
Response NewResponse();

// The whole document as compact JSON.
std::string EncodeResponse(const Response& response);

}  // namespace solver::response_builder
