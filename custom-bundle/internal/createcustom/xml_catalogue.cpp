#include "internal/createcustom/xml_catalogue.hpp"

#include <dirent.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <set>

#include "common/files.hpp"
#include "internal/logging/logging.hpp"
#include "internal/xmlutil/xmlutil.hpp"

namespace pendrall::createcustom {

namespace xml {

namespace {

void appendEscaped(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&apos;"; break;
    default: out += c;
    }
  }
}

void appendAttributes(std::string& out, pugi::xml_node node) {
  for (pugi::xml_attribute attribute : node.attributes()) {
    out += ' ';
    out += attribute.name();
    out += "=\"";
    appendEscaped(out, attribute.value());
    out += '"';
  }
}

bool holdsText(pugi::xml_node element) {
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) return true;
  }
  return false;
}

void appendNode(std::string& out, pugi::xml_node node, size_t depth, bool indent) {
  switch (node.type()) {
  case pugi::node_element: {
    out += '<';
    out += node.name();
    appendAttributes(out, node);
    if (!node.first_child()) {
      out += "/>";
      return;
    }
    out += '>';
    const bool layOut = indent && !holdsText(node);
    for (pugi::xml_node child : node.children()) {
      if (layOut) out += '\n' + std::string(2 * (depth + 1), ' ');
      appendNode(out, child, depth + 1, layOut);
    }
    if (layOut) out += '\n' + std::string(2 * depth, ' ');
    out += "</";
    out += node.name();
    out += '>';
    return;
  }
  case pugi::node_pcdata: appendEscaped(out, node.value()); return;
  case pugi::node_cdata:
    out += "<![CDATA[";
    out += node.value();
    out += "]]>";
    return;
  case pugi::node_comment:
    out += "<!--";
    out += node.value();
    out += "-->";
    return;
  case pugi::node_declaration:
    out += "<?";
    out += node.name();
    appendAttributes(out, node);
    out += "?>";
    return;
  case pugi::node_pi:
    out += "<?";
    out += node.name();
    if (*node.value() != '\0') {
      out += ' ';
      out += node.value();
    }
    out += "?>";
    return;
  case pugi::node_doctype:
    out += "<!DOCTYPE ";
    out += node.value();
    out += '>';
    return;
  default: return;
  }
}

common::Status writeText(const std::string& path, const std::string& text) {
  common::Status written = common::replaceFileAtomically(path, text, {.mode = 0644});
  if (!written.ok()) return common::Error::wrap("write xml " + path, written.error());
  return common::okStatus();
}

bool startsWith(std::string_view text, size_t at, std::string_view prefix) {
  return text.substr(at, prefix.size()) == prefix;
}

size_t skipBlanks(std::string_view text, size_t at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) {
    ++at;
  }
  return at;
}

// The whitespace before each top-level token and after the last, found by scanning the prolog
// forwards and the epilog backwards; empty when that does not give one gap per token and one more.
std::vector<std::string> topLevelGaps(std::string_view text, size_t tokens) {
  std::vector<std::string> gaps;
  size_t at = startsWith(text, 0, "\xEF\xBB\xBF") ? 3 : 0;
  for (;;) {
    size_t start = skipBlanks(text, at);
    gaps.emplace_back(text.substr(at, start - at));
    size_t end = std::string_view::npos;
    if (startsWith(text, start, "<?")) {
      end = text.find("?>", start);
      if (end != std::string_view::npos) end += 2;
    } else if (startsWith(text, start, "<!--")) {
      end = text.find("-->", start);
      if (end != std::string_view::npos) end += 3;
    } else if (startsWith(text, start, "<!DOCTYPE")) {
      int depth = 0;
      for (size_t i = start; i < text.size(); ++i) {
        if (text[i] == '[') ++depth;
        if (text[i] == ']') --depth;
        if (text[i] == '>' && depth == 0) {
          end = i + 1;
          break;
        }
      }
    } else {
      break;  // the root element
    }
    if (end == std::string_view::npos) return {};
    at = end;
  }
  std::vector<std::string> tail;
  size_t end = text.size();
  for (;;) {
    size_t start = end;
    while (start > 0 && skipBlanks(text, start - 1) == start) --start;
    tail.emplace_back(text.substr(start, end - start));
    std::string_view before = text.substr(0, start);
    size_t open = std::string_view::npos;
    if (before.size() >= 3 && before.substr(before.size() - 3) == "-->") {
      open = before.rfind("<!--");
    } else if (before.size() >= 2 && before.substr(before.size() - 2) == "?>") {
      open = before.rfind("<?");
    } else {
      break;  // the root element's end
    }
    if (open == std::string_view::npos) return {};
    end = open;
  }
  gaps.insert(gaps.end(), tail.rbegin(), tail.rend());
  if (gaps.size() != tokens + 1) return {};
  return gaps;
}

}  // namespace

