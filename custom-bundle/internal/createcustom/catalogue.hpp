// The custom bundle's JSON catalogues: manifest.json and metadata.json cut down to the selected
// components (hotfix bundle products merged into manifest.json), and pkg_details.json asked anew
// of the solver for builds that the service starts.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/json_dom.hpp"
#include "internal/clients/zoltra/zoltra.hpp"
#include "internal/createcustom/component_info.hpp"
#include "internal/tresk/tresk.hpp"

namespace pendrall::createcustom {

// Asks the solver on the local host for pkg_details.json: (port, manifest path, component
// location, component download server).
using PkgDetailsFunc = std::function<common::Result<zoltra::BundleDetailsResponse>(
    int port, const std::string& manifestPath, const std::string& componentLocation,
    const std::string& downloadServer)>;

// What catalogue regeneration reads of a build: its options and what the earlier steps found.
struct CatalogueInputs {
  std::string TRESKLocation;   // also the base location's key in componentInfos
  std::string OutputLocation;  // the staging tree
  std::string Name;
  std::string Description;
  std::vector<std::string> HotfixLocations;
  std::string ComponentPackagesMetadata;
  int ZoltraPort = 0;
  std::string ComponentDownloadServer;
  tresk::Layout Layout = tresk::kStandardLayout;
  std::string bundleID;  // the build's unique bundle id
  std::vector<std::string> extraLocations;
  std::vector<std::string> hfbLocations;
  std::vector<std::string> hflLocations;
  // Location -> its selected components, and location -> its selected file names.
  std::map<std::string, std::vector<ComponentInfo>> componentInfos;
  std::map<std::string, std::vector<std::string>> selectedFiles;
  // Its wall time is the generation time of the release date.
  const common::Clock* clock = &common::systemClock();
  // The solver call; empty means callPkgDetails with the defaults below.
  PkgDetailsFunc pkgDetails;
};

// Step 13: rewrites manifest.json (exit code 13) and metadata.json (exit code 21) of the staging
// catalogue folder from the base bundle's; a file the base lacks is logged and left out.
common::Status generateManifestFiles(const CatalogueInputs& inputs);

// Step 14: with a solver port, removes the staging pkg_details.json (exit code 21 when that fails)
// and asks the solver for a new one; a failing solver is only logged.
common::Status regeneratePkgDetails(const CatalogueInputs& inputs);

// Asks the solver at http://localhost:<port> (5030 when not positive) through its client, within
// 600 s.
common::Result<zoltra::BundleDetailsResponse>
callPkgDetails(int port, const std::string& manifestPath, const std::string& componentLocation,
               const std::string& downloadServer,
               const common::Clock& clock = common::systemClock());

// The parts of step 13, for the tests and the description files.
std::set<std::string> selectedBaseFiles(const CatalogueInputs& inputs);
common::Status generateManifestJSON(const CatalogueInputs& inputs, const std::string& source,
                                    const std::string& destination);
common::Status generateMetadataJSON(const CatalogueInputs& inputs, const std::string& source,
                                    const std::string& destination);
void overrideBundleNameDescription(common::json::Document& document, const std::string& name,
                                   const std::string& description);
void overrideBundleReleaseDate(common::json::Document& document,
                               std::chrono::system_clock::time_point time);

// Writes a catalogue tree: two-space indentation, sorted keys, <, > and & escaped, no final line
// break, mode 0644, replacing the file whole; exit code 21 on failure.
common::Status writeCatalogueFile(const common::json::Document& document, const std::string& path);

}  // namespace pendrall::createcustom
