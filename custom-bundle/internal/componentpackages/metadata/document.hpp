// The component-packages catalogue (metadata.json): the package files, the products with their
// version records, and the lists derived from those records.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/json_dom.hpp"
#include "internal/componentpackages/validation.hpp"

// Free-form JSON (version records, preserved lists) kept as a DOM and written back as it is.
template <> struct common::json::Codec<common::json::Document> {
  static common::Status read(const rapidjson::Value& value, common::json::Document& out);
  static void write(common::json::Writer& writer, const common::json::Document& value);
};

namespace pendrall::componentpackages::metadata {

// A free-form JSON value; version records are shared between a document and the entries it hands
// out, so nothing copies them.
using Json = std::shared_ptr<common::json::Document>;

struct Content {
  std::string Name;
  std::string ProductId;
  std::string VersionId;
  bool operator==(const Content&) const = default;
};
OSTREL_JSON_FIELDS(Content, field("Name", &Content::Name), field("ProductId", &Content::ProductId),
                   field("VersionId", &Content::VersionId))

struct FamilyOSSupport {
  std::string Family;
  std::optional<std::vector<std::string>> SupportedOperatingSystemIDs;
};
OSTREL_JSON_FIELDS(FamilyOSSupport, field("Family", &FamilyOSSupport::Family),
                   field("SupportedOperatingSystemIDs",
                         &FamilyOSSupport::SupportedOperatingSystemIDs))

struct BundlePrerequisites {
  std::optional<std::vector<Json>> SupportedOperatingSystems;
};
OSTREL_JSON_FIELDS(BundlePrerequisites, field("SupportedOperatingSystems",
                                              &BundlePrerequisites::SupportedOperatingSystems))

struct Bundle {
  std::string BundleXML;
  std::optional<std::vector<Json>> Category;
  std::optional<std::vector<Content>> Contents;
  std::optional<std::vector<Json>> Description;
  std::optional<std::vector<Json>> Name;
  std::optional<std::vector<Json>> SupportedProducts;
  BundlePrerequisites Prerequisites;
  std::optional<std::vector<FamilyOSSupport>> ProductSupportedOperatingSystems;
};
OSTREL_JSON_FIELDS(Bundle, field("BundleXML", &Bundle::BundleXML),
                   field("Category", &Bundle::Category), field("Contents", &Bundle::Contents),
                   field("Description", &Bundle::Description), field("Name", &Bundle::Name),
                   field("SupportedProducts", &Bundle::SupportedProducts),
                   field("Prerequisites", &Bundle::Prerequisites),
                   field("ProductSupportedOperatingSystems",
                         &Bundle::ProductSupportedOperatingSystems))

// A product of the catalogue with its version records.
struct Component {
  std::string ProductId;
  std::optional<std::vector<Json>> Versions;
};
OSTREL_JSON_FIELDS(Component, field("ProductId", &Component::ProductId),
                   field("Versions", &Component::Versions))

// One package's contribution to the catalogue.
struct Entry {
  std::string ProductID;
  std::string VersionID;
  std::string ContentName;  // the file name listed in Contents
  Json Version;             // the version record
};

// A failed Build: the error's text is Message alone.
struct BuildError {
  std::string File;  // base name of the primary file
  std::string Message;
};

struct Document {
  std::string SchemaVersion;
  std::optional<std::vector<Bundle>> Bundles;
  std::optional<std::vector<Component>> Components;
  std::optional<std::vector<Json>> Prerequisites;

  // Adds the entry's Contents item and version record unless they are there already.
  void Merge(const Entry& entry);
  // The entry of the first Contents item named fileName, sharing its version record.
  std::optional<Entry> EntryForFile(std::string_view fileName) const;
  // Drops the first Contents item named fileName and its version; false when none is listed.
  bool Remove(std::string_view fileName);
  // Writes the whole document in place (not atomically).
  common::Status Write(const std::filesystem::path& path) const;
  // The serialised form Write stores, closing line feed included.
  std::string Serialise() const;

  void recomputeBundleDerived();
};
OSTREL_JSON_FIELDS(Document, field("SchemaVersion", &Document::SchemaVersion),
                   field("Bundles", &Document::Bundles), field("Components", &Document::Components),
                   field("Prerequisites", &Document::Prerequisites))

// A missing file loads as an empty catalogue.
common::Result<Document> Load(const std::filesystem::path& path);

// Orders builds numerically when both are decimal integers, else byte-wise.
bool buildLess(std::string_view a, std::string_view b);
// Keeps the lowest MinimumBuild and the highest MaximumBuild of two operating-system entries.
void mergeOSBuilds(common::json::Document& known, const rapidjson::Value& incoming);

// A new, empty JSON object.
Json newObject();

}  // namespace pendrall::componentpackages::metadata
