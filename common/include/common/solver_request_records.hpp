// The solver's requests as Ostrel Server sends them and the solver reads them: one definition, so
// the ends cannot drift apart. Field tables are in solver_request_records_json.hpp; unknown keys
// are ignored when reading.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json_values.hpp"

namespace common::zoltra {

// ---- custom baseline (every field is always written) ----

// One bundle to filter: a base bundle, or the folder of uploaded component packages.
struct CBLApplyFiltersMember {
  std::string ServerGeneration;
  std::string BaseBundleTRESKId;
  std::string ComponentLocation;
  std::vector<std::string> SelectedOs;
  std::vector<std::string> SelectedModels;
};

struct CBLApplyFiltersRequest {
  bool AddComponentPackages = false;
  std::vector<CBLApplyFiltersMember> Members;
};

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

// ---- solve (calculate and analyse) ----
//
// The solver reads every member below through its own tables. The hub writes only some of them, in
// its own key order (the Hub* tables): the solver seeds the task numbers of its answers from the
// request body, so the hub's bytes must stay as they are.

struct VirtualMedia {
  std::optional<bool> ProtocolEnabled;
  bool Inserted = false;
  bool operator==(const VirtualMedia&) const = default;
};

struct SystemState {
  zoltra::VirtualMedia VirtualMedia;
  std::string SecurityState;
  bool HostAuthenticationMode = false;
  bool StrictCACMode = false;
  std::string USBBoot;
  std::string MorvaDowngradePolicy;
  bool operator==(const SystemState&) const = default;
};

// Software and Firmware are true when the request holds the member at all (even null) and only an
// explicit false clears them; a request without the member leaves both false.
struct InstallationOptions {
  std::string UpdateType;
  bool Downgrade = false;
  bool Rewrite = false;
  bool Software = false;
  bool Firmware = false;
  bool ActivateInstalledImmediately = false;
  std::optional<bool> AllowUserToTriggerReboot;
  std::optional<bool> PendingResetRequired;
  std::optional<std::string> BundleUpdateMethod;
  bool operator==(const InstallationOptions&) const = default;
};

struct AdditionalOptions {
  std::optional<std::string> BMCIP;
  std::string InstallsetName;
  std::string InstallsetDesc;
  bool IsRecovery = false;
  std::optional<std::string> ServerPowerStatePostUpdate;
  std::optional<std::string> SecureGatewayUri;
  std::optional<bool> IncludePostInstallsetComps;
  bool operator==(const AdditionalOptions&) const = default;
};

struct ComponentCategories {
  std::vector<std::string> LightsOut;
  std::optional<std::vector<std::string>> Storage;
  std::optional<std::vector<std::string>> System;
  std::optional<std::vector<std::string>> Network;
  std::optional<std::vector<std::string>> Management;
  std::optional<std::vector<std::string>> Utility;
  std::optional<std::vector<std::string>> Driver;
  std::optional<std::vector<std::string>> All;
  bool operator==(const ComponentCategories&) const = default;
};

struct ComponentFilter {
  std::string Type;
  std::string MatchRule;
  std::optional<std::vector<std::string>> FileNames;
  zoltra::ComponentCategories ComponentCategories;
  std::map<std::string, std::vector<std::string>> CategoryFiltersToTargetsMapping;
  bool operator==(const ComponentFilter&) const = default;
};

struct IncludeComponents {
  std::vector<std::string> FileNames;
  std::vector<ComponentFilter> ComponentFilters;
  bool operator==(const IncludeComponents&) const = default;
};

struct ExcludeComponents {
  std::vector<std::string> ComponentTypes;
  std::vector<ComponentFilter> ComponentFilters;
  bool operator==(const ExcludeComponents&) const = default;
};

struct ZoltraOptions {
  zoltra::InstallationOptions InstallationOptions;
  zoltra::AdditionalOptions AdditionalOptions;
  std::optional<zoltra::IncludeComponents> IncludeComponents;  // absent: no include filter
  zoltra::ExcludeComponents ExcludeComponents;
  bool operator==(const ZoltraOptions&) const = default;
};

// The text and list types of one side's inventory and request records. The hub keeps the standard
// ones; the solver names its own, which live in the arena the request is decoded into.
struct StandardStorage {
  using Text = std::string;
  template <class T> using List = std::vector<T>;
};

template <class Text> struct BasicBios {
  Text Family;
  // Either side's record compares by its texts.
  template <class Other> bool operator==(const BasicBios<Other>& other) const {
    return Family == other.Family;
  }
};

using Bios = BasicBios<std::string>;

template <class Firmware, class Software, class Storage = StandardStorage>
struct BasicServerInventory {
  typename Storage::template List<Firmware> FWInventory;
  typename Storage::template List<Software> SWInventory;
  typename Storage::template List<typename Storage::Text> PCIList;
};

// The server's inventory. `Pass` names the types of the members the hub passes on as the
// controller reported them (PassedOn below: JSON texts); the solver reads them into its own
// records (its payload/inventory.hpp). `Pass::Storage` gives the types of its own texts.
template <class Pass> struct BasicInventory {
  typename Pass::HostOS HostOS;
  BasicBios<typename Pass::Storage::Text> Bios;
  typename Pass::Model Model;
  typename Pass::Storage::Text ProcessorVendor;
  typename Pass::ServerInventory ServerInventory;
  typename Pass::Keld Keld;
  typename Pass::Capabilities Capabilities;
  typename Pass::Storage::Text MorvaDateTime;
};

template <class Inv, class Storage = StandardStorage> struct BasicSolveRequest {
  typename Storage::Text RequestorType;
  Inv Inventory;
  zoltra::ZoltraOptions ZoltraOptions;
  typename Storage::Text SchemaVersion;
  zoltra::SystemState SystemState;
  typename Storage::Text PkgJsonPath;
};

// The hub's side: the controller's own values, unread. An empty text is written as null.
struct PassedOn {
  using Storage = StandardStorage;
  using HostOS = json::RawJson;
  using Model = json::RawJson;
  using ServerInventory = BasicServerInventory<json::RawJson, json::RawJson>;
  using Keld = json::RawJson;
  using Capabilities = json::RawJson;  // empty: left out (the compliance request has none)
};

using HubInventory = BasicInventory<PassedOn>;
using HubSolveRequest = BasicSolveRequest<HubInventory>;

// ---- compliance ----
// Every member is optional: the solver tells absent from false or empty.

struct ComplianceInstallationOptions {
  std::optional<bool> Downgrade;
  std::optional<bool> Software;
  std::optional<bool> Firmware;
  std::optional<bool> ActivateInstalledImmediately;
  bool operator==(const ComplianceInstallationOptions&) const = default;
};

struct ComplianceExcludeOptions {
  std::optional<bool> Firmware;
  std::optional<bool> Software;
  bool operator==(const ComplianceExcludeOptions&) const = default;
};

struct ComplianceComponentCategories {
  std::optional<std::vector<std::string>> LightsOut, NetworkingAdapters, StorageDrives,
      StorageControllers, StorageFibreChannel, System, BIOS, SystemManagement, PowerManagement,
      Drivers, Software, GPU, DPU, UBM, All;
  bool operator==(const ComplianceComponentCategories&) const = default;
};

struct ComplianceCategoryFiltersToTargetsMapping {
  std::optional<std::vector<std::string>> NetworkingAdapters, StorageControllers,
      StorageFibreChannel, StorageDrives;
  bool operator==(const ComplianceCategoryFiltersToTargetsMapping&) const = default;
};

struct ComplianceComponentFilters {
  std::optional<std::string> Type;
  std::optional<std::string> MatchRule;
  std::optional<std::vector<std::string>> FileNames;
  std::optional<ComplianceComponentCategories> ComponentCategories;
  std::optional<ComplianceCategoryFiltersToTargetsMapping> CategoryFiltersToTargetsMapping;
  bool operator==(const ComplianceComponentFilters&) const = default;
};

struct ComplianceExcludeComponents {
  std::optional<std::vector<std::string>> ComponentTypes;
  std::optional<std::vector<ComplianceComponentFilters>> ComponentFilters;
  bool operator==(const ComplianceExcludeComponents&) const = default;
};

struct ComplianceOptions {
  std::optional<ComplianceInstallationOptions> InstallationOptions;
  std::optional<ComplianceExcludeComponents> ExcludeComponents;
  std::optional<ComplianceExcludeOptions> ExcludeOptions;
  bool operator==(const ComplianceOptions&) const = default;
};

template <class Inv> struct BasicComplianceInput {
  std::optional<std::string> Id;
  std::optional<std::string> BundleId;
  std::optional<std::string> BaseBundleTRESKId;
  std::optional<std::string> HotfixId;
  std::optional<std::string> HotfixTRESKId;
  std::optional<json::RawJson> Supplements;  // present (any value but null) or not
  std::optional<bool> IncludeAffectedComponents;
  std::optional<bool> IncludeDeniedComponents;
  std::optional<bool> IncludeCumulativeCA;
  std::optional<bool> IncludeProbablyCumulativeCA;
  std::optional<std::string> RequestorType;
  Inv Inventory;
  std::optional<zoltra::ComplianceOptions> ComplianceOptions;
  std::optional<std::string> ComplianceType;
};

template <class Input> struct BasicComplianceRequest {
  std::optional<Input> Payload;  // required
  std::optional<std::string> MetadataPath;
  std::optional<std::string> ComponentLocation;
};

using HubComplianceInput = BasicComplianceInput<HubInventory>;
using HubComplianceRequest = BasicComplianceRequest<HubComplianceInput>;

}  // namespace common::zoltra
