// Field tables of the solver's requests (solver_request_records.hpp): the solver's own, and the
// hub's key order and member set over the same records.
#pragma once

#include <tuple>

#include "common/json.hpp"
#include "common/solver_request_records.hpp"

// A present InstallationOptions member, even null, turns Software and Firmware on before its own
// members are read over them. Writes the four members, IncludeComponents as null when absent.
template <> struct common::json::Codec<common::zoltra::ZoltraOptions> {
  static common::Status read(const rapidjson::Value& value, common::zoltra::ZoltraOptions& out);
  static void write(common::json::Writer& writer, const common::zoltra::ZoltraOptions& value);
};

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

// ---- solve: the solver's tables ----

OSTREL_JSON_FIELDS(VirtualMedia, field("ProtocolEnabled", &VirtualMedia::ProtocolEnabled),
                   field("Inserted", &VirtualMedia::Inserted))

OSTREL_JSON_FIELDS(SystemState, field("VirtualMedia", &SystemState::VirtualMedia),
                   field("SecurityState", &SystemState::SecurityState),
                   field("HostAuthenticationMode", &SystemState::HostAuthenticationMode),
                   field("StrictCACMode", &SystemState::StrictCACMode),
                   field("USBBoot", &SystemState::USBBoot),
                   field("MorvaDowngradePolicy", &SystemState::MorvaDowngradePolicy))

OSTREL_JSON_FIELDS(InstallationOptions, field("UpdateType", &InstallationOptions::UpdateType),
                   field("Downgrade", &InstallationOptions::Downgrade),
                   field("Rewrite", &InstallationOptions::Rewrite),
                   field("Software", &InstallationOptions::Software),
                   field("Firmware", &InstallationOptions::Firmware),
                   field("ActivateInstalledImmediately",
                         &InstallationOptions::ActivateInstalledImmediately),
                   field("AllowUserToTriggerReboot", &InstallationOptions::AllowUserToTriggerReboot,
                         omitEmpty),
                   field("PendingResetRequired", &InstallationOptions::PendingResetRequired),
                   field("BundleUpdateMethod", &InstallationOptions::BundleUpdateMethod))

OSTREL_JSON_FIELDS(AdditionalOptions, field("BMCIP", &AdditionalOptions::BMCIP),
                   field("InstallsetName", &AdditionalOptions::InstallsetName),
                   field("InstallsetDesc", &AdditionalOptions::InstallsetDesc),
                   field("IsRecovery", &AdditionalOptions::IsRecovery),
                   field("ServerPowerStatePostUpdate",
                         &AdditionalOptions::ServerPowerStatePostUpdate),
                   field("SecureGatewayUri", &AdditionalOptions::SecureGatewayUri),
                   field("IncludePostInstallsetComps",
                         &AdditionalOptions::IncludePostInstallsetComps))

OSTREL_JSON_FIELDS(ComponentCategories, field("LightsOut", &ComponentCategories::LightsOut),
                   field("Storage", &ComponentCategories::Storage),
                   field("System", &ComponentCategories::System),
                   field("Network", &ComponentCategories::Network),
                   field("Management", &ComponentCategories::Management),
                   field("Utility", &ComponentCategories::Utility),
                   field("Driver", &ComponentCategories::Driver),
                   field("All", &ComponentCategories::All))

OSTREL_JSON_FIELDS(ComponentFilter, field("Type", &ComponentFilter::Type),
                   field("MatchRule", &ComponentFilter::MatchRule),
                   field("FileNames", &ComponentFilter::FileNames),
                   field("ComponentCategories", &ComponentFilter::ComponentCategories),
                   field("CategoryFiltersToTargetsMapping",
                         &ComponentFilter::CategoryFiltersToTargetsMapping))

OSTREL_JSON_FIELDS(IncludeComponents, field("FileNames", &IncludeComponents::FileNames),
                   field("ComponentFilters", &IncludeComponents::ComponentFilters))

OSTREL_JSON_FIELDS(ExcludeComponents, field("ComponentTypes", &ExcludeComponents::ComponentTypes),
                   field("ComponentFilters", &ExcludeComponents::ComponentFilters))

// One table for either side's texts.
template <class Text> const auto& ostrelJsonFields(json::Tag<BasicBios<Text>>) {
  static const auto table = std::make_tuple(json::field("Family", &BasicBios<Text>::Family));
  return table;
}

// ---- solve: what the hub writes ----
// The hub's order and member set, kept as they always were: the solver seeds its task numbers
// from these bytes.

