// Records the firmware manager's API serves and its clients read: one definition, so the writer and
// the readers cannot drift apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace common::firmware_manager {

struct LoginResponse {
  std::string AccessToken;
  std::string TokenType;
  int64_t ExpiresIn = 0;
  std::string RefreshToken;
};
OSTREL_JSON_FIELDS(LoginResponse, field("access_token", &LoginResponse::AccessToken),
                   field("token_type", &LoginResponse::TokenType),
                   field("expires_in", &LoginResponse::ExpiresIn),
                   field("refresh_token", &LoginResponse::RefreshToken))

struct FirmwareInventoryUpdate {
  std::string Name;
  std::string FileName;
  std::string Version;
  std::string Status;
};
OSTREL_JSON_FIELDS(FirmwareInventoryUpdate, field("name", &FirmwareInventoryUpdate::Name),
                   field("fileName", &FirmwareInventoryUpdate::FileName),
                   field("version", &FirmwareInventoryUpdate::Version),
                   field("status", &FirmwareInventoryUpdate::Status))

struct AlreadyInstalledComponent {
  std::string Name;
  std::string FileName;
  std::string Version;
};
OSTREL_JSON_FIELDS(AlreadyInstalledComponent, field("name", &AlreadyInstalledComponent::Name),
                   field("fileName", &AlreadyInstalledComponent::FileName),
                   field("version", &AlreadyInstalledComponent::Version))

// The report of a server's last firmware update, kept on the server row and served as its
// lastFirmwareUpdate; an empty optional is written as null. `Installed` holds the already-installed
// list: decoded for those who read it, or as its stored JSON for code that rewrites a report
// without touching that list.
template <class Installed> struct BasicLastFirmwareUpdate {
  std::string Status;
  std::string AttemptedAt;
  std::optional<std::string> AttemptedBaselineURI;
  std::string AttemptedBaselineDisplayName;
  std::optional<bool> InstallSwDrivers;
  std::optional<bool> Downgrade;
  std::optional<bool> PowerOff;
  std::optional<std::string> CompletedAt;
  std::optional<std::string> BundleUpdateMethod;
  std::vector<FirmwareInventoryUpdate> FirmwareInventoryUpdates;
  Installed AlreadyInstalled;
};
template <class Installed>
OSTREL_JSON_FIELDS(BasicLastFirmwareUpdate<Installed>,
                   field("status", &BasicLastFirmwareUpdate<Installed>::Status),
                   field("attemptedAt", &BasicLastFirmwareUpdate<Installed>::AttemptedAt),
                   field("attemptedBaselineUri",
                         &BasicLastFirmwareUpdate<Installed>::AttemptedBaselineURI),
                   field("attemptedBaselineDisplayName_",
                         &BasicLastFirmwareUpdate<Installed>::AttemptedBaselineDisplayName),
                   field("installSwDrivers", &BasicLastFirmwareUpdate<Installed>::InstallSwDrivers),
                   field("downgrade", &BasicLastFirmwareUpdate<Installed>::Downgrade),
                   field("powerOff", &BasicLastFirmwareUpdate<Installed>::PowerOff),
                   field("completedAt", &BasicLastFirmwareUpdate<Installed>::CompletedAt),
                   field("bundleUpdateMethod",
                         &BasicLastFirmwareUpdate<Installed>::BundleUpdateMethod),
                   field("firmwareInventoryUpdates",
                         &BasicLastFirmwareUpdate<Installed>::FirmwareInventoryUpdates),
                   field("alreadyInstalled", &BasicLastFirmwareUpdate<Installed>::AlreadyInstalled))

using LastFirmwareUpdate = BasicLastFirmwareUpdate<std::vector<AlreadyInstalledComponent>>;

// A job as the jobs routes answer it. resultCode, results and statusDetails are written as {}
// while unset.
struct JobErrorRecord {
  std::string code;
  std::string message;
  std::string timestamp;
};
OSTREL_JSON_FIELDS(JobErrorRecord, field("code", &JobErrorRecord::code),
                   field("message", &JobErrorRecord::message),
                   field("timestamp", &JobErrorRecord::timestamp, omitEmpty))

struct JobResource {
  std::string id;
  std::string type;
};
OSTREL_JSON_FIELDS(JobResource, field("id", &JobResource::id), field("type", &JobResource::type))

