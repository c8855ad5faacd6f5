#include "app/server/workflows/zoltra_payload.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <optional>

#include "app/server/logger/logger.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"

namespace fm::api::helpers {
namespace {

namespace fs = std::filesystem;
using common::Error;
using common::Result;
using common::json::View;
using common::json::Writer;

std::string textOf(View view) { return std::string(view.string().value_or("")); }
bool flagOf(View view) { return view.boolean().value_or(false); }

// The value's JSON text, or "null" when absent.
void writeValueOrNull(Writer& writer, View view) {
  if (view.exists()) {
    writer.value(*view.get());
  } else {
    writer.null();
  }
}

std::string firstWord(std::string_view text) {
  size_t blank = text.find(' ');
  return std::string(blank == std::string_view::npos ? text : text.substr(0, blank));
}

void writeList(Writer& writer, const std::vector<std::string>& members) {
  writer.startArray();
  for (const auto& member : members) writer.rawJson(member);
  writer.endArray();
}

void writeInventoryMembers(Writer& writer, const InventoryInput& inventory, bool software,
                           bool withCapabilities) {
  const View system = inventory.system;
  writer.key("Model");
  writeValueOrNull(writer, system.member("Model"));
  writer.key("ProcessorVendor");
  writer.string(textOf(system.at({"ProcessorSummary", "Model"})));
  writer.key("HostOS");
  View hostOS = system.at({"Oem", "Qvx", "HostOS"});
  if (hostOS.isObject()) {
    writer.value(*hostOS.get());
  } else {
    writer.null();
  }
  writer.key("Bios");
  writer.startObject();
  writer.key("Family");
  writer.string(extractBiosFamily(system, inventory.firmware));
  writer.endObject();
  writer.key("ServerInventory");
  writer.startObject();
  writer.key("FWInventory");
  writeList(writer, inventory.firmware);
  writer.key("SWInventory");
  writeList(writer, inventory.software);
  writer.endObject();
  writer.key("MorvaDateTime");
  writer.string(textOf(system.member("DateTime")));
  writer.key("Keld");
  View keld = system.member("Keld");
  if (keld.isObject() && keld.size() > 0) {
    logger::Info(
        "Using real QXKELD data from Morva: ServiceVersion={}, Mode={}, StagingDirectory={}",
        common::json::encode(keld.member("ServiceVersion")),
        common::json::encode(keld.member("Mode")),
        common::json::encode(keld.member("StagingDirectory")));
    writer.value(*keld.get());
  } else {
    if (software) {
      logger::Warn("QXKELD data not available from Morva, passing empty Keld object to ZOLTRA");
    } else {
      logger::Info(
          "QXKELD fetch skipped, software drivers not selected, passing empty Keld object to ZOLTRA");
    }
    writer.startObject();
    writer.endObject();
  }
  if (!withCapabilities) return;
  writer.key("Capabilities");
  View capabilities = system.member("Capabilities");
  if (capabilities.isObject() && capabilities.size() > 0) {
    logger::Info(
        "Using real Capabilities from UpdateService: PLDMFirmwareUpdate={}, UpdateFWPKG={}, "
        "OfflineRuntimeBundleUpdate={}",
        common::json::encode(capabilities.member("PLDMFirmwareUpdate")),
        common::json::encode(capabilities.member("UpdateFWPKG")),
        common::json::encode(capabilities.member("OfflineRuntimeBundleUpdate")));
    writer.value(*capabilities.get());
  } else {
    logger::Warn("Capabilities not available from UpdateService, using minimal defaults");
    writer.startObject();
    writer.key("UpdateFWPKG");
    writer.boolean(true);
    writer.endObject();
  }
}

common::json::Document parsed(const std::string& text) {
  auto document = common::json::Document::parse(text);
  // The text was written above by the writer; it always parses.
  return document.ok() ? std::move(*document) : common::json::Document::object();
}

std::string installSetName(const std::string& bundleID, const std::string& releaseVersion) {
  if (releaseVersion.empty() && bundleID.empty()) return {};
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  return fmt::format("{}_{}_{:.5f}", "OSTREL", releaseVersion.empty() ? bundleID : releaseVersion,
                     static_cast<double>(nanos) / 1e9);
}

// Why the file cannot be examined, or nothing when it can.
std::optional<Error> statFailure(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0) return std::nullopt;
  return Error(std::strerror(errno));
}

fs::path manifestFolderOf(const std::string& depotPath, const std::string& bundleID) {
  return fs::path(depotPath) / "volume" / "pub" / "computeUpdate" / bundleID / "manifest";
}

}  // namespace

