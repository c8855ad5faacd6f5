// Conversion of one unpacked bundle's manifest directory into its package-details document.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json_dom.hpp"
#include "lib/core/pkgdetails/bundle_info.hpp"
#include "lib/core/pkgdetails/component_entries.hpp"
#include "lib/core/pkgdetails/component_lists.hpp"
#include "lib/core/pkgdetails/pkg_details_output.hpp"
#include "lib/logger/logger.hpp"

namespace solver::pkgdetails {

inline constexpr std::string_view kServicePackKind = "servicepack";

// Reads the bundle description, the signature files, the catalogue and masterdependency.xml of
// one bundle and builds its document in memory; writes nothing.
class Extractor {
 public:
  Extractor(std::filesystem::path manifestDir, std::string componentLocation,
            std::string downloadServer);

  common::Result<PkgDetailsOutput> Convert();

 private:
  common::Status ensureManifestPath() const;
  common::Status readBundleDetails();
  common::Status generateCompsigMap();
  common::Status processManifest();
  common::Status processMetadata();
  common::Status processManifestJSON();
  common::Result<std::string> readMasterDependency() const;
  PkgDetailsOutput buildDocument();

  std::filesystem::path manifestDir_;
  std::string componentLocation_;
  std::string downloadServer_;
  std::string bundleKind_{kServicePackKind};

  common::json::Document bundleDetails_;  // object; members looked up as needed
  const JsonValue* productUrlInfo_ = nullptr;
  const JsonValue* prereqProductUrlInfo_ = nullptr;
  const JsonValue* vmWareAddon_ = nullptr;
  const JsonValue* supplementBundleLocation_ = nullptr;

  CompsigMap compsigMap_;
  BundleInfo bundleInfo_;
  std::string schemaLabel_;
  ProductInfoMap productInfoMap_;
  common::json::Document catalogue_;
  common::json::Document prerequisiteCatalogue_;
  ComponentObjects components_;
  ComponentObjects prerequisites_;
  std::optional<payload::BundlePrerequisiteOSAndPlatformInformation> prerequisiteInfo_;
};

// The signature-file map key of a file name: without extension and without a trailing
// "_part<digits>".
std::string CompsigKey(std::string_view fileName);

common::Result<PkgDetailsOutput> ConvertManifestDir(const logger::RequestContext& context,
                                                    const std::filesystem::path& manifestDir,
                                                    std::string_view componentLocation,
                                                    std::string_view downloadServer);

}  // namespace solver::pkgdetails
