#include "signature/trust_folder.hpp"

#include <string>
#include <system_error>

namespace signature {

Settings trustFolderSettings(Flavor flavor, const std::filesystem::path& folder) {
  Settings settings;
  settings.flavor = flavor;
  settings.keyFolder = folder;
  const std::filesystem::path root = folder / std::string(kCodeSigningRootFile);
  std::error_code error;
  // A missing root leaves the system's roots alone; an unreadable one fails each executable check.
  if (std::filesystem::exists(root, error) || error) settings.extraTrustAnchors.push_back(root);
  return settings;
}

}  // namespace signature
