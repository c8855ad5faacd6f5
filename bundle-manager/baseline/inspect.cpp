// Reading a bundle tree: layout check, catalogue, custom-bundle identity and the guards on names
// and links that everything after it relies on.
#include <sys/stat.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "baseline/bundle.hpp"
#include "common/crypto.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/json_list_member.hpp"
#include "common/text.hpp"

namespace baseline {
OSTREL_JSON_FIELDS(LocalizedText, field("Lang", &LocalizedText::Lang),
                   field("Value", &LocalizedText::Value))
OSTREL_JSON_FIELDS(ReleaseDateParts, field("Day", &ReleaseDateParts::Day),
                   field("Hours", &ReleaseDateParts::Hours),
                   field("Minutes", &ReleaseDateParts::Minutes),
                   field("Month", &ReleaseDateParts::Month),
                   field("Seconds", &ReleaseDateParts::Seconds),
                   field("Year", &ReleaseDateParts::Year))
OSTREL_JSON_FIELDS(VersionValue, field("Value", &VersionValue::Value))
OSTREL_JSON_FIELDS(ReleaseNote, field("Enhancements", &ReleaseNote::Enhancements),
                   field("Fixes", &ReleaseNote::Fixes), field("Lang", &ReleaseNote::Lang))
OSTREL_JSON_FIELDS(RevisionHistory, field("ReleaseNotes", &RevisionHistory::ReleaseNotes))
OSTREL_JSON_FIELDS(OperatingSystemName, field("Name", &OperatingSystemName::Name))
OSTREL_JSON_FIELDS(TreskBundle, field("Id", &TreskBundle::ID),
                   field("BundleXML", &TreskBundle::BundleXML), field("Name", &TreskBundle::Name),
                   field("Description", &TreskBundle::Description),
                   field("LangList", &TreskBundle::LangList),
                   field("TRESKGeneration", &TreskBundle::TRESKGeneration),
                   field("Version", &TreskBundle::Version),
                   field("ReleaseDate", &TreskBundle::Released),
                   field("RevisionHistory", &TreskBundle::History),
                   field("Prerequisites", &TreskBundle::Prerequisites),
                   field("DocumentationNotes", &TreskBundle::DocumentationNotes))
OSTREL_JSON_FIELDS(TreskComponentFile, field("Name", &TreskComponentFile::Name),
                   field("Bytes", &TreskComponentFile::Bytes),
                   field("SHA256Sum", &TreskComponentFile::SHA256Sum),
                   field("Version", &TreskComponentFile::Version),
                   field("FileList", &TreskComponentFile::FileList))
OSTREL_JSON_FIELDS(TreskComponentPackage, field("Name", &TreskComponentPackage::Name),
                   field("Category", &TreskComponentPackage::Category),
                   field("Files", &TreskComponentPackage::Files),
                   field("UpgradeRequirements", &TreskComponentPackage::UpgradeRequirements))
OSTREL_JSON_FIELDS(TreskComponentVersion, field("Package", &TreskComponentVersion::Package))
OSTREL_JSON_FIELDS(TreskComponent, field("ProductId", &TreskComponent::ProductID),
                   field("Versions", &TreskComponent::Versions))
OSTREL_JSON_FIELDS(TreskMetadata, field("Bundles", &TreskMetadata::Bundles),
                   field("Components", &TreskMetadata::Components),
                   field("Prerequisites", &TreskMetadata::Prerequisites))
}  // namespace baseline

template <> struct common::json::Codec<baseline::TreskBundleID> {
  static constexpr bool kReadsNull = true;
  static common::Status read(const rapidjson::Value& value, baseline::TreskBundleID& out) {
    std::string raw;
    common::json::Writer w(raw, {.indent = {}, .escapeHtml = false, .sortKeys = false});
    w.value(value);
    auto parsed = baseline::parseTreskBundleID(raw);
    if (!parsed.ok()) return parsed.error();
    out = *parsed;
    return {};
  }
  static void write(common::json::Writer& writer, const baseline::TreskBundleID& value) {
    writer.startObject();
    writer.key("Product");
    writer.string(value.Product);
    writer.key("Version");
    writer.string(value.Version);
    writer.endObject();
  }
};

// The metadata generator writes a list here instead of the object when the bundle names no
// supported operating system, so a list reads as no operating systems rather than a bad catalogue.
template <> struct common::json::Codec<baseline::BundlePrerequisites> {
  static common::Status read(const rapidjson::Value& value, baseline::BundlePrerequisites& out) {
    return readListMemberOrList(value, "SupportedOperatingSystems", out.SupportedOperatingSystems);
  }
  static void write(common::json::Writer& writer, const baseline::BundlePrerequisites& value) {
    writeListMember(writer, "SupportedOperatingSystems", value.SupportedOperatingSystems);
  }
};

