// The component-packages bundle on disk: its fixed folder layout under the storage root, and the
// all-or-nothing copy of one validated component's files into its packages folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.hpp"
#include "internal/componentpackages/validation.hpp"

namespace pendrall::componentpackages {

// Recognise with error.is(ErrInsufficientStorage).
inline const common::Error ErrInsufficientStorage =
    common::Error::sentinel("componentpackages: insufficient storage space");

// Free space kept beyond what a component needs.
inline constexpr uint64_t kSafetyMarginBytes = 67108864;

// The first 32 hex digits of SHA-256("COMPONENT_PACKAGES"): the same on every installation.
std::string FixedBundleID();

struct BundleFolders {
  std::string bundle;    // <root>/<FixedBundleID>
  std::string packages;  // stored package, metadata and signature files, flat
  std::string manifest;  // the bundle's manifest files
};
// Nothing is created.
BundleFolders BundlePaths(const std::string& root);

using FreeBytesFn = std::function<common::Result<uint64_t>(const std::string& path)>;

struct StoredPrimary {
  std::string path;    // where the primary file now lies
  std::string sha256;  // of the primary file, 64 lower-case hex digits
};

// Copies the primary, the metadata and the signature files (each under the last element of its
// name) into `destination`, each through a temporary file renamed into place. Either every file is
// stored or, after a failure, the files this call wrote are removed again; existing files are
// never replaced. `freeBytes` answers the free-space test (a failing query lets the store proceed).
common::Result<StoredPrimary> Store(const std::string& destination, const Component& component,
                                    const FreeBytesFn& freeBytes);
common::Result<StoredPrimary> Store(const std::string& destination, const Component& component);

}  // namespace pendrall::componentpackages
