#include "lib/core/response_builder/builders/assembler.hpp"

#include <functional>

#include "lib/rules/common_rules.hpp"
#include "lib/core/response_builder/builders/extended_info.hpp"
#include "lib/core/response_builder/builders/prerequisites.hpp"
#include "lib/core/response_builder/response_builder.hpp"

namespace solver::builders {

common::Status BuildDependencyComponents(responseContext& context,
                                         response_builder::Response& response) {
  auto failures = context.buildDependencyFailures();
  if (!failures.ok())
    return common::Error::wrap("failed to build dependency failures", std::move(failures).error());
  response.DependencyFailures = *failures;
  auto info = buildExtendedInfo(context, *failures, response.InstallSet.Sequence);
  if (!info.ok())
    return common::Error::wrap("failed to build extended info", std::move(info).error());
  response.ExtendedInfo.DependencyFailures = std::move(failures).value();
  response.ExtendedInfo.Messages = std::move(info->Messages);
  return common::okStatus();
}

common::Status BuildAuthenticationAndPrerequisites(responseContext& context,
                                                   response_builder::Response& response) {
  auto auth = buildAuthenticationDetails(context);
  if (!auth.ok())
    return common::Error::wrap("failed to build authentication details", std::move(auth).error());
  response.AuthenticationDetails = std::move(auth).value();
  auto skiplark = buildSkiplarkRequired(context);
  if (!skiplark.ok())
    return common::Error::wrap("failed to build skiplark required", std::move(skiplark).error());
  response.SkiplarkRequired = *skiplark;
  auto runtime = buildRuntimePrerequisites(context);
  if (!runtime.ok())
    return common::Error::wrap("failed to build runtime prerequisites", std::move(runtime).error());
  response.RuntimeUpdatePrerequisites = std::move(runtime).value();
  return common::okStatus();
}

common::Status BuildSequenceComponents(responseContext& context,
                                       response_builder::Response& response) {
  // The steps are lent to the split and taken back when none of them moves, instead of copied;
  // the list's sent mark stays with the answer.
  std::vector<response_builder::SequenceItem>& steps = response.InstallSet.Sequence;
  auto split = buildPrerequisites(context, std::move(steps));
  if (!split.ok())
    return common::Error::wrap("failed to build prerequisites", std::move(split).error());
  if (split->prerequisites.empty()) {
    steps = std::move(split->rest);
    return common::okStatus();
  }
  context.forgetRebootForActivation();
  for (auto& prerequisite : split->prerequisites)
    response.Prerequisites.push_back(std::move(prerequisite));
  response.InstallSet.Sequence = std::move(split->rest);
  return common::okStatus();
}

common::Status BuildMetadataFields(responseContext& context, response_builder::Response& response) {
  auto metadata = buildMetadata(context, response.InstallSet.Sequence, response.SequenceDetails);
  if (!metadata.ok())
    return common::Error::wrap("failed to build metadata", std::move(metadata).error());
  populateMetadataIntoResponse(context, response, *metadata);
  return common::okStatus();
}

common::Status executeAssemblyPipeline(responseContext& context,
                                       response_builder::Response& response) {
  using Phase = std::function<common::Status(responseContext&, response_builder::Response&)>;
  static const std::vector<std::pair<std::string, Phase>> kPhases = {
      {"DependencyComponents", BuildDependencyComponents},
      {"AuthenticationAndPrerequisites", BuildAuthenticationAndPrerequisites},
      {"SequenceComponents", BuildSequenceComponents},
      {"MetadataFields", BuildMetadataFields},
  };
  for (const auto& [name, phase] : kPhases) {
    common::Status status = phase(context, response);
    if (!status.ok())
      return common::Error::wrap("failed at phase " + name, std::move(status).error());
  }
  return common::okStatus();
}

common::Result<payload::AuthenticationDetails>
buildAuthenticationDetails(const responseContext& context) {
  payload::AuthenticationDetails details;
  if (context.payloadData && !context.payloadData->GetPackagesInfo().Manifests.empty()) {
    details = context.payloadData->GetPackagesInfo().Manifests.front().AuthenticationDetails;
  }
  return details;
}

void ApplyComponentDownloadServer(response_builder::Response& response,
                                  const payload::ZoltraOptions* options,
                                  const std::string& downloadServer,
                                  std::string_view requestorType) {
  if (commonrules::EqualFold(requestorType, "HALVO") && options != nullptr &&
      options->AdditionalOptions.SecureGatewayUri.has_value()) {
    response.ComponentDownloadServer = *options->AdditionalOptions.SecureGatewayUri;
    response.RDADownloadServer = downloadServer;
    response.NoProxy = true;
    return;
  }
  response.ComponentDownloadServer = downloadServer;
}

void populateMetadataIntoResponse(const responseContext& context,
                                  response_builder::Response& response,
                                  const MetadataFields& metadata) {
  response.SchemaVersion = metadata.SchemaVersion;
  response.RecommendedUpdateType = metadata.RecommendedUpdateType;
  response.ReturnCode = metadata.ReturnCode;
  response.AffectedList = metadata.AffectedList;
  response.DeniedList = metadata.DeniedList;
  response.WinnowedOutComponents = metadata.WinnowedOutComponents;
  response.UnMatchedCategoryFilters = metadata.UnMatchedCategoryFilters;
  response.CompLocation = metadata.CompLocation;
  response.AuthenticationMethod = metadata.AuthenticationMethod;
  ApplyComponentDownloadServer(response, context.zoltraOptions ? &*context.zoltraOptions : nullptr,
                               metadata.ComponentDownloadServer,
                               context.payloadData
                                   ? std::string_view(context.payloadData->GetRequestorType())
                                   : std::string_view());
  response.InstallSetSizeInMB = context.RuntimePreReqInstallSize + metadata.InstallSetSizeInMB;
  if (context.installSetType == "stage") {
    response.OverallExecutionTimeoutMinutes =
        context.engineConfig != nullptr ? context.engineConfig->Stage.OverallExecutionTimeInMinutes
                                        : 0;
  } else {
    response.OverallExecutionTimeoutMinutes =
        context.RuntimePreReqExecTime + metadata.OverallExecutionTimeoutMinutes;
  }
  response.ServerNeedsRebootForInstall = metadata.ServerNeedsRebootForInstall;
  response.ServerNeedsRebootForActivation = metadata.ServerNeedsRebootForActivation;
  response.RetryFirmwareUpdate = metadata.RetryFirmwareUpdate;
  response.SoftwareUpdateRequired = metadata.SoftwareUpdateRequired;
  response.TypeDComponentsSelectedForUpdate = metadata.TypeDComponentsSelectedForUpdate;
  response.PLDMComponentsSelectedForUpdate = metadata.PLDMComponentsSelectedForUpdate;
  if (metadata.ComponentsSkippedFor) response.ComponentsSkippedFor = metadata.ComponentsSkippedFor;
}

common::Status assembleCompleteResponse(response_builder::Response& response,
                                        const factory::InstallSetCoreRef& normalCore,
                                        const factory::InstallSetCoreRef& prereqCore,
                                        const config::EngineConfig* engineConfig,
                                        const std::string& installSetType,
                                        const CustomerAdvisoryFilter& advisoryFilter) {
  auto context = newAssemblyContext(normalCore, prereqCore, engineConfig, installSetType);
  if (!context.ok()) return std::move(context).error();
  context->advisoryFilter = advisoryFilter;
  return executeAssemblyPipeline(*context, response);
}

}  // namespace solver::builders
