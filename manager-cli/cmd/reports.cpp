#include "cmd/reports.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"
#include "models/models_json.hpp"
#include "client/client_json.hpp"

namespace ostrel::cmd {
namespace {

using common::Error;
using common::Result;

constexpr const char* kMayNotBeRequired =
    "Reboot may not be required after installation for updates to take effect and hardware "
    "stability to be maintained.";
constexpr const char* kIsRequired =
    "Reboot is required after installation for updates to take effect and hardware stability to "
    "be maintained.";

const std::map<std::string, std::string>& ostrelStatusText() {
  static const std::map<std::string, std::string> table = {
      {"OK", "Success"},
      {"FAILED", "Update returned an error"},
      {"SKIPPED", "Not updated - already current"},
      {"NOT_UPDATED", "Unable to run component"},
      {"PENDING_REBOOT", "Success, reboot required to activate new version"},
  };
  return table;
}

std::string statusText(const std::string& status) {
  auto found = ostrelStatusText().find(status);
  return found != ostrelStatusText().end() ? found->second : status;
}

std::string rebootDetailsText(const std::string& status) {
  return status == "PENDING_REBOOT" ? kIsRequired : kMayNotBeRequired;
}

struct ReportBundle {
  std::string name;
  std::string version;
};
OSTREL_JSON_FIELDS(ReportBundle, field("name", &ReportBundle::name),
                   field("version", &ReportBundle::version))
struct ReportBundles {
  std::optional<std::vector<ReportBundle>> bundle;
};
OSTREL_JSON_FIELDS(ReportBundles, field("bundle", &ReportBundles::bundle))

struct InstalledComponent {
  std::string name, filename, iversion, oversion, status, reboot_required, reboot_details;
};
OSTREL_JSON_FIELDS(InstalledComponent, field("name", &InstalledComponent::name),
                   field("filename", &InstalledComponent::filename),
                   field("iversion", &InstalledComponent::iversion),
                   field("oversion", &InstalledComponent::oversion),
                   field("status", &InstalledComponent::status),
                   field("reboot_required", &InstalledComponent::reboot_required),
                   field("reboot_details", &InstalledComponent::reboot_details))
struct InstalledAlreadyInstalledComponent {
  std::string name, filename, version;
};
OSTREL_JSON_FIELDS(InstalledAlreadyInstalledComponent,
                   field("name", &InstalledAlreadyInstalledComponent::name),
                   field("filename", &InstalledAlreadyInstalledComponent::filename),
                   field("version", &InstalledAlreadyInstalledComponent::version))
struct InstalledMorva {
  std::string ipaddress, status, attemptedat, attemptedbaselineuri, attemptedbaselinedisplayname_;
  bool installswdrivers = false, downgrade = false, poweroff = false;
  std::string bundleupdatemethod;
  int64_t success = 0, failed = 0;
  std::vector<InstalledComponent> component;
  std::vector<InstalledAlreadyInstalledComponent> already_installed;
};
OSTREL_JSON_FIELDS(
    InstalledMorva, field("ipaddress", &InstalledMorva::ipaddress),
    field("status", &InstalledMorva::status), field("attemptedat", &InstalledMorva::attemptedat),
    field("attemptedbaselineuri", &InstalledMorva::attemptedbaselineuri),
    field("attemptedbaselinedisplayname_", &InstalledMorva::attemptedbaselinedisplayname_),
    field("installswdrivers", &InstalledMorva::installswdrivers),
    field("downgrade", &InstalledMorva::downgrade), field("poweroff", &InstalledMorva::poweroff),
    field("bundleupdatemethod", &InstalledMorva::bundleupdatemethod),
    field("success", &InstalledMorva::success), field("failed", &InstalledMorva::failed),
    field("component", &InstalledMorva::component),
    field("already_installed", &InstalledMorva::already_installed))
struct InstalledMorvas {
  std::vector<InstalledMorva> morva;
};
OSTREL_JSON_FIELDS(InstalledMorvas, field("morva", &InstalledMorvas::morva))
struct InstalledReportDocument {
  std::string report_date;
  ReportBundles bundles;
  std::string language = "en";
  std::string report_type = "4";
  std::string app_version = "OSTREL";
  InstalledMorvas installedreport;
};
OSTREL_JSON_FIELDS(InstalledReportDocument,
                   field("report_date", &InstalledReportDocument::report_date),
                   field("bundles", &InstalledReportDocument::bundles),
                   field("language", &InstalledReportDocument::language),
                   field("report_type", &InstalledReportDocument::report_type),
                   field("app_version", &InstalledReportDocument::app_version),
                   field("installedreport", &InstalledReportDocument::installedreport))

}  // namespace

OSTREL_JSON_FIELDS(DeployPreviewComponent, field("name", &DeployPreviewComponent::name),
                   field("location", &DeployPreviewComponent::location),
                   field("componentcategory", &DeployPreviewComponent::componentcategory),
                   field("filename", &DeployPreviewComponent::filename),
                   field("installedversion", &DeployPreviewComponent::installedversion),
                   field("version", &DeployPreviewComponent::version),
                   field("componentsizeinkb", &DeployPreviewComponent::componentsizeinkb),
                   field("reboot_required", &DeployPreviewComponent::reboot_required),
                   field("updatecategory", &DeployPreviewComponent::updatecategory),
                   field("reboot_details", &DeployPreviewComponent::reboot_details))
OSTREL_JSON_FIELDS(DeployPreviewMorva, field("ipaddress", &DeployPreviewMorva::ipaddress),
                   field("status", &DeployPreviewMorva::status),
                   field("attemptedat", &DeployPreviewMorva::attemptedat),
                   field("attemptedbaselineuri", &DeployPreviewMorva::attemptedbaselineuri),
                   field("attemptedbaselinedisplayname_",
                         &DeployPreviewMorva::attemptedbaselinedisplayname_),
                   field("downgrade", &DeployPreviewMorva::downgrade),
                   field("installswdrivers", &DeployPreviewMorva::installswdrivers),
                   field("rebootrequired", &DeployPreviewMorva::rebootrequired),
                   field("has_failed_dependencies", &DeployPreviewMorva::has_failed_dependencies),
                   field("needs_install", &DeployPreviewMorva::needs_install),
                   field("already_installed", &DeployPreviewMorva::already_installed))

namespace {

struct DeployPreviewMorvas {
  std::vector<DeployPreviewMorva> morva;
};
OSTREL_JSON_FIELDS(DeployPreviewMorvas, field("morva", &DeployPreviewMorvas::morva))
struct DeployPreviewDocument {
  std::string report_date;
  ReportBundles bundles;
  std::string language = "en";
  std::string report_type = "3";
  std::string app_version = "OSTREL";
  DeployPreviewMorvas updatetobeappliedreport;
};
OSTREL_JSON_FIELDS(DeployPreviewDocument, field("report_date", &DeployPreviewDocument::report_date),
                   field("bundles", &DeployPreviewDocument::bundles),
                   field("language", &DeployPreviewDocument::language),
                   field("report_type", &DeployPreviewDocument::report_type),
                   field("app_version", &DeployPreviewDocument::app_version),
                   field("updatetobeappliedreport",
                         &DeployPreviewDocument::updatetobeappliedreport))

// A small XML tree: leaves carry text, other elements children.
struct XmlNode {
  std::string name;
  std::optional<std::string> text;
  std::vector<XmlNode> children;
};
XmlNode leaf(std::string name, std::string text) {
  return XmlNode{std::move(name), std::move(text), {}};
}
XmlNode leaf(std::string name, bool value) {
  return leaf(std::move(name), std::string(value ? "true" : "false"));
}
XmlNode leaf(std::string name, int64_t value) {
  return leaf(std::move(name), std::to_string(value));
}
XmlNode parent(std::string name, std::vector<XmlNode> children = {}) {
  return XmlNode{std::move(name), std::nullopt, std::move(children)};
}

void renderXml(const XmlNode& node, const std::string& unit, size_t depth, std::string& out) {
  std::string indent;
  for (size_t i = 0; i < depth; ++i) indent += unit;
  if (depth > 0) out += "\n";
  out += indent + "<" + node.name + ">";
  if (node.text) {
    out += xmlEscape(*node.text);
  } else if (!node.children.empty()) {
    for (const XmlNode& child : node.children) renderXml(child, unit, depth + 1, out);
    out += "\n" + indent;
  }
  out += "</" + node.name + ">";
}

common::Status writeFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    return Error("open " + path.string() + ": " +
                 std::error_code(errno, std::generic_category()).message());
  }
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  file.close();
  if (!file) return Error("write " + path.string() + ": write failed");
  return common::okStatus();
}

