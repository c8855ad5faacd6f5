// Reads an XML file into an element tree, and bounds how deeply a tree may nest.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <memory>
#include <string>

#include "common/error.hpp"

namespace pendrall::xmlutil {

// Far deeper than any catalogue or component document nests; the readers walk trees recursively,
// so a deeper tree is refused before it is walked.
inline constexpr size_t kMaxDepth = 512;

// The whole file parsed with the tree reader's default settings, or with `options`; a tree nested
// deeper than kMaxDepth is refused.
common::Result<std::unique_ptr<pugi::xml_document>>
ParseFile(const std::string& path, unsigned options = pugi::parse_default);

// Success when no node below `root` lies more than `limit` levels down; walks without recursion.
common::Status CheckDepth(const pugi::xml_node& root, size_t limit = kMaxDepth);

}  // namespace pendrall::xmlutil
