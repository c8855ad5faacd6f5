// Reads an XML file into an element tree.
#pragma once

#include <pugixml.hpp>

#include <memory>
#include <string>

#include "common/error.hpp"

namespace pendrall::xmlutil {

// The whole file parsed with the tree reader's default settings, or with `options`.
common::Result<std::unique_ptr<pugi::xml_document>>
ParseFile(const std::string& path, unsigned options = pugi::parse_default);

}  // namespace pendrall::xmlutil
