#include "app/server/morvaadapter/inventory.hpp"

#include <cmath>

#include "app/server/logger/logger.hpp"
#include "app/server/morvaadapter/generation.hpp"
#include "common/text.hpp"

namespace fm::morvaadapter {

namespace {

using common::json::Document;
using common::json::View;

constexpr const char* kSystem = "/redfish/v1/Systems/1/";
constexpr const char* kFirmwareInventory = "/redfish/v1/UpdateService/FirmwareInventory/";
constexpr const char* kSoftwareInventory = "/redfish/v1/UpdateService/SoftwareInventory/";
constexpr const char* kKeld = "/redfish/v1/Systems/1/qxkeld/";

bool isLocal(std::string_view address) { return address == "localhost" || address == "127.0.0.1"; }

models::AdapterConfig configFor(const Environment& env, const Target& target) {
  models::AdapterConfig config;
  config.MORVAIPAddress = target.address;
  config.Mode = isLocal(target.address) ? models::NodeMode::kLocal : models::NodeMode::kRemote;
  if (config.Mode == models::NodeMode::kLocal) {
    config.MORVASupportsAppToken = MORVATypeSupportsAppToken(target.morvaType);
    config.NoAppToken = !config.MORVASupportsAppToken;
  } else {
    config.MORVASupportsAppToken = false;
    config.NoAppToken = true;
  }
  config.Username = target.username;
  config.Password = target.password;
  config.MORVAType = target.morvaType;
  config.CertificateFingerprint = target.fingerprint;
  config.LogLevel = env.settings.LogLevel;
  return config;
}

models::AdapterConfig localConfig(const Environment& env, const std::string& username,
                                  const std::string& password, bool appToken,
                                  std::shared_ptr<models::Logger> logger) {
  models::AdapterConfig config;
  config.MORVAIPAddress = "localhost";
  config.Mode = models::NodeMode::kLocal;
  config.Username = username;
  config.Password = password;
  config.NoAppToken = !appToken;
  config.MORVASupportsAppToken = appToken;
  config.LogLevel = env.settings.LogLevel;
  config.Logger = std::move(logger);
  return config;
}

// Logs out on every way out once logged in, with a context of its own that is never cancelled.
class Session {
 public:
  explicit Session(MORVAAdapter& adapter) : adapter_(adapter) {}
  ~Session() { (void)adapter_.DisconnectNode({}); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  MORVAAdapter& adapter_;
};

common::Result<Document> fetchRedfishDataFromAdapter(const models::Context& ctx,
                                                     MORVAAdapter& adapter, const std::string& path,
                                                     bool expand) {
  models::OperationResult read = adapter.ExecuteRawGetCommand(ctx, path, expand);
  // A run the job's deadline or a shutdown cut short keeps that identity for the job's end.
  if (read.StatusCode != 0 && ctx.done()) return ctx.err().error();
  if (read.StatusCode != 0) return common::Error(read.Message);
  auto doc = Document::parse(read.Payload.text);
  if (!doc)
    return common::Error::wrap("failed to parse JSON response from " + path,
                               std::move(doc).error());
  return doc;
}

std::optional<Document> optionalRead(const models::Context& ctx, MORVAAdapter& adapter,
                                     const std::string& path, bool expand = false) {
  auto doc = fetchRedfishDataFromAdapter(ctx, adapter, path, expand);
  if (!doc) return std::nullopt;
  return std::move(doc).value();
}

std::string textOf(View value) { return std::string(value.string().value_or("")); }

// `HostName` when a non-empty text, else `Oem/Qvx/HostName`.
std::string hostNameOf(View document) {
  if (!document.isObject()) return {};
  std::string name = textOf(document.member("HostName"));
  if (name.empty()) name = textOf(document.member("Oem").member("Qvx").member("HostName"));
  return name;
}

// The network protocol document, completed with the first Ethernet interface's host name.
std::optional<Document> fetchBMCNetworkData(const models::Context& ctx, MORVAAdapter& adapter) {
  std::optional<Document> protocol =
      optionalRead(ctx, adapter, "/redfish/v1/Managers/1/NetworkProtocol/");
  if (protocol && protocol->root().isObject() && !hostNameOf(protocol->root()).empty())
    return protocol;
  std::optional<Document> ethernet =
      optionalRead(ctx, adapter, "/redfish/v1/Managers/1/EthernetInterfaces/1/");
  if (!ethernet) return protocol;
  std::string name = hostNameOf(ethernet->root());
  if (!name.empty() && protocol && protocol->root().isObject()) {
    protocol->set(protocol->value(), "HostName", protocol->make(name));
    return protocol;
  }
  return ethernet;
}

std::string fetchSecurityState(const models::Context& ctx, MORVAAdapter& adapter) {
  auto doc = optionalRead(ctx, adapter, "/redfish/v1/Managers/1/SecurityService/");
  if (!doc || !doc->root().isObject()) return {};
  return textOf(doc->root().member("SecurityState"));
}

std::vector<std::string> membersOf(const Document& document) {
  std::vector<std::string> out;
  View members = document.root().member("Members");
  if (!document.root().isObject() || !members.isArray()) return out;
  for (size_t i = 0; i < members.size(); ++i) {
    if (members.element(i).isObject()) out.push_back(common::json::encode(members.element(i)));
  }
  return out;
}

void copyMember(Document& target, std::string_view key, View value) {
  target.set(target.value(), key, target.make(common::json::RawJson{common::json::encode(value)}));
}

common::Error loginError(const models::Context& ctx, const models::OperationResult& login) {
  if (ctx.done()) return ctx.err().error();
  if (login.is(models::AdapterStatus::kFingerprintMismatch))
    return models::wrapf(ErrCertificateFingerprintMismatch, login.Message);
  return common::Error(login.Message);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Readers

ServerInfo extractServerInfo(View system) {
  ServerInfo info;
  if (!system.isObject()) return info;
  info.HWSerialNumber = textOf(system.member("SerialNumber"));
  info.HWModel = textOf(system.member("Model"));
  info.HWProductID = textOf(system.member("SKU"));
  info.HWPowerState = textOf(system.member("PowerState"));
  info.HWIndicatorLED = textOf(system.member("IndicatorLED"));
  info.HWUUID = textOf(system.member("UUID"));
  if (info.HWUUID.empty()) info.HWUUID = "null";
  info.BMCHostname = textOf(system.member("BMCHostName"));
  info.HostHostname = textOf(system.member("HostName"));
  View vendor = system.member("Oem").member("Qvx");
  if (system.member("Oem").isObject() && vendor.isObject()) {
    if (info.HWIndicatorLED.empty()) info.HWIndicatorLED = textOf(vendor.member("IndicatorLED"));
    View host = vendor.member("HostOS");
    if (host.isObject()) {
      info.HostOSName = textOf(host.member("OsName"));
      info.HostOSVersion = textOf(host.member("OsVersion"));
      info.HostOSDescription = textOf(host.member("OsSysDescription"));
      if (auto type = host.member("OsType").number();
          type && std::isfinite(*type) && std::fabs(*type) < 9.2e18) {
        info.HostOSType = static_cast<int64_t>(std::trunc(*type));
      }
    }
  }
  if (info.HWIndicatorLED.empty()) info.HWIndicatorLED = "UNKNOWN";
  View processor = system.member("ProcessorSummary");
  if (auto model = processor.member("Model").string(); processor.isObject() && model) {
    if (containsIgnoreCase(*model, "Intel")) {
      info.ProcessorVendor = "Intel";
    } else if (containsIgnoreCase(*model, "AMD") || containsIgnoreCase(*model, "EPYC")) {
      info.ProcessorVendor = "AMD";
    }
  }
  if (!info.HWModel.empty()) {
    const std::string& model = info.HWModel;
    if (size_t at = model.find("Kyr"); at != std::string::npos) {
      size_t end = at + 3;
      while (end < model.size() && model[end] >= '0' && model[end] <= '9') ++end;
      info.ServerGeneration = model.substr(at, end - at);
    }
    size_t blank = model.find(' ');
    if (blank == std::string::npos) {
      info.PlatformFamily = common::text::asciiUpper(model);
    } else {
      std::string first = common::text::asciiUpper(model.substr(0, blank));
      if (first == "QVX") {
        std::string rest = model.substr(blank + 1);
        info.PlatformFamily = common::text::asciiUpper(rest.substr(0, rest.find(' ')));
      } else {
        info.PlatformFamily = first;
      }
    }
  }
  return info;
}

void extractBMCHostname(View network, ServerInfo& info) {
  std::string name = hostNameOf(network);
  if (!name.empty()) info.BMCHostname = name;
}

std::vector<FirmwareItem> trimFirmwareInventory(View document) {
  std::vector<FirmwareItem> out;
  View members = document.member("Members");
  if (!document.isObject() || !members.isArray()) return out;
  for (size_t i = 0; i < members.size(); ++i) {
    View member = members.element(i);
    if (!member.isObject()) continue;
    FirmwareItem item{textOf(member.member("Name")), textOf(member.member("Version")),
                      textOf(member.member("Oem").member("Qvx").member("DeviceContext")),
                      textOf(member.member("LowestSupportedVersion"))};
    if (item.DeviceContext.empty()) item.DeviceContext = textOf(member.member("Description"));
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<SoftwareItem> trimSoftwareInventory(View document) {
  std::vector<SoftwareItem> out;
  for (auto& item : trimFirmwareInventory(document)) {
    out.push_back(
        SoftwareItem{std::move(item.Name), std::move(item.Version), std::move(item.DeviceContext)});
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Sessions

common::Result<FullInventory> GetFullInventoryFromMORVA(const models::Context& ctx,
                                                        const Environment& env,
                                                        const Target& target, bool keld,
                                                        const std::string& serverKey) {
  models::AdapterConfig config = configFor(env, target);
  ApplyServerLogDir(env.settings, config, serverKey, target.address);
  auto adapter = env.makeAdapter(config);
  if (!adapter) return common::Error::wrap("failed to create adapter", std::move(adapter).error());
  models::OperationResult login = (*adapter)->ConnectNode(ctx);
  if (login.StatusCode != 0) return loginError(ctx, login);
  Session session(**adapter);

  auto system = fetchRedfishDataFromAdapter(ctx, **adapter, kSystem, false);
  if (!system) return common::Error::wrap("failed to fetch system data", std::move(system).error());
  auto firmware = fetchRedfishDataFromAdapter(ctx, **adapter, kFirmwareInventory, true);
  if (!firmware)
    return common::Error::wrap("failed to fetch firmware inventory", std::move(firmware).error());
  auto software = fetchRedfishDataFromAdapter(ctx, **adapter, kSoftwareInventory, true);
  if (!software)
    return common::Error::wrap("failed to fetch software inventory", std::move(software).error());
  std::optional<Document> keldDoc;
  std::optional<Document> keldSettings;
  if (keld) {
    keldDoc = optionalRead(ctx, **adapter, kKeld);
    keldSettings = optionalRead(ctx, **adapter, "/redfish/v1/Systems/1/qxkeld/settings/");
  }
  auto updateService = optionalRead(ctx, **adapter, "/redfish/v1/UpdateService/");
  auto manager = optionalRead(ctx, **adapter, "/redfish/v1/Managers/1/");
  auto security = optionalRead(ctx, **adapter, "/redfish/v1/Managers/1/SecurityService/");
  auto media = optionalRead(ctx, **adapter, "/redfish/v1/Managers/1/VirtualMedia/2/");
  auto network = fetchBMCNetworkData(ctx, **adapter);
  auto bios = optionalRead(ctx, **adapter, "/redfish/v1/Systems/1/Bios/");

  FullInventory out;
  out.firmwareMembers = membersOf(*firmware);
  out.softwareMembers = membersOf(*software);
  if (!system->root().isObject()) return common::Error("failed to convert system data to map");
  out.system = std::move(system).value();
  Document& map = out.system;
  if (keldDoc && keldDoc->root().isObject()) {
    Document copy = std::move(*keldDoc);
    if (keldSettings) {
      View queued = keldSettings->root().member("EnableMorvaQueuedUpdates");
      if (queued.exists()) copyMember(copy, "EnableMorvaQueuedUpdates", queued);
    }
    copyMember(map, "Keld", copy.root());
  }
  if (updateService) {
    View capabilities = updateService->root().member("Oem").member("Qvx").member("Capabilities");
    if (capabilities.isObject()) copyMember(map, "Capabilities", capabilities);
  }
  if (manager) {
    if (View value = manager->root().member("DateTime"); value.exists())
      copyMember(map, "DateTime", value);
    if (View value = manager->root().member("RequireHostAuthentication"); value.exists()) {
      copyMember(map, "RequireHostAuthentication", value);
    }
  }
  if (security) {
    if (View value = security->root().member("SecurityState"); value.exists())
      copyMember(map, "SecurityState", value);
  }
  if (media) {
    if (View value = media->root().member("Inserted"); value.exists())
      copyMember(map, "VirtualMediaInserted", value);
  }
  if (network) {
    std::string host = hostNameOf(network->root());
    if (!host.empty()) map.set(map.value(), "BMCHostName", map.make(host));
    View virtualMedia = network->root().member("VirtualMedia");
    if (virtualMedia.isObject() && virtualMedia.member("ProtocolEnabled").exists()) {
      copyMember(map, "VirtualMediaProtocolEnabled", virtualMedia.member("ProtocolEnabled"));
    }
  }
  if (bios) {
    if (View value = bios->root().member("Attributes").member("UsbBoot"); value.exists())
      copyMember(map, "UsbBoot", value);
  }
  return out;
}

common::Status EnsureKELDAutoDeployMode(const models::Context& ctx, const Environment& env,
                                        const Target& target, bool keld,
                                        const std::string& serverKey, FullInventory& inventory) {
  if (!keld) return common::okStatus();
  View keldObject = inventory.system.root().member("Keld");
  if (!keldObject.isObject()) return common::okStatus();
  const std::string mode = textOf(keldObject.member("Mode"));
  if (!common::text::equalsIgnoreCase(mode, "AutoStage")) return common::okStatus();
  logger::Info("[Server: {}] KELD mode is {}; patching to AutoDeploy on Morva {}", serverKey,
               common::text::quote(mode), target.address);

  models::AdapterConfig config = configFor(env, target);
  ApplyServerLogDir(env.settings, config, serverKey, target.address);
  auto adapter = env.makeAdapter(config);
  if (!adapter)
    return common::Error::wrap("failed to create adapter for KELD mode update",
                               std::move(adapter).error());
  models::OperationResult login = (*adapter)->ConnectNode(ctx);
  if (login.StatusCode != 0) {
    return common::Error("failed to connect to Morva for KELD mode update (status=" +
                         std::to_string(login.StatusCode) + "): " + login.Message);
  }
  Session session(**adapter);
  models::OperationResult patched =
      (*adapter)->ExecuteRawPatchCommand(ctx, R"({"Mode":"AutoDeploy"})", kKeld);
  if (patched.StatusCode != 0) {
    return common::Error("failed to patch KELD mode to AutoDeploy (status=" +
                         std::to_string(patched.StatusCode) + "): " + patched.Message);
  }
  auto verified = fetchRedfishDataFromAdapter(ctx, **adapter, kKeld, false);
  if (!verified)
    return common::Error::wrap("failed to verify KELD mode after patch",
                               std::move(verified).error());
  if (!verified->root().isObject())
    return common::Error("unexpected KELD response format during mode verification");
  const std::string after = textOf(verified->root().member("Mode"));
  logger::Info("[Server: {}] KELD mode after patch verified as {}", serverKey,
               common::text::quote(after));
  if (!common::text::equalsIgnoreCase(after, "AutoDeploy")) {
    return common::Error("KELD mode is still " + common::text::quote(after) +
                         " after patching to AutoDeploy");
  }
  // Write the verified mode back into the caller's map.
  Document keldCopy = *Document::parse(common::json::encode(keldObject));
  keldCopy.set(keldCopy.value(), "Mode", keldCopy.make(after));
  copyMember(inventory.system, "Keld", keldCopy.root());
  return common::okStatus();
}

namespace {

// Reads and trims what onboarding stores, inside an open session.
common::Result<Onboarded> readOnboarding(const models::Context& ctx, MORVAAdapter& adapter) {
  auto system = fetchRedfishDataFromAdapter(ctx, adapter, kSystem, false);
  if (!system) return common::Error::wrap("failed to fetch system data", std::move(system).error());
  auto firmware = fetchRedfishDataFromAdapter(ctx, adapter, kFirmwareInventory, true);
  if (!firmware)
    return common::Error::wrap("failed to fetch firmware inventory", std::move(firmware).error());
  auto software = fetchRedfishDataFromAdapter(ctx, adapter, kSoftwareInventory, true);
  if (!software)
    return common::Error::wrap("failed to fetch software inventory", std::move(software).error());
  auto network = fetchBMCNetworkData(ctx, adapter);
  Onboarded out;
  out.info = extractServerInfo(system->root());
  if (network) extractBMCHostname(network->root(), out.info);
  out.info.SecurityState = fetchSecurityState(ctx, adapter);
  out.firmware = trimFirmwareInventory(firmware->root());
  out.software = trimSoftwareInventory(software->root());
  out.info.ServerGeneration =
      resolveServerGeneration(out.info.HWModel, out.info.ServerGeneration, out.firmware);
  return out;
}

}  // namespace

common::Result<Onboarded> OnboardServerFromMORVA(const models::Context& ctx, const Environment& env,
                                                 const Target& target,
                                                 std::shared_ptr<models::Logger> logger) {
  models::AdapterConfig config = configFor(env, target);
  config.Logger = std::move(logger);
  auto adapter = env.makeAdapter(config);
  if (!adapter) return common::Error::wrap("failed to create adapter", std::move(adapter).error());
  models::OperationResult login = (*adapter)->ConnectNode(ctx);
  if (login.StatusCode != 0) return loginError(ctx, login);
  Session session(**adapter);
  return readOnboarding(ctx, **adapter);
}

common::Result<Onboarded>
OnboardLocalhostFromMORVA(const models::Context& ctx, const Environment& env,
                          const std::string& morvaType, const std::string& externalManager,
                          const std::string& username, bool appToken, const std::string& password,
                          std::shared_ptr<models::Logger> logger) {
  if (!externalManager.empty() && externalManager != "None") return Onboarded{};
  models::AdapterConfig config = localConfig(env, username, password, appToken, std::move(logger));
  config.MORVAType = morvaType;
  auto adapter = env.makeAdapter(config);
  if (!adapter)
    return common::Error::wrap("failed to create localhost adapter", std::move(adapter).error());
  models::OperationResult login = (*adapter)->ConnectNode(ctx);
  if (login.StatusCode != 0) return models::wrapf(ErrDrellConnectFailed, login.Message);
  Session session(**adapter);
  return readOnboarding(ctx, **adapter);
}

common::Result<LocalhostDiscoveryInfo>
GetLocalhostDiscoveryInfo(const models::Context& ctx, const Environment& env, bool appToken,
                          const std::string& username, const std::string& password,
                          std::shared_ptr<models::Logger> logger) {
  auto adapter = env.makeAdapter(localConfig(env, username, password, appToken, std::move(logger)));
  if (!adapter)
    return common::Error::wrap("failed to create localhost adapter", std::move(adapter).error());
  models::OperationResult login = (*adapter)->ConnectNode(ctx);
  if (login.StatusCode != 0) {
    if (login.is(models::AdapterStatus::kHighSecurity) && appToken)
      return models::wrapf(ErrMorvaHighSecurity, login.Message);
    return models::wrapf(ErrDrellConnectFailed, login.Message);
  }
  Session session(**adapter);
  models::OperationResult root = (*adapter)->ExecuteRawGetCommand(ctx, "/redfish/v1/", false);
  if (root.StatusCode != 0) return common::Error("rawget /redfish/v1/ failed: " + root.Message);
  auto doc = Document::parse(root.Payload.text);
  if (!doc)
    return common::Error::wrap("failed to parse /redfish/v1/ response", std::move(doc).error());
  View managers = doc->root().member("Oem").member("Qvx").member("Manager");
  if (managers.exists() && !managers.isNull() && !managers.isArray()) {
    return common::Error::wrap("failed to parse /redfish/v1/ response",
                               common::Error("Manager is not a list"));
  }
  LocalhostDiscoveryInfo info;
  View first = managers.element(0).member("ExternalManager");
  if (first.exists() && !first.isNull() && !first.isString()) {
    return common::Error::wrap("failed to parse /redfish/v1/ response",
                               common::Error("ExternalManager is not a text"));
  }
  info.ExternalManager = textOf(first);
  return info;
}

common::Result<bool> IsServerPostComplete(const models::Context& ctx, const Environment& env,
                                          const Target& target) {
  auto adapter = env.makeAdapter(configFor(env, target));
  if (!adapter) return common::Error::wrap("failed to create adapter", std::move(adapter).error());
  models::OperationResult login = (*adapter)->ConnectNode(ctx);
  if (login.StatusCode != 0) {
    return common::Error("failed to connect to Morva (status=" + std::to_string(login.StatusCode) +
                         "): " + login.Message);
  }
  Session session(**adapter);
  auto system = fetchRedfishDataFromAdapter(ctx, **adapter, kSystem, false);
  if (!system) return common::Error::wrap("failed to fetch system data", std::move(system).error());
  View vendor = system->root().member("Oem").member("Qvx");
  View discovery = vendor.member("DeviceDiscoveryComplete");
  return vendor.member("PostState").string() == std::optional<std::string_view>("FinishedPost") &&
         discovery.member("DeviceDiscovery").string() ==
             std::optional<std::string_view>("vMainDeviceDiscoveryComplete") &&
         discovery.member("ServerFirmwareInventoryComplete").boolean() == std::optional<bool>(true);
}

common::Result<std::vector<FirmwareItem>> FetchFirmwareInventory(const models::Context& ctx,
                                                                 MORVAAdapter& adapter) {
  auto doc = fetchRedfishDataFromAdapter(ctx, adapter, kFirmwareInventory, true);
  if (!doc)
    return common::Error::wrap("failed to fetch firmware inventory", std::move(doc).error());
  return trimFirmwareInventory(doc->root());
}

common::Result<std::vector<SoftwareItem>> FetchSoftwareInventory(const models::Context& ctx,
                                                                 MORVAAdapter& adapter) {
  auto doc = fetchRedfishDataFromAdapter(ctx, adapter, kSoftwareInventory, true);
  if (!doc)
    return common::Error::wrap("failed to fetch software inventory", std::move(doc).error());
  return trimSoftwareInventory(doc->root());
}

}  // namespace fm::morvaadapter
