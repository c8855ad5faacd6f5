// The response's summary: schema, update type, download location, size, time-out, selection,
// reboot and retry flags, and the denied, affected, winnowed and skipped components.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/response_builder/builders/assembly_context.hpp"

namespace solver::builders {

struct MetadataFields {
  std::string SchemaVersion = "3.0";
  std::string RecommendedUpdateType;
  int64_t ReturnCode = 0;
  std::string CompLocation;
  std::string ComponentDownloadServer;
  std::string AuthenticationMethod;
  int64_t InstallSetSizeInMB = 0;
  int64_t OverallExecutionTimeoutMinutes = 0;
  bool PLDMComponentsSelectedForUpdate = false;
  bool TypeDComponentsSelectedForUpdate = false;
  bool SoftwareUpdateRequired = false;
  bool ServerNeedsRebootForActivation = false;
  bool ServerNeedsRebootForInstall = false;
  bool RetryFirmwareUpdate = false;
  std::vector<response_builder::DeniedListEntry> AffectedList;
  std::vector<response_builder::DeniedListEntry> DeniedList;
  std::vector<std::string> WinnowedOutComponents;
  std::vector<response_builder::UnMatchedCategoryFilter> UnMatchedCategoryFilters;
  std::optional<response_builder::ComponentsSkippedFor> ComponentsSkippedFor;
};

common::Result<MetadataFields>
buildMetadata(const responseContext& context,
              const std::vector<response_builder::SequenceItem>& sequence,
              const std::vector<response_builder::SequenceDetail>& details);

void populateManifestFields(MetadataFields& fields, const payload::CommonPayloadInterface* payload);
std::vector<response_builder::DeniedListEntry>
buildDeniedListEntries(const factory::InstallSetCore* core,
                       const CustomerAdvisoryFilter& advisoryFilter);
response_builder::DeniedListEntry
processDeniedOrExcludedEntry(const payload::DeniedComponentDetails& details,
                             const payload::ExtraOptions& extra,
                             const CustomerAdvisoryFilter& advisoryFilter);
response_builder::ComponentsSkippedFor
buildComponentsSkippedFor(const std::vector<response_builder::DeniedListEntry>& entries);
std::string getRecommendedUpdateType(const std::string& installSetType,
                                     const std::string& updateMode,
                                     const factory::InstallSetCore* core);
int64_t getOverallExecutionTimeout(const std::vector<response_builder::SequenceItem>& sequence,
                                   const payload::CommonPayloadInterface* payload);
bool determineSoftwareUpdateRequired(const std::vector<response_builder::SequenceItem>& sequence,
                                     const std::vector<response_builder::SequenceDetail>& details);
bool shouldWinnowPLDMComponent(const payload::ZoltraOptions* options);
bool determineRetryFirmwareUpdate(const registry::RegistryInterface* registry,
                                  const payload::ZoltraOptions* options);

}  // namespace solver::builders
