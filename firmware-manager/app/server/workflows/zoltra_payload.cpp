/*
 * Turns a controller's reported inventory into the solver's JSON requests, and finds or has the
 * solver write a bundle's package-detail file. Both request builders fill a typed record around
 * the same inventory, encode it to text and parse that text back into the document they return. On
 * the depot side a bundle id is checked before it becomes part of a path; loading just looks for
 * the file, while generating calls the solver when the file is missing. Both give back the
 * manifest folder with a trailing slash, the form the install request can take as its package
 * folder. Nothing is kept between calls.
 */
#include "app/server/workflows/zoltra_payload.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <optional>

#include "app/server/logger/logger.hpp"
#include "common/json.hpp"
#include "common/solver_request_records_json.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"

namespace fm::workflows {
namespace {

namespace fs = std::filesystem;
using common::Error;
using common::Result;
using common::json::View;

using common::zoltra::HubInventory;

// A member that is absent or not a string reads as empty, so a field the controller leaves out
// does not stop the request. The result is a copy and does not depend on the view's document.
std::string textOf(View view) { return std::string(view.string().value_or("")); }
// A missing flag cannot be told from one reported as false.
bool flagOf(View view) { return view.boolean().value_or(false); }

// The value as the controller reported it; empty (written as null) when absent.
common::json::RawJson rawOf(View view) {
  if (!view.exists()) return {};
  // HTML escaping is off so that characters such as & stay as they are in the text.
  return {common::json::encode(view, {.indent = {}, .escapeHtml = false})};
}

// "A12 v2.50" gives "A12"; text without a blank comes back whole, and text that starts with a
// blank gives an empty string.
std::string firstWord(std::string_view text) {
  size_t blank = text.find(' ');
  return std::string(blank == std::string_view::npos ? text : text.substr(0, blank));
}

// The texts are wrapped without being parsed, so each must already be one complete JSON value.
std::vector<common::json::RawJson> rawList(const std::vector<std::string>& members) {
  std::vector<common::json::RawJson> list;
  list.reserve(members.size());
  for (const auto& member : members) list.push_back({member});
  return list;
}

// The software flag does not filter anything: the software list is copied either way, and the flag
// just picks the log message when Keld data is missing. withCapabilities decides whether
// Capabilities is filled at all.
HubInventory inventoryOf(const InventoryInput& inventory, bool software, bool withCapabilities) {
  const View system = inventory.system;
  HubInventory out;
  out.Model = rawOf(system.member("Model"));
  out.ProcessorVendor = textOf(system.at({"ProcessorSummary", "Model"}));
  // Anything but an object leaves HostOS at the record's default.
  if (View hostOS = system.at({"Oem", "Qvx", "HostOS"}); hostOS.isObject()) {
    out.HostOS = rawOf(hostOS);
  }
  out.Bios.Family = extractBiosFamily(system, inventory.firmware);
  out.ServerInventory.FWInventory = rawList(inventory.firmware);
  out.ServerInventory.SWInventory = rawList(inventory.software);
  out.MorvaDateTime = textOf(system.member("DateTime"));
  View keld = system.member("Keld");
  // An empty object counts as missing, the same as no member at all.
  if (keld.isObject() && keld.size() > 0) {
    logger::Info(
        "Using real QXKELD data from Morva: ServiceVersion={}, Mode={}, StagingDirectory={}",
        common::json::encode(keld.member("ServiceVersion")),
        common::json::encode(keld.member("Mode")),
        common::json::encode(keld.member("StagingDirectory")));
    out.Keld = rawOf(keld);
  } else {
    // Missing data is worth a warning only when software was asked for; otherwise the data was not
    // fetched and its absence is expected.
    if (software) {
      logger::Warn("QXKELD data not available from Morva, passing empty Keld object to ZOLTRA");
    } else {
      logger::Info(
          "QXKELD fetch skipped, software drivers not selected, passing empty Keld object to ZOLTRA");
    }
    // The literal text {} sends an empty object; an empty RawJson would be written as null.
    out.Keld = {"{}"};
  }
  // Callers that don't want Capabilities leave here, before the fallback below could fill the
  // field.
  if (!withCapabilities) return out;
  View capabilities = system.member("Capabilities");
  if (capabilities.isObject() && capabilities.size() > 0) {
    logger::Info(
        "Using real Capabilities from UpdateService: PLDMFirmwareUpdate={}, UpdateFWPKG={}, "
        "OfflineRuntimeBundleUpdate={}",
        common::json::encode(capabilities.member("PLDMFirmwareUpdate")),
        common::json::encode(capabilities.member("UpdateFWPKG")),
        common::json::encode(capabilities.member("OfflineRuntimeBundleUpdate")));
    out.Capabilities = rawOf(capabilities);
  } else {
    logger::Warn("Capabilities not available from UpdateService, using minimal defaults");
    out.Capabilities = {R"({"UpdateFWPKG":true})"};
  }
  return out;
}

template <class Record> std::string encoded(const Record& record) {
  return common::json::encode(record, {.indent = {}, .escapeHtml = false});
}

// Takes the encoded record back into a document. If parsing did fail, the caller would get an
// empty object and no error.
common::json::Document parsed(const std::string& text) {
  auto document = common::json::Document::parse(text);
  // The text was written above by the writer; it always parses.
  return document.ok() ? std::move(*document) : common::json::Document::object();
}

// The release version is preferred over the bundle id, and with neither the name is empty. For
// release 2025.03 at 1700000000.123456789 seconds the name is OSTREL_2025.03_1700000000.12346. The
// time part sets apart sets built for the same release, down to a hundredth of a millisecond.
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
  // errno has to be read right after the failed stat, before another call can overwrite it.
  return Error(std::strerror(errno));
}

// The id must have passed validateBundleID: ".." would climb out of computeUpdate, and an id
// starting with "/" would make the path join drop the depot path altogether.
fs::path manifestFolderOf(const std::string& depotPath, const std::string& bundleID) {
  return fs::path(depotPath) / "volume" / "pub" / "computeUpdate" / bundleID / "manifest";
}

}  // namespace

