// Strict XML loading for the bundle catalogues, and the flattened reading of one catalogue into
// a store of distinct texts keyed by element path.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pugixml.hpp>

#include "common/error.hpp"

namespace quillmore {

// Catalogues nest a dozen levels; anything far deeper is refused before it can hurt a walk.
inline constexpr std::size_t kMaxXmlDepth = 512;

// Reads a whole file; the error reads "open <path>: <reason>".
common::Result<std::string> readFileText(const std::string& path);

// Parses `text` under the strict reading rules: valid UTF-8 only (a declared encoding other than
// UTF-8 fails), matching end tags, only the five predefined entities and character references,
// no document type declaration (so no entity definitions or external entities), nesting capped.
// A document without any element fails with "EOF" unless `allowEmpty`.
common::Result<std::unique_ptr<pugi::xml_document>> parseStrictXml(std::string_view text,
                                                                   bool allowEmpty);
// Reads and parses a file with the rules above.
common::Result<std::unique_ptr<pugi::xml_document>> loadStrictXml(const std::string& path,
                                                                  bool allowEmpty);

// Element or attribute name without its namespace prefix.
std::string_view localName(std::string_view name);
// The element's own character data (text and CDATA directly inside it), joined as is.
std::string ownText(const pugi::xml_node& node);
// The document element (first element at top level), or an empty node.
pugi::xml_node firstElement(const pugi::xml_document& document);

// Key -> distinct texts in order of first appearance.
class ValueStore {
 public:
  // Appends unless the key already holds the text.
  void add(const std::string& key, const std::string& text);
  // The texts under `key`, or null.
  const std::vector<std::string>* get(std::string_view key) const;
  std::size_t keyCount() const { return values_.size(); }
  const std::unordered_map<std::string, std::vector<std::string>>& all() const { return values_; }

 private:
  std::unordered_map<std::string, std::vector<std::string>> values_;
  std::unordered_set<std::string> seen_;  // key + '\0' + text
};

struct XMLInfo {
  std::string File;
  std::string Root;
  long long ElementCount = 0;
  long long AttributeCount = 0;
  long long ValueCount = 0;
  ValueStore Values;
  std::vector<std::string> Packages;
};

// Records `text` under the key without the "<root>/" prefix, when `key` has that prefix.
void setPathAliases(ValueStore& values, std::string_view root, std::string_view key,
                    const std::string& text);

common::Result<XMLInfo> parseXML(const std::string& path);

}  // namespace quillmore
