#include "internal/tresk/tresk.hpp"

#include <sys/stat.h>

#include <vector>

#include "common/files.hpp"
#include "common/json.hpp"

namespace pendrall::tresk {

namespace {

struct GenerationBundle {
  std::vector<std::string> TRESKGeneration;
};
OSTREL_JSON_FIELDS(GenerationBundle, field("TRESKGeneration", &GenerationBundle::TRESKGeneration))

struct GenerationDocument {
  std::vector<GenerationBundle> Bundles;
};
OSTREL_JSON_FIELDS(GenerationDocument, field("Bundles", &GenerationDocument::Bundles))

std::string join(const std::string& folder, const std::string& name) {
  return folder == "/" ? folder + name : folder + "/" + name;
}

// The last element of a cleaned path, "/" for the root itself.
std::string lastElement(const std::string& path) {
  if (path == "/") return path;
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool fileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::pair<bool, std::string> detectNonBootable(const std::string& catalogDir,
                                               const std::string& root) {
  common::Result<std::string> text = common::readWholeFile(join(catalogDir, "metadata.json"));
  if (!text.ok()) return {false, {}};
  common::Result<GenerationDocument> document = common::json::decode<GenerationDocument>(*text);
  if (!document.ok() || document->Bundles.empty()) return {false, {}};
  for (const std::string& label : document->Bundles.front().TRESKGeneration) {
    if (label.find("Kyr12") == std::string::npos && label.find("Kyr13") == std::string::npos) {
      continue;
    }
    std::string name = lastElement(root);
    name = name.substr(0, name.find('.'));
    if (name.size() >= 2) name.resize(name.size() - 2);
    return {true, name};
  }
  return {false, {}};
}

std::unique_ptr<TRESK> buildTRESK(const std::string& root, Layout layout) {
  auto record = std::make_unique<TRESK>();
  record->Root = root;
  record->Layout = layout;
  if (layout == kStandardLayout) {
    record->CatalogDir = join(root, "manifest");
    record->PackageDir = join(root, "packages");
  } else {
    record->CatalogDir = join(root, "qx_manifest");
    record->PackageDir = join(join(root, "qx"), "swpackages");
  }
  std::tie(record->NonBootable, record->NonBootableISOName) =
      detectNonBootable(record->CatalogDir, record->Root);
  return record;
}

common::Result<std::unique_ptr<TRESK>> Detect(const std::string& root) {
  const std::string cleaned = common::cleanPath(root);
  struct Probe {
    const char* folder;
    const char* file;
    Layout layout;
  };
  static constexpr Probe kProbes[] = {
      {"manifest", "meta.xml", kStandardLayout},
      {"qx_manifest", "meta.xml", kOlderLayout},
      {"manifest", "manifest.json", kStandardLayout},
      {"manifest", "metadata.json", kStandardLayout},
  };
  for (const Probe& probe : kProbes) {
    if (fileExists(join(join(cleaned, probe.folder), probe.file))) {
      return buildTRESK(cleaned, probe.layout);
    }
  }
  return common::Error("TRESK not found at " + cleaned +
                       ": no recognized catalog files under manifest/ or qx_manifest/");
}

}  // namespace pendrall::tresk
