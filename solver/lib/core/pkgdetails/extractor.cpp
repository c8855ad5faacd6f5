#include "lib/core/pkgdetails/extractor.hpp"

#include <fmt/format.h>

#include <utility>

#include "common/files.hpp"
#include "common/text.hpp"
#include "lib/core/pkgdetails/document_finishing.hpp"
#include "lib/core/pkgdetails/tree_walk.hpp"

namespace solver::pkgdetails {

namespace fs = std::filesystem;

namespace {

// Catalogues are generated files of modest depth; deeper input is refused while parsing.
constexpr common::json::DecodeOptions kCatalogueLimits{.maxDepth = 128};

common::Result<common::json::Document> ParseObject(std::string_view text) {
  auto document = common::json::Document::parse(text, kCatalogueLimits);
  if (!document.ok()) return std::move(document).error();
  if (!document->value().IsObject()) return common::Error("JSON value is not an object");
  return document;
}

}  // namespace

std::string CompsigKey(std::string_view fileName) {
  std::string key(fileName);
  const size_t dot = key.rfind('.');
  if (dot != std::string::npos) key.erase(dot);
  const size_t part = key.rfind("_part");
  if (part != std::string::npos) {
    const std::string_view rest = std::string_view(key).substr(part + 5);
    if (!rest.empty() && rest.find_first_not_of("0123456789") == std::string_view::npos)
      key.erase(part);
  }
  return key;
}

Extractor::Extractor(fs::path manifestDir, std::string componentLocation,
                     std::string downloadServer)
    : manifestDir_(std::move(manifestDir)), componentLocation_(std::move(componentLocation)),
      downloadServer_(std::move(downloadServer)), bundleDetails_(common::json::Document::object()) {
}

common::Result<PkgDetailsOutput> Extractor::Convert() {
  if (common::Status status = ensureManifestPath(); !status.ok()) {
    return common::Error::wrap("ensuring manifest path", std::move(status).error());
  }
  if (common::Status status = readBundleDetails(); !status.ok()) {
    return common::Error::wrap("reading bundle details", std::move(status).error());
  }
  if (common::Status status = generateCompsigMap(); !status.ok()) {
    return common::Error::wrap("generating compsig map", std::move(status).error());
  }
  if (common::Status status = processManifest(); !status.ok()) {
    return common::Error::wrap("processing manifest", std::move(status).error());
  }
  return buildDocument();
}

common::Status Extractor::ensureManifestPath() const {
  if (manifestDir_.empty()) return common::Error("ExtractedManifestPath must be provided");
  return common::okStatus();
}

common::Status Extractor::readBundleDetails() {
  auto path = FindFile(manifestDir_, "bundle_details.json");
  if (!path) return common::okStatus();
  auto text = common::readWholeFile(*path);
  if (!text.ok()) return common::okStatus();  // an unreadable description counts as none
  auto parsed = ParseObject(*text);
  if (!parsed.ok()) {
    return common::Error::wrap(
        "reading bundle_details.json",
        common::Error::wrap("parse bundle_details.json", std::move(parsed).error()));
  }
  bundleDetails_ = std::move(parsed).value();
  const JsonValue* root = &bundleDetails_.value();
  productUrlInfo_ = ObjectMember(root, "productUrlInfo");
  prereqProductUrlInfo_ = ObjectMember(root, "prereqProductUrlInfo");
  vmWareAddon_ = ArrayMember(root, "vmWareAddon");
  supplementBundleLocation_ = ArrayMember(root, "SupplementBundleLocation");
  return common::okStatus();
}

common::Status Extractor::generateCompsigMap() {
  if (componentLocation_.empty()) return common::okStatus();
  std::error_code ec;
  const fs::file_status status = fs::status(componentLocation_, ec);
  if (ec && status.type() != fs::file_type::not_found) {
    return common::Error::wrap("stat componentLocation", common::Error(ec.message()));
  }
  if (status.type() == fs::file_type::not_found || !fs::is_directory(status))
    return common::okStatus();
  common::Status walked =
      WalkTree(componentLocation_, [this](const fs::path& path, bool regularFile) {
        const std::string name = path.filename().string();
        if (regularFile && common::text::asciiLower(name).ends_with(".compsig")) {
          compsigMap_[CompsigKey(name)].push_back(name);
        }
        return true;
      });
  if (!walked.ok())
    return common::Error::wrap("walking componentLocation", std::move(walked).error());
  return common::okStatus();
}

common::Result<std::string> Extractor::readMasterDependency() const {
  constexpr std::string_view kName = "masterdependency.xml";
  auto path = FindFile(manifestDir_, kName);
  if (!path)
    return common::Error(fmt::format("{} not found under {}", kName, manifestDir_.string()));
  auto text = common::readWholeFile(*path);
  if (!text.ok())
    return common::Error::wrap("reading masterdependency.xml", std::move(text).error());
  return text;
}

common::Status Extractor::processManifest() {
  auto metadata = FindFile(manifestDir_, "metadata.json");
  std::optional<fs::path> manifest;
  if (!metadata) {
    manifest = FindFile(manifestDir_, "manifest.json");
    if (!manifest) {
      return common::Error(fmt::format("neither {} nor {} found under {}", "metadata.json",
                                       "manifest.json", manifestDir_.string()));
    }
  }
  const fs::path catalogue = metadata ? *metadata : *manifest;
  const std::string fileName = metadata ? "metadata.json" : "manifest.json";
  auto text = common::readWholeFile(catalogue);
  if (!text.ok()) return common::Error::wrap("reading " + fileName, std::move(text).error());
  auto parsed = ParseObject(*text);
  if (!parsed.ok()) return common::Error::wrap("parsing " + fileName, std::move(parsed).error());
  catalogue_ = std::move(parsed).value();
  return metadata ? processMetadata() : processManifestJSON();
}

common::Status Extractor::processMetadata() {
  JsonValue& root = catalogue_.value();
  auto info = GetBundleInfoFromMetadataJSON(root, bundleKind_);
  if (!info.ok()) return common::Error::wrap("extracting bundle info", std::move(info).error());
  bundleInfo_ = std::move(info).value();
  schemaLabel_ = "2.0";
  prerequisiteInfo_ = BuildPrerequisiteOSAndPlatformInfo(root);
  auto dependencyXml = readMasterDependency();
  if (!dependencyXml.ok()) return std::move(dependencyXml).error();
  auto lists = GetComponentListFromMetadata(root, catalogue_.allocator(), *dependencyXml,
                                            componentLocation_);
  if (!lists.ok()) return common::Error::wrap("getting component list", std::move(lists).error());
  components_ = std::move(lists->Components);
  prerequisites_ = std::move(lists->Prerequisites);
  UpdateMetadataComponents(components_, productUrlInfo_, catalogue_.allocator());
  if (!prerequisites_.empty())
    UpdateMetadataComponents(prerequisites_, prereqProductUrlInfo_, catalogue_.allocator());
  return common::okStatus();
}

common::Status Extractor::processManifestJSON() {
  JsonValue& root = catalogue_.value();
  if (auto bpXml = FindFile(manifestDir_, "bp.xml")) {
    auto info = GetBundleInfoFromBpXML(*bpXml, bundleKind_);
    if (!info.ok()) return common::Error::wrap("reading bp.xml", std::move(info).error());
    bundleInfo_ = std::move(info).value();
  } else {
    bundleInfo_ = {{"BundleId", ""}, {"SchemaVersion", "1.0"}};
  }
  schemaLabel_ = "1.0";
  auto dependencyXml = readMasterDependency();
  if (!dependencyXml.ok()) return std::move(dependencyXml).error();
  auto list = GetComponentListFromManifestJSON(root, catalogue_.allocator(), *dependencyXml,
                                               componentLocation_);
  if (!list.ok())
    return common::Error::wrap("getting component list from manifest.json",
                               std::move(list).error());
  components_ = std::move(list).value();

  // A missing or broken prerequisite catalogue only means the bundle has no prerequisites.
  if (auto prereqPath = FindFile(manifestDir_, "prereq.manifest.json")) {
    auto text = common::readWholeFile(*prereqPath);
    auto parsed =
        text.ok() ? ParseObject(*text) : common::Result<common::json::Document>(text.error());
    if (parsed.ok()) {
      prerequisiteCatalogue_ = std::move(parsed).value();
      auto prerequisites = GetComponentListFromManifestJSON(prerequisiteCatalogue_.value(),
                                                            prerequisiteCatalogue_.allocator(),
                                                            *dependencyXml, componentLocation_);
      if (prerequisites.ok()) prerequisites_ = std::move(prerequisites).value();
    }
  }
  if (auto metaXml = FindFile(manifestDir_, "meta.xml")) {
    auto products = ParseProductInfoMap(*metaXml);
    if (products.ok()) productInfoMap_ = std::move(products).value();
  }
  UpdateComponents(components_, productInfoMap_, productUrlInfo_, catalogue_.allocator());
  if (!prerequisites_.empty()) {
    UpdateComponents(prerequisites_, productInfoMap_, prereqProductUrlInfo_,
                     prerequisiteCatalogue_.allocator());
  }
  return common::okStatus();
}

PkgDetailsOutput Extractor::buildDocument() {
  const bool manifestForm = schemaLabel_ == "1.0";
  auto build = [&](const JsonValue& component, const JsonValue* productMap) {
    return manifestForm ? GeneratePkgDetailsFromPayloadJSON(component, productMap, &productInfoMap_,
                                                            bundleKind_, compsigMap_)
                        : GeneratePkgDetailsFromMetadata(component, productMap, nullptr,
                                                         bundleKind_, compsigMap_);
  };
  std::vector<ComponentDetails> components;
  for (const JsonValue* component : components_)
    components.push_back(build(*component, productUrlInfo_));
  std::vector<ComponentDetails> prerequisites;
  for (const JsonValue* component : prerequisites_) {
    prerequisites.push_back(build(*component, prereqProductUrlInfo_));
  }

  common::json::Document values = common::json::Document::object();
  JsonAllocator& allocator = values.allocator();
  JsonValue& object = values.value();
  auto found = bundleInfo_.find("BundleId");
  SetText(object, "BundleId", found == bundleInfo_.end() ? std::string() : found->second,
          allocator);
  JsonValue addons(rapidjson::kArrayType);
  if (vmWareAddon_ != nullptr && vmWareAddon_->IsArray()) {
    for (const JsonValue& element : vmWareAddon_->GetArray())
      addons.PushBack(FormatCase(element, allocator), allocator);
  }
  UpdateVMwareAddonInfo(addons, allocator);
  SetMember(object, "VMwareAddonInfo", std::move(addons), allocator);
  SetMember(object, "SupplementBundleLocation",
            supplementBundleLocation_ != nullptr ? Copy(*supplementBundleLocation_, allocator)
                                                 : JsonValue(rapidjson::kArrayType),
            allocator);
  SetText(object, "PackagePath", componentLocation_, allocator);

  const std::vector<RawJson> affected;
  const std::vector<RawJson> denied;
  PkgDetailsStructure structure = BuildPkgDetailsStructure(
      object, std::move(components), std::move(prerequisites), &affected, &denied);
  PkgDetailsOutput document;
  document.Manifests = std::move(structure.Manifests);
  document.SchemaVersion = std::move(structure.SchemaVersion);
  BundleOutput& bundle = document.Manifests.front();
  bundle.CompLocation = componentLocation_;
  if (!manifestForm) bundle.PrerequisiteOSAndPlatformInformation.info = prerequisiteInfo_;
  NormalizeExternalPkgDetails(document, &affected, &denied);
  bundle.CompLocation = componentLocation_;
  if (!downloadServer_.empty()) bundle.ComponentDownloadServer = downloadServer_;
  return document;
}

common::Result<PkgDetailsOutput> ConvertManifestDir(const logger::RequestContext& /*context*/,
                                                    const fs::path& manifestDir,
                                                    std::string_view componentLocation,
                                                    std::string_view downloadServer) {
  Extractor extractor(manifestDir, std::string(componentLocation), std::string(downloadServer));
  return extractor.Convert();
}

}  // namespace solver::pkgdetails