bool isBundleXMLName(std::string_view name) {
  static const RE2 pattern(R"((?i)^bp.*\.xml$)");
  return RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), pattern);
}

std::string_view localName(pugi::xml_node node) {
  std::string_view name = node.name();
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node firstChild(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && localName(child) == name) return child;
  }
  return {};
}

std::vector<pugi::xml_node> children(pugi::xml_node parent, std::string_view name) {
  std::vector<pugi::xml_node> found;
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && localName(child) == name) found.push_back(child);
  }
  return found;
}

pugi::xml_node firstAnywhere(pugi::xml_node from, std::string_view name) {
  std::deque<pugi::xml_node> queue;
  for (pugi::xml_node child : from.children()) {
    if (child.type() == pugi::node_element) queue.push_back(child);
  }
  while (!queue.empty()) {
    pugi::xml_node node = queue.front();
    queue.pop_front();
    if (localName(node) == name) return node;
    for (pugi::xml_node child : node.children()) {
      if (child.type() == pugi::node_element) queue.push_back(child);
    }
  }
  return {};
}

std::string text(pugi::xml_node element) {
  std::string out;
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_element) break;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

void setText(pugi::xml_node element, std::string_view value) {
  std::vector<pugi::xml_node> leading;
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_element) break;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      leading.push_back(child);
    }
  }
  for (pugi::xml_node node : leading) element.remove_child(node);
  if (!value.empty()) {
    element.prepend_child(pugi::node_pcdata).set_value(std::string(value).c_str());
  }
}

void setAttribute(pugi::xml_node element, const char* name, std::string_view value) {
  pugi::xml_attribute attribute = element.attribute(name);
  if (!attribute) attribute = element.append_attribute(name);
  attribute.set_value(std::string(value).c_str());
}

std::string render(const pugi::xml_document& document, bool indent) {
  std::string out;
  bool first = true;
  for (pugi::xml_node node : document.children()) {
    if (indent && node.type() == pugi::node_pcdata) continue;
    if (indent && !first) out += '\n';
    appendNode(out, node, 0, indent);
    first = false;
  }
  if (indent) out += '\n';
  return out;
}

common::Status writeXMLDoc(pugi::xml_document& document, const std::string& path) {
  std::vector<pugi::xml_node> instructions;
  for (pugi::xml_node node : document.children()) {
    if (node.type() == pugi::node_pi || node.type() == pugi::node_declaration) {
      instructions.push_back(node);
    }
  }
  for (pugi::xml_node node : instructions) document.remove_child(node);
  pugi::xml_node declaration = document.prepend_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("UTF-8");
  return writeText(path, render(document, true));
}

common::Result<VerbatimDocument> readVerbatim(const std::string& path) {
  auto parsed = xmlutil::ParseFile(path, kVerbatimParse);
  if (!parsed) return std::move(parsed).error();
  VerbatimDocument file{std::move(parsed).value(), {}};
  if (auto text = common::readWholeFile(path)) {
    size_t count = 0;
    for (pugi::xml_node node = file.document->first_child(); node; node = node.next_sibling()) {
      ++count;
    }
    file.gaps = topLevelGaps(*text, count);
  }
  return file;
}

common::Status writeVerbatim(const VerbatimDocument& file, const std::string& path) {
  std::string out;
  size_t index = 0;
  size_t count = 0;
  for (pugi::xml_node node = file.document->first_child(); node; node = node.next_sibling()) {
    ++count;
  }
  const bool gaps = file.gaps.size() == count + 1;
  for (pugi::xml_node node : file.document->children()) {
    if (gaps) out += file.gaps[index++];
    appendNode(out, node, 0, false);
  }
  if (gaps) out += file.gaps.back();
  return writeText(path, out);
}

}  // namespace xml

