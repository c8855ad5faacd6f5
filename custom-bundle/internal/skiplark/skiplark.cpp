#include "internal/skiplark/skiplark.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>

#include "common/files.hpp"
#include "internal/createcustom/xml_catalogue.hpp"
#include "internal/logging/logging.hpp"
#include "internal/xmlutil/xmlutil.hpp"

namespace pendrall::skiplark {

namespace {

namespace xml = createcustom::xml;

struct prodKey {
  std::string id;
  std::string ver;
  bool operator<(const prodKey& other) const {
    return std::tie(id, ver) < std::tie(other.id, other.ver);
  }
};

std::string joinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  path += '/';
  path += name;
  return path;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Entry names of a folder in ascending byte order; false when it cannot be listed.
bool listNames(const std::string& folder, std::vector<std::string>& names) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  std::set<std::string> sorted;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") sorted.insert(std::move(name));
  }
  ::closedir(dir);
  names.assign(sorted.begin(), sorted.end());
  return true;
}

bool isSymlink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A catalogue name usable as one entry of the prerequisite folder.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

// Elements of that name anywhere in the document, in document order.
void collectElements(pugi::xml_node node, std::string_view name, std::vector<pugi::xml_node>& out) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (xml::localName(child) == name) out.push_back(child);
    collectElements(child, name, out);
  }
}

// The `product` children of every `meta` element.
std::vector<pugi::xml_node> metaProducts(const pugi::xml_document& document) {
  std::vector<pugi::xml_node> metas;
  collectElements(document, "meta", metas);
  std::vector<pugi::xml_node> products;
  for (pugi::xml_node meta : metas) {
    for (pugi::xml_node product : xml::children(meta, "product")) products.push_back(product);
  }
  return products;
}

std::string catalogueAt(const std::string& root) {
  std::string path = root + "/manifest/prerequisite_meta.xml";
  return exists(path) ? path : root + "/prerequisite/prerequisite_meta.xml";
}

long long leadingInteger(std::string_view part) {
  size_t i = 0;
  while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
  bool negative = false;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
  long long value = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    if (value < 100000000000000000LL) value = value * 10 + (part[i] - '0');
  }
  return negative ? -value : value;
}

std::vector<std::string_view> splitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', start)) {
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Edits the bundle XML's contents list and writes it back; every failure is silent.
template <class Edit> void editContents(const std::string& path, Edit edit) {
  auto parsed = xml::readVerbatim(path);
  if (!parsed) return;
  pugi::xml_node contents = xml::firstAnywhere(*parsed->document, "contents");
  if (!contents) return;
  edit(contents);
  (void)xml::writeVerbatim(*parsed, path);
}

}  // namespace

bool dirExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string stem(std::string_view name) {
  size_t separator = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator)) {
    return std::string(name);
  }
  return std::string(name.substr(0, dot));
}

