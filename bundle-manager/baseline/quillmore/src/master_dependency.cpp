/*
 * Turns the master dependency XML into an index of components. Each element directly below the
 * root becomes one component, and two maps lead from its normalised type, or name plus type, to
 * its position in the list. For each component the first prerequisite list under a supported CPU
 * type is parsed, recursively where lists are nested. Element and attribute names are compared in
 * a normalised form, so case, "_" and "-" make no difference, and absent elements simply leave
 * fields empty.
 */
#include "master_dependency.hpp"

#include "identifiers.hpp"
#include "text_util.hpp"
#include "xml_reader.hpp"

namespace quillmore {

namespace {

using Node = pugi::xml_node;

// Both sides are normalised, so the wanted name may be written in any of its spellings: "cpu_type"
// also finds "CPU-Type".
bool nameIs(const Node& node, std::string_view wanted) {
  return normalizeXMLName(localName(node.name())) == normalizeXMLName(wanted);
}

// The first matching attribute wins. A missing attribute and a blank one both give the empty text,
// so callers cannot tell them apart.
std::string getXMLAttrValue(const Node& node, std::string_view name) {
  std::string wanted = normalizeXMLName(name);
  for (pugi::xml_attribute attribute = node.first_attribute(); attribute;
       attribute = attribute.next_attribute()) {
    if (normalizeXMLName(localName(attribute.name())) == wanted) return trim(attribute.value());
  }
  return {};
}

// Looks at direct children only and returns the first match, or a null node, which pugixml lets
// callers test as false and walk as if it were empty.
Node findXMLChild(const Node& node, std::string_view name) {
  for (Node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && nameIs(child, name)) return child;
  }
  return {};
}

std::string getXMLAttrValueFromChild(const Node& node, std::string_view child,
                                     std::string_view attribute) {
  Node found = findXMLChild(node, child);
  return found ? getXMLAttrValue(found, attribute) : std::string();
}

void collectText(const Node& node, std::string& out) {
  std::string own = trim(ownText(node));
  // Blank text is skipped before the separator is added, so elements without words leave no
  // doubled blanks.
  if (!own.empty()) {
    if (!out.empty()) out.push_back(' ');
    out += own;
  }
  for (Node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) collectText(child, out);
  }
}

// The element's own words first, then its descendants' depth first, joined with one blank.
std::string extractNodeText(const Node& node) {
  if (!node) return {};
  std::string out;
  collectText(node, out);
  return trim(out);
}

std::vector<std::string> extractPCIValues(const Node& node) {
  std::vector<std::string> values;
  bool hasChildren = false;
  for (Node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    // Set even when the child turns out to be blank: as soon as there are child elements, the
    // node's own text is no longer used as a value.
    hasChildren = true;
    if (std::string text = extractNodeText(child); !text.empty()) values.push_back(std::move(text));
  }
  if (!hasChildren) {
    if (std::string text = extractNodeText(node); !text.empty()) values.push_back(std::move(text));
  }
  return values;
}

// Missing children need no checks here, since the helpers turn a null node into empty text.
MasterDependencyPrerequisite parseMasterDependencyPrerequisite(const Node& node) {
  MasterDependencyPrerequisite out;
  out.Type = extractNodeText(findXMLChild(node, "type"));
  out.Version = getXMLAttrValueFromChild(node, "version", "value");
  out.OSName = extractNodeText(findXMLChild(node, "os"));
  out.OSVersion = extractNodeText(findXMLChild(node, "os_version"));
  out.CompareType = extractNodeText(findXMLChild(node, "compare_type"));
  out.Condition = extractNodeText(findXMLChild(node, "condition"));
  out.ProductType = getXMLAttrValueFromChild(node, "product", "type");
  out.ProductID = getXMLAttrValueFromChild(node, "product", "id");
  if (Node message = findXMLChild(node, "dependency_msg")) {
    for (Node child = message.first_child(); child; child = child.next_sibling()) {
      // Takes the first English description and stops there.
      if (child.type() == pugi::node_element && nameIs(child, "description") &&
          toLower(getXMLAttrValue(child, "lang")) == "en") {
        out.Description = extractNodeText(child);
        break;
      }
    }
    // Without an English description, or with a blank one, all the text inside the message is
    // used, whatever its language.
    if (out.Description.empty()) out.Description = extractNodeText(message);
  }
  if (Node pci = findXMLChild(node, "required_PCI")) {
    for (const auto& value : extractPCIValues(pci)) {
      // Values from which no GUID can be built are dropped, so the list may be shorter than the
      // XML's.
      if (std::string guid = buildPCIGUIDFromValue(value); !guid.empty())
        out.RequiredPCIGUIDs.push_back(std::move(guid));
    }
  }
  return out;
}