namespace {

using xml::children;
using xml::firstAnywhere;
using xml::firstChild;
using xml::setAttribute;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

std::string trimSpace(std::string_view text) {
  const char* blanks = " \t\n\r\v\f";
  size_t start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(blanks);
  return std::string(text.substr(start, end - start + 1));
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name taken from a catalogue, usable only as one entry of a folder.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

// The sets the catalogues are cut down to, from the base components.
struct BaseSets {
  std::set<std::string> fileNames;
  std::set<std::string> productIDs;
  std::set<std::string> packageFiles;
  std::set<std::string> operatingSystems;  // lower case
  std::set<std::string> romProducts;
};

BaseSets baseSets(const XMLCatalogueInputs& inputs) {
  BaseSets sets;
  auto base = inputs.componentInfos.find(inputs.TRESKLocation);
  if (base == inputs.componentInfos.end()) return sets;
  for (const ComponentInfo& component : base->second) {
    for (const std::string& name : component.Filenames) {
      sets.fileNames.insert(name);
      if (endsWith(name, ".rpm") || endsWith(name, ".deb")) sets.packageFiles.insert(name);
    }
    if (!component.ID.empty()) sets.productIDs.insert(component.ID);
    for (const std::string& os : component.OSNames) sets.operatingSystems.insert(lower(os));
    for (const std::string& product : component.SupportedProducts) {
      if (!product.empty()) sets.romProducts.insert(product);
    }
  }
  return sets;
}

void appendText(pugi::xml_node parent, const char* name, const char* lang,
                const std::string& value) {
  pugi::xml_node child = parent.append_child(name);
  if (lang != nullptr) child.append_attribute("lang").set_value(lang);
  if (!value.empty()) child.append_child(pugi::node_pcdata).set_value(value.c_str());
}

class CatalogueWriter {
 public:
  CatalogueWriter(const XMLCatalogueInputs& inputs, XMLCatalogueState& state)
      : inputs_(inputs), state_(state), sets_(baseSets(inputs)) {}

  common::Status run() {
    const bool standard = inputs_.Layout == tresk::kStandardLayout;
    const std::string manifest = standard ? "/manifest" : "/qx_manifest";
    const std::string packages = standard ? "/packages" : "/qx/swpackages";
    const std::string source = inputs_.TRESKLocation + manifest;
    const std::string destination = inputs_.OutputLocation + manifest;
    for (const char* name : {"meta.xml", "meta-cn.xml", "meta-ja.xml"}) {
      if (auto s = generateMetaXML(source + "/" + name, destination + "/" + name); !s) return s;
    }
    for (const char* name :
         {"revision_history.xml", "revision_history-cn.xml", "revision_history-ja.xml"}) {
      if (auto s = generateRevisionHistoryXML(source + "/" + name, destination + "/" + name); !s) {
        return s;
      }
    }
    if (auto s =
            generatePrimaryXML(source + "/primary.xml", destination + "/primary.xml", standard);
        !s) {
      return s;
    }
    if (auto s = generateBundleXML(source, destination); !s) return s;
    return generateBundleXML(inputs_.TRESKLocation + packages, inputs_.OutputLocation + packages);
  }

 private:
  // Opens a source catalogue; null (after its log line) when it is absent or does not parse.
  std::unique_ptr<pugi::xml_document>
  openSource(const std::string& path, const std::string& absentName, const char* parseFailure) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
      logging::BasicInfo("source file absent, skipping", {{"file", absentName}});
      return nullptr;
    }
    auto parsed = xmlutil::ParseFile(path, xml::kReindentParse);
    if (!parsed) {
      logging::BasicInfo(parseFailure, {{"file", path}, {"err", parsed.error()}});
      return nullptr;
    }
    return std::move(parsed).value();
  }

  common::Status generateMetaXML(const std::string& source, const std::string& destination) {
    auto document = openSource(source, baseName(source), "cannot parse meta xml, skipping");
    if (!document) return common::okStatus();
    pugi::xml_node meta = firstAnywhere(*document, "meta");
    if (!meta) {
      logging::BasicInfo("no <meta> element in meta xml, skipping", {{"file", source}});
      return common::okStatus();
    }
    for (pugi::xml_node product : children(meta, "product")) {
      if (!checkValidComponentMeta(product)) meta.remove_child(product);
    }
    for (pugi::xml_node product : children(meta, "product")) ensureVMwareFileDetails(product);
    return xml::writeXMLDoc(*document, destination);
  }