struct HubSystemStateKeys {};
OSTREL_JSON_FIELDS(HubSystemStateKeys,
                   field("HostAuthenticationMode", &SystemState::HostAuthenticationMode),
                   field("SecurityState", &SystemState::SecurityState),
                   field("VirtualMedia", &SystemState::VirtualMedia),
                   field("USBBoot", &SystemState::USBBoot))

struct HubInstallationOptionsKeys {};
OSTREL_JSON_FIELDS(HubInstallationOptionsKeys,
                   field("UpdateType", &InstallationOptions::UpdateType),
                   field("Downgrade", &InstallationOptions::Downgrade),
                   field("Rewrite", &InstallationOptions::Rewrite),
                   field("Software", &InstallationOptions::Software),
                   field("Firmware", &InstallationOptions::Firmware),
                   field("ActivateInstalledImmediately",
                         &InstallationOptions::ActivateInstalledImmediately))

struct HubAdditionalOptionsKeys {};
OSTREL_JSON_FIELDS(HubAdditionalOptionsKeys,
                   field("InstallsetName", &AdditionalOptions::InstallsetName),
                   field("InstallsetDesc", &AdditionalOptions::InstallsetDesc),
                   field("IsRecovery", &AdditionalOptions::IsRecovery),
                   field("ServerPowerStatePostUpdate",
                         &AdditionalOptions::ServerPowerStatePostUpdate))

struct HubZoltraOptionsKeys {};
OSTREL_JSON_FIELDS(HubZoltraOptionsKeys,
                   field("InstallationOptions", &ZoltraOptions::InstallationOptions,
                         encodeAs<HubInstallationOptionsKeys>),
                   field("AdditionalOptions", &ZoltraOptions::AdditionalOptions,
                         encodeAs<HubAdditionalOptionsKeys>),
                   field("ExcludeComponents", &ZoltraOptions::ExcludeComponents))

OSTREL_JSON_FIELDS(PassedOn::ServerInventory,
                   field("FWInventory", &PassedOn::ServerInventory::FWInventory),
                   field("SWInventory", &PassedOn::ServerInventory::SWInventory))

OSTREL_JSON_FIELDS(HubInventory, field("Model", &HubInventory::Model),
                   field("ProcessorVendor", &HubInventory::ProcessorVendor),
                   field("HostOS", &HubInventory::HostOS), field("Bios", &HubInventory::Bios),
                   field("ServerInventory", &HubInventory::ServerInventory),
                   field("MorvaDateTime", &HubInventory::MorvaDateTime),
                   field("Keld", &HubInventory::Keld),
                   field("Capabilities", &HubInventory::Capabilities, omitEmpty))

OSTREL_JSON_FIELDS(HubSolveRequest, field("RequestorType", &HubSolveRequest::RequestorType),
                   field("SchemaVersion", &HubSolveRequest::SchemaVersion),
                   field("SystemState", &HubSolveRequest::SystemState,
                         encodeAs<HubSystemStateKeys>),
                   field("Inventory", &HubSolveRequest::Inventory),
                   field("ZoltraOptions", &HubSolveRequest::ZoltraOptions,
                         encodeAs<HubZoltraOptionsKeys>),
                   field("PkgJsonPath", &HubSolveRequest::PkgJsonPath, omitEmpty))

// ---- compliance: the solver's tables ----

OSTREL_JSON_FIELDS(ComplianceInstallationOptions,
                   field("Downgrade", &ComplianceInstallationOptions::Downgrade, omitEmpty),
                   field("Software", &ComplianceInstallationOptions::Software, omitEmpty),
                   field("Firmware", &ComplianceInstallationOptions::Firmware, omitEmpty),
                   field("ActivateInstalledImmediately",
                         &ComplianceInstallationOptions::ActivateInstalledImmediately, omitEmpty))
OSTREL_JSON_FIELDS(ComplianceExcludeOptions,
                   field("Firmware", &ComplianceExcludeOptions::Firmware, omitEmpty),
                   field("Software", &ComplianceExcludeOptions::Software, omitEmpty))
