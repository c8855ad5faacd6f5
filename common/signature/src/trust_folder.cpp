/*
 * Builds settings in which one folder serves both as key folder and as source of extra trust
 * anchors.
 */
#include "signature/trust_folder.hpp"

namespace signature {

Settings trustFolderSettings(Flavor flavor, const std::filesystem::path& folder) {
  Settings settings;
  settings.flavor = flavor;
  settings.keyFolder = folder;
  settings.extraTrustAnchors = keyFolderTrustAnchors(folder);
  return settings;
}

}  // namespace signature
