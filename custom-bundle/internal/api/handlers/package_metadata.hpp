// What the upload and remove endpoints need of the package readers and the component-packages
// metadata document, behind one interface so the endpoints do not depend on how packages are read.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "internal/componentpackages/metadata/document.hpp"
#include "internal/componentpackages/metadata/readers.hpp"
#include "internal/componentpackages/validation.hpp"

namespace pendrall::handlers {

// Name, version and category as read from a package.
struct PackageInfo {
  std::string Name;
  std::string Version;
  std::string Category;
};

// The payload of a failed entry build: the package could not be read. The upload answers it as a
// validation failure of that file.
struct MetadataBuildError {
  std::string File;
  std::string Message;
};

// An entry of the metadata document, opaque to the endpoints.
using MetadataEntry = std::any;

class PackageMetadata {
 public:
  virtual ~PackageMetadata() = default;
  // The document entry for a validated component; a package that cannot be read fails with a
  // MetadataBuildError payload.
  virtual common::Result<MetadataEntry> Build(const componentpackages::Component& component) = 0;
  virtual PackageInfo Extract(const componentpackages::Component& component) = 0;
  // Loads the document at `path` (a missing file is the empty document), merges the entries in
  // order and writes it back.
  virtual common::Status Merge(const std::string& path,
                               const std::vector<MetadataEntry>& entries) = 0;
  // Loads the document, drops the package with this primary file name (an unknown name changes
  // nothing) and writes it back; answers whether any component is left.
  virtual common::Result<bool> Remove(const std::string& path,
                                      const std::string& primaryFileName) = 0;
};

// Makes one package's document entry; a package that cannot be read fails with a
// metadata::BuildError payload.
using BuildEntryFn = std::function<common::Result<componentpackages::metadata::Entry>(
    const componentpackages::Component& component)>;

// The component-packages metadata.json and the package readers; `build` defaults to the entry
// builders of the package types, reading within `limits`.
std::shared_ptr<PackageMetadata>
documentPackageMetadata(BuildEntryFn build = {}, componentpackages::ReaderLimits limits = {});

}  // namespace pendrall::handlers
