/*
 * Converts pugixml's parsed document into a tree of self-contained elements. The parser checks
 * syntax, top-level nodes are screened for a document type and a root, and then each element's
 * names, attributes, text and children are copied. Nothing in the result refers to the pugixml
 * document, which is destroyed on return.
 */
#include "lib/core/pkgdetails/xml_element.hpp"

#include <pugixml.hpp>

#include <fmt/format.h>

namespace solver::pkgdetails {

namespace {

// Splits at the first colon: "a:b:c" gives "a" and "b:c", and "b" gives an empty prefix and "b".
std::pair<std::string, std::string> SplitName(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {std::string(), std::string(name)};
  return {std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
}

void Fill(const pugi::xml_node& node, xmlElement& out) {
  auto [space, local] = SplitName(node.name());
  out.Space = std::move(space);
  out.Local = std::move(local);
  for (const pugi::xml_attribute& attribute : node.attributes()) {
    // The prefix is dropped, so "x:id" and "id" are both stored as "id" and Attr returns whichever
    // was written first.
    out.Attrs.emplace_back(SplitName(attribute.name()).second, attribute.value());
  }
}

}  // namespace

std::string xmlElement::Attr(std::string_view name) const {
  for (const auto& [key, value] : Attrs) {
    if (key == name) return value;
  }
  return {};
}

// The pointer refers into Children, so it is valid only while that vector is neither resized nor
// destroyed.
const xmlElement* xmlElement::Child(std::string_view name) const {
  for (const xmlElement& child : Children) {
    if (child.Local == name) return &child;
  }
  return nullptr;
}

std::string xmlElement::ChildText(std::string_view name) const {
  const xmlElement* child = Child(name);
  return child == nullptr ? std::string() : child->Text;
}

common::Result<xmlElement> ParseXmlElement(std::string_view text) {
  pugi::xml_document document;
  // Attribute values keep their blanks and line breaks; blank-only character data is kept too.
  const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                           pugi::parse_ws_pcdata | pugi::parse_doctype;
  pugi::xml_parse_result result =
      document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!result) {
    return common::Error(
        fmt::format("XML syntax error at offset {}: {}", result.offset, result.description()));
  }
  pugi::xml_node rootNode;
  // A document type shows up as a node here only because parse_doctype is among the options;
  // without it the check would never match.
  for (const pugi::xml_node& node : document.children()) {
    if (node.type() == pugi::node_doctype)
      return common::Error("XML document type declarations are not accepted");
    if (node.type() == pugi::node_element && !rootNode) rootNode = node;
  }
  if (!rootNode) return common::Error("XML document has no root element");

  // Built without recursion: each frame pairs a source node with the element it fills.
  xmlElement root;
  Fill(rootNode, root);
  struct Frame {
    pugi::xml_node node;
    xmlElement* element;
    size_t depth;
  };
  std::vector<Frame> stack{{rootNode, &root, 1}};
  while (!stack.empty()) {
    Frame frame = stack.back();
    stack.pop_back();
    size_t elements = 0;
    for (const pugi::xml_node& child : frame.node.children()) {
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
        // Pieces around child elements are joined: "a<b/>c" gives the text "ac".
        frame.element->Text += child.value();
      } else if (child.type() == pugi::node_element) {
        ++elements;
      }
    }
    // The root has depth 1, so an element at depth 256 may hold text but no child elements.
    if (elements > 0 && frame.depth >= kMaxXmlDepth) return common::Error("XML nested too deeply");
    // Sized once, before any child's address is taken: growing the vector later would leave the
    // frames' element pointers dangling.
    frame.element->Children.resize(elements);
    size_t index = 0;
    for (const pugi::xml_node& child : frame.node.children()) {
      if (child.type() != pugi::node_element) continue;
      xmlElement& target = frame.element->Children[index++];
      Fill(child, target);
    }
    index = 0;
    for (const pugi::xml_node& child : frame.node.children()) {
      if (child.type() != pugi::node_element) continue;
      // Counts elements in the same order as the fill above, pairing each node with its own slot.
      // The stack handles the last child first, but the slots keep document order.
      stack.push_back({child, &frame.element->Children[index++], frame.depth + 1});
    }
  }
  return root;
}

}  // namespace solver::pkgdetails
