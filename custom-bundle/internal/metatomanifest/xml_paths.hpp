// The few element-tree queries the catalogue conversion needs: child steps ("/"), descendants at
// any depth ("//") and an attribute-presence test ("[@name]"), with results in document order.
// Element and attribute names compare exactly, without namespace prefixes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "common/error.hpp"

namespace pendrall::metatomanifest {

// Reads and parses an XML file with all its top-level nodes; fails with "parse XML <path>: ...".
// A document without any element parses; it simply has no root.
common::Result<std::unique_ptr<pugi::xml_document>> parseXmlFile(const std::string& path);

// The first element among the document's top-level nodes, or an empty node.
pugi::xml_node rootElement(const pugi::xml_document& document);

std::string_view localName(const char* name);

// Every element below `context` that `path` (e.g. "./sw_keys//sw_keys_and//sw_key[@guid]")
// selects, in document order, each once.
std::vector<pugi::xml_node> findAll(const pugi::xml_node& context, std::string_view path);
// The first of those, or an empty node.
pugi::xml_node findFirst(const pugi::xml_node& context, std::string_view path);
// The first child element named `name`, or an empty node.
pugi::xml_node firstChild(const pugi::xml_node& parent, std::string_view name);
// The child elements named `name`, in order.
std::vector<pugi::xml_node> children(const pugi::xml_node& parent, std::string_view name);

// The character data from the start tag up to the first child element or other node (comments
// are passed over), untrimmed; empty for a missing element.
std::string elementText(const pugi::xml_node& element);
// The attribute's value, empty when it or the element is missing.
std::string attributeValue(const pugi::xml_node& element, std::string_view name);
bool hasAttribute(const pugi::xml_node& element, std::string_view name);

}  // namespace pendrall::metatomanifest
