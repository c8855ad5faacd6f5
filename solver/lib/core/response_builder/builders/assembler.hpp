// Fills every response member the sequence builders leave: dependency failures and messages,
// download credentials, prerequisite flags and install sets, and the metadata, in four fixed
// phases.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "lib/core/response_builder/builders/assembly_context.hpp"
#include "lib/core/response_builder/builders/metadata.hpp"

namespace solver::builders {

// The frame's assembler hook.
common::Status assembleCompleteResponse(response_builder::Response& response,
                                        const factory::InstallSetCoreRef& normalCore,
                                        const factory::InstallSetCoreRef& prereqCore,
                                        const config::EngineConfig* engineConfig,
                                        const std::string& installSetType,
                                        const CustomerAdvisoryFilter& advisoryFilter = {});

common::Status executeAssemblyPipeline(responseContext& context,
                                       response_builder::Response& response);
common::Status BuildDependencyComponents(responseContext& context,
                                         response_builder::Response& response);
common::Status BuildAuthenticationAndPrerequisites(responseContext& context,
                                                   response_builder::Response& response);
common::Status BuildSequenceComponents(responseContext& context,
                                       response_builder::Response& response);
common::Status BuildMetadataFields(responseContext& context, response_builder::Response& response);

common::Result<payload::AuthenticationDetails>
buildAuthenticationDetails(const responseContext& context);
void populateMetadataIntoResponse(const responseContext& context,
                                  response_builder::Response& response,
                                  const MetadataFields& metadata);
void ApplyComponentDownloadServer(response_builder::Response& response,
                                  const payload::ZoltraOptions* options,
                                  const std::string& downloadServer,
                                  std::string_view requestorType);

}  // namespace solver::builders
