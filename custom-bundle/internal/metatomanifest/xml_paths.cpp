#include "internal/metatomanifest/xml_paths.hpp"

#include <cassert>
#include <cstdint>

#include "common/files.hpp"
#include "internal/xmlutil/xmlutil.hpp"

namespace pendrall::metatomanifest {

namespace {

struct Step {
  std::string name;
  bool deep = false;  // "//": any depth below the previous step
  std::string attribute;
};

std::vector<Step> parsePath(std::string_view path) {
  if (path.substr(0, 1) == ".") path.remove_prefix(1);
  std::vector<Step> steps;
  while (!path.empty()) {
    Step step;
    if (path.substr(0, 2) == "//") {
      step.deep = true;
      path.remove_prefix(2);
    } else if (path.substr(0, 1) == "/") {
      path.remove_prefix(1);
    }
    std::string_view::size_type end = path.find('/');
    std::string_view part = path.substr(0, end);
    path = end == std::string_view::npos ? std::string_view() : path.substr(end);
    std::string_view::size_type bracket = part.find("[@");
    if (bracket != std::string_view::npos) {
      std::string_view attribute = part.substr(bracket + 2);
      if (!attribute.empty() && attribute.back() == ']') attribute.remove_suffix(1);
      step.attribute = std::string(attribute);
      part = part.substr(0, bracket);
    }
    step.name = std::string(part);
    steps.push_back(std::move(step));
  }
  return steps;
}

bool stepMatches(const pugi::xml_node& node, const Step& step) {
  return node.type() == pugi::node_element && localName(node.name()) == step.name &&
         (step.attribute.empty() || hasAttribute(node, step.attribute));
}

// Visits, in document order until `visit` returns false, the elements below `context` that the
// whole path selects. Bit k of an element's mask says steps[0..k] select it; it follows from the
// parent's masks alone, so one pass decides every element whatever the nesting.
template <class Visit>
void walkMatches(const pugi::xml_node& context, const std::vector<Step>& steps, Visit&& visit) {
  // Paths are written in this program; none comes near 64 steps.
  assert(!steps.empty() && steps.size() <= 64);
  struct Level {
    uint64_t matched = 0;  // masks of this element
    uint64_t reached = 0;  // masks of this element and its ancestors below `context`
  };
  std::vector<Level> levels(1);  // the levels of the ancestors of `node`, `context` first
  const uint64_t whole = uint64_t{1} << (steps.size() - 1);
  pugi::xml_node node = context.first_child();
  while (node) {
    const Level parent = levels.back();
    uint64_t matched = 0;
    if (node.type() == pugi::node_element) {
      for (size_t k = 0; k < steps.size(); ++k) {
        const Step& step = steps[k];
        const bool reachable =
            k == 0 ? step.deep || levels.size() == 1
                   : (((step.deep ? parent.reached : parent.matched) >> (k - 1)) & 1) != 0;
        if (reachable && stepMatches(node, step)) matched |= uint64_t{1} << k;
      }
      if ((matched & whole) != 0 && !visit(node)) return;
    }
    if (node.first_child()) {
      levels.push_back({matched, parent.reached | matched});
      node = node.first_child();
      continue;
    }
    while (node != context && !node.next_sibling()) {
      node = node.parent();
      levels.pop_back();
    }
    if (node == context) break;
    node = node.next_sibling();
  }
}

}  // namespace

common::Result<std::unique_ptr<pugi::xml_document>> parseXmlFile(const std::string& path) {
  const std::string context = "parse XML " + path;
  common::Result<std::string> text = common::readWholeFile(path);
  if (!text.ok()) return common::Error::wrap(context, text.error());
  auto document = std::make_unique<pugi::xml_document>();
  // Blank text and comments stay in the tree so element texts read as the file has them.
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments |
                           pugi::parse_pi | pugi::parse_declaration;
  pugi::xml_parse_result result =
      document->load_buffer(text->data(), text->size(), options, pugi::encoding_utf8);
  if (!result && result.status != pugi::status_no_document_element) {
    return common::Error::wrap(context,
                               common::Error(std::string(result.description()) + " at offset " +
                                             std::to_string(result.offset)));
  }
  if (common::Status shallow = xmlutil::CheckDepth(*document); !shallow.ok()) {
    return common::Error::wrap(context, std::move(shallow).error());
  }
  return document;
}

pugi::xml_node rootElement(const pugi::xml_document& document) {
  for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element) return node;
  }
  return {};
}

std::string_view localName(const char* name) {
  std::string_view text(name);
  std::string_view::size_type colon = text.find(':');
  return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

std::vector<pugi::xml_node> findAll(const pugi::xml_node& context, std::string_view path) {
  const std::vector<Step> steps = parsePath(path);
  std::vector<pugi::xml_node> out;
  if (steps.empty() || !context) return out;
  walkMatches(context, steps, [&](const pugi::xml_node& node) {
    out.push_back(node);
    return true;
  });
  return out;
}

pugi::xml_node findFirst(const pugi::xml_node& context, std::string_view path) {
  const std::vector<Step> steps = parsePath(path);
  pugi::xml_node found;
  if (steps.empty() || !context) return found;
  walkMatches(context, steps, [&](const pugi::xml_node& node) {
    found = node;
    return false;
  });
  return found;
}

pugi::xml_node firstChild(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element && localName(node.name()) == name) return node;
  }
  return {};
}

std::vector<pugi::xml_node> children(const pugi::xml_node& parent, std::string_view name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element && localName(node.name()) == name) out.push_back(node);
  }
  return out;
}

std::string elementText(const pugi::xml_node& element) {
  std::string out;
  for (pugi::xml_node node = element.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      out += node.value();
    } else if (node.type() != pugi::node_comment) {
      break;
    }
  }
  return out;
}

std::string attributeValue(const pugi::xml_node& element, std::string_view name) {
  for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
       attribute = attribute.next_attribute()) {
    if (localName(attribute.name()) == name) return attribute.value();
  }
  return {};
}

bool hasAttribute(const pugi::xml_node& element, std::string_view name) {
  for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
       attribute = attribute.next_attribute()) {
    if (localName(attribute.name()) == name) return true;
  }
  return false;
}

}  // namespace pendrall::metatomanifest
