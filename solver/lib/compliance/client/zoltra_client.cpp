#include "lib/compliance/client/zoltra_client.hpp"

#include <chrono>

#include "common/json.hpp"
#include "common/text.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::compliance::client {

namespace {

constexpr const char* kMasked = "********";

payload::Keld defaultKeld() {
  payload::Keld keld;
  keld.Mode = "AutoDeploy";
  keld.Verify = "autoVerify";
  keld.ServiceState = "Running";
  keld.ServiceVersion = "6.5.0.0";
  keld.SelfUpdateStatus = "none";
  keld.StagingDirectory = "C:\\Users\\Administrator\\AppData\\Local\\keld\\stagingdirectory";
  keld.OperationRequestor = "OS Administrator";
  keld.PollingIntervalInMinutes = 5;
  keld.Capabilities = {"BundleRuntimeUpdate"};
  keld.EnableMorvaQueuedUpdates = true;
  keld.IsMaintenanceModeSet = true;
  keld.LastOperationTime = common::text::formatRfc3339(std::chrono::system_clock::now());
  keld.LastUpdatedMorvaTimeStamp = keld.LastOperationTime;
  return keld;
}

payload::ComponentFilter buildComponentFilter(const models::QvxInternalComponentFilters& input) {
  payload::ComponentFilter out;
  out.Type = input.Type.value_or("");
  out.MatchRule = input.MatchRule.value_or("");
  if (input.FileNames && !input.FileNames->empty()) out.FileNames = input.FileNames;
  if (input.ComponentCategories) {
    const auto& categories = *input.ComponentCategories;
    out.ComponentCategories.LightsOut = categories.LightsOut.value_or(std::vector<std::string>{});
    out.ComponentCategories.System = categories.System;
    out.ComponentCategories.All = categories.All;
  }
  if (input.CategoryFiltersToTargetsMapping) {
    const auto& mapping = *input.CategoryFiltersToTargetsMapping;
    auto add = [&out](const char* name, const std::optional<std::vector<std::string>>& targets) {
      if (targets && !targets->empty()) out.CategoryFiltersToTargetsMapping[name] = *targets;
    };
    add("NetworkingAdapters", mapping.NetworkingAdapters);
    add("StorageControllers", mapping.StorageControllers);
    add("StorageFibreChannel", mapping.StorageFibreChannel);
    add("StorageDrives", mapping.StorageDrives);
  }
  return out;
}

payload::ZoltraOptions buildZoltraOptions(const models::QvxInternalComplianceInput& input) {
  payload::ZoltraOptions options;
  auto& install = options.InstallationOptions;
  install.UpdateType = "Auto";
  install.Downgrade = true;
  install.Software = true;
  install.Firmware = true;
  if (input.ComplianceOptions && input.ComplianceOptions->InstallationOptions) {
    install.Software = input.ComplianceOptions->InstallationOptions->Software.value_or(true);
    install.Firmware = input.ComplianceOptions->InstallationOptions->Firmware.value_or(true);
  }
  if (input.ComplianceOptions && input.ComplianceOptions->ExcludeComponents) {
    const auto& exclude = *input.ComplianceOptions->ExcludeComponents;
    options.ExcludeComponents.ComponentTypes =
        exclude.ComponentTypes.value_or(std::vector<std::string>{});
    if (exclude.ComponentFilters) {
      for (const auto& filter : *exclude.ComponentFilters) {
        if (filter.CategoryFiltersToTargetsMapping) {
          options.ExcludeComponents.ComponentFilters.push_back(buildComponentFilter(filter));
        }
      }
    }
    if (!options.ExcludeComponents.ComponentFilters.empty()) {
      logger::Info("Filtered ComponentFilters with CategoryFiltersToTargetsMapping", "count",
                   static_cast<int64_t>(options.ExcludeComponents.ComponentFilters.size()));
    }
  }
  logger::Info("Applied ZOLTRA options", "count",
               static_cast<int64_t>(1 + (install.Software ? 1 : 0) + (install.Firmware ? 1 : 0)));
  return options;
}

}  // namespace

