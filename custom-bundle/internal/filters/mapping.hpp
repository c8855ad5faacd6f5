// The built-in translation between the catalogue's full operating-system and server-model names
// and the short names users see.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace pendrall::filters {

extern const std::string_view kMappingJSON;

struct Mapping {
  // (full name, short name) rows; lookups take no meaning from their order.
  std::vector<std::pair<std::string, std::string>> OS;
  std::vector<std::pair<std::string, std::string>> Server;

  // Catalogue OS names to short names: at most one per input, each once.
  std::vector<std::string> OSShortNames(const std::vector<std::string>& names) const;
  // Catalogue model names to every short name whose full name they contain, each once.
  std::vector<std::string> ServerShortNames(const std::vector<std::string>& names) const;
  // Requested short OS names to lower-cased full names (blanks kept); not de-duplicated.
  std::vector<std::string> OSFullNames(const std::vector<std::string>& names) const;
  // Requested short model names to normalised full names, each once.
  std::vector<std::string> ServerFullNames(const std::vector<std::string>& names) const;
};

// Parses the built-in document; fails with "parse mapping.json: ...".
common::Result<Mapping> LoadMapping();
// The same for any text, so a broken document can be tested.
common::Result<Mapping> parseMapping(std::string_view text);

// Whether `text` holds `needle` anywhere.
inline bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// Surrounding white space trimmed, every blank removed, lower-cased.
std::string normalise(std::string_view text);

}  // namespace pendrall::filters
