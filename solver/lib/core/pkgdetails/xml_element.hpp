// A generic element tree for the bundle's XML catalogues: names, attributes, children and
// character data, compared exactly as written.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace solver::pkgdetails {

// Catalogues come from bundle images: documents with a DOCTYPE are refused (no entity tricks) and
// nesting is capped.
inline constexpr size_t kMaxXmlDepth = 256;

struct xmlElement {
  std::string Space;  // namespace prefix as written; empty when none
  std::string Local;  // local name
  std::vector<std::pair<std::string, std::string>> Attrs;  // local name and value, in order
  std::vector<xmlElement> Children;
  std::string Text;  // character data directly inside the element

  // Value of the first attribute with this local name; empty when absent.
  std::string Attr(std::string_view name) const;
  // First child element with this local name; null when none.
  const xmlElement* Child(std::string_view name) const;
  // Text of the first child with this name; empty when there is none.
  std::string ChildText(std::string_view name) const;
};

// Parses a document into its root element.
common::Result<xmlElement> ParseXmlElement(std::string_view text);

}  // namespace solver::pkgdetails