struct JobResponse {
  std::string id;
  std::string type;
  std::string name;
  std::string parentJobId;
  std::string resourceUri;
  std::string state;
  std::string status;
  std::string jobTemplate;
  int64_t generation = 1;
  bool deleteOnComplete = false;
  bool cancellable = true;
  std::string createdAt;
  std::string updatedAt;
  std::optional<JobResource> resource;
  common::json::RawJson resultCode{"{}"};
  common::json::RawJson results{"{}"};
  common::json::RawJson data;
  common::json::RawJson jobParams;
  common::json::RawJson statusDetails{"{}"};
  std::vector<JobErrorRecord> errorDetails;
};
OSTREL_JSON_FIELDS(JobResponse, field("id", &JobResponse::id), field("type", &JobResponse::type),
                   field("name", &JobResponse::name),
                   field("parentJobId", &JobResponse::parentJobId, omitEmpty),
                   field("resourceUri", &JobResponse::resourceUri, omitEmpty),
                   field("state", &JobResponse::state, omitEmpty),
                   field("status", &JobResponse::status, omitEmpty),
                   field("jobTemplate", &JobResponse::jobTemplate, omitEmpty),
                   field("generation", &JobResponse::generation),
                   field("deleteOnComplete", &JobResponse::deleteOnComplete),
                   field("cancellable", &JobResponse::cancellable),
                   field("createdAt", &JobResponse::createdAt, omitEmpty),
                   field("updatedAt", &JobResponse::updatedAt, omitEmpty),
                   field("resource", &JobResponse::resource, omitEmpty),
                   field("resultCode", &JobResponse::resultCode),
                   field("results", &JobResponse::results),
                   field("data", &JobResponse::data, omitEmpty),
                   field("jobParams", &JobResponse::jobParams, omitEmpty),
                   field("statusDetails", &JobResponse::statusDetails),
                   field("errorDetails", &JobResponse::errorDetails, omitEmpty))

// The error envelope every failure answer is built with; errorDetails is left out when empty.
struct ErrorIssue {
  std::string source;  // "path" or "field"
  std::string subject;
  std::string description;
};
OSTREL_JSON_FIELDS(ErrorIssue, field("source", &ErrorIssue::source),
                   field("subject", &ErrorIssue::subject),
                   field("description", &ErrorIssue::description))

struct ErrorDetail {
  std::string type;
  std::vector<ErrorIssue> issues;
};
OSTREL_JSON_FIELDS(ErrorDetail, field("type", &ErrorDetail::type),
                   field("issues", &ErrorDetail::issues))

struct ErrorResponse {
  int httpStatusCode = 0;
  std::string errorCode;
  std::string message;
  std::string debugId;
  std::vector<ErrorDetail> errorDetails;
};
OSTREL_JSON_FIELDS(ErrorResponse, field("httpStatusCode", &ErrorResponse::httpStatusCode),
                   field("errorCode", &ErrorResponse::errorCode),
                   field("message", &ErrorResponse::message),
                   field("debugId", &ErrorResponse::debugId),
                   field("errorDetails", &ErrorResponse::errorDetails, omitEmpty))

// One entry of the activity listing; the source's empty optionals are written as null.
struct ActivitySource {
  std::string displayName;
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> originId;
  std::optional<std::string> resourceUri;
  std::optional<std::string> type;
};
OSTREL_JSON_FIELDS(ActivitySource, field("displayName", &ActivitySource::displayName),
                   field("id", &ActivitySource::id), field("name", &ActivitySource::name),
                   field("originId", &ActivitySource::originId),
                   field("resourceUri", &ActivitySource::resourceUri),
                   field("type", &ActivitySource::type))

struct Activity {
  std::string associatedServerUri;
  std::string baselineUri;
  std::string createdAt;
  int64_t generation = 1;
  std::string id;
  std::string message;
  std::string recommendedAction;
  ActivitySource source;
  std::string title;
  std::string type = "brantis/activity";
  std::string updatedAt;
};
OSTREL_JSON_FIELDS(Activity,
                   field("associatedServerUri", &Activity::associatedServerUri, omitEmpty),
                   field("baselineUri", &Activity::baselineUri, omitEmpty),
                   field("createdAt", &Activity::createdAt),
                   field("generation", &Activity::generation), field("id", &Activity::id),
                   field("message", &Activity::message, omitEmpty),
                   field("recommendedAction", &Activity::recommendedAction, omitEmpty),
                   field("source", &Activity::source), field("title", &Activity::title, omitEmpty),
                   field("type", &Activity::type), field("updatedAt", &Activity::updatedAt))

struct ActivityList {
  int64_t count = 0;
  std::vector<Activity> items;
  int64_t offset = 0;
  int64_t total = 0;
};
OSTREL_JSON_FIELDS(ActivityList, field("count", &ActivityList::count),
                   field("items", &ActivityList::items), field("offset", &ActivityList::offset),
                   field("total", &ActivityList::total))

// A component row of a server's analysis report (componentsToUpdate and alreadyInstalled).
struct AnalysisComponentRow {
  std::string name, location, componentCategory, installedVersion, baselineVersion, updateCategory,
      fileName;
  bool rebootRequired = false;
  int64_t componentSizeInKB = 0;
};
OSTREL_JSON_FIELDS(AnalysisComponentRow, field("name", &AnalysisComponentRow::name),
                   field("location", &AnalysisComponentRow::location),
                   field("componentCategory", &AnalysisComponentRow::componentCategory),
                   field("installedVersion", &AnalysisComponentRow::installedVersion),
                   field("baselineVersion", &AnalysisComponentRow::baselineVersion),
                   field("updateCategory", &AnalysisComponentRow::updateCategory),
                   field("fileName", &AnalysisComponentRow::fileName),
                   field("rebootRequired", &AnalysisComponentRow::rebootRequired),
                   field("componentSizeInKB", &AnalysisComponentRow::componentSizeInKB))

}  // namespace common::firmware_manager
