// Reads of what Ostrel Server needs to know about a server from its controller, each in a short
// session of its own: log in, Redfish GETs through the tool, log out on every way out.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/server/morvaadapter/factory.hpp"
#include "common/json.hpp"
#include "common/json_dom.hpp"

namespace fm::morvaadapter {

struct ServerInfo {
  std::string HWSerialNumber;
  std::string HWModel;
  std::string HWProductID;
  std::string HWPowerState;
  std::string HWIndicatorLED;
  std::string HWUUID;
  std::string BMCHostname;
  std::string HostOSName;
  std::string HostOSVersion;
  std::string HostHostname;
  std::string HostOSDescription;
  int64_t HostOSType = 0;
  std::string ProcessorVendor;
  std::string PlatformFamily;
  std::string ServerGeneration;
  std::string SecurityState;
};
OSTREL_JSON_FIELDS(ServerInfo, field("hw_serial_number", &ServerInfo::HWSerialNumber),
                   field("hw_model", &ServerInfo::HWModel),
                   field("hw_product_id", &ServerInfo::HWProductID),
                   field("hw_power_state", &ServerInfo::HWPowerState),
                   field("hw_indicator_led", &ServerInfo::HWIndicatorLED),
                   field("hw_uuid", &ServerInfo::HWUUID),
                   field("bmc_hostname", &ServerInfo::BMCHostname),
                   field("host_os_name", &ServerInfo::HostOSName),
                   field("host_os_version", &ServerInfo::HostOSVersion),
                   field("host_hostname", &ServerInfo::HostHostname),
                   field("host_os_description", &ServerInfo::HostOSDescription),
                   field("host_os_type", &ServerInfo::HostOSType),
                   field("processor_vendor", &ServerInfo::ProcessorVendor),
                   field("platform_family", &ServerInfo::PlatformFamily),
                   field("server_generation", &ServerInfo::ServerGeneration),
                   field("security_state", &ServerInfo::SecurityState))

struct FirmwareItem {
  std::string Name;
  std::string Version;
  std::string DeviceContext;
  std::string LowestSupportedVersion;
};
OSTREL_JSON_FIELDS(FirmwareItem, field("name", &FirmwareItem::Name),
                   field("version", &FirmwareItem::Version),
                   field("device_context", &FirmwareItem::DeviceContext),
                   field("lowest_supported_version", &FirmwareItem::LowestSupportedVersion,
                         omitEmpty))

struct SoftwareItem {
  std::string Name;
  std::string Version;
  std::string DeviceContext;
};
OSTREL_JSON_FIELDS(SoftwareItem, field("name", &SoftwareItem::Name),
                   field("version", &SoftwareItem::Version),
                   field("device_context", &SoftwareItem::DeviceContext))

struct LocalhostDiscoveryInfo {
  std::string ExternalManager;
};

// The raw inventory: members of the firmware and software inventories (each a JSON object text),
// and the system document with the extra keys the solver request needs.
struct FullInventory {
  std::vector<std::string> firmwareMembers;
  std::vector<std::string> softwareMembers;
  common::json::Document system;  // an object
};

struct Onboarded {
  ServerInfo info;
  std::vector<FirmwareItem> firmware;
  std::vector<SoftwareItem> software;
};

// Controller connection arguments shared by the session functions.
struct Target {
  std::string address;
  std::string username;
  std::string password;
  std::string morvaType;
  std::string fingerprint;
};

common::Result<FullInventory> GetFullInventoryFromMORVA(const models::Context& ctx,
                                                        const Environment& env,
                                                        const Target& target, bool keld,
                                                        const std::string& serverKey);
common::Status EnsureKELDAutoDeployMode(const models::Context& ctx, const Environment& env,
                                        const Target& target, bool keld,
                                        const std::string& serverKey, FullInventory& inventory);
common::Result<Onboarded> OnboardServerFromMORVA(const models::Context& ctx, const Environment& env,
                                                 const Target& target,
                                                 std::shared_ptr<models::Logger> logger);
common::Result<Onboarded>
OnboardLocalhostFromMORVA(const models::Context& ctx, const Environment& env,
                          const std::string& morvaType, const std::string& externalManager,
                          const std::string& username, bool appToken, const std::string& password,
                          std::shared_ptr<models::Logger> logger);
common::Result<LocalhostDiscoveryInfo>
GetLocalhostDiscoveryInfo(const models::Context& ctx, const Environment& env, bool appToken,
                          const std::string& username, const std::string& password,
                          std::shared_ptr<models::Logger> logger);
common::Result<bool> IsServerPostComplete(const models::Context& ctx, const Environment& env,
                                          const Target& target);
common::Result<std::vector<FirmwareItem>> FetchFirmwareInventory(const models::Context& ctx,
                                                                 MORVAAdapter& adapter);
common::Result<std::vector<SoftwareItem>> FetchSoftwareInventory(const models::Context& ctx,
                                                                 MORVAAdapter& adapter);

// Pure readers, exposed for their tests.
ServerInfo extractServerInfo(common::json::View system);
void extractBMCHostname(common::json::View network, ServerInfo& info);
std::vector<FirmwareItem> trimFirmwareInventory(common::json::View document);
std::vector<SoftwareItem> trimSoftwareInventory(common::json::View document);

}  // namespace fm::morvaadapter