  static std::string fileElementName(pugi::xml_node file) {
    return xml::text(firstChild(file, "name"));
  }

  bool checkValidComponentMeta(pugi::xml_node product) const {
    pugi::xml_node productVersion = firstChild(product, "product_version");
    pugi::xml_node files = firstChild(productVersion, "files");
    if (!productVersion || !files) return false;
    std::vector<pugi::xml_node> kept;
    std::vector<pugi::xml_node> dropped;
    for (pugi::xml_node file : children(files, "file")) {
      (sets_.fileNames.count(fileElementName(file)) ? kept : dropped).push_back(file);
    }
    if (kept.empty()) return false;
    for (pugi::xml_node file : dropped) files.remove_child(file);
    for (pugi::xml_node file : kept) files.append_move(file);

    if (pugi::xml_node filename = firstChild(productVersion, "filename")) {
      const std::string current = xml::text(filename);
      bool named = std::any_of(kept.begin(), kept.end(), [&](pugi::xml_node file) {
        return fileElementName(file) == current;
      });
      if (!named) xml::setText(filename, fileElementName(kept.front()));
    }
    pugi::xml_node version = firstChild(productVersion, "version");
    if (version && std::strcmp(version.attribute("type_of_change").value(), "0") == 0) {
      std::string number = kept.front().attribute("version").value();
      std::string release = kept.front().attribute("release").value();
      if (!number.empty() && !release.empty()) {
        setAttribute(version, "value", number + "-" + release);
      }
    }
    return true;
  }

  void ensureVMwareFileDetails(pugi::xml_node product) {
    const std::string folder = trimSpace(inputs_.PackageDir);
    if (folder.empty()) return;
    pugi::xml_node productVersion = firstChild(product, "product_version");
    if (!productVersion || firstChild(productVersion, "file_details")) return;
    pugi::xml_node filename = firstChild(productVersion, "filename");
    if (!filename) return;
    const std::string name = trimSpace(xml::text(filename));
    // The name must stay inside the packages folder.
    if (!endsWith(lower(name), ".zip") || !isPlainName(name)) return;
    std::vector<Vib> vibs = vmwareVibsFor(inputs_.PackageDir + "/" + name);
    if (!vibs.empty()) appendVibFileDetails(productVersion, vibs);
  }