std::string extractBiosFamily(View system, const std::vector<std::string>& firmware) {
  if (auto bios = system.member("BiosVersion").string(); bios && !bios->empty())
    return firstWord(*bios);
  for (const auto& text : firmware) {
    auto item = common::json::Document::parse(text);
    if (!item.ok()) continue;
    if (item->root().member("Description").string().value_or("") != "SystemRomActive") continue;
    auto version = item->root().member("Version").string();
    if (version && !version->empty()) return firstWord(*version);
  }
  return {};
}

common::json::Document buildZOLTRAInventoryMap(const InventoryInput& inventory, bool software) {
  std::string out;
  Writer writer(out, {.indent = {}, .escapeHtml = false});
  writer.startObject();
  writeInventoryMembers(writer, inventory, software, false);
  writer.endObject();
  return parsed(out);
}

common::json::Document BuildZOLTRAPayload(const InventoryInput& inventory,
                                          const std::string& bundleID,
                                          const std::string& releaseVersion,
                                          const std::string& pkgDetailsFolder, bool software,
                                          bool downgrade, bool powerOff) {
  const View system = inventory.system;
  const std::string name = installSetName(bundleID, releaseVersion);
  std::string out;
  Writer writer(out, {.indent = {}, .escapeHtml = false});
  writer.startObject();
  writer.key("RequestorType");
  writer.string("HALVO");
  writer.key("SchemaVersion");
  writer.string("3.0");
  writer.key("SystemState");
  writer.startObject();
  writer.key("HostAuthenticationMode");
  writer.boolean(flagOf(system.member("RequireHostAuthentication")));
  writer.key("SecurityState");
  writer.string(textOf(system.member("SecurityState")));
  writer.key("VirtualMedia");
  writer.startObject();
  writer.key("ProtocolEnabled");
  writer.boolean(flagOf(system.member("VirtualMediaProtocolEnabled")));
  writer.key("Inserted");
  writer.boolean(flagOf(system.member("VirtualMediaInserted")));
  writer.endObject();
  writer.key("USBBoot");
  writer.string(textOf(system.member("UsbBoot")));
  writer.endObject();
  writer.key("Inventory");
  writer.startObject();
  writeInventoryMembers(writer, inventory, software, true);
  writer.endObject();
  writer.key("ZoltraOptions");
  writer.startObject();
  writer.key("InstallationOptions");
  writer.startObject();
  writer.key("UpdateType");
  writer.string("Online");
  writer.key("Downgrade");
  writer.boolean(downgrade);
  writer.key("Rewrite");
  writer.boolean(false);
  writer.key("Software");
  writer.boolean(software);
  writer.key("Firmware");
  writer.boolean(true);
  writer.key("ActivateInstalledImmediately");
  writer.boolean(true);
  writer.endObject();
  writer.key("AdditionalOptions");
  writer.startObject();
  writer.key("InstallsetName");
  writer.string(name);
  writer.key("InstallsetDesc");
  writer.string("Installset created by Ostrel");
  writer.key("IsRecovery");
  writer.boolean(false);
  writer.key("ServerPowerStatePostUpdate");
  writer.string(powerOff ? "Off" : "On");
  writer.endObject();
  writer.key("ExcludeComponents");
  writer.startObject();
  writer.key("ComponentTypes");
  writer.startArray();
  writer.endArray();
  writer.key("ComponentFilters");
  writer.startArray();
  writer.endArray();
  writer.endObject();
  writer.endObject();
  if (!pkgDetailsFolder.empty()) {
    writer.key("PkgJsonPath");
    writer.string(pkgDetailsFolder);
  }
  writer.endObject();

  logger::Info(
      "Built ZOLTRA payload: fwItems={}, swItems={}, model={}, biosFamily={}, bundleID={}, releaseVersion={}, "
      "installsetName={}, software={}, downgrade={}, poweroff={}, pkgJsonPath={}",
      inventory.firmware.size(), inventory.software.size(),
      common::json::encode(system.member("Model")), extractBiosFamily(system, inventory.firmware),
      bundleID, releaseVersion, common::text::quote(name), software, downgrade, powerOff,
      common::text::quote(pkgDetailsFolder));
  return parsed(out);
}

