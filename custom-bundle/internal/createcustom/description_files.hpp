// The two files that describe a custom bundle: contents.html at its top, listing every selected
// component file, and CBL_Info.json in its packages folder, recording how the bundle was cut.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "internal/createcustom/component_info.hpp"
#include "internal/tresk/tresk.hpp"

namespace pendrall::createcustom {

// What the description files are made of: the build's options and what earlier steps found.
struct DescriptionInputs {
  std::string Description;
  std::string Version;
  std::string TRESKLocation;
  std::string OutputLocation;  // the staging tree
  std::vector<std::string> ComponentList;
  std::vector<std::string> HotfixLocations;
  std::vector<std::string> Criticality;
  std::vector<std::string> Category;
  std::vector<std::string> OSFilters;
  std::vector<std::string> Server;
  std::vector<std::string> Enclosure;
  tresk::Layout Layout = tresk::kStandardLayout;
  // Source location -> its component records in order of first selection.
  std::map<std::string, std::vector<ComponentInfo>> componentInfos;
  // The base bundle's own version, for a page heading when no version was given.
  std::string baseBPVersion;
};

struct cblInfo {
  std::string Description;
  std::string Version;
  std::string TRESKUsed;
  std::vector<std::string> ComponentList;
  std::map<std::string, std::vector<std::string>> Filters;
  std::optional<std::vector<std::string>> ComponentsInCBL;  // null without any file
  std::vector<std::string> HotfixLocation;
  std::vector<std::string> HotfixComponentsList;
};
OSTREL_JSON_FIELDS(cblInfo, field("description", &cblInfo::Description),
                   field("version", &cblInfo::Version), field("TRESKUsed", &cblInfo::TRESKUsed),
                   field("componentlist", &cblInfo::ComponentList, omitEmpty),
                   field("filters", &cblInfo::Filters, omitEmpty),
                   field("Components in CBL", &cblInfo::ComponentsInCBL),
                   field("hotfixlocation", &cblInfo::HotfixLocation, omitEmpty),
                   field("HotfixComponents", &cblInfo::HotfixComponentsList, omitEmpty))

// Writes <OutputLocation>/contents.html; failure: exit code 21.
common::Status generateContentsHTML(const DescriptionInputs& inputs);
// Writes CBL_Info.json into the staging packages folder; failure: exit code 21.
common::Status generateCBLInfoFile(const DescriptionInputs& inputs);

// The record generateCBLInfoFile writes.
cblInfo buildCBLInfo(const DescriptionInputs& inputs);

// &, <, >, " and ' as HTML entities.
std::string escapeHTML(std::string_view text);

// Writes marshalled JSON text with mode 0644, replacing any file; fails with "write <path>: ...".
common::Status writeJSONText(const std::string& path, const std::string& text);

// Marshals `value` with two-space indentation and writes it as above.
template <class T> common::Status writeJSONFile(const std::string& path, const T& value) {
  return writeJSONText(path, common::json::encode(value, {.indent = "  "}));
}

}  // namespace pendrall::createcustom