  std::vector<Vib> vmwareVibsFor(const std::string& path) {
    if (!state_.vibCache) state_.vibCache.emplace();
    auto cached = state_.vibCache->find(path);
    if (cached != state_.vibCache->end()) return cached->second;
    std::vector<Vib> vibs;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) {
        logging::BasicInfo("VMware component zip not found for file_details, skipping",
                           {{"path", path}});
      } else {
        logging::BasicInfo("VMware component zip stat failed for file_details, skipping",
                           {{"path", path}, {"err", std::string(std::strerror(errno))}});
      }
    } else if (inputs_.parseVMwareVibs) {
      vibs = inputs_.parseVMwareVibs(path);
    }
    (*state_.vibCache)[path] = vibs;
    return vibs;
  }

  static void appendVibFileDetails(pugi::xml_node productVersion, const std::vector<Vib>& vibs) {
    pugi::xml_node details = productVersion.append_child("file_details");
    details.append_attribute("type").set_value("VibMetaData");
    pugi::xml_node list =
        details.append_child("metadataResponse").append_child("bulletin").append_child("viblist");
    for (const Vib& vib : vibs) {
      pugi::xml_node node = list.append_child("vib");
      appendText(node, "name", nullptr, vib.Name);
      appendText(node, "version", nullptr, vib.Version);
    }
  }

  common::Status generateRevisionHistoryXML(const std::string& source,
                                            const std::string& destination) {
    auto document =
        openSource(source, baseName(source), "cannot parse revision_history xml, skipping");
    if (!document) return common::okStatus();
    pugi::xml_node history = firstAnywhere(*document, "revision_history");
    if (!history) {
      logging::BasicInfo("no <revision_history> element, skipping", {{"file", source}});
      return common::okStatus();
    }
    for (pugi::xml_node version : children(history, "product_version")) {
      pugi::xml_node id = firstChild(version, "id");
      if (!id || !sets_.productIDs.count(id.attribute("product").value())) {
        history.remove_child(version);
      }
    }
    return xml::writeXMLDoc(*document, destination);
  }

  common::Status generatePrimaryXML(const std::string& source, const std::string& destination,
                                    bool standard) {
    auto document = openSource(source, "primary.xml", "cannot parse primary.xml, skipping");
    if (!document) return common::okStatus();
    pugi::xml_node root = document->document_element();
    if (!root) return common::okStatus();
    const std::string_view prefix = standard ? "packages/" : "qx/swpackages/";
    size_t remaining = 0;
    for (pugi::xml_node package : children(root, "package")) {
      pugi::xml_node location = firstChild(package, "location");
      std::string_view href = location.attribute("href").value();
      if (href.substr(0, prefix.size()) == prefix) href.remove_prefix(prefix.size());
      if (location && sets_.packageFiles.count(std::string(href))) {
        ++remaining;
      } else {
        root.remove_child(package);
      }
    }
    setAttribute(root, "packages", std::to_string(remaining));
    return xml::writeXMLDoc(*document, destination);
  }

  common::Status generateBundleXML(const std::string& sourceDir,
                                   const std::string& destinationDir) {
    DIR* dir = ::opendir(sourceDir.c_str());
    if (dir == nullptr) {
      logging::BasicInfo("cannot read packages dir, skipping bp*.xml generation",
                         {{"dir", sourceDir}});
      return common::okStatus();
    }
    std::set<std::string> names;
    while (const dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
    ::closedir(dir);
    std::string chosen;
    for (const std::string& name : names) {
      if (!xml::isBundleXMLName(name)) continue;
      struct stat info {};
      std::string path = sourceDir;
      path += '/';
      path += name;
      if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
      chosen = path;
      break;
    }
    if (chosen.empty()) {
      logging::BasicInfo("no bp*.xml found in packages/, skipping", {{"dir", sourceDir}});
      return common::okStatus();
    }
    auto parsed = xmlutil::ParseFile(chosen, xml::kReindentParse);
    if (!parsed) {
      logging::BasicInfo("cannot parse bp xml, skipping",
                         {{"file", chosen}, {"err", parsed.error()}});
      return common::okStatus();
    }
    pugi::xml_document& document = **parsed;
    pugi::xml_node root = document.document_element();
    if (!root) return common::okStatus();
    setAttribute(root, "tag", "custom");
    setAttribute(root, "id", inputs_.bundleID);

    const std::tm now = localNow();
    updateOperatingSystems(root);
    updateROMProducts(root);
    updateBPCategory(root);
    updateBPName(root, now);
    updateBPLanguages(root);
    updateBPReleaseDate(root, now);
    updateBPVersion(root);
    updateBPDescription(root);
    updateBPSupportedOS(root);
    updateBPContents(root);
    return xml::writeXMLDoc(document, destinationDir + "/" + bundleXMLName(inputs_));
  }

  std::tm localNow() const {
    std::time_t seconds = std::chrono::system_clock::to_time_t(inputs_.clock->wallTime());
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
  }

  static pugi::xml_node findOrCreate(pugi::xml_node parent, const char* name) {
    pugi::xml_node found = firstChild(parent, name);
    return found ? found : parent.append_child(name);
  }

  static void removeChildren(pugi::xml_node parent, std::string_view name) {
    for (pugi::xml_node child : children(parent, name)) parent.remove_child(child);
  }

  void updateOperatingSystems(pugi::xml_node root) const {
    pugi::xml_node systems = firstChild(root, "operating_systems");
    if (!systems) {
      root.append_child("operating_systems");
      return;
    }
    for (pugi::xml_node system : children(systems, "operating_system")) {
      pugi::xml_node name = firstChild(system, "operating_system_xlate");
      if (!name || !sets_.operatingSystems.count(lower(xml::text(name)))) {
        systems.remove_child(system);
      }
    }
  }

  void updateROMProducts(pugi::xml_node root) const {
    pugi::xml_node products = findOrCreate(root, "products");
    removeChildren(products, "product");
    for (const std::string& rom : sets_.romProducts) {
      products.append_child("product").append_attribute("rom").set_value(rom.c_str());
    }
  }

  static void updateBPCategory(pugi::xml_node root) {
    pugi::xml_node category = findOrCreate(root, "category");
    removeChildren(category, "category_xlate");
    setAttribute(category, "key", "15");
    appendText(category, "category_xlate", "en", "Software - Support Pack");
  }

  void updateBPName(pugi::xml_node root, const std::tm& now) const {
    pugi::xml_node name = findOrCreate(root, "name");
    removeChildren(name, "name_xlate");
    std::string value = inputs_.Name;
    if (value.empty()) {
      value = inputs_.Description + " " + std::to_string(now.tm_year + 1900) + " " +
              std::to_string(now.tm_mon + 1) + " " + std::to_string(now.tm_mday);
    }
    for (const char* lang : {"en", "cn", "ja"}) appendText(name, "name_xlate", lang, value);
  }

  static void updateBPLanguages(pugi::xml_node root) {
    pugi::xml_node languages = findOrCreate(root, "languages");
    removeChildren(languages, "languages_xlate");
    for (const char* lang : {"en", "ja"}) {
      appendText(languages, "languages_xlate", lang, "English(US), Japanese");
    }
  }

  static void updateBPReleaseDate(pugi::xml_node root, const std::tm& now) {
    pugi::xml_node date = findOrCreate(root, "release_date");
    setAttribute(date, "year", std::to_string(now.tm_year + 1900));
    setAttribute(date, "month", std::to_string(now.tm_mon + 1));
    setAttribute(date, "day", std::to_string(now.tm_mday));
    setAttribute(date, "hour", std::to_string(now.tm_hour));
    setAttribute(date, "minute", std::to_string(now.tm_min));
    setAttribute(date, "second", std::to_string(now.tm_sec));
  }

  void updateBPVersion(pugi::xml_node root) {
    pugi::xml_node version = firstChild(root, "version");
    if (inputs_.Version.empty()) {
      if (version) state_.baseBPVersion = version.attribute("value").value();
      return;
    }
    if (!version) {
      version = root.append_child("version");
      version.append_attribute("revision").set_value("");
      version.append_attribute("type_of_change").set_value("0");
    }
    std::string value = inputs_.Version;
    std::replace(value.begin(), value.end(), '-', '.');
    setAttribute(version, "value", value);
  }

  void updateBPDescription(pugi::xml_node root) const {
    pugi::xml_node description = findOrCreate(root, "description");
    removeChildren(description, "description_xlate");
    for (const char* lang : {"en", "ja"}) {
      appendText(description, "description_xlate", lang, inputs_.Description);
    }
  }

  void updateBPSupportedOS(pugi::xml_node root) const {
    pugi::xml_node supported =
        findOrCreate(findOrCreate(root, "prerequisites"), "supported_operating_systems");
    for (pugi::xml_node system : children(supported, "supported_operating_system")) {
      if (!sets_.operatingSystems.count(lower(system.attribute("name").value()))) {
        supported.remove_child(system);
      }
    }
  }

  void updateBPContents(pugi::xml_node root) const {
    pugi::xml_node contents = findOrCreate(root, "contents");
    removeChildren(contents, "package");
    for (const auto& [location, components] : inputs_.componentInfos) {
      for (const ComponentInfo& component : components) {
        for (const std::string& name : component.Filenames) {
          pugi::xml_node package = contents.append_child("package");
          package.append_attribute("install").set_value("yes");
          if (!name.empty()) package.append_child(pugi::node_pcdata).set_value(name.c_str());
        }
      }
    }
  }

  const XMLCatalogueInputs& inputs_;
  XMLCatalogueState& state_;
  BaseSets sets_;
};

}  // namespace

std::string bundleXMLName(const XMLCatalogueInputs& inputs) {
  std::string name;
  if (!inputs.BundleName.empty()) {
    name = inputs.BundleName + ".xml";
  } else if (!inputs.Version.empty()) {
    std::string version = inputs.Version;
    std::replace(version.begin(), version.end(), '-', '.');
    name = "bp-" + version + ".xml";
  } else {
    name = "bp-" + inputs.bundleID + ".xml";
  }
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\\', '_');
  return name;
}

common::Status generateXMLFiles(const XMLCatalogueInputs& inputs, XMLCatalogueState& state) {
  return CatalogueWriter(inputs, state).run();
}

}  // namespace pendrall::createcustom