int compareVersions(std::string_view a, std::string_view b) {
  std::vector<std::string_view> left = splitDots(a);
  std::vector<std::string_view> right = splitDots(b);
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    long long x = i < left.size() ? leadingInteger(left[i]) : 0;
    long long y = i < right.size() ? leadingInteger(right[i]) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::string findBPXML(const std::string& folder) {
  std::vector<std::string> names;
  if (!listNames(folder, names)) return {};
  for (const std::string& name : names) {
    if (xml::isBundleXMLName(name)) return joinPath(folder, name);
  }
  return {};
}

std::string ostrelVersionAt(const std::string& root) {
  std::string packages = root + "/packages";
  if (!exists(packages)) packages = root + "/qx/swpackages";
  const std::string path = findBPXML(packages);
  if (path.empty()) return {};
  auto parsed = xmlutil::ParseFile(path);
  if (!parsed) return {};
  return xml::firstAnywhere(**parsed, "version").attribute("value").value();
}

void removeFilenamesFromBPXML(const std::string& path, const std::vector<std::string>& names) {
  const std::set<std::string> drop(names.begin(), names.end());
  editContents(path, [&](pugi::xml_node contents) {
    for (pugi::xml_node package : xml::children(contents, "package")) {
      if (drop.count(xml::text(package))) contents.remove_child(package);
    }
  });
}

void addFilenamesFromBPXML(const std::string& path, const std::vector<std::string>& names) {
  editContents(path, [&](pugi::xml_node contents) {
    for (const std::string& name : names) {
      pugi::xml_node package = contents.append_child("package");
      package.append_attribute("install").set_value("yes");
      if (!name.empty()) package.append_child(pugi::node_pcdata).set_value(name.c_str());
    }
  });
}

void deleteMatchingFiles(const std::string& folder, std::string_view prefix) {
  // An empty stem would match the whole folder.
  if (prefix.empty()) return;
  std::vector<std::string> names;
  if (!listNames(folder, names)) return;
  for (const std::string& name : names) {
    if (name.compare(0, prefix.size(), prefix) == 0) {
      (void)std::remove((joinPath(folder, name)).c_str());
    }
  }
}

common::Status copyFile(const std::string& source, const std::string& destination) {
  const std::string parent = destination.substr(0, destination.rfind('/'));
  if (auto made = common::createFolders(parent, 0755); !made) return made;
  auto content = common::readWholeFile(source);
  if (!content) return std::move(content).error();
  return common::replaceFileAtomically(destination, *content, {.mode = 0644});
}

common::Status copyDir(const std::string& source, const std::string& destination) {
  if (auto made = common::createFolders(destination, 0755); !made) return made;
  std::vector<std::string> names;
  if (!listNames(source, names)) {
    return common::Error("cannot read dir " + source + ": " + std::strerror(errno));
  }
  for (const std::string& name : names) {
    const std::string from = joinPath(source, name);
    const std::string to = joinPath(destination, name);
    // A link could lead out of the bundle.
    if (isSymlink(from)) continue;
    common::Status copied = dirExists(from) ? copyDir(from, to) : copyFile(from, to);
    if (!copied) return copied;
  }
  return common::okStatus();
}

void mergePrerequisite(const std::string& customRoot, const std::string& hotfixRoot) {
  const std::string customPrerequisite = customRoot + "/prerequisite";
  const std::string hotfixPrerequisite = hotfixRoot + "/prerequisite";
  const std::string customPath = catalogueAt(customRoot);
  auto hotfix = xml::readVerbatim(catalogueAt(hotfixRoot));
  if (!hotfix) {
    logging::BasicInfo("cannot read hotfix prerequisite_meta.xml, skipping merge",
                       {{"err", hotfix.error()}});
    return;
  }
  auto custom = xml::readVerbatim(customPath);
  if (!custom) {
    logging::BasicInfo("cannot read custom prerequisite_meta.xml, skipping merge",
                       {{"err", custom.error()}});
    return;
  }
  const std::vector<pugi::xml_node> hotfixProducts = metaProducts(*hotfix->document);
  if (hotfixProducts.empty()) return;

  std::set<prodKey> hotfixKeys;
  std::vector<std::string> hotfixFiles;
  for (pugi::xml_node product : hotfixProducts) {
    pugi::xml_node id = xml::firstAnywhere(product, "id");
    if (!id) continue;
    hotfixKeys.insert({id.attribute("product").value(), id.attribute("version").value()});
    if (pugi::xml_node filename = xml::firstAnywhere(product, "filename")) {
      hotfixFiles.push_back(xml::text(filename));
    }
  }

  pugi::xml_node customMeta = xml::firstAnywhere(*custom->document, "meta");
  if (customMeta) {
    for (pugi::xml_node product : metaProducts(*custom->document)) {
      pugi::xml_node id = xml::firstAnywhere(product, "id");
      if (!id ||
          !hotfixKeys.count({id.attribute("product").value(), id.attribute("version").value()})) {
        continue;
      }
      pugi::xml_node filename = xml::firstAnywhere(product, "filename");
      product.parent().remove_child(product);
      if (!filename) continue;
      const std::string name = xml::text(filename);
      // Only a plain name is taken as a file of the prerequisite folder.
      if (isPlainName(name)) (void)std::remove(joinPath(customPrerequisite, name).c_str());
      deleteMatchingFiles(customPrerequisite, stem(name));
    }
  }

  std::string bundleXML = findBPXML(customPrerequisite);
  if (bundleXML.empty()) bundleXML = customPrerequisite + "/prerequisite_bp.xml";
  if (exists(bundleXML)) removeFilenamesFromBPXML(bundleXML, hotfixFiles);

  if (customMeta) {
    for (pugi::xml_node product : hotfixProducts) customMeta.append_copy(product);
  }
  if (auto written = xml::writeVerbatim(*custom, customPath); !written) {
    logging::BasicInfo("failed to write merged prerequisite_meta.xml", {{"err", written.error()}});
  }
  addFilenamesFromBPXML(bundleXML, hotfixFiles);

  for (const std::string& name : hotfixFiles) {
    const std::string prefix = stem(name);
    std::vector<std::string> entries;
    if (prefix.empty() || !listNames(hotfixPrerequisite, entries)) continue;
    for (const std::string& entry : entries) {
      if (entry.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string from = joinPath(hotfixPrerequisite, entry);
      if (isSymlink(from)) continue;
      if (auto copied = copyFile(from, joinPath(customPrerequisite, entry)); !copied) {
        logging::BasicInfo("failed to copy prerequisite file",
                           {{"file", entry}, {"err", copied.error()}});
      }
    }
  }
  logging::BasicInfo("skiplark merge complete");
}

void Process(const std::string& baseRoot, const std::string& hotfixRoot,
             const std::string& customRoot) {
  logging::BasicInfo("checking if skiplarking is required", {{"hotfix", hotfixRoot}});
  const std::string version = ostrelVersionAt(customRoot);
  if (version.empty()) {
    logging::BasicInfo("OSTREL not found in custom TRESK, skipping skiplark");
    return;
  }
  if (compareVersions(version, "8.5.0") < 0) {
    logging::BasicInfo("OSTREL version does not require skiplark", {{"version", version}});
    return;
  }
  const std::string basePrerequisite = baseRoot + "/prerequisite";
  const std::string hotfixPrerequisite = hotfixRoot + "/prerequisite";
  const std::string customPrerequisite = customRoot + "/prerequisite";
  if (dirExists(basePrerequisite) && !dirExists(customPrerequisite)) {
    logging::BasicInfo("copying prerequisite folder from base TRESK to custom TRESK");
    if (auto copied = copyDir(basePrerequisite, customPrerequisite); !copied) {
      logging::BasicInfo("failed to copy base prerequisite folder", {{"err", copied.error()}});
    }
  }
  if (!dirExists(hotfixPrerequisite)) {
    logging::BasicInfo("hotfix has no prerequisite folder, skipping skiplark");
    return;
  }
  if (dirExists(customPrerequisite)) {
    mergePrerequisite(customRoot, hotfixRoot);
    return;
  }
  logging::BasicInfo("copying prerequisite folder from hotfix to custom TRESK");
  if (auto copied = copyDir(hotfixPrerequisite, customPrerequisite); !copied) {
    logging::BasicInfo("failed to copy hotfix prerequisite folder", {{"err", copied.error()}});
  }
}

}  // namespace pendrall::skiplark