// Recurses once per nested list. Direct prerequisites and nested lists go to separate vectors, so
// document order is kept within each but not between them. The relation is passed on as written.
MasterDependencyPrerequisiteList parseMasterDependencyPrerequisiteList(const Node& node) {
  MasterDependencyPrerequisiteList out;
  out.Relation = getXMLAttrValue(node, "relation");
  for (Node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    std::string name = normalizeXMLName(localName(child.name()));
    // The name is already normalised, so the literals must be too: "prerequisite_list" arrives as
    // "prerequisitelist".
    if (name == "prerequisite") {
      out.Prerequisites.push_back(parseMasterDependencyPrerequisite(child));
    } else if (name == "prerequisitelist") {
      out.SubLists.push_back(parseMasterDependencyPrerequisiteList(child));
    }
  }
  return out;
}

std::shared_ptr<const MasterDependencyPrerequisiteList>
extractMasterDependencyPrerequisiteList(const Node& component) {
  Node prerequisites = findXMLChild(component, "qxostrel_prerequisites");
  if (!prerequisites) return nullptr;
  for (Node group = prerequisites.first_child(); group; group = group.next_sibling()) {
    if (group.type() != pugi::node_element) continue;
    // The level between the prerequisites and the CPU types may have any name; only cpu_type
    // elements marked as supported count.
    for (Node cpu = group.first_child(); cpu; cpu = cpu.next_sibling()) {
      if (cpu.type() != pugi::node_element || !nameIs(cpu, "cpu_type")) continue;
      if (normalizeName(getXMLAttrValue(cpu, "supported")) != "yes") continue;
      Node list = findXMLChild(cpu, "prerequisite_list");
      // A supported CPU type without a list does not end the search. The first list found does,
      // and later CPU types are not merged into it.
      if (!list) continue;
      return std::make_shared<const MasterDependencyPrerequisiteList>(
          parseMasterDependencyPrerequisiteList(list));
    }
  }
  return nullptr;
}

}  // namespace

// For example, " OS_Version" becomes "osversion".
std::string normalizeXMLName(std::string_view name) {
  std::string out;
  for (char c : normalizeName(name)) {
    if (c != '_' && c != '-') out.push_back(c);
  }
  return out;
}

common::Result<MasterDependencyIndex> buildMasterDependencyIndex(std::string_view text) {
  auto document = parseStrictXml(text, /*allowEmpty=*/false);
  if (!document) return document.error();
  MasterDependencyIndex index;
  Node root = firstElement(**document);
  for (Node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    MasterDependencyComponent component;
    component.Name = getXMLAttrValue(child, "name");
    component.Type = getXMLAttrValue(child, "type");
    component.Tag = std::string(localName(child.name()));
    component.PrerequisiteList = extractMasterDependencyPrerequisiteList(child);
    // Taken before the push_back, so it is the position this component is about to get. The maps
    // hold positions because pointers would dangle when the vector grows.
    std::size_t position = index.Components.size();
    // The name "*" stands for the whole type and is found by type alone. A component without a
    // type stays in Components but enters neither map. If a key repeats, the last component takes
    // the map entry.
    if (component.Name == "*") {
      if (!component.Type.empty()) index.WildcardByType[normalizeName(component.Type)] = position;
    } else if (!component.Name.empty() && !component.Type.empty()) {
      // The key is both normalised texts joined without a separator: name "NIC" with type
      // "Firmware" gives "nicfirmware". Lookups must build it the same way.
      index.ComponentByNameType[normalizeName(component.Name) + normalizeName(component.Type)] =
          position;
    }
    index.Components.push_back(std::move(component));
  }
  return index;
}

common::Result<MasterDependencyFile> readMasterDependency(const std::string& path) {
  auto text = readFileText(path);
  if (!text) return text.error();
  auto index = buildMasterDependencyIndex(*text);
  if (!index) return index.error();
  // The text can be moved out only because the index is complete and holds its own strings.
  return MasterDependencyFile{std::move(text).value(), std::move(index).value()};
}

}  // namespace quillmore