common::Status writeXml(const std::filesystem::path& path, const XmlNode& root,
                        const std::string& unit) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  renderXml(root, unit, 0, out);
  return writeFile(path, out);
}

common::Status writeJSONReport(const std::string& json, const std::filesystem::path& path) {
  return writeFile(path, json + "\n");
}

std::tm localNow(int* millis) {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  *millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

std::string formatTime(const std::tm& time, const char* format) {
  char buffer[64];
  size_t n = std::strftime(buffer, sizeof buffer, format, &time);
  return std::string(buffer, n);
}

// "Mar-05-2025 01:07:09.123 pm"
std::string reportDate(const std::tm& time, int millis) {
  char ms[8];
  std::snprintf(ms, sizeof ms, "%03d", millis);
  return formatTime(time, "%b-%d-%Y %I:%M:%S") + "." + ms + " " + (time.tm_hour < 12 ? "am" : "pm");
}

template <class Entry> ReportBundles bundleList(const std::vector<Entry>& entries) {
  ReportBundles bundles;
  std::vector<ReportBundle> list;
  for (const Entry& entry : entries) {
    const std::string& name = entry.attemptedbaselinedisplayname_;
    if (name.empty()) continue;
    if (std::none_of(list.begin(), list.end(),
                     [&name](const ReportBundle& b) { return b.name == name; })) {
      list.push_back(ReportBundle{name, "N/A"});
    }
  }
  if (!list.empty()) bundles.bundle = std::move(list);
  return bundles;
}

XmlNode bundlesXml(const ReportBundles& bundles) {
  XmlNode node = parent("bundles");
  if (bundles.bundle) {
    for (const ReportBundle& b : *bundles.bundle) {
      node.children.push_back(parent("bundle", {leaf("name", b.name), leaf("version", b.version)}));
    }
  }
  return node;
}

InstalledMorva toInstalledMorva(const InstalledReportEntry& entry) {
  const models::LastFirmwareUpdate& update = entry.LastFirmwareUpdate;
  std::map<std::string, std::string> installedBefore;
  if (entry.LastAnalysisOperation && entry.LastAnalysisOperation->componentsToUpdate) {
    for (const models::AnalysisComponentToUpdate& row :
         *entry.LastAnalysisOperation->componentsToUpdate) {
      installedBefore[row.fileName] = row.installedVersion;
    }
  }
  InstalledMorva morva;
  for (const models::FirmwareInventoryUpdate& item : update.FirmwareInventoryUpdates) {
    InstalledComponent component;
    component.name = item.Name;
    component.filename = item.FileName;
    component.iversion = item.Version;
    auto before = installedBefore.find(item.FileName);
    component.oversion = before != installedBefore.end() ? before->second : "";
    component.status = statusText(item.Status);
    component.reboot_required =
        common::text::equalsIgnoreCase(item.Status, "PENDING_REBOOT") ? "Required" : "No";
    component.reboot_details = rebootDetailsText(item.Status);
    if (common::text::equalsIgnoreCase(item.Status, "FAILED")) {
      ++morva.failed;
    } else {
      ++morva.success;
    }
    morva.component.push_back(component);
  }
  for (const models::AlreadyInstalledComponent& item : update.AlreadyInstalled) {
    morva.already_installed.push_back({item.Name, item.FileName, item.Version});
  }
  morva.ipaddress = entry.ServerIP;
  morva.status = statusText(update.Status);
  morva.attemptedat = update.AttemptedAt;
  morva.attemptedbaselineuri = update.AttemptedBaselineURI.value_or("");
  morva.attemptedbaselinedisplayname_ = update.AttemptedBaselineDisplayName;
  morva.installswdrivers = update.InstallSwDrivers.value_or(false);
  morva.downgrade = update.Downgrade.value_or(false);
  morva.poweroff = update.PowerOff.value_or(false);
  morva.bundleupdatemethod = update.BundleUpdateMethod.value_or("");
  return morva;
}

XmlNode installedXml(const InstalledReportDocument& doc) {
  XmlNode morvas = parent("installedreport");
  for (const InstalledMorva& m : doc.installedreport.morva) {
    XmlNode node = parent(
        "morva",
        {leaf("ipaddress", m.ipaddress), leaf("status", m.status),
         leaf("attemptedat", m.attemptedat), leaf("attemptedbaselineuri", m.attemptedbaselineuri),
         leaf("attemptedbaselinedisplayname_", m.attemptedbaselinedisplayname_),
         leaf("installswdrivers", m.installswdrivers), leaf("downgrade", m.downgrade),
         leaf("poweroff", m.poweroff), leaf("bundleupdatemethod", m.bundleupdatemethod),
         leaf("success", m.success), leaf("failed", m.failed)});
    for (const InstalledComponent& c : m.component) {
      node.children.push_back(
          parent("component", {leaf("name", c.name), leaf("filename", c.filename),
                               leaf("iversion", c.iversion), leaf("oversion", c.oversion),
                               leaf("status", c.status), leaf("reboot_required", c.reboot_required),
                               leaf("reboot_details", c.reboot_details)}));
    }
    XmlNode already = parent("already_installed");
    for (const InstalledAlreadyInstalledComponent& c : m.already_installed) {
      already.children.push_back(
          parent("component",
                 {leaf("name", c.name), leaf("filename", c.filename), leaf("version", c.version)}));
    }
    node.children.push_back(already);
    morvas.children.push_back(node);
  }
  return parent("report", {leaf("report_date", doc.report_date), bundlesXml(doc.bundles),
                           leaf("language", doc.language), leaf("report_type", doc.report_type),
                           leaf("app_version", doc.app_version), morvas});
}

XmlNode previewComponentsXml(const std::string& name,
                             const std::vector<DeployPreviewComponent>& components) {
  XmlNode list = parent(name);
  for (const DeployPreviewComponent& c : components) {
    list.children.push_back(parent(
        "component",
        {leaf("name", c.name), leaf("location", c.location),
         leaf("componentcategory", c.componentcategory), leaf("filename", c.filename),
         leaf("installedversion", c.installedversion), leaf("version", c.version),
         leaf("componentsizeinkb", c.componentsizeinkb), leaf("reboot_required", c.reboot_required),
         leaf("updatecategory", c.updatecategory), leaf("reboot_details", c.reboot_details)}));
  }
  return list;
}

XmlNode deployPreviewXml(const DeployPreviewDocument& doc) {
  XmlNode morvas = parent("updatetobeappliedreport");
  for (const DeployPreviewMorva& m : doc.updatetobeappliedreport.morva) {
    morvas.children.push_back(parent(
        "morva",
        {leaf("ipaddress", m.ipaddress), leaf("status", m.status),
         leaf("attemptedat", m.attemptedat), leaf("attemptedbaselineuri", m.attemptedbaselineuri),
         leaf("attemptedbaselinedisplayname_", m.attemptedbaselinedisplayname_),
         leaf("downgrade", m.downgrade), leaf("installswdrivers", m.installswdrivers),
         leaf("rebootrequired", m.rebootrequired),
         leaf("has_failed_dependencies", m.has_failed_dependencies),
         previewComponentsXml("needs_install", m.needs_install),
         previewComponentsXml("already_installed", m.already_installed)}));
  }
  return parent("report", {leaf("report_date", doc.report_date), bundlesXml(doc.bundles),
                           leaf("language", doc.language), leaf("report_type", doc.report_type),
                           leaf("app_version", doc.app_version), morvas});
}

const common::json::EncodeOptions kReportJson{.indent = "    ", .escapeHtml = true};

}  // namespace