OSTREL_JSON_FIELDS(
    ComplianceComponentCategories,
    field("LightsOut", &ComplianceComponentCategories::LightsOut, omitEmpty),
    field("NetworkingAdapters", &ComplianceComponentCategories::NetworkingAdapters, omitEmpty),
    field("StorageDrives", &ComplianceComponentCategories::StorageDrives, omitEmpty),
    field("StorageControllers", &ComplianceComponentCategories::StorageControllers, omitEmpty),
    field("StorageFibreChannel", &ComplianceComponentCategories::StorageFibreChannel, omitEmpty),
    field("System", &ComplianceComponentCategories::System, omitEmpty),
    field("BIOS", &ComplianceComponentCategories::BIOS, omitEmpty),
    field("SystemManagement", &ComplianceComponentCategories::SystemManagement, omitEmpty),
    field("PowerManagement", &ComplianceComponentCategories::PowerManagement, omitEmpty),
    field("Drivers", &ComplianceComponentCategories::Drivers, omitEmpty),
    field("Software", &ComplianceComponentCategories::Software, omitEmpty),
    field("GPU", &ComplianceComponentCategories::GPU, omitEmpty),
    field("DPU", &ComplianceComponentCategories::DPU, omitEmpty),
    field("UBM", &ComplianceComponentCategories::UBM, omitEmpty),
    field("All", &ComplianceComponentCategories::All, omitEmpty))
OSTREL_JSON_FIELDS(ComplianceCategoryFiltersToTargetsMapping,
                   field("NetworkingAdapters",
                         &ComplianceCategoryFiltersToTargetsMapping::NetworkingAdapters, omitEmpty),
                   field("StorageControllers",
                         &ComplianceCategoryFiltersToTargetsMapping::StorageControllers, omitEmpty),
                   field("StorageFibreChannel",
                         &ComplianceCategoryFiltersToTargetsMapping::StorageFibreChannel,
                         omitEmpty),
                   field("StorageDrives", &ComplianceCategoryFiltersToTargetsMapping::StorageDrives,
                         omitEmpty))
OSTREL_JSON_FIELDS(ComplianceComponentFilters,
                   field("Type", &ComplianceComponentFilters::Type, omitEmpty),
                   field("MatchRule", &ComplianceComponentFilters::MatchRule, omitEmpty),
                   field("FileNames", &ComplianceComponentFilters::FileNames, omitEmpty),
                   field("ComponentCategories", &ComplianceComponentFilters::ComponentCategories,
                         omitEmpty),
                   field("CategoryFiltersToTargetsMapping",
                         &ComplianceComponentFilters::CategoryFiltersToTargetsMapping, omitEmpty))
OSTREL_JSON_FIELDS(ComplianceExcludeComponents,
                   field("ComponentTypes", &ComplianceExcludeComponents::ComponentTypes, omitEmpty),
                   field("ComponentFilters", &ComplianceExcludeComponents::ComponentFilters,
                         omitEmpty))
OSTREL_JSON_FIELDS(ComplianceOptions,
                   field("InstallationOptions", &ComplianceOptions::InstallationOptions, omitEmpty),
                   field("ExcludeComponents", &ComplianceOptions::ExcludeComponents, omitEmpty),
                   field("ExcludeOptions", &ComplianceOptions::ExcludeOptions, omitEmpty))

// ---- compliance: what the hub writes (the same bytes as ever; see above) ----

OSTREL_JSON_FIELDS(
    HubComplianceInput, field("RequestorType", &HubComplianceInput::RequestorType, omitEmpty),
    field("Id", &HubComplianceInput::Id, omitEmpty),
    field("BaseBundleTRESKId", &HubComplianceInput::BaseBundleTRESKId, omitEmpty),
    field("IncludeAffectedComponents", &HubComplianceInput::IncludeAffectedComponents, omitEmpty),
    field("IncludeDeniedComponents", &HubComplianceInput::IncludeDeniedComponents, omitEmpty),
    field("Inventory", &HubComplianceInput::Inventory),
    field("ComplianceOptions", &HubComplianceInput::ComplianceOptions, omitEmpty),
    field("ComplianceType", &HubComplianceInput::ComplianceType, omitEmpty))

OSTREL_JSON_FIELDS(HubComplianceRequest,
                   field("Payload", &HubComplianceRequest::Payload, omitEmpty),
                   field("MetadataPath", &HubComplianceRequest::MetadataPath, omitEmpty))

}  // namespace common::zoltra

OSTREL_JSON_EXTERN(common::zoltra::CBLApplyFiltersRequest)
OSTREL_JSON_EXTERN(common::zoltra::ResolveDependenciesRequest)
OSTREL_JSON_EXTERN(common::zoltra::HubInventory)
OSTREL_JSON_EXTERN(common::zoltra::HubSolveRequest)
OSTREL_JSON_EXTERN(common::zoltra::HubComplianceRequest)
