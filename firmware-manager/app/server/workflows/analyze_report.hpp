// The solver's analysis and install-set replies turned into what clients see after an analysis:
// the report with its prerequisite messages and update summary, and the component rows.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/server/clients/zoltra_answer_rules.hpp"
#include "app/server/clients/zoltra_records.hpp"
#include "common/firmware_manager_json.hpp"
#include "common/json.hpp"

namespace fm::workflows {

// One component named by a failed prerequisite, flattened to strings and flags. No field here is
// marked omitEmpty, so an empty text or a false still goes out with its key.
struct DependentComponentView {
  std::string name, fileName, keyIdentifier, matchRule, requiredVersion, foundInBundle,
      availableVersionInBundle;
  bool presentInInstallset = false;
  std::string description;
  bool retryFirmwareUpdate = false;
  std::string installedVersion;
};
// The quoted keys are the contract with clients, not the member names. A member added to the
// struct without an entry here would not reach the JSON.
OSTREL_JSON_FIELDS(DependentComponentView, field("name", &DependentComponentView::name),
                   field("fileName", &DependentComponentView::fileName),
                   field("keyIdentifier", &DependentComponentView::keyIdentifier),
                   field("matchRule", &DependentComponentView::matchRule),
                   field("requiredVersion", &DependentComponentView::requiredVersion),
                   field("foundInBundle", &DependentComponentView::foundInBundle),
                   field("availableVersionInBundle",
                         &DependentComponentView::availableVersionInBundle),
                   field("presentInInstallset", &DependentComponentView::presentInInstallset),
                   field("description", &DependentComponentView::description),
                   field("retryFirmwareUpdate", &DependentComponentView::retryFirmwareUpdate),
                   field("installedVersion", &DependentComponentView::installedVersion))

struct DependentComponentListView {
  // Relation among the components of this one list. DependentComponentsInfoView has a relation of
  // its own one level up, so the two must not be mixed up.
  std::string relation;
  std::vector<DependentComponentView> dependentComponentList;
};
OSTREL_JSON_FIELDS(DependentComponentListView,
                   field("relation", &DependentComponentListView::relation),
                   field("dependentComponentList",
                         &DependentComponentListView::dependentComponentList))

struct DependentComponentsInfoView {
  // Relation among the lists below, separate from the relation inside a list. With two lists of
  // two components there are three relation values: this one and one per list.
  std::string relation;
  std::vector<DependentComponentListView> dependentComponentLists;
};
OSTREL_JSON_FIELDS(DependentComponentsInfoView,
                   field("relation", &DependentComponentsInfoView::relation),
                   field("dependentComponentLists",
                         &DependentComponentsInfoView::dependentComponentLists))

struct InstallationDependencyView {
  // A wrapper with a single member. It exists for the JSON nesting installationDependency,
  // dependentComponentsInfo, dependentComponentLists, so folding it away would change the reply.
  DependentComponentsInfoView dependentComponentsInfo;
};
OSTREL_JSON_FIELDS(InstallationDependencyView,
                   field("dependentComponentsInfo",
                         &InstallationDependencyView::dependentComponentsInfo))

struct DependencyDetailView {
  std::string name;
  std::string component;
  std::vector<std::string> failureMessage;
  // Optional and marked omitEmpty, so a detail without component information leaves the key out
  // instead of sending an object full of empty values.
  std::optional<InstallationDependencyView> installationDependency;
};
OSTREL_JSON_FIELDS(DependencyDetailView, field("name", &DependencyDetailView::name),
                   field("component", &DependencyDetailView::component),
                   field("failureMessage", &DependencyDetailView::failureMessage),
                   field("installationDependency", &DependencyDetailView::installationDependency,
                         omitEmpty))

struct MessageArgs {
  // Arguments for messages that name components. While it is nullopt, a message that needs no
  // details goes out without componentDetails.
  std::optional<std::vector<DependencyDetailView>> componentDetails;
};
OSTREL_JSON_FIELDS(MessageArgs,
                   field("componentDetails", &MessageArgs::componentDetails, omitEmpty))

// Shared with ostrel, which reads the messages from a server's lastAnalysisOperation.
using MessageItem = common::firmware_manager::BasicMessageItem<MessageArgs>;

// The prerequisites as plain flags, next to the same subject as messages in
// AnalysisReport::preRequisitesExtended. They start as false, so a flag is raised only by code
// that sets it.
struct PreRequisites {
  bool enableDowngradeOption = false;
  // The capital first letter is repeated in the JSON key, unlike enableDowngradeOption. Evening
  // out the spelling in the key would break readers of the report.
  bool KivraRecommendation = false;
  bool KeldRecommendation = false;
  bool unSupportedModel = false;
  bool unSupportedOS = false;
  bool KeldMorvaQueuedUpdatesDisabled = false;
};
OSTREL_JSON_FIELDS(PreRequisites,
                   field("enableDowngradeOption", &PreRequisites::enableDowngradeOption),
                   field("KivraRecommendation", &PreRequisites::KivraRecommendation),
                   field("KeldRecommendation", &PreRequisites::KeldRecommendation),
                   field("unSupportedModel", &PreRequisites::unSupportedModel),
                   field("unSupportedOS", &PreRequisites::unSupportedOS),
                   field("KeldMorvaQueuedUpdatesDisabled",
                         &PreRequisites::KeldMorvaQueuedUpdatesDisabled))

struct NumberOfComponentsView {
  // The total is a count of its own: nothing in this type ties it to the sum of the other three,
  // so code that fills it must set it too.
  int64_t downgrade = 0, upgrade = 0, upToDate = 0, total = 0;
};
OSTREL_JSON_FIELDS(NumberOfComponentsView, field("downgrade", &NumberOfComponentsView::downgrade),
                   field("upgrade", &NumberOfComponentsView::upgrade),
                   field("upToDate", &NumberOfComponentsView::upToDate),
                   field("total", &NumberOfComponentsView::total))

struct ComponentsForView {
  // Optional lists keep "no list given" apart from "a list with nothing in it". They are not
  // marked omitEmpty, in contrast to MessageArgs::componentDetails.
  std::optional<std::vector<std::string>> downgrade, upgrade, upToDate;
};
OSTREL_JSON_FIELDS(ComponentsForView, field("downgrade", &ComponentsForView::downgrade),
                   field("upgrade", &ComponentsForView::upgrade),
                   field("upToDate", &ComponentsForView::upToDate))

struct DeniedComponentView {
  std::string fileName, description, recommendedVersion;
};
OSTREL_JSON_FIELDS(DeniedComponentView, field("fileName", &DeniedComponentView::fileName),
                   field("description", &DeniedComponentView::description),
                   field("recommendedVersion", &DeniedComponentView::recommendedVersion))

struct RuntimeAgentView {
  bool firmware = false, software = false;
};
OSTREL_JSON_FIELDS(RuntimeAgentView, field("firmware", &RuntimeAgentView::firmware),
                   field("software", &RuntimeAgentView::software))

struct UpdatableByView {
  // Two direct flags and a nested pair for the runtime agent, which is split into firmware and
  // software. The nesting is part of the JSON shape.
  bool bmc = false, uefi = false;
  RuntimeAgentView runtimeAgent;
};
OSTREL_JSON_FIELDS(UpdatableByView, field("bmc", &UpdatableByView::bmc),
                   field("uefi", &UpdatableByView::uefi),
                   field("runtimeAgent", &UpdatableByView::runtimeAgent))

struct UpdateInfoView {
  std::string typeOfUpdate, criticality;
  NumberOfComponentsView numberOfComponents;
  // The same three groups twice, once for components taken into the update and once for those left
  // out.
  ComponentsForView componentsSelectedFor, componentsSkippedFor;
  // A plain list, so unlike the groups above it cannot tell "not given" from "empty".
  std::vector<std::string> componentsSelectedOutsideOfBL;
  std::vector<DeniedComponentView> deniedList;
  UpdatableByView updatableBy;
};
OSTREL_JSON_FIELDS(UpdateInfoView, field("typeOfUpdate", &UpdateInfoView::typeOfUpdate),
                   field("criticality", &UpdateInfoView::criticality),
                   field("numberOfComponents", &UpdateInfoView::numberOfComponents),
                   field("componentsSelectedFor", &UpdateInfoView::componentsSelectedFor),
                   field("componentsSkippedFor", &UpdateInfoView::componentsSkippedFor),
                   field("componentsSelectedOutsideOfBL",
                         &UpdateInfoView::componentsSelectedOutsideOfBL),
                   field("deniedList", &UpdateInfoView::deniedList),
                   field("updatableBy", &UpdateInfoView::updatableBy))

struct AnalysisReport {
  // These flags and preRequisitesExtended describe the same findings in two shapes.
  // buildLegacyPreRequisites takes the finished messages as input, which keeps the two in step.
  PreRequisites preRequisites;
  std::vector<MessageItem> preRequisitesExtended;
  bool serverNeedsRebootForInstall = false;
  bool serverNeedsRebootForActivation = false;
  std::string recommendedUpdateType;
  bool retryFirmwareUpdate = false;
  std::string gracefulShutdown;
  int64_t installSetSizeInMB = 0;
  int64_t overallExecutionTimeoutMinutes = 0;
  bool hasDependencyFailures = false;
  bool hasDowngradableComponents = false;
  bool hostAuthenticationRequiredEnabled = false;
  bool managedByBrantisOrWendro = false;
  // The solver client's own type is placed in the report as it is, so a change to its JSON fields
  // changes this report as well.
  clients::SkiplarkRequired skiplarkRequired;
  UpdateInfoView updateInfo;
  // The one field of the report marked omitEmpty: an empty post state drops the key, while the
  // other fields are listed without that mark.
  std::string postState;
};
OSTREL_JSON_FIELDS(
    AnalysisReport, field("preRequisites", &AnalysisReport::preRequisites),
    field("preRequisitesExtended", &AnalysisReport::preRequisitesExtended),
    field("serverNeedsRebootForInstall", &AnalysisReport::serverNeedsRebootForInstall),
    field("serverNeedsRebootForActivation", &AnalysisReport::serverNeedsRebootForActivation),
    field("recommendedUpdateType", &AnalysisReport::recommendedUpdateType),
    field("retryFirmwareUpdate", &AnalysisReport::retryFirmwareUpdate),
    field("gracefulShutdown", &AnalysisReport::gracefulShutdown),
    field("installSetSizeInMB", &AnalysisReport::installSetSizeInMB),
    field("overallExecutionTimeoutMinutes", &AnalysisReport::overallExecutionTimeoutMinutes),
    field("hasDependencyFailures", &AnalysisReport::hasDependencyFailures),
    field("hasDowngradableComponents", &AnalysisReport::hasDowngradableComponents),
    field("hostAuthenticationRequiredEnabled", &AnalysisReport::hostAuthenticationRequiredEnabled),
    field("managedByBrantisOrWendro", &AnalysisReport::managedByBrantisOrWendro),
    field("skiplarkRequired", &AnalysisReport::skiplarkRequired),
    field("updateInfo", &AnalysisReport::updateInfo),
    field("postState", &AnalysisReport::postState, omitEmpty))

// Shared with ostrel, which reads the rows from a server's lastAnalysisOperation.
using ComponentRow = common::firmware_manager::AnalysisComponentRow;

// nullopt for a missing reply (written as {} by callers).
std::optional<AnalysisReport>
TransformAnalyzeResponse(const clients::AnalyzeResponse* reply, const std::string& postState,
                         bool downgradeRequested, bool hostAuthenticationRequired, bool managed);
// Takes the reply by reference, so the check for a missing reply belongs to the caller.
// TransformAnalyzeResponse takes a pointer for that reason.
std::vector<MessageItem> buildPreRequisitesExtended(const clients::AnalyzeResponse& reply,
                                                    bool hostAuthenticationRequired, bool managed);
// The result has the type held by MessageArgs::componentDetails, so it can be attached to a
// message without further conversion.
std::vector<DependencyDetailView>
transformDependencyFailures(const std::vector<clients::DependencyFailure>& failures);
// Gives the inner lists for DependentComponentsInfoView; the outer relation is not part of the
// result and has to be set by the caller.
std::vector<DependentComponentListView>
transformDependentComponentLists(const std::vector<clients::DependencyComponent>& lists);
// Needs the finished message list, so the messages have to be built first. The downgrade choice
// and the missing host OS information come in as separate arguments beside the items.
PreRequisites buildLegacyPreRequisites(const std::vector<MessageItem>& items, bool enableDowngrade,
                                       bool noHostOSInformation);
// Turns the solver's update summary into the client shape, with the counts, groups, denied list
// and updatable-by flags in one value.
UpdateInfoView buildUpdateInfo(const clients::UpdateInfo& info);

// Rows for components still to be updated. The downgrade files are a set, so a file named twice
// counts once.
std::vector<ComponentRow> BuildComponentsToUpdate(const clients::CalculateResponse* reply,
                                                  const std::set<std::string>& downgradeFiles);
// The counterpart to BuildComponentsToUpdate over the same solver reply. It takes no downgrade
// files.
std::vector<ComponentRow> BuildAlreadyInstalledComponents(const clients::CalculateResponse* reply);
// Serves both row lists: wantUpToDate picks which kind of row is wanted from one detail. The
// category is passed in beside the detail.
std::vector<ComponentRow> componentRowsForDetail(const clients::SequenceDetail& detail,
                                                 const std::string& updateCategory,
                                                 bool wantUpToDate);
// Decides for a single recommendation, not for the whole detail, so one detail may hold
// recommendations on both sides of the split.
bool recommendationIsUpToDate(const clients::SequenceDetail& detail,
                              const clients::Recommendation& recommendation);
// Five string arguments follow one another, so the compiler will not notice two of them swapped.
// Take special care that the installed version comes before the recommended one.
ComponentRow componentRow(const clients::SequenceDetail& detail, const std::string& updateCategory,
                          const std::string& deviceName, const std::string& location,
                          const std::string& installedVersion,
                          const std::string& recommendedVersion);
using clients::ComponentDisplayName;

}  // namespace fm::workflows