std::string xmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&#34;"; break;
    case '\'': out += "&#39;"; break;
    case '\t': out += "&#x9;"; break;
    case '\n': out += "&#xA;"; break;
    case '\r': out += "&#xD;"; break;
    default: out += c;
    }
  }
  return out;
}

void InstalledReportCollector::add(const std::string& address,
                                   const models::LastFirmwareUpdate& update,
                                   const std::optional<models::LastAnalysisOperation>& analysis) {
  std::lock_guard lock(mutex_);
  entries_.push_back(InstalledReportEntry{address, update, analysis});
}

std::vector<InstalledReportEntry> InstalledReportCollector::snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void DeployPreviewReportCollector::add(const DeployPreviewMorva& entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
}

std::vector<DeployPreviewMorva> DeployPreviewReportCollector::snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

Result<ServerFirmwareData> fetchServerFirmwareData(const client::Client& client,
                                                   const std::string& serverID) {
  models::Server server;
  if (common::Status read = client.Get("/servers/" + serverID + "?include-all-data=true", server);
      !read) {
    return Error::wrap("failed to fetch server details", read.error());
  }
  return ServerFirmwareData{server.lastFirmwareUpdate, server.lastAnalysisOperation};
}

DeployPreviewMorva toDeployPreviewMorva(const std::string& address,
                                        const models::LastAnalysisOperation& analysis) {
  auto convert = [](const std::optional<std::vector<models::AnalysisComponentToUpdate>>& rows) {
    std::vector<DeployPreviewComponent> components;
    if (!rows) return components;
    for (const models::AnalysisComponentToUpdate& row : *rows) {
      DeployPreviewComponent c;
      c.name = row.name;
      c.location = row.location;
      c.componentcategory = row.componentCategory;
      c.filename = row.fileName;
      c.installedversion = row.installedVersion;
      c.version = row.baselineVersion;
      c.componentsizeinkb = row.componentSizeInKB;
      c.reboot_required = row.rebootRequired ? "Required" : "No";
      c.updatecategory = row.updateCategory;
      c.reboot_details = row.rebootRequired ? kIsRequired : kMayNotBeRequired;
      components.push_back(c);
    }
    return components;
  };
  DeployPreviewMorva morva;
  morva.ipaddress = address;
  morva.status = analysis.status;
  morva.attemptedat = analysis.attemptedAt;
  morva.attemptedbaselineuri = analysis.attemptedBaselineUri;
  morva.attemptedbaselinedisplayname_ = analysis.attemptedBaselineDisplayName;
  morva.downgrade = analysis.downgrade;
  morva.installswdrivers = analysis.installSwDrivers;
  morva.rebootrequired = analysis.rebootRequired;
  morva.has_failed_dependencies = analysis.hasDependencyFailures;
  morva.needs_install = convert(analysis.componentsToUpdate);
  morva.already_installed = convert(analysis.alreadyInstalled);
  return morva;
}

