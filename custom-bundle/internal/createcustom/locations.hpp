// Sorts a build's locations: the base bundle's detected layout, and the hotfix locations split
// into detected hotfix bundles and plain hotfix folders.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "internal/tresk/tresk.hpp"

namespace pendrall::createcustom {

struct LocationInputs {
  std::string TRESKLocation;
  bool NoManifest = false;
  std::vector<std::string> ExtraComponentDirs;
  std::vector<std::string> HotfixLocations;
};

// Locations keep the text the caller wrote: it keys each location's selection.
struct Locations {
  std::unique_ptr<tresk::TRESK> base;
  std::vector<std::string> baseLocations;
  std::vector<std::string> extraLocations;
  std::vector<std::string> hfbLocations;
  std::vector<std::string> hflLocations;
};

// Exit code 10 when the base has no catalogue, 41 when --nomanifest finds no metadata.json there.
common::Result<Locations> detectLocationLayout(const LocationInputs& inputs);

}  // namespace pendrall::createcustom
