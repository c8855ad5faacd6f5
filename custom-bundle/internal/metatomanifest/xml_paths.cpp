#include "internal/metatomanifest/xml_paths.hpp"

#include "common/files.hpp"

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

// Whether `node` can be the element selected by steps[0..index], walking up towards `context`.
bool matchesUpTo(const pugi::xml_node& node, const std::vector<Step>& steps, size_t index,
                 const pugi::xml_node& context) {
  if (!node || node == context || !stepMatches(node, steps[index])) return false;
  const Step& step = steps[index];
  if (index == 0) return step.deep || node.parent() == context;
  if (!step.deep) return matchesUpTo(node.parent(), steps, index - 1, context);
  for (pugi::xml_node up = node.parent(); up && up != context; up = up.parent()) {
    if (matchesUpTo(up, steps, index - 1, context)) return true;
  }
  return false;
}

// Walks the elements below `context` in document order until `visit` returns false.
template <class Visit> void walkBelow(const pugi::xml_node& context, Visit&& visit) {
  pugi::xml_node node = context.first_child();
  while (node && node != context) {
    if (node.type() == pugi::node_element && !visit(node)) return;
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && node != context && !node.next_sibling()) node = node.parent();
    if (node && node != context) node = node.next_sibling();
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
  walkBelow(context, [&](const pugi::xml_node& node) {
    if (matchesUpTo(node, steps, steps.size() - 1, context)) out.push_back(node);
    return true;
  });
  return out;
}

pugi::xml_node findFirst(const pugi::xml_node& context, std::string_view path) {
  const std::vector<Step> steps = parsePath(path);
  pugi::xml_node found;
  if (steps.empty() || !context) return found;
  walkBelow(context, [&](const pugi::xml_node& node) {
    if (!matchesUpTo(node, steps, steps.size() - 1, context)) return true;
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