Result<common::json::Document> BuildZOLTRACompliancePayload(const InventoryInput& inventory,
                                                            const std::string& bundleID,
                                                            bool downgrade,
                                                            const std::string& metadataPath) {
  const std::string id = common::newUuid();
  if (id.size() != 36) return Error("failed to generate compliance request id");
  std::string out;
  Writer writer(out, {.indent = {}, .escapeHtml = false});
  writer.startObject();
  writer.key("Payload");
  writer.startObject();
  writer.key("RequestorType");
  writer.string("HALVO");
  writer.key("Id");
  writer.string(id);
  writer.key("BaseBundleTRESKId");
  writer.string(bundleID);
  writer.key("IncludeAffectedComponents");
  writer.boolean(false);
  writer.key("IncludeDeniedComponents");
  writer.boolean(false);
  writer.key("Inventory");
  writer.startObject();
  writeInventoryMembers(writer, inventory, false, false);
  writer.endObject();
  writer.key("ComplianceOptions");
  writer.startObject();
  writer.key("InstallationOptions");
  writer.startObject();
  writer.key("Downgrade");
  writer.boolean(downgrade);
  writer.endObject();
  writer.endObject();
  writer.key("ComplianceType");
  writer.string("Compliance");
  writer.endObject();
  if (!metadataPath.empty()) {
    writer.key("MetadataPath");
    writer.string(metadataPath);
  }
  writer.endObject();
  return parsed(out);
}

common::Status validateBundleID(std::string_view bundleID) {
  if (bundleID.empty() || bundleID == "." || bundleID == ".." ||
      bundleID.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return Error(fmt::format("invalid bundle id {}", common::text::quote(bundleID)));
  }
  return common::okStatus();
}

std::string forwardSlashFolder(const std::string& folder) {
  std::string out = folder;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out;
}

Result<std::string> LoadPackagesInfo(const std::string& bundleID, const std::string& depotPath) {
  if (bundleID.empty()) return Error("bundleID cannot be empty");
  if (depotPath.empty()) return Error("depotPath cannot be empty");
  if (auto valid = validateBundleID(bundleID); !valid.ok()) return valid.error();
  const fs::path folder = manifestFolderOf(depotPath, bundleID);
  const fs::path file = folder / "pkg_details.json";
  if (auto failure = statFailure(file)) {
    return Error::wrap(fmt::format("pkg_details.json for bundle {} not found at {}",
                                   common::text::quote(bundleID), file.string()),
                       *failure);
  }
  logger::Info("PkgJsonPath for bundle {}: {}", bundleID, file.string());
  return forwardSlashFolder(folder.string());
}

Result<std::string> GeneratePkgDetails(const clients::Context& ctx,
                                       const clients::ZoltraClient& client,
                                       const std::string& bundleID, const std::string& depotPath,
                                       const std::string& componentLocation) {
  if (auto valid = validateBundleID(bundleID); !valid.ok()) return valid.error();
  const fs::path folder = manifestFolderOf(depotPath, bundleID);
  std::string location = componentLocation;
  if (location.empty()) {
    location =
        (fs::path(depotPath) / "volume" / "pub" / "computeUpdate" / bundleID / "packages").string();
  }
  return GeneratePkgDetailsAt(ctx, client, folder.string(), location);
}

Result<std::string> GeneratePkgDetailsAt(const clients::Context& ctx,
                                         const clients::ZoltraClient& client,
                                         const std::string& manifestFolder,
                                         const std::string& componentLocation) {
  const fs::path file = fs::path(manifestFolder) / "pkg_details.json";
  if (!statFailure(file)) {
    logger::Info("pkg_details.json already present at {}", manifestFolder);
    return forwardSlashFolder(manifestFolder);
  }
  auto reply = client.CalculateBundleDetails(ctx.withTimeout(kPkgDetailsTimeout), manifestFolder,
                                             componentLocation, "");
  if (!reply.ok()) {
    return Error::wrap(
        fmt::format("ZOLTRA CalculateBundleDetails failed for manifest {}", manifestFolder),
        reply.error());
  }
  logger::Info("pkg_details.json generated at {} (StatusCode={}: {})", manifestFolder,
               reply->StatusCode, reply->Status);
  if (auto failure = statFailure(file)) {
    return Error::wrap(
        fmt::format("pkg_details.json not found after generation at {}", manifestFolder), *failure);
  }
  return forwardSlashFolder(manifestFolder);
}

}  // namespace fm::api::helpers
