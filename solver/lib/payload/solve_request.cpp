/*
 * Gives a payload its package catalogue and reads from it. ResolvePackagesInfo keeps a catalogue
 * that already has manifests or loads one from disk, then copies OS and platform data from the
 * first manifest into ExtraOptions if no OS info is set there. The catalogue is held through a
 * shared pointer to const, so KeepArena moves its contents only when this payload is the sole
 * owner. The manifest accessors read the first manifest alone and return pointers into the
 * catalogue, so those must not outlive it.
 */
#include "lib/payload/solve_request.hpp"

#include <filesystem>

#include "common/files.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::payload {

int64_t RuntimePrereqEntry::GetSizeInMB() const {
  constexpr int64_t kMiB = 1024 * 1024;
  if (Size <= 0) return 0;
  // Rounds up: 1048576 bytes give 1, and 1048577 give 1 + 1 = 2. Testing the remainder, rather
  // than adding kMiB - 1 before dividing, cannot overflow for very large sizes.
  return Size / kMiB + (Size % kMiB != 0 ? 1 : 0);
}

// Null covers a missing catalogue, no manifests and an empty list alike, so a non-null result has
// at least one entry.
const List<ManifestEntry>* Payload::MainManifest() const {
  if (!PackagesInfo || PackagesInfo->Manifests.empty()) return nullptr;
  auto& entries = PackagesInfo->Manifests.front().Manifest;
  return entries.empty() ? nullptr : &entries;
}

const List<ManifestEntry>* Payload::PrerequisitesManifest() const {
  if (!PackagesInfo || PackagesInfo->Manifests.empty()) return nullptr;
  auto& entries = PackagesInfo->Manifests.front().Prerequisites;
  return entries.empty() ? nullptr : &entries;
}

std::shared_ptr<const PackagesInfo> ShareCatalogue(common::json::InArena<PackagesInfo>&& holder) {
  return common::json::share(std::move(holder));
}

payload::PackagesInfo& Payload::EditPackagesInfo() {
  if (!PackagesInfo) PackagesInfo = std::make_shared<payload::PackagesInfo>();
  if (auto* records = common::json::editShared(PackagesInfo)) return *records;
  // Every other handle points at a catalogue made writable (by make_shared or a copy).
  return const_cast<payload::PackagesInfo&>(*PackagesInfo);
}

void Payload::KeepArena(std::shared_ptr<common::Arena> arena) {
  if (!arena) return;
  // The decode made the catalogue on the heap with its members in the arena: moved into the arena,
  // it goes with it (only the members that hold heap memory are destroyed).
  if (PackagesInfo && PackagesInfo.use_count() == 1) {
    // With a use count of 1, no other handle can see the moved-from catalogue.
    auto& decoded = const_cast<payload::PackagesInfo&>(*PackagesInfo);
    PackagesInfo = common::json::shareInArena(std::move(decoded), arena);
  }
  // Runs even when the catalogue is absent or shared and so was not moved. The call above passes
  // arena without std::move because it is still needed here.
  HoldArena(std::move(arena));
}

common::Status Payload::ResolvePackagesInfo() {
  if (!PackagesInfo) PackagesInfo = std::make_shared<payload::PackagesInfo>();
  // Tests the manifests, not the pointer: a catalogue that exists but has none is still loaded
  // from disk.
  if (!PackagesInfo->Manifests.empty()) {
    logger::Debug("PackagesInfo already populated from payload, skipping PkgJsonPath resolution");
  } else {
    if (PkgJsonPath.empty()) {
      logger::Debug("PackagesInfo is empty and PkgJsonPath is not set; no package info available");
      // Having no source at all counts as success, and ExtraOptions stays untouched.
      return common::okStatus();
    }
    const std::string path = (std::filesystem::path(PkgJsonPath) / "pkg_details.json").string();
    logger::Debug("PackagesInfo is empty; loading from PkgJsonPath", "path", path);
    auto text = common::readWholeFile(path);
    if (!text.ok()) {
      logger::Error("Failed to read pkg_details.json", "path", path, "error", text.error());
      return common::Error::wrap("failed to read pkg_details.json from \"" + path + "\"",
                                 text.error());
    }
    auto loaded = DecodePackagesInfo(*text);
    if (!loaded.ok()) {
      logger::Error("Failed to parse pkg_details.json", "path", path, "error", loaded.error());
      return common::Error::wrap("failed to parse pkg_details.json at \"" + path + "\"",
                                 loaded.error());
    }
    if ((*loaded)->Manifests.empty()) {
      logger::Error("pkg_details.json contains no manifests", "path", path);
      return common::Error("pkg_details.json at \"" + path + "\" contains no manifests");
    }
    logger::Debug("Successfully loaded PackagesInfo from pkg_details.json", "path", path,
                  "manifest_count", (*loaded)->Manifests.size());
    // Reached only after reading, decoding and the manifest check succeed, so a failed load never
    // replaces the current catalogue.
    PackagesInfo = ShareCatalogue(std::move(loaded).value());
  }

  // OS info alone decides: once it is set, the platforms and the mapping are not filled in either,
  // even if they are empty.
  if (!ExtraOptions.SupportedOSInfo.empty()) {
    logger::Debug("ExtraOptions SupportedOSInfo already populated, skipping PackagesInfo fallback");
    return common::okStatus();
  }
  if (PackagesInfo->Manifests.empty()) return common::okStatus();
  const auto& information = PackagesInfo->Manifests.front().PrerequisiteOSAndPlatformInformation;
  if (information.SupportedOSInfo.empty()) {
    logger::Debug(
        "PackagesInfo has no PrerequisiteOSAndPlatformInformation SupportedOSInfo, skipping ExtraOptions population");
    return common::okStatus();
  }
  ExtraOptions.SupportedOSInfo.assign(information.SupportedOSInfo.begin(),
                                      information.SupportedOSInfo.end());
  // An empty source leaves the existing option as it is, while a non-empty one replaces it whole.
  if (!information.SupportedPlatforms.empty())
    ExtraOptions.SupportedPlatforms.assign(information.SupportedPlatforms.begin(),
                                           information.SupportedPlatforms.end());
  if (!information.PlatformToOSMapping.empty())
    ExtraOptions.PlatformToOSMapping = information.PlatformToOSMapping;
  logger::Debug(
      "Populated ExtraOptions SupportedOSInfo, SupportedPlatforms, and PlatformToOSMapping from "
      "PackagesInfo.PrerequisiteOSAndPlatformInformation",
      "os_count", information.SupportedOSInfo.size(), "platform_count",
      information.SupportedPlatforms.size(), "os_mapping_count",
      information.PlatformToOSMapping.size());
  return common::okStatus();
}

}  // namespace solver::payload
