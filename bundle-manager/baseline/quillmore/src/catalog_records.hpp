// Conversions from values read out of an XML catalogue into the small records of metadata.json
// that the bundle XML and the product catalogue share.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "json_value.hpp"

namespace quillmore {

struct RawLocalized {
  std::string lang;
  std::string text;
};

struct RawSupportedOs {
  std::string id, name, major, minor, platform, sr, minimumbuild, maximumbuild;
};

struct RawProductOs {
  std::string rom;
  std::string supportedOperatingSystems;
};

// [{Lang, Value}], Lang trimmed, Value trimmed then HTML-decoded; none skipped.
JsonValue toLocalizedValueMaps(const std::vector<RawLocalized>& texts);
// [{Division: [...]}], one per division element.
JsonValue toDivisionMaps(const std::vector<std::vector<RawLocalized>>& divisions);
// Major/Minor/Name/Platform/Sr always; Id/MinimumBuild/MaximumBuild when not blank.
JsonValue toSupportedOperatingSystems(const std::vector<RawSupportedOs>& systems);
// [{Family, Model: ""}], blank roms skipped.
JsonValue toSupportedProducts(const std::vector<std::string>& roms);
// [{Family, SupportedOperatingSystemIDs}], blank roms skipped.
JsonValue toProductSupportedOperatingSystems(const std::vector<RawProductOs>& products);

JsonValue localizedEntry(std::string lang, std::string value);

// Typed-reading helpers over pugixml: names compare by local name, exactly as written.
template <class Fn> void forEachChild(const pugi::xml_node& node, std::string_view name, Fn&& fn);
// Sets `target` when the attribute is present (a repeated element overrides only what it carries).
void readAttribute(const pugi::xml_node& node, std::string_view name, std::string& target);
RawLocalized readLocalized(const pugi::xml_node& xlate);
RawSupportedOs readSupportedOs(const pugi::xml_node& node);

}  // namespace quillmore

#include "xml_reader.hpp"

namespace quillmore {

template <class Fn> void forEachChild(const pugi::xml_node& node, std::string_view name, Fn&& fn) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && localName(child.name()) == name) fn(child);
  }
}

}  // namespace quillmore