namespace baseline {
namespace fs = std::filesystem;

namespace {

bool lowerStartsEnds(std::string_view name, std::string_view prefix, std::string_view suffix) {
  std::string lower = common::text::asciiLower(name);
  return lower.size() >= prefix.size() + suffix.size() && lower.rfind(prefix, 0) == 0 &&
         lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> listNames(const std::string& folder, bool* failed = nullptr) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (failed) *failed = true;
    return names;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool existsNoFollow(const std::string& path, bool* notExist = nullptr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (notExist) *notExist = errno == ENOENT || errno == ENOTDIR;
  return false;
}

}  // namespace

common::Result<TreskMetadata> parseCatalogue(std::string_view json) {
  return common::json::decode<TreskMetadata>(json);
}

std::string baseName(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string displayFileName(const std::string& name) {
  static const RE2 kUUIDPrefix(
      "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}_");
  std::string out = name;
  RE2::Replace(&out, kUUIDPrefix, "");
  return out;
}

std::string storedFilename(const std::string& jobId, const std::string& name) {
  std::string out = name;
  if (!jobId.empty() && out.rfind(jobId + "_", 0) == 0) out.erase(0, jobId.size() + 1);
  return displayFileName(out);
}

common::Result<std::string> normalizeComponentFileName(const std::string& name) {
  std::string trimmed(common::text::trimSpace(name));
  if (trimmed.empty()) return common::Error("empty filename");
  if (trimmed[0] == '/' || trimmed[0] == '\\' || (trimmed.size() >= 2 && trimmed[1] == ':')) {
    return common::Error("absolute paths are not allowed");
  }
  if (trimmed.find("..") != std::string::npos)
    return common::Error("parent path segments are not allowed");
  if (trimmed.find_first_of("/\\") != std::string::npos)
    return common::Error("path separators are not allowed");
  if (trimmed == "." || trimmed.find('\0') != std::string::npos)
    return common::Error("non-local filename");
  return trimmed;
}

common::Result<std::string> joinWithinDir(const std::string& base,
                                          const std::vector<std::string>& elements) {
  const std::string b = common::cleanPath(base);
  std::string joined = b;
  std::string rest;
  for (const std::string& e : elements) {
    joined += "/" + e;
    rest += (rest.empty() ? "" : "/") + e;
  }
  joined = common::cleanPath(joined);
  const std::string prefix = b.back() == '/' ? b : b + "/";
  if (joined == b || joined.rfind(prefix, 0) == 0) return joined;
  return common::Error(fmt::format("path {} escapes base directory {}", common::text::quote(rest),
                                   common::text::quote(base)));
}

common::Status rejectSymlinks(const std::string& root) {
  auto report = [&](const fs::path& p, std::string_view what) {
    std::string rel = p.lexically_relative(root).string();
    if (rel.empty()) rel = ".";
    return common::Error(fmt::format("{} detected at {} - TRESK may have been tampered with", what,
                                     common::text::quote(rel)));
  };
  auto check = [&](const fs::path& p, fs::file_status status) -> common::Status {
    if (fs::is_symlink(status)) return report(p, "symlink");
    if (!fs::is_regular_file(status) && !fs::is_directory(status) && fs::exists(status)) {
      return report(p, "special file");
    }
    return {};
  };
  std::error_code ec;
  if (auto top = check(root, fs::symlink_status(root, ec)); !top.ok()) return top;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sub;
    if (auto entry = check(it->path(), it->symlink_status(sub)); !entry.ok()) return entry;
  }
  return {};
}

common::Status validateBundleStructure(const std::string& root) {
  std::error_code ec;
  if (!fs::is_directory(fs::status(bundlePath(root, {"manifest"}), ec))) {
    return common::Error("uploaded bundle is not a valid TRESK: missing manifest directory");
  }
  if (!existsNoFollow(bundlePath(root, {"manifest", "metadata.json"})) &&
      !existsNoFollow(bundlePath(root, {"manifest", "meta.xml"}))) {
    return common::Error(
        "uploaded bundle is not a valid TRESK: manifest directory must contain metadata.json or meta.xml");
  }
  return {};
}

bool isCustomTRESK(const std::string& root, const TreskBundle& bundle) {
  if (bundle.ID.Custom.value_or(false)) return true;
  for (const std::string& name : listNames(bundlePath(root, {"packages"}))) {
    if (lowerStartsEnds(name, "bp-", ".xml")) return true;
  }
  return false;
}

std::string findCustomBundleID(const std::string& root) {
  for (const std::string& name : listNames(bundlePath(root, {"packages"}))) {
    if (lowerStartsEnds(name, "bp-", ".xml")) return name.substr(3, name.size() - 7);
  }
  return {};
}

common::Result<std::string> randomCustomBundleID() {
  auto bytes = common::randomBytes(8);
  if (!bytes.ok()) return bytes.error();
  return "custom" + common::hexLower(bytes->data(), bytes->size());
}

common::Result<BundleXMLInfo> parseBundleXMLVersionAndGeneration(const std::string& path) {
  auto text = common::readWholeFile(path);
  if (!text.ok()) return text.error().wrap(fmt::format("read bundle XML {}", path));
  static const RE2 kVersion("(?i)<id\\b[^>]*\\bversion=\"([^\"]+)\"");
  static const RE2 kGeneration("(?i)<name_xlate\\b[^>]*>\\s*(kyr(?:10|11|12|13))\\b");
  std::string version, gen;
  if (!RE2::PartialMatch(*text, kVersion, &version) || common::text::trimSpace(version).empty()) {
    return common::Error(fmt::format("missing <id ... version=\"...\"> in {}", path));
  }
  if (!RE2::PartialMatch(*text, kGeneration, &gen) || gen.empty()) {
    return common::Error(fmt::format("missing Kyr10/11/12/13 prefix in <name_xlate> in {}", path));
  }
  return BundleXMLInfo{std::string(common::text::trimSpace(version)),
                       "Kyr" + common::text::asciiLower(gen).substr(3)};
}

common::Result<std::string> findBundleXML(const std::string& root) {
  const std::string packages = bundlePath(root, {"packages"});
  bool failed = false;
  auto names = listNames(packages, &failed);
  if (failed) {
    std::error_code ec;
    fs::directory_iterator probe(packages, ec);
    return common::Error::wrap("read packages directory", common::Error(ec.message()));
  }
  for (const std::string& name : names) {
    if (lowerStartsEnds(name, "bp", ".xml")) return packages + "/" + name;
  }
  return common::Error(fmt::format("no bp*.xml bundle file found in {}", packages));
}

common::Result<BaselineManager::Inspected> BaselineManager::inspectISO(const Context& ctx,
                                                                       const std::string& path) {
  auto opened = mountBundleFunc(path);
  if (!opened.ok()) return opened.error().wrap("mount bundle");
  auto releaseOnError = [&] {
    if (opened->release) opened->release();
  };
  if (auto layout = validateBundleStructure(opened->root); !layout.ok()) {
    releaseOnError();
    return layout.error();
  }
  auto result = inspectBundleDir(ctx, opened->root);
  if (!result.ok()) {
    releaseOnError();
    return result.error();
  }
  return Inspected{std::move(*result), std::move(*opened)};
}

common::Result<ProcessISOResult> BaselineManager::inspectBundleDir(const Context& ctx,
                                                                   const std::string& root) {
  std::string path = bundlePath(root, {"manifest", "metadata.json"});
  std::shared_ptr<const std::string> folder;
  bool notExist = false;
  if (!existsNoFollow(path, &notExist) && notExist) {
    log_->info(fmt::format(
        "metadata.json not found at {} - attempting generation via metadata_generator", path));
    auto generated = generateMetadata(ctx, root, true);
    if (!generated.ok()) return generated.error().wrap("generate metadata.json");
    path = *generated;
    folder = std::shared_ptr<const std::string>(
        new std::string(fs::path(path).parent_path().string()), [](const std::string* made) {
          std::error_code ec;
          fs::remove_all(*made, ec);
          delete made;
        });
  }
  auto text = common::readWholeFile(path);
  if (!text.ok()) return text.error().wrap("read metadata.json");
  auto doc = parseCatalogue(*text);
  if (!doc.ok()) return doc.error().wrap("parse metadata.json");
  if (doc->Bundles.empty()) return common::Error("metadata.json contains no Bundles");
  ProcessISOResult result;
  if (folder) {
    result.generatedCatalogue = path;
    result.generatedFolder = folder;
    result.checksumsPending = true;
  }
  result.bundle = doc->Bundles[0];
  result.components = std::move(doc->Components);
  result.prerequisites = std::move(doc->Prerequisites);
  const std::string v = result.bundle.ID.Version;
  result.baseTreskID = v;
  result.isCustom = isCustomTRESK(root, result.bundle);
  const std::string b = result.isCustom ? findCustomBundleID(root) : std::string();
  if (v.empty() && b.empty()) return common::Error("metadata.json Bundles[0].Id.Version is empty");
  if (!result.isCustom) {
    result.treskID = v;
  } else if (b.empty()) {
    result.treskID = v;
    log_->warn("custom TRESK detected but no bp-<id>.xml found, using base treskID");
  } else if (!v.empty() || b.size() == 24) {
    result.treskID = b;
    log_->info(fmt::format("custom TRESK detected - using bp- ID: {} (base treskID was {})", b, v));
  } else {
    auto id = randomCustomBundleID();
    if (!id.ok()) return id.error().wrap("generate random bundle ID");
    result.treskID = *id;
    result.allowHashlessPrerequisites = true;
    log_->info(fmt::format(
        "custom TRESK has no Id.Version and non-standard bp- ID {} - using generated ID {}", b,
        *id));
  }
  return result;
}

}  // namespace baseline
