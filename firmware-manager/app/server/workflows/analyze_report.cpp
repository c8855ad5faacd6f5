/*
 * Turns the solver's replies into what the firmware report stores: prerequisite messages, summary
 * flags, update counts and component rows. For an analyze reply, TransformAnalyzeResponse first
 * builds the message list, then derives the older yes/no flags from that list, and copies the
 * remaining fields across. For a calculate reply, the two component builders walk the same
 * sequence details and share componentRowsForDetail, one asking for rows that still need work and
 * the other for rows already current. The functions keep no state between calls; the lookup tables
 * are constant after first use.
 */
#include "app/server/workflows/analyze_report.hpp"

#include <map>
#include <string_view>

#include "common/text.hpp"

namespace fm::workflows {
namespace {

using clients::AnalyzeResponse;
using clients::SequenceDetail;

// Compared without regard to case, through isUpToDate.
constexpr std::string_view kUpToDate = "AlreadyUptoDate";
// This id and the next are added to the report by buildPreRequisitesExtended itself. Each is also
// a key of displayTexts, so changing the spelling in one place alone would leave the message
// without its text.
constexpr std::string_view kDependencyFailure = "DEPENDENCY_FAILURE";
constexpr std::string_view kManaged = "MANAGED_BY_BRANTIS_OR_WENDRO";

// Maps a solver message id to the id the report uses. Only the first three rows change the name;
// the others map to themselves, which gives the same result as having no row, since the caller
// keeps an unlisted id as it came.
const std::map<std::string_view, std::string_view>& aliases() {
  static const std::map<std::string_view, std::string_view> table = {
      {"UNSUPPORTED_PLATFORM", "MODEL_NOT_SUPPORTED"},
      {"UNSUPPORTED_OS", "OS_NOT_SUPPORTED"},
      {"MORVA_QUEUED_UPDATE_DISABLED", "KELD_MORVA_QUEUED_UPDATES_DISABLED"},
      {"KELD_NOT_RUNNING", "KELD_NOT_RUNNING"},
      {"NO_HOST_OS_INFO", "NO_HOST_OS_INFO"},
      {"NO_KELD_INFO", "NO_KELD_INFO"},
      {"KELD_INFO_STALE", "KELD_INFO_STALE"},
      {"MORVA_VIRTUAL_MEDIA_PORT_DISABLED", "MORVA_VIRTUAL_MEDIA_PORT_DISABLED"},
      {"VIRTUAL_MEDIA_MOUNTED_ALREADY", "VIRTUAL_MEDIA_MOUNTED_ALREADY"},
      {"BIOS_USB_BOOT_DISABLED", "BIOS_USB_BOOT_DISABLED"},
      {"INVALID_HOST_OS_INFO", "INVALID_HOST_OS_INFO"},
      {"KELD_IN_ONDEMAND", "KELD_IN_ONDEMAND"},
      {"KELD_IN_AUTOSTAGE", "KELD_IN_AUTOSTAGE"},
      {"KELD_NO_ONLINE_CAPABILITY", "KELD_NO_ONLINE_CAPABILITY"},
      {"OS_NOT_IN_MAINTENANCE_MODE", "OS_NOT_IN_MAINTENANCE_MODE"},
      {"UNSUPPORTED_MORVA_SECURITY_MODE", "UNSUPPORTED_MORVA_SECURITY_MODE"},
      {"SOFTWARE_NOT_SELECTED", "SOFTWARE_NOT_SELECTED"},
      {"MORVA_UNSUPPORTED_STAGE_OPERATION", "MORVA_UNSUPPORTED_STAGE_OPERATION"},
  };
  return table;
}

// Keyed by report ids, that is, after aliases() has been applied: the text for the solver's
// UNSUPPORTED_OS is found under OS_NOT_SUPPORTED. A new alias target needs its row here under the
// new name.
const std::map<std::string_view, std::string_view>& displayTexts() {
  static const std::map<std::string_view, std::string_view> table = {
      {"MODEL_NOT_SUPPORTED", "Server model is not supported for firmware update."},
      {"OS_NOT_SUPPORTED", "Host OS is not supported for firmware update."},
      {"KELD_NOT_RUNNING", "Morva Keld (Keld) is not running on the server."},
      {"KELD_MORVA_QUEUED_UPDATES_DISABLED",
       "Morva queued updates are disabled. Enable them in Keld settings."},
      {"NO_HOST_OS_INFO", "Host OS information is not available."},
      {"NO_KELD_INFO", "Keld information is not available."},
      {"KELD_INFO_STALE", "Keld information is stale and may not be current."},
      {"MORVA_VIRTUAL_MEDIA_PORT_DISABLED", "Morva virtual media port is disabled."},
      {"VIRTUAL_MEDIA_MOUNTED_ALREADY", "Virtual media is already mounted on the server."},
      {"BIOS_USB_BOOT_DISABLED", "USB boot is disabled in BIOS settings."},
      {"DEPENDENCY_FAILURE", "One or more firmware component dependencies could not be resolved."},
      {"INVALID_HOST_OS_INFO", "Host OS information is invalid or unrecognized."},
      {"KELD_IN_ONDEMAND",
       "Keld is configured in on-demand mode. Automatic updates are not available."},
      {"KELD_IN_AUTOSTAGE",
       "Keld is configured in auto-stage mode. Components will be staged but not installed automatically."},
      {"KELD_NO_ONLINE_CAPABILITY", "Keld does not have online update capability on this server."},
      {"OS_NOT_IN_MAINTENANCE_MODE",
       "Host OS is not in maintenance mode. Some updates may require maintenance mode."},
      {"UNSUPPORTED_MORVA_SECURITY_MODE",
       "The current Morva security mode is not supported for firmware update."},
      {"SOFTWARE_NOT_SELECTED", "Software/driver updates were not selected for this operation."},
      {"MORVA_UNSUPPORTED_STAGE_OPERATION",
       "Morva does not support the stage operation for this component."},
      {"MANAGED_BY_BRANTIS_OR_WENDRO",
       "Server is already managed by another platform (Brantis or QVX Wendro)."},
  };
  return table;
}

// Follows a lead sentence after a single space, so it must read as the continuation of every text
// in hostAuthenticationLeads.
constexpr std::string_view kHostAuthenticationTail =
    "The Require Host Authentication Morva setting is enabled on this server, which requires Morva credentials to "
    "be configured in Keld. If Morva credentials are not yet configured, use the following command to set them: "
    "keld -set morvausername=<username> morvapassword=<password>";
constexpr std::string_view kKeldWrongMode =
    "Server cannot be updated because Keld is not running in the correct mode. Ensure Keld is running in "
    "autodeploy or autodeployreboot mode.";

// Replacement texts for when the host authentication setting is on, keyed by report id. An id
// without a row here keeps its ordinary text from displayTexts even with the setting on.
const std::map<std::string_view, std::string_view>& hostAuthenticationLeads() {
  static const std::map<std::string_view, std::string_view> table = {
      {"KELD_NOT_RUNNING",
       "Server cannot be updated because Keld is either not running or disabled. Ensure Keld is running on the host "
       "operating system."},
      {"NO_KELD_INFO",
       "Server cannot be updated because Keld is not installed. Ensure Keld is installed and running on the host "
       "operating system."},
      {"KELD_IN_ONDEMAND", kKeldWrongMode},
      {"KELD_IN_AUTOSTAGE", kKeldWrongMode},
      {"KELD_NO_ONLINE_CAPABILITY",
       "Server cannot be updated because Keld is not capable of an online update. Ensure the version of Keld is "
       "2.9.3 or later."},
      {"KELD_INFO_STALE",
       "The firmware update cannot proceed because the Keld information present in Brantis is out of date. Ensure "
       "that Keld is installed and running in the server OS."},
  };
  return table;
}

// A missing key gives an empty string, which callers take as "try the next source". A row with an
// empty text would therefore behave like no row at all.
std::string lookup(const std::map<std::string_view, std::string_view>& table,
                   std::string_view key) {
  auto found = table.find(key);
  return found == table.end() ? std::string() : std::string(found->second);
}

// An empty level counts as not up to date.
bool isUpToDate(std::string_view level) { return common::text::equalsIgnoreCase(level, kUpToDate); }

// A list the solver did not send stays null in the report.
std::optional<std::vector<std::string>>
listOrNull(const common::zoltra::Sent<std::vector<std::string>>& files) {
  // A list that was sent but is empty stays an empty list, so a reader of the report can tell
  // "none" from "not reported".
  if (!files.sent && files.empty()) return std::nullopt;
  return files;
}

// The initialisers are positional: downgrade, upgrade, up to date. All three have the same type,
// so a changed field order in the view would swap the lists without a compile error.
ComponentsForView componentsFor(const common::zoltra::ComponentsForType& lists) {
  return {listOrNull(lists.Downgrade), listOrNull(lists.Upgrade), listOrNull(lists.UpToDate)};
}

}  // namespace

// Keeps the solver's order and produces one view per list, including a list that has no
// components, so its relation is not lost.
std::vector<DependentComponentListView>
transformDependentComponentLists(const std::vector<clients::DependencyComponent>& lists) {
  std::vector<DependentComponentListView> out;
  for (const auto& list : lists) {
    DependentComponentListView view{list.Relation, {}};
    for (const auto& c : list.DependencyList) {
      // Filled by position, so this order has to follow the field order of the view's component
      // type.
      view.dependentComponentList.push_back({c.Name, c.FileName, c.SWKey, c.MatchRule,
                                             c.RequiredVersion, c.FoundInBundle, c.AvailableVersion,
                                             c.PresentInInstallset, c.Description,
                                             c.RetryFirmwareUpdate, c.InstalledVersion});
    }
    out.push_back(std::move(view));
  }
  return out;
}

// One view per failure, in the solver's order. The nested component lists go through
// transformDependentComponentLists.
std::vector<DependencyDetailView>
transformDependencyFailures(const std::vector<clients::DependencyFailure>& failures) {
  std::vector<DependencyDetailView> out;
  for (const auto& failure : failures) {
    DependencyDetailView view{failure.Name, failure.Component, failure.FailureMessage,
                              std::nullopt};
    // Without an installation dependency the view keeps nullopt. With one, the view is set even if
    // its component list is empty.
    if (failure.InstallationDependency) {
      const auto& info = failure.InstallationDependency->ComponentInfo;
      view.installationDependency = InstallationDependencyView{
          {info.Relation, transformDependentComponentLists(info.DependencyCompList)}};
    }
    out.push_back(std::move(view));
  }
  return out;
}

// Builds the messages in a fixed order: the solver's own, then one for dependency failures, then
// one for external management. Each solver message takes its display text from the first source
// that has one: the host authentication lead, the general text, the solver's description.
std::vector<MessageItem> buildPreRequisitesExtended(const AnalyzeResponse& reply,
                                                    bool hostAuthenticationRequired, bool managed) {
  std::vector<MessageItem> items;
  const auto& extended = reply.PrerequisitesRequiredForUpdate.ExtendedInfo;
  for (const auto& message : extended.Messages) {
    MessageItem item;
    item.messageId = lookup(aliases(), message.MessageID);
    if (item.messageId.empty()) item.messageId = message.MessageID;
    // With no description, the solver's raw id is used here, not the alias.
    item.description = message.Description.empty() ? message.MessageID : message.Description;
    if (hostAuthenticationRequired) {
      // Looked up by the translated id, so messageId has to be settled before this point.
      std::string lead = lookup(hostAuthenticationLeads(), item.messageId);
      if (!lead.empty()) item.messageToDisplay = lead + " " + std::string(kHostAuthenticationTail);
    }
    if (item.messageToDisplay.empty())
      item.messageToDisplay = lookup(displayTexts(), item.messageId);
    // An id that no table knows shows the solver's wording.
    if (item.messageToDisplay.empty()) item.messageToDisplay = message.Description;
    items.push_back(std::move(item));
  }
  // All failures share one message; the individual failures travel in its arguments.
  if (!extended.DependencyFailures.empty()) {
    MessageItem item;
    item.messageId = std::string(kDependencyFailure);
    item.description = "Dependencies need to be resolved before firmware update.";
    item.messageArgs.componentDetails = transformDependencyFailures(extended.DependencyFailures);
    item.messageToDisplay = lookup(displayTexts(), kDependencyFailure);
    items.push_back(std::move(item));
  }
  // Whether the server is managed comes from the caller, not from the solver's reply.
  if (managed) {
    MessageItem item;
    item.messageId = std::string(kManaged);
    item.description = lookup(displayTexts(), kManaged);
    item.messageToDisplay = item.description;
    items.push_back(std::move(item));
  }
  return items;
}

// Reduces the message list to flags. It compares report ids, so it must be given the translated
// list from buildPreRequisitesExtended; a raw UNSUPPORTED_PLATFORM would set nothing.
PreRequisites buildLegacyPreRequisites(const std::vector<MessageItem>& items, bool enableDowngrade,
                                       bool noHostOSInformation) {
  PreRequisites flags;
  flags.enableDowngradeOption = enableDowngrade;
  flags.KivraRecommendation = noHostOSInformation;
  for (const auto& item : items) {
    if (item.messageId == "MODEL_NOT_SUPPORTED") flags.unSupportedModel = true;
    if (item.messageId == "OS_NOT_SUPPORTED") flags.unSupportedOS = true;
    if (item.messageId == "KELD_NOT_RUNNING") flags.KeldRecommendation = true;
    if (item.messageId == "KELD_MORVA_QUEUED_UPDATES_DISABLED")
      flags.KeldMorvaQueuedUpdatesDisabled = true;
  }
  // An unsupported model overrides the other obstacles. If both the model and the OS are reported
  // as unsupported, only unSupportedModel remains true. The downgrade option is left as it was
  // set.
  if (flags.unSupportedModel) {
    flags.KivraRecommendation = false;
    flags.KeldRecommendation = false;
    flags.unSupportedOS = false;
    flags.KeldMorvaQueuedUpdatesDisabled = false;
  }
  return flags;
}

UpdateInfoView buildUpdateInfo(const clients::UpdateInfo& info) {
  UpdateInfoView view;
  view.typeOfUpdate = info.TypeOfUpdate;
  view.criticality = info.Criticality;
  // The total is copied from the solver, not summed from the three counts before it.
  view.numberOfComponents = {info.NumberofComponents.Downgrade, info.NumberofComponents.Upgrade,
                             info.NumberofComponents.UpToDate, info.NumberofComponents.Total};
  view.componentsSelectedFor = componentsFor(info.ComponentsSelectedFor);
  view.componentsSkippedFor = componentsFor(info.ComponentsSkippedFor);
  // Only the name of a component selected outside the baseline is kept.
  for (const auto& component : info.ComponentsSelectedOutside)
    view.componentsSelectedOutsideOfBL.push_back(component.Name);
  // The solver names a denied component by its file name.
  for (const auto& denied : info.DeniedList)
    view.deniedList.push_back({denied.Filename, denied.Filename, denied.RecommendedVersion});
  view.updatableBy = {
      info.UpdatableBy.BMC,
      info.UpdatableBy.UEFI,
      {info.UpdatableBy.RuntimeAgent.Firmware, info.UpdatableBy.RuntimeAgent.Software}};
  return view;
}

// Assembles the whole report from one analyze reply. A null reply gives nullopt rather than an
// empty report.
std::optional<AnalysisReport>
TransformAnalyzeResponse(const AnalyzeResponse* reply, const std::string& postState,
                         bool downgradeRequested, bool hostAuthenticationRequired, bool managed) {
  if (reply == nullptr) return std::nullopt;
  AnalysisReport report;
  report.preRequisitesExtended =
      buildPreRequisitesExtended(*reply, hostAuthenticationRequired, managed);
  const bool downgradable = reply->UpdateInfo.NumberofComponents.Downgrade > 0;
  bool noHostOS = false;
  for (const auto& message : reply->PrerequisitesRequiredForUpdate.ExtendedInfo.Messages) {
    // Tested on the solver's raw id; aliases() leaves this one unchanged.
    if (message.MessageID == "NO_HOST_OS_INFO") noHostOS = true;
  }
  // Needs preRequisitesExtended to be filled already. The downgrade option is offered only if
  // downgrades exist and were not requested: with a downgrade count of 2 and no request it is
  // true, with a request it is false, while hasDowngradableComponents is true in both cases.
  report.preRequisites = buildLegacyPreRequisites(report.preRequisitesExtended,
                                                  downgradable && !downgradeRequested, noHostOS);
  report.serverNeedsRebootForInstall = reply->ServerNeedsRebootForInstall;
  report.serverNeedsRebootForActivation = reply->ServerNeedsRebootForActivation;
  report.recommendedUpdateType = reply->RecommendedUpdateType;
  report.retryFirmwareUpdate = reply->RetryFirmwareUpdate;
  report.gracefulShutdown = reply->GracefulShutdown;
  report.installSetSizeInMB = reply->InstallSetSizeInMB;
  report.overallExecutionTimeoutMinutes = reply->OverallExecutionTimeoutMinutes;
  report.hasDependencyFailures = reply->HasDependencyFailures;
  report.hasDowngradableComponents = downgradable;
  report.hostAuthenticationRequiredEnabled = hostAuthenticationRequired;
  report.managedByBrantisOrWendro = managed;
  report.skiplarkRequired = reply->SkiplarkRequired;
  report.updateInfo = buildUpdateInfo(reply->UpdateInfo);
  report.postState = postState;
  return report;
}

// Builds one row from a package detail plus whatever is known about a single device. Empty
// arguments mean "unknown" and trigger the fallbacks for name and baseline version.
ComponentRow componentRow(const SequenceDetail& detail, const std::string& updateCategory,
                          const std::string& deviceName, const std::string& location,
                          const std::string& installedVersion,
                          const std::string& recommendedVersion) {
  ComponentRow row;
  const bool software = common::text::equalsIgnoreCase(detail.ComponentCategory, "Software");
  // The device name is preferred, except for software, which shows the package's display name even
  // when a device name is present.
  row.name = !deviceName.empty() && !software ? deviceName : ComponentDisplayName(detail);
  row.location = location;
  row.componentCategory = detail.ComponentCategory;
  row.installedVersion = installedVersion;
  // Without a recommendation for the device, the version of the package itself is the target.
  row.baselineVersion = !recommendedVersion.empty() ? recommendedVersion : detail.PackageVersion;
  row.updateCategory = updateCategory;
  row.fileName = detail.Filename;
  row.rebootRequired = detail.RebootRequired;
  row.componentSizeInKB = detail.ComponentSizeInKB;
  return row;
}

// The device's own level wins, and the package's level is used only if the device has none. In a
// package marked AlreadyUptoDate, a device with an empty level is current, but a device with a
// different level is not.
bool recommendationIsUpToDate(const SequenceDetail& detail,
                              const clients::Recommendation& recommendation) {
  if (recommendation.ComplianceLevel.empty()) return isUpToDate(detail.ComplianceLevel);
  return isUpToDate(recommendation.ComplianceLevel);
}

// Expands one package into rows from the most detailed source present: per device, else per
// installed version, else a single row. wantUpToDate picks which side to return, so a package with
// one current and one outdated device gives one row for each value of the flag.
std::vector<ComponentRow> componentRowsForDetail(const SequenceDetail& detail,
                                                 const std::string& updateCategory,
                                                 bool wantUpToDate) {
  std::vector<ComponentRow> rows;
  if (!detail.Recommendation.empty()) {
    for (const auto& device : detail.Recommendation) {
      if (recommendationIsUpToDate(detail, device) != wantUpToDate) continue;
      rows.push_back(componentRow(detail, updateCategory, device.DeviceName, device.DeviceContext,
                                  device.Version, device.RecommendedVersion));
    }
    // Returns even when no device matched. Falling through would add package-level rows that
    // contradict the device levels.
    return rows;
  }
  // With no devices listed, the package's level decides for all its rows at once.
  if (isUpToDate(detail.ComplianceLevel) != wantUpToDate) return rows;
  if (!detail.InstalledVersion.empty()) {
    for (const auto& installed : detail.InstalledVersion) {
      // Name, location and recommended version are unknown here, so componentRow uses the
      // package's display name and package version.
      rows.push_back(componentRow(detail, updateCategory, {}, {}, installed.Version, {}));
    }
    return rows;
  }
  // Nothing is known to be installed, yet the package still gets a row, with an empty installed
  // version.
  rows.push_back(componentRow(detail, updateCategory, {}, {}, {}, {}));
  return rows;
}

// Lists what the install set will change: selected packages only, with devices that are already
// current left out. A null reply gives an empty list.
std::vector<ComponentRow> BuildComponentsToUpdate(const clients::CalculateResponse* reply,
                                                  const std::set<std::string>& downgradeFiles) {
  std::vector<ComponentRow> rows;
  if (reply == nullptr) return rows;
  for (const auto& detail : reply->SequenceDetails) {
    if (!detail.IsSelected) continue;
    // File names are matched exactly, including case. A match replaces the solver's criticality
    // with "Downgrade" in every row of the package.
    const std::string category =
        downgradeFiles.count(detail.Filename) != 0 ? "Downgrade" : detail.Criticality;
    auto more = componentRowsForDetail(detail, category, false);
    rows.insert(rows.end(), more.begin(), more.end());
  }
  return rows;
}

// The counterpart of BuildComponentsToUpdate, returning the rows that are already current. The
// category here is the solver's criticality, with no downgrade check.
std::vector<ComponentRow> BuildAlreadyInstalledComponents(const clients::CalculateResponse* reply) {
  std::vector<ComponentRow> rows;
  if (reply == nullptr) return rows;
  for (const auto& detail : reply->SequenceDetails) {
    // Selected packages pass too, because one chosen for an outdated device may also serve a
    // current one; the true argument below then keeps only the current rows. A package that is
    // neither selected nor up to date is skipped without looking at its devices.
    if (!isUpToDate(detail.ComplianceLevel) && !detail.IsSelected) continue;
    auto more = componentRowsForDetail(detail, detail.Criticality, true);
    rows.insert(rows.end(), more.begin(), more.end());
  }
  return rows;
}

}  // namespace fm::workflows
