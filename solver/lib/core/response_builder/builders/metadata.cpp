#include "lib/core/response_builder/builders/metadata.hpp"

#include <string_view>

#include "lib/rules/common_rules.hpp"
#include "lib/common/flat_map.hpp"
#include "lib/constants/constants.hpp"
#include "lib/core/registry/text_fold.hpp"
#include "lib/logger/logger.hpp"

namespace solver::builders {

using commonrules::EqualFold;

namespace {

constexpr int64_t kDefaultResetMinutes = 15;
constexpr int64_t kDefaultPendingResetMinutes = 60;

bool anySelected(const std::vector<calculate_installset::InstallableRef>& list) {
  for (const auto& c : list) {
    if (c && c->IsSelected) return true;
  }
  return false;
}

}  // namespace

void populateManifestFields(MetadataFields& fields,
                            const payload::CommonPayloadInterface* payload) {
  if (payload == nullptr || payload->GetPackagesInfo().Manifests.empty()) return;
  const payload::ManifestBundle& bundle = payload->GetPackagesInfo().Manifests.front();
  fields.CompLocation = bundle.CompLocation;
  fields.ComponentDownloadServer = bundle.ComponentDownloadServer.empty()
                                       ? bundle.DefaultComponentDownloadServer
                                       : bundle.ComponentDownloadServer;
  fields.AuthenticationMethod = bundle.AuthenticationMethod;
}

response_builder::DeniedListEntry
processDeniedOrExcludedEntry(const payload::DeniedComponentDetails& details,
                             const payload::ExtraOptions& extra,
                             const CustomerAdvisoryFilter& advisoryFilter) {
  response_builder::DeniedListEntry entry;
  entry.DependentComponent = details.DependsOn.empty() ? "NA" : details.DependsOn.front();
  entry.CustomerAdvisories = details.CustomerAdvisories;
  if (extra.IncludeCumulativeCA && !entry.CustomerAdvisories.empty() &&
      !details.InstalledVersion.empty() && !details.ComponentVersion.empty() && advisoryFilter) {
    entry.CustomerAdvisories = advisoryFilter(entry.CustomerAdvisories, details.InstalledVersion,
                                              details.ComponentVersion, "");
  }
  entry.Filename = details.ComponentName;
  entry.ComplianceLevel = details.ComplianceLevel;
  entry.Description = details.Description;
  entry.Reason = details.Reason;
  entry.InstalledVersion = details.InstalledVersion;
  entry.RecommendedVersion = details.ComponentVersion;
  return entry;
}

std::vector<response_builder::DeniedListEntry>
buildDeniedListEntries(const factory::InstallSetCore* core,
                       const CustomerAdvisoryFilter& advisoryFilter) {
  std::vector<response_builder::DeniedListEntry> out;
  if (core == nullptr) return out;
  static const payload::ExtraOptions kNoOptions;
  const payload::ExtraOptions& extra =
      core->Payload ? core->Payload->GetExtraOptions() : kNoOptions;
  for (const auto& [name, details] : core->ExcludedComponentDetailsMap)
    out.push_back(processDeniedOrExcludedEntry(details, extra, advisoryFilter));
  return out;
}

response_builder::ComponentsSkippedFor
buildComponentsSkippedFor(const std::vector<response_builder::DeniedListEntry>& entries) {
  response_builder::ComponentsSkippedFor skipped;
  for (const auto& entry : entries) {
    const std::string& level = entry.ComplianceLevel;
    if (level == "Critical" || level == "Optional" || level == "Recommended" ||
        level == "UpdateRequired") {
      skipped.Upgrade.push_back(entry.Filename);
    } else if (level == "AboveBaseline") {
      skipped.Downgrade.push_back(entry.Filename);
    } else if (level == "AlreadyUptoDate") {
      skipped.UpToDate.push_back(entry.Filename);
    }
  }
  return skipped;
}

std::string getRecommendedUpdateType(const std::string& installSetType,
                                     const std::string& updateMode,
                                     const factory::InstallSetCore* core) {
  const bool offline = installSetType != "stage" && !updateMode.empty() &&
                       EqualFold(updateMode, "Offline") && core != nullptr &&
                       anySelected(core->TypeDInstallablesSequence);
  return offline ? "offline" : "online";
}

int64_t getOverallExecutionTimeout(const std::vector<response_builder::SequenceItem>& sequence,
                                   const payload::CommonPayloadInterface* payload) {
  int64_t total = 0;
  for (const auto& item : sequence) {
    if (item.Command == "Wait") {
      total += item.WaitTimeSeconds / 60;
    } else if (item.Command == "ResetServer") {
      const int64_t configured = payload != nullptr ? payload->GetExtraOptions().RebootTimeout : 0;
      total += configured > 0 ? configured : kDefaultResetMinutes;
    } else if (item.Command == "PendingReset") {
      const int64_t configured =
          payload != nullptr ? payload->GetExtraOptions().PendingResetTimeoutInMinutes : 0;
      total += configured > 0 ? configured : kDefaultPendingResetMinutes;
    } else {
      total += item.EstimatedTimeoutsInMinutes;
    }
  }
  logger::Debug("Calculated OverallExecutionTimeoutMinutes from sequence: " +
                std::to_string(total) + " minutes");
  return total;
}

bool determineSoftwareUpdateRequired(const std::vector<response_builder::SequenceItem>& sequence,
                                     const std::vector<response_builder::SequenceDetail>& details) {
  // The last detail of a file name, ignoring case, counts; the keys view the details' names.
  FlatMap<std::string_view, const response_builder::SequenceDetail*, registry::text::FoldHash,
          registry::text::FoldEqual>
      byFile;
  byFile.reserve(details.size());
  for (const auto& detail : details) {
    if (!detail.Filename.empty()) byFile.try_emplace(detail.Filename).first->second = &detail;
  }
  for (const auto& item : sequence) {
    if (item.Filename.empty()) continue;
    const auto* found = byFile.find(item.Filename);
    if (found != nullptr && EqualFold(found->second->DeviceClass, constants::kSoftwareDeviceClass))
      return true;
  }
  return false;
}

bool shouldWinnowPLDMComponent(const payload::ZoltraOptions* options) {
  if (options == nullptr) return false;
  const auto& method = options->InstallationOptions.BundleUpdateMethod;
  return options->InstallationOptions.PendingResetRequired.value_or(false) &&
         !options->AdditionalOptions.IncludePostInstallsetComps.value_or(false) &&
         (!method.has_value() || !EqualFold(*method, "Stage"));
}

bool determineRetryFirmwareUpdate(const registry::RegistryInterface* registry,
                                  const payload::ZoltraOptions* options) {
  if (registry == nullptr) return false;
  bool hasPrerequisites = false;
  bool driverRetry = false;
  bool plainFailure = false;
  const bool software = options != nullptr && options->InstallationOptions.Software;
  registry->VisitInstallables([&](const registry::InstallableRef& c) {
    if (!c) return true;
    if (c->IsSelected && !c->HasFailedDependency && !c->PreReqComponents.empty())
      hasPrerequisites = true;
    if (c->HasFailedDependency && !c->DependsOn.empty() && c->HasDriverDependency && software)
      driverRetry = true;
    if (c->HasFailedDependency && c->DependsOn.empty()) plainFailure = true;
    return true;
  });
  bool result = driverRetry;
  if (hasPrerequisites && shouldWinnowPLDMComponent(options)) result = true;
  if (plainFailure && !result) return false;
  return result || (registry->HasComponentType("B-") && options != nullptr &&
                    options->InstallationOptions.PendingResetRequired.value_or(false));
}

common::Result<MetadataFields>
buildMetadata(const responseContext& context,
              const std::vector<response_builder::SequenceItem>& sequence,
              const std::vector<response_builder::SequenceDetail>& details) {
  MetadataFields fields;
  fields.RecommendedUpdateType = getRecommendedUpdateType(
      context.installSetType, context.updateMode, context.normalCore.get());
  populateManifestFields(fields, context.payloadData.get());

  // Each step counts the size of the first detail of its file.
  FlatMap<std::string_view, int64_t> sizeOfFile;
  sizeOfFile.reserve(details.size());
  for (const auto& detail : details)
    sizeOfFile.try_emplace(detail.Filename, detail.ComponentSizeInKB);
  int64_t totalKB = 0;
  for (const auto& item : sequence) {
    if (const auto* found = sizeOfFile.find(item.Filename)) totalKB += found->second;
  }
  fields.InstallSetSizeInMB = (totalKB + 1023) / 1024;
  fields.OverallExecutionTimeoutMinutes =
      getOverallExecutionTimeout(sequence, context.payloadData.get());

  const registry::RegistryInterface* registry = context.mainRegistry.get();
  const factory::InstallSetCore* core = context.normalCore.get();
  if (registry == nullptr) {
    registry = context.prereqRegistry.get();
    core = context.prereqCore.get();
  }
  const payload::ZoltraOptions* options = context.zoltraOptions ? &*context.zoltraOptions : nullptr;
  fields.PLDMComponentsSelectedForUpdate =
      registry != nullptr && registry->HasPLDMComponentsSelectedForUpdate();
  fields.TypeDComponentsSelectedForUpdate =
      core != nullptr && anySelected(core->TypeDInstallablesSequence);
  fields.SoftwareUpdateRequired = determineSoftwareUpdateRequired(sequence, details);
  fields.ServerNeedsRebootForActivation = context.rebootForActivation(registry, core, sequence);
  fields.ServerNeedsRebootForInstall = determineRebootForInstall(context.updateMode, core);
  fields.RetryFirmwareUpdate = determineRetryFirmwareUpdate(registry, options);

  if (core != nullptr) {
    fields.WinnowedOutComponents = core->WinnowedOutComponentList;
    for (const auto& filter : core->UnMatchedCategoryFilters) {
      response_builder::UnMatchedCategoryFilter out;
      for (const auto& t : filter.IncludedTargets)
        out.IncludedTargets.push_back({t.Target, t.DeviceName});
      for (const auto& t : filter.ExcludedTargets)
        out.ExcludedTargets.push_back({t.Target, t.DeviceName});
      fields.UnMatchedCategoryFilters.push_back(std::move(out));
    }
    fields.DeniedList = buildDeniedListEntries(core, context.advisoryFilter);
    fields.AffectedList = fields.DeniedList;
    if (core->Payload && core->Payload->GetExtraOptions().IncludeDeniedComponents) {
      fields.ComponentsSkippedFor = buildComponentsSkippedFor(fields.DeniedList);
    }
  }
  return fields;
}

}  // namespace solver::builders
