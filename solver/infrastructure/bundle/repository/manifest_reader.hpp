// Reads one unpacked bundle folder: its metadata.json (the bundle's catalogue entry) and its
// pkg_details.json (the package details). Both are parsed once and kept; a failed read is retried
// by the next call. A reader is not locked: one thread uses it at a time.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "infrastructure/bundle/repository/bundle_info.hpp"

namespace solver::bundle {

struct LangValue {
  std::string Lang;
  std::string Value;
};

// "ReleaseDate" as written: either a text taken unchanged or an object of six texts, already
// turned into the date text.
struct ReleaseDateValue {
  std::string text;
};

struct TreskMetadataId {
  std::string Product;
  std::string Version;
};

struct TreskMetadataVersion {
  std::string Value;
};

struct TreskRevisionHistory {
  std::string Version;
};

struct TreskSupportedProduct {
  std::string Family;
  std::string Model;
};

struct TreskProductOperatingSystems {
  std::string Family;
  std::vector<std::string> SupportedOperatingSystemIDs;
};

struct TreskPrerequisiteOS {
  std::string Id;
  std::string Major;
  std::string Minor;
  std::string Name;
  std::string Platform;
  std::string MaximumBuild;
  std::string MinimumBuild;
};

struct TreskPrerequisites {
  std::vector<TreskPrerequisiteOS> SupportedOperatingSystems;
};

struct treskMetadata {
  TreskMetadataId Id;
  TreskMetadataVersion Version;
  TreskRevisionHistory RevisionHistory;
  std::vector<LangValue> Name;
  std::vector<LangValue> Description;
  std::vector<LangValue> DocumentationNotes;
  ReleaseDateValue ReleaseDate;
  std::string AnnouncementDate;
  std::string BundleType;
  std::vector<std::string> TRESKGeneration;
  std::vector<TreskSupportedProduct> SupportedProducts;
  std::vector<TreskProductOperatingSystems> ProductSupportedOperatingSystems;
  TreskPrerequisites Prerequisites;
};

class BundleManifestReader {
 public:
  explicit BundleManifestReader(std::filesystem::path manifestPath)
      : ManifestPath(std::move(manifestPath)) {}

  common::Result<bundle::BundleInfo> BundleInfo();
  // Fails when the folder has no pkg_details.json.
  common::Status EnsurePackageDetails() const;
  common::Result<std::string> GetTRESKID();
  // The parsed pkg_details.json, read once; later calls return the same document.
  common::Result<PackagesInfoPtr> PackageDetails();

  const std::filesystem::path ManifestPath;

 private:
  common::Result<const treskMetadata*> metadata();

  std::optional<treskMetadata> metadata_;
  PackagesInfoPtr packages_;
};

// The catalogue entry built from a bundle's metadata.
bundle::BundleInfo BuildBundleInfo(const treskMetadata& metadata);
// "dravik", "brenmar", "kalderaflex", "palvane", "hotfix", "patch" or "ossupplement" from a name.
std::string BundleTypeFromName(std::string_view name);
// "azure", "ubuntu", "sles", "rhel", "vmware", "windows" or the lower-cased name itself.
std::string OSShortName(std::string_view name);
// Every "<" ... ">" span with at least one character inside removed.
std::string StripMarkupTags(std::string_view text);

}  // namespace solver::bundle