common::Status collectDeployPreviewReportEntry(const client::Client& client,
                                               const std::string& serverID,
                                               const std::string& address,
                                               DeployPreviewReportCollector& collector) {
  std::optional<models::LastAnalysisOperation> analysis;
  auto decode = [&analysis](std::string_view body) -> common::Status {
    Result<common::json::Document> doc = common::json::Document::parse(body);
    if (!doc) return doc.error();
    common::json::View found = doc->root().member("lastAnalysisOperation");
    if (!found.exists() || found.isNull()) return common::okStatus();
    models::LastAnalysisOperation record;
    if (common::Status decoded = found.decode(record); !decoded) return decoded;
    analysis = record;
    return common::okStatus();
  };
  client::Reply reply =
      client.Do("GET", "/servers/" + serverID + "?include-all-data=true", nullptr, decode);
  if (!reply.ok()) return Error::wrap("fetching server details", *reply.error);
  if (!analysis) return Error("lastAnalysisOperation not found in server response");
  collector.add(toDeployPreviewMorva(address, *analysis));
  return common::okStatus();
}

common::Status writeInstalledReport(const InstalledReportCollector& collector,
                                    const std::string& folder, std::ostream& out) {
  std::vector<InstalledReportEntry> entries = collector.snapshot();
  if (entries.empty()) return Error("no installed report data collected");
  if (!folder.empty()) {
    if (common::Status made = common::createFolders(folder, 0755); !made) {
      return Error::wrap("failed to create report directory", made.error());
    }
  }
  InstalledReportDocument doc;
  for (const InstalledReportEntry& entry : entries) {
    doc.installedreport.morva.push_back(toInstalledMorva(entry));
  }
  doc.bundles = bundleList(doc.installedreport.morva);
  int millis = 0;
  std::tm now = localNow(&millis);
  doc.report_date = reportDate(now, millis);
  const std::string stamp = formatTime(now, "%Y-%m-%d_%H-%M-%S");
  const std::filesystem::path base =
      folder.empty() ? std::filesystem::path() : std::filesystem::path(folder);
  const std::filesystem::path json = base / ("OSTREL_Installed_Report_" + stamp + ".json");
  if (common::Status written = writeJSONReport(common::json::encode(doc, kReportJson), json);
      !written) {
    return Error::wrap("failed to write JSON report", written.error());
  }
  out << "Generated JSON report: " << json.string() << "\n";
  const std::filesystem::path xml = base / ("OSTREL_Installed_Report_" + stamp + ".xml");
  if (common::Status written = writeXml(xml, installedXml(doc), "    "); !written) {
    return Error::wrap("failed to write XML report", written.error());
  }
  out << "Generated XML report: " << xml.string() << "\n";
  return common::okStatus();
}

