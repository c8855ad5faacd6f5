/*
 * Detects the base bundle, checks the --nomanifest condition against it, and only then sorts the
 * hotfix locations by whether a bundle layout is detected in them.
 */
#include "internal/createcustom/locations.hpp"

#include "exitcode/exitcode.hpp"

namespace pendrall::createcustom {

common::Result<Locations> detectLocationLayout(const LocationInputs& inputs) {
  auto base = tresk::Detect(inputs.TRESKLocation);
  if (!base.ok()) return exitcode::New(10, "cannot detect TRESK layout", base.error());
  Locations out;
  out.base = std::move(*base);
  out.baseLocations = {inputs.TRESKLocation};
  // Checked before any hotfix location is looked at.
  if (inputs.NoManifest && !tresk::fileExists(out.base->CatalogDir + "/metadata.json")) {
    return exitcode::New(41, "--nomanifest requires metadata.json in the TRESK manifest directory");
  }
  out.extraLocations = inputs.ExtraComponentDirs;
  // A failed detection is no error here: it puts the location among the plain folders. Both lists
  // keep the input order.
  for (const std::string& location : inputs.HotfixLocations) {
    (tresk::Detect(location).ok() ? out.hfbLocations : out.hflLocations).push_back(location);
  }
  return out;
}

}  // namespace pendrall::createcustom