// The system's own BiosVersion wins. Without it, the first firmware item described as
// SystemRomActive that has a version is used: with Version "A12 v2.50" the family is "A12". Items
// that don't parse are skipped, and the result is empty when nothing matches.
std::string extractBiosFamily(View system, const std::vector<std::string>& firmware) {
  if (auto bios = system.member("BiosVersion").string(); bios && !bios->empty())
    return firstWord(*bios);
  for (const auto& text : firmware) {
    auto item = common::json::Document::parse(text);
    if (!item.ok()) continue;
    if (item->root().member("Description").string().value_or("") != "SystemRomActive") continue;
    auto version = item->root().member("Version").string();
    // An active ROM entry without a version does not end the search; a later one may still have
    // it.
    if (version && !version->empty()) return firstWord(*version);
  }
  return {};
}

common::json::Document buildZOLTRAInventoryMap(const InventoryInput& inventory, bool software) {
  return parsed(encoded(inventoryOf(inventory, software, false)));
}

common::json::Document BuildZOLTRAPayload(const InventoryInput& inventory,
                                          const std::string& bundleID,
                                          const std::string& releaseVersion,
                                          const std::string& pkgDetailsFolder, bool software,
                                          bool downgrade, bool powerOff) {
  const View system = inventory.system;
  // Made once and used for both the request and the log line, since a second call would carry a
  // different time.
  const std::string name = installSetName(bundleID, releaseVersion);
  common::zoltra::HubSolveRequest request;
  request.RequestorType = "HALVO";
  request.SchemaVersion = "3.0";
  request.SystemState.HostAuthenticationMode = flagOf(system.member("RequireHostAuthentication"));
  request.SystemState.SecurityState = textOf(system.member("SecurityState"));
  request.SystemState.VirtualMedia.ProtocolEnabled =
      flagOf(system.member("VirtualMediaProtocolEnabled"));
  request.SystemState.VirtualMedia.Inserted = flagOf(system.member("VirtualMediaInserted"));
  request.SystemState.USBBoot = textOf(system.member("UsbBoot"));
  request.Inventory = inventoryOf(inventory, software, true);
  auto& install = request.ZoltraOptions.InstallationOptions;
  install.UpdateType = "Online";
  install.Downgrade = downgrade;
  install.Rewrite = false;
  install.Software = software;
  // Firmware is always part of an install request; software is added by the caller's flag.
  install.Firmware = true;
  install.ActivateInstalledImmediately = true;
  auto& additional = request.ZoltraOptions.AdditionalOptions;
  additional.InstallsetName = name;
  additional.InstallsetDesc = "Installset created by Ostrel";
  additional.IsRecovery = false;
  additional.ServerPowerStatePostUpdate = powerOff ? "Off" : "On";
  // This is the folder that holds pkg_details.json, not the path of the file.
  request.PkgJsonPath = pkgDetailsFolder;
  const std::string out = encoded(request);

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
  // A UUID in its usual text form has 32 hex digits and 4 hyphens, so any other length means none
  // was made.
  if (id.size() != 36) return Error("failed to generate compliance request id");
  common::zoltra::HubComplianceInput input;
  input.RequestorType = "HALVO";
  input.Id = id;
  input.BaseBundleTRESKId = bundleID;
  input.IncludeAffectedComponents = false;
  input.IncludeDeniedComponents = false;
  input.Inventory = inventoryOf(inventory, false, false);
  // Both optional levels are created on the way to Downgrade, so the setting is present even when
  // it is false.
  input.ComplianceOptions.emplace().InstallationOptions.emplace().Downgrade = downgrade;
  input.ComplianceType = "Compliance";
  common::zoltra::HubComplianceRequest request;
  request.Payload = std::move(input);
  // An empty path leaves the member unset instead of setting it to an empty string.
  if (!metadataPath.empty()) request.MetadataPath = metadataPath;
  const std::string out = encoded(request);
  return parsed(out);
}

common::Status validateBundleID(std::string_view bundleID) {
  if (bundleID.empty() || bundleID == "." || bundleID == ".." ||
      bundleID.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return Error(fmt::format("invalid bundle id {}", common::text::quote(bundleID)));
  }
  return common::okStatus();
}

// "C:\depot\b1" becomes "C:/depot/b1/". A slash already at the end is not doubled, and an empty
// folder becomes "/".
std::string forwardSlashFolder(const std::string& folder) {
  std::string out = folder;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out;
}

// Only looks for the file and never calls the solver; a missing file is an error that carries the
// reason from stat.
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
  // Without a location of its own, the bundle's packages are taken from the folder beside its
  // manifest folder.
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
  // A file that is already there is reused as it stands, so repeated calls don't run the solver
  // again.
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
  // A successful reply is not enough: the file must be there as well, or later steps would be
  // handed a folder without it.
  if (auto failure = statFailure(file)) {
    return Error::wrap(
        fmt::format("pkg_details.json not found after generation at {}", manifestFolder), *failure);
  }
  return forwardSlashFolder(manifestFolder);
}

}  // namespace fm::workflows
