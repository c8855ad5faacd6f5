#include <pugixml.hpp>

#include <set>

#include "internal/componentpackages/metadata/builders.hpp"
#include "internal/componentpackages/metadata/zip.hpp"
#include "internal/xmlutil/xmlutil.hpp"

namespace pendrall::componentpackages::metadata {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The element's leading character data, comments skipped.
std::string childText(const pugi::xml_node& element) {
  std::string out;
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      out += child.value();
    } else if (child.type() != pugi::node_comment) {
      break;
    }
  }
  return out;
}

void platformsBelow(const pugi::xml_node& node, std::vector<StringMap>& out) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (std::string_view(child.name()) == "softwarePlatform") {
      out.push_back({{"ProductLineID", child.attribute("productLineID").value()},
                     {"Version", child.attribute("version").value()}});
    }
    platformsBelow(child, out);
  }
}

// The vmware.xml of one metadata.zip held in an inner archive.
void collectInner(std::string_view innerBytes, VMwareLists& lists) {
  auto inner = ZipReader::openBytes(innerBytes);
  if (!inner.ok()) return;
  ZipReader::Entry entry;
  for (;;) {
    auto more = (*inner)->next(entry);
    if (!more.ok() || !*more) return;
    if (zipBaseName(entry.name) != "metadata.zip") continue;
    auto metadataBytes = (*inner)->readAll();
    if (!metadataBytes.ok()) continue;
    auto metadata = ZipReader::openBytes(*metadataBytes);
    if (!metadata.ok()) continue;
    ZipReader::Entry item;
    for (;;) {
      auto next = (*metadata)->next(item);
      if (!next.ok() || !*next) break;
      if (item.name != "vmware.xml") continue;
      auto xml = (*metadata)->readAll();
      if (xml.ok()) {
        VMwareLists found = parseVMwareXML(*xml);
        lists.vibs.insert(lists.vibs.end(), found.vibs.begin(), found.vibs.end());
        lists.platforms.insert(lists.platforms.end(), found.platforms.begin(),
                               found.platforms.end());
      }
      break;  // only the first entry of that name counts
    }
  }
}

}  // namespace

VMwareLists parseVMwareXML(std::string_view xml) {
  VMwareLists lists;
  pugi::xml_document document;
  if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto) ||
      !xmlutil::CheckDepth(document).ok()) {
    return lists;
  }
  pugi::xml_node root = document.document_element();
  if (!root) return lists;
  platformsBelow(root, lists.platforms);
  for (pugi::xml_node bulletin : root.children("bulletin")) {
    for (pugi::xml_node vibList : bulletin.children("vibList")) {
      for (pugi::xml_node vib : vibList.children("vib")) {
        pugi::xml_node name = vib.child("name");
        std::string text = name ? childText(name) : "";
        if (text.empty()) continue;
        pugi::xml_node version = vib.child("version");
        lists.vibs.push_back({{"Name", text}, {"Version", version ? childText(version) : ""}});
      }
    }
  }
  return lists;
}

std::vector<StringMap> dedupeMaps(const std::vector<StringMap>& list) {
  std::vector<StringMap> out;
  std::set<std::string> seen;
  for (const StringMap& item : list) {
    std::string key;
    for (const auto& [name, value] : item) {
      key += name;
      key += '=';
      key += value;
      key += ';';
    }
    if (seen.insert(key).second) out.push_back(item);
  }
  return out;
}

VMwareLists parseVMwareMeta(const std::filesystem::path& path) {
  VMwareLists lists;
  auto zip = ZipReader::open(path);
  if (!zip.ok()) return lists;
  ZipReader::Entry entry;
  for (;;) {
    auto more = (*zip)->next(entry);
    if (!more.ok() || !*more) break;
    std::string name = lower(entry.name);
    if (!name.ends_with(".zip") || name.find("bootbank") != std::string::npos) continue;
    auto innerBytes = (*zip)->readAll();
    if (!innerBytes.ok()) continue;
    collectInner(*innerBytes, lists);
  }
  lists.vibs = dedupeMaps(lists.vibs);
  lists.platforms = dedupeMaps(lists.platforms);
  return lists;
}

std::vector<Vib> ParseVMwareVibs(const std::filesystem::path& path) {
  std::vector<Vib> out;
  for (const StringMap& item : parseVMwareMeta(path).vibs) {
    auto name = item.find("Name");
    if (name == item.end() || name->second.empty()) continue;
    auto version = item.find("Version");
    out.push_back({name->second, version == item.end() ? "" : version->second});
  }
  return out;
}

}  // namespace pendrall::componentpackages::metadata