common::Result<std::shared_ptr<payload::CalculateISPayload>>
buildCalculateInstallsetPayload(models::QvxInternalComplianceInput& input,
                                const bundle::PackagesInfoPtr& packageDetails,
                                const bundle::BundleInfo& bundle) {
  std::string json = models::EncodeComplianceInput(input);
  auto seeded = payload::DecodeCalculateISPayload(json);
  if (!seeded.ok()) {
    return common::Error::wrap("failed to seed ZOLTRA payload from compliance input",
                               std::move(seeded).error());
  }
  auto request = std::make_shared<payload::CalculateISPayload>(std::move(seeded).value());
  if (request->RequestorType.empty()) request->RequestorType = "BRANTIS";
  request->SchemaVersion = "3.0";
  payload::Capabilities& capabilities = request->Inventory.Capabilities;
  capabilities = payload::Capabilities{};
  capabilities.PLDMFirmwareUpdate = true;
  capabilities.UpdateFWPKG = true;
  capabilities.OfflineRuntimeBundleUpdate = "ProductionMode";
  capabilities.BundleDowngradeSupport = true;

  const auto& host = input.Inventory.HostOS;
  bool usable = host.OsName && !host.OsName->empty() && host.OsType && *host.OsType != 0 &&
                host.OsVersion && !host.OsVersion->empty();
  if (usable) {
    bool softwareAsked = input.ComplianceOptions && input.ComplianceOptions->InstallationOptions &&
                         input.ComplianceOptions->InstallationOptions->Software.value_or(false);
    bool hasKeld = input.Inventory.Keld.has_value();
    bool autoDeploy = request->Inventory.Keld.IsModePresent &&
                      common::text::asciiLower(request->Inventory.Keld.Mode).find("autodeploy") !=
                          std::string::npos;
    if (!hasKeld || (!autoDeploy && softwareAsked)) {
      logger::Info("KELD absent or not in AutoDeploy mode \u2014 setting defaults");
      request->Inventory.Keld = defaultKeld();
    }
  } else {
    logger::Info("HostOS is empty \u2014 restricting to firmware-only");
    if (!input.ComplianceOptions) input.ComplianceOptions.emplace();
    if (!input.ComplianceOptions->InstallationOptions)
      input.ComplianceOptions->InstallationOptions.emplace();
    input.ComplianceOptions->InstallationOptions->Software = false;
    input.ComplianceOptions->InstallationOptions->Firmware = true;
  }
  if (request->Inventory.Keld.IsMaintenanceModeSet.has_value() &&
      !*request->Inventory.Keld.IsMaintenanceModeSet) {
    request->Inventory.Keld.IsMaintenanceModeSet = true;
    logger::Info("Overriding KELD maintenance mode for compliance calculation");
  }
  request->ZoltraOptions = buildZoltraOptions(input);
  if (input.IncludeCumulativeCA)
    request->ExtraOptions.IncludeCumulativeCA = *input.IncludeCumulativeCA;
  if (input.IncludeProbablyCumulativeCA) {
    request->ExtraOptions.IncludeProbablyCumulativeCA = *input.IncludeProbablyCumulativeCA;
  }
  if (packageDetails)
    request->PackagesInfo = std::make_shared<payload::PackagesInfo>(*packageDetails);
  if (!bundle.SupportedOSInfo.empty()) {
    for (const bundle::OSInfo& os : bundle.SupportedOSInfo) {
      payload::SupportedOSInfo entry;
      entry.Major = os.Major;
      entry.Minor = os.Minor;
      entry.Id = os.Id;
      entry.OsShortName = os.OsShortName;
      if (!os.MaximumBuild.empty()) entry.MaximumBuild = os.MaximumBuild;
      if (!os.MinimumBuild.empty()) entry.MinimumBuild = os.MinimumBuild;
      request->ExtraOptions.SupportedOSInfo.push_back(std::move(entry));
    }
    if (!bundle.SupportedPlatforms.empty())
      request->ExtraOptions.SupportedPlatforms = bundle.SupportedPlatforms;
    if (!bundle.PlatformToOSMapping.empty())
      request->ExtraOptions.PlatformToOSMapping = bundle.PlatformToOSMapping;
  }
  return request;
}

common::Result<response_builder::Response>
ZoltraInstallsetClient::GetInstallset(const models::QvxInternalComplianceInput& input,
                                      const bundle::PackagesInfoPtr& packageDetails,
                                      const bundle::BundleInfo& bundle) {
  logger::Info("Creating calculate_installset payload");
  models::QvxInternalComplianceInput copy = input;
  auto request = buildCalculateInstallsetPayload(copy, packageDetails, bundle);
  if (!request.ok()) return std::move(request).error();
  const auto& options = (*request)->ZoltraOptions.InstallationOptions;
  logger::Info("Calculate installset payload created successfully", "requestor_type",
               (*request)->RequestorType, "schema_version", (*request)->SchemaVersion, "downgrade",
               options.Downgrade, "packages_manifest_count",
               static_cast<int64_t>(packageDetails ? packageDetails->Manifests.size() : 0));
  logger::Info("ZOLTRA InstallationOptions", "software", options.Software, "firmware",
               options.Firmware, "downgrade", options.Downgrade, "update_type", options.UpdateType);
  logger::Info("ExtraOptions metadata", "supported_os_count",
               static_cast<int64_t>((*request)->ExtraOptions.SupportedOSInfo.size()),
               "supported_platforms_count",
               static_cast<int64_t>((*request)->ExtraOptions.SupportedPlatforms.size()),
               "platform_to_os_mapping_count",
               static_cast<int64_t>((*request)->ExtraOptions.PlatformToOSMapping.size()));
  // The request carries its catalogue, so no catalogue folder needs checking first.
  auto response = service_->CreateInstallset(*request);
  if (!response.ok()) return std::move(response).error();
  logger::Info("CalculateInstallSet completed successfully");
  if (response->ReturnCode != 0) {
    return common::Error("installset engine returned error code " +
                         std::to_string(response->ReturnCode));
  }
  for (const auto& message : response->ExtendedInfo.Messages) {
    if (message.MessageType == "Error") {
      return common::Error("installset engine error: " + message.MessageID + " - " +
                           message.Description);
    }
  }
  {
    response_builder::Response masked = *response;
    if (!masked.AuthenticationDetails.Password.empty())
      masked.AuthenticationDetails.Password = kMasked;
    if (!masked.AuthenticationDetails.Token.empty()) masked.AuthenticationDetails.Token = kMasked;
    logger::Info("Installset response", "installset", response_builder::EncodeResponse(masked));
  }
  return response;
}

}  // namespace solver::compliance::client