common::Status writeDeployPreviewReport(const DeployPreviewReportCollector& collector,
                                        const std::string& folder, std::ostream& out) {
  std::vector<DeployPreviewMorva> entries = collector.snapshot();
  if (entries.empty()) return Error("no deploy preview report data collected");
  DeployPreviewDocument doc;
  doc.updatetobeappliedreport.morva = entries;
  doc.bundles = bundleList(entries);
  int millis = 0;
  std::tm now = localNow(&millis);
  doc.report_date = reportDate(now, millis);
  std::filesystem::path base;
  if (!folder.empty()) {
    if (common::Status made = common::createFolders(folder, 0755); !made) {
      return Error::wrap("creating report directory", made.error());
    }
    base = folder;
  } else {
    std::error_code code;
    base = std::filesystem::current_path(code);
    if (code) return Error("getting current directory: " + code.message());
  }
  const std::string stamp = formatTime(now, "%m-%d-%Y_%H-%M-%S");
  const std::filesystem::path json = base / ("OSTREL_Deploy_preview_Report_" + stamp + ".json");
  if (common::Status written = writeJSONReport(common::json::encode(doc, kReportJson), json);
      !written) {
    return Error::wrap("writing JSON file", written.error());
  }
  out << "Deploy preview report written to: " << json.string() << "\n";
  const std::filesystem::path xml = base / ("OSTREL_Deploy_preview_Report_" + stamp + ".xml");
  if (common::Status written = writeXml(xml, deployPreviewXml(doc), "  "); !written) {
    return Error::wrap("writing XML file", written.error());
  }
  out << "Deploy preview report written to: " << xml.string() << "\n";
  return common::okStatus();
}

}  // namespace ostrel::cmd
