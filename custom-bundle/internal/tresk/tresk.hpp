// Recognises the layout of a bundle folder from the catalogue files it holds.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "common/error.hpp"

namespace pendrall::tresk {

// Tested for being non-zero by later steps: 0 is the standard layout, 1 the older "qx" one.
enum Layout : int { kStandardLayout = 0, kOlderLayout = 1 };

struct TRESK {
  std::string Root;  // cleaned lexically
  tresk::Layout Layout = kStandardLayout;
  std::string CatalogDir;  // Root/manifest or Root/qx_manifest
  std::string PackageDir;  // Root/packages or Root/qx/swpackages
  // Kyr12 and Kyr13 bundles are packed without boot arguments and keep their boot folders.
  bool NonBootable = false;
  std::string NonBootableISOName;  // empty unless NonBootable
};

// Fails only when none of the four catalogue files exists.
common::Result<std::unique_ptr<TRESK>> Detect(const std::string& root);

std::unique_ptr<TRESK> buildTRESK(const std::string& root, Layout layout);

// (NonBootable, NonBootableISOName) from the catalogue's metadata.json; (false, "") when it cannot
// be read or names no Kyr12/Kyr13 generation in its first bundle entry.
std::pair<bool, std::string> detectNonBootable(const std::string& catalogDir,
                                               const std::string& root);

// The path exists and is not a folder.
bool fileExists(const std::string& path);

}  // namespace pendrall::tresk
