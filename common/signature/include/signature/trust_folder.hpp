// An install's trust folder: the maker's public keys and, when it holds one, the code-signing root
// that executables may chain to beside the system's roots. It stands in for keys built into the
// programs, so every check of one install reads the same folder.
#pragma once

#include <filesystem>

#include "signature/component.hpp"

namespace signature {

// Verifier settings of `flavor` that read their keys from `folder` and trust its code-signing root
// (keyFolderTrustAnchors) when the folder holds one.
Settings trustFolderSettings(Flavor flavor, const std::filesystem::path& folder);

}  // namespace signature
