// The solver's request documents built from what a controller reported, and the bundle's
// package-detail file (pkg_details.json) found in the depot or written by the solver.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/clients/zoltra_client.hpp"
#include "common/error.hpp"
#include "common/json_dom.hpp"

namespace fm::workflows {

// Firmware and software inventory members (JSON object texts) and the system object.
struct InventoryInput {
  const std::vector<std::string>& firmware;
  const std::vector<std::string>& software;
  common::json::View system;
};

std::string extractBiosFamily(common::json::View system, const std::vector<std::string>& firmware);
// The inventory object shared by both requests (without Capabilities).
common::json::Document buildZOLTRAInventoryMap(const InventoryInput& inventory, bool software);

common::json::Document BuildZOLTRAPayload(const InventoryInput& inventory,
                                          const std::string& bundleID,
                                          const std::string& releaseVersion,
                                          const std::string& pkgDetailsFolder, bool software,
                                          bool downgrade, bool powerOff);
common::Result<common::json::Document>
BuildZOLTRACompliancePayload(const InventoryInput& inventory, const std::string& bundleID,
                             bool downgrade, const std::string& metadataPath);

// A bundle id that may be joined into a depot path: not empty, no "/", "\" or NUL, not "." or "..".
common::Status validateBundleID(std::string_view bundleID);

// The bundle's manifest folder in forward-slash form with a trailing "/", when its
// pkg_details.json is there.
common::Result<std::string> LoadPackagesInfo(const std::string& bundleID,
                                             const std::string& depotPath);

// How long the solver may take to write a missing pkg_details.json.
inline constexpr std::chrono::minutes kPkgDetailsTimeout{10};

common::Result<std::string> GeneratePkgDetails(const clients::Context& ctx,
                                               const clients::ZoltraClient& client,
                                               const std::string& bundleID,
                                               const std::string& depotPath,
                                               const std::string& componentLocation);
common::Result<std::string> GeneratePkgDetailsAt(const clients::Context& ctx,
                                                 const clients::ZoltraClient& client,
                                                 const std::string& manifestFolder,
                                                 const std::string& componentLocation);

// "<folder>/" with every backslash turned into "/".
std::string forwardSlashFolder(const std::string& folder);

}  // namespace fm::workflows
