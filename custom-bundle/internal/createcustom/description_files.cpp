#include "internal/createcustom/description_files.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "common/files.hpp"
#include "exitcode/exitcode.hpp"

namespace pendrall::createcustom {

namespace {

constexpr int kWriteDescriptionFailed = 21;

const char* kPageHead =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"
    "<title>Custom Tresk</title><style>"
    "body p {font-family: 'Futura Bk'; font-size: 11pt;} "
    "table#key, table#content {border: 1 solid black; border-collapse: collapse; "
    "cell-padding: 0; cellspacing: 0;} "
    "table#key td, table#content td, table#content th {padding: 12px; border: 1px solid black;} "
    "table#content th {background-color: #CFF;} "
    ".category_title {color: black; font-weight: bold; background-color: #B3B3B3; "
    "padding: 6px; padding-left: 12px;}"
    "</style></head>"
    "<body lang=macro.EN-US link=blue vlink=\"#606420\">"
    "<div style=\"border:none;border-bottom:solid windowtext 1.0pt;padding:0in 0in 1.0pt 0in\">"
    "<h1><span >";

const char* kTableHead =
    "<table id=\"content\"><tr><th>Product Category</th><th>Description</th><th>Version</th>"
    "<th>Upgrade Requirement</th><th>Filename</th></tr>";

std::string packagesFolder(const DescriptionInputs& inputs) {
  return inputs.Layout != tresk::kStandardLayout ? inputs.OutputLocation + "/qx/swpackages"
                                                 : inputs.OutputLocation + "/packages";
}

// Entry names of a hotfix location's packages folder, or of the location itself when it has none;
// a folder that cannot be listed gives nothing.
void listHotfixNames(const std::string& location, std::set<std::string>& names) {
  std::string folder = location + "/packages";
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 && errno == ENOENT) folder = location;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(std::move(name));
  }
  ::closedir(dir);
}

}  // namespace

std::string escapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&#39;"; break;
    default: out += c;
    }
  }
  return out;
}

common::Status writeJSONText(const std::string& path, const std::string& text) {
  common::Status written = common::replaceFileAtomically(path, text, {.mode = 0644});
  if (!written.ok()) return common::Error::wrap("write " + path, written.error());
  return common::okStatus();
}

cblInfo buildCBLInfo(const DescriptionInputs& inputs) {
  cblInfo info;
  info.Description = inputs.Description;
  info.Version = inputs.Version;
  info.TRESKUsed = inputs.TRESKLocation;
  info.ComponentList = inputs.ComponentList;
  const std::pair<const char*, const std::vector<std::string>*> filters[] = {
      {"criticality", &inputs.Criticality}, {"category", &inputs.Category},
      {"osfilters", &inputs.OSFilters},     {"server", &inputs.Server},
      {"enclosure", &inputs.Enclosure},
  };
  for (const auto& [key, values] : filters) {
    if (!values->empty()) info.Filters[key] = *values;
  }
  for (const auto& [location, components] : inputs.componentInfos) {
    for (const ComponentInfo& component : components) {
      if (component.Filenames.empty()) continue;
      if (!info.ComponentsInCBL) info.ComponentsInCBL.emplace();
      info.ComponentsInCBL->insert(info.ComponentsInCBL->end(), component.Filenames.begin(),
                                   component.Filenames.end());
    }
  }
  if (!inputs.HotfixLocations.empty()) {
    info.HotfixLocation = inputs.HotfixLocations;
    std::set<std::string> hotfixNames;
    for (const std::string& location : inputs.HotfixLocations) {
      listHotfixNames(location, hotfixNames);
    }
    std::set<std::string> listed;
    for (const std::string& name : info.ComponentsInCBL.value_or(std::vector<std::string>{})) {
      if (hotfixNames.count(name) > 0 && listed.insert(name).second) {
        info.HotfixComponentsList.push_back(name);
      }
    }
  }
  return info;
}

common::Status generateCBLInfoFile(const DescriptionInputs& inputs) {
  const std::string path = packagesFolder(inputs) + "/CBL_Info.json";
  common::Status written = writeJSONFile(path, buildCBLInfo(inputs));
  if (!written.ok()) {
    return exitcode::New(kWriteDescriptionFailed,
                         "write CBL_Info.json " + path + ": " + written.error().text());
  }
  return common::okStatus();
}

common::Status generateContentsHTML(const DescriptionInputs& inputs) {
  std::string version = inputs.Version.empty() ? inputs.baseBPVersion : inputs.Version;
  for (char& c : version) {
    if (c == '-') c = '.';
  }
  std::string page = kPageHead;
  page += escapeHTML(inputs.Description);
  if (!version.empty()) page += " <" + escapeHTML(version) + ">";
  page += " contents</span></h1></div><br/>";
  page += kTableHead;
  for (const auto& [location, components] : inputs.componentInfos) {
    for (const ComponentInfo& component : components) {
      const std::string cells = "<td>" + escapeHTML(component.Category) + "</td><td>" +
                                escapeHTML(component.Description) + "</td><td>" +
                                escapeHTML(component.Version) + "</td><td>" +
                                escapeHTML(component.UpgradeRequirement) + "</td>";
      for (const std::string& file : component.Filenames) {
        page += "<tr>" + cells + "<td>" + escapeHTML(file) + "</td></tr>";
      }
    }
  }
  page += "</table> \n </body> \n </html>";
  const std::string path = inputs.OutputLocation + "/contents.html";
  common::Status written = common::replaceFileAtomically(path, page, {.mode = 0644});
  if (!written.ok()) {
    return exitcode::New(kWriteDescriptionFailed,
                         "write contents.html " + path + ": " + written.error().text());
  }
  return common::okStatus();
}

}  // namespace pendrall::createcustom
