// Field tables of the firmware manager's shared records (firmware_manager_records.hpp); their
// whole-record codecs are compiled once, in common/src/firmware_manager_records.cpp.
#pragma once

#include "common/firmware_manager_records.hpp"
#include "common/json.hpp"

#include <tuple>

namespace common::firmware_manager {

OSTREL_JSON_FIELDS(LoginResponse, field("access_token", &LoginResponse::AccessToken),
                   field("token_type", &LoginResponse::TokenType),
                   field("expires_in", &LoginResponse::ExpiresIn),
                   field("refresh_token", &LoginResponse::RefreshToken))

OSTREL_JSON_FIELDS(FirmwareInventoryUpdate, field("name", &FirmwareInventoryUpdate::Name),
                   field("fileName", &FirmwareInventoryUpdate::FileName),
                   field("version", &FirmwareInventoryUpdate::Version),
                   field("status", &FirmwareInventoryUpdate::Status))

OSTREL_JSON_FIELDS(AlreadyInstalledComponent, field("name", &AlreadyInstalledComponent::Name),
                   field("fileName", &AlreadyInstalledComponent::FileName),
                   field("version", &AlreadyInstalledComponent::Version))

OSTREL_JSON_FIELDS(ServerBmc, field("hostname", &ServerBmc::hostname, omitEmpty),
                   field("ip", &ServerBmc::ip, omitEmpty),
                   field("version", &ServerBmc::version, omitEmpty))

OSTREL_JSON_FIELDS(ServerHardware, field("bmc", &ServerHardware::bmc, omitEmpty),
                   field("indicatorLed", &ServerHardware::indicatorLed, omitEmpty),
                   field("model", &ServerHardware::model, omitEmpty),
                   field("powerState", &ServerHardware::powerState, omitEmpty),
                   field("productId", &ServerHardware::productId, omitEmpty),
                   field("serialNumber", &ServerHardware::serialNumber, omitEmpty),
                   field("uuid", &ServerHardware::uuid, omitEmpty))

OSTREL_JSON_FIELDS(ServerHost, field("hostname", &ServerHost::hostname, omitEmpty),
                   field("osDescription", &ServerHost::osDescription, omitEmpty),
                   field("osName", &ServerHost::osName, omitEmpty),
                   field("osType", &ServerHost::osType, omitEmpty),
                   field("osVersion", &ServerHost::osVersion, omitEmpty))

OSTREL_JSON_FIELDS(ServerOEMQVX, field("credentialsRequired", &ServerOEMQVX::credentialsRequired))

OSTREL_JSON_FIELDS(ServerOEM, field("qvx", &ServerOEM::qvx))

OSTREL_JSON_FIELDS(ServerState, field("connected", &ServerState::connected),
                   field("connectedModifiedAt", &ServerState::connectedModifiedAt, omitEmpty))

OSTREL_JSON_FIELDS(InventoryItem, field("deviceContext", &InventoryItem::deviceContext, omitEmpty),
                   field("name", &InventoryItem::name, omitEmpty),
                   field("version", &InventoryItem::version, omitEmpty))

OSTREL_JSON_FIELDS(JobErrorRecord, field("code", &JobErrorRecord::code),
                   field("message", &JobErrorRecord::message),
                   field("timestamp", &JobErrorRecord::timestamp, omitEmpty))

OSTREL_JSON_FIELDS(JobResource, field("id", &JobResource::id), field("type", &JobResource::type))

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

OSTREL_JSON_FIELDS(ErrorIssue, field("source", &ErrorIssue::source),
                   field("subject", &ErrorIssue::subject),
                   field("description", &ErrorIssue::description))

OSTREL_JSON_FIELDS(ErrorDetail, field("type", &ErrorDetail::type),
                   field("issues", &ErrorDetail::issues))

OSTREL_JSON_FIELDS(ErrorResponse, field("httpStatusCode", &ErrorResponse::httpStatusCode),
                   field("errorCode", &ErrorResponse::errorCode),
                   field("message", &ErrorResponse::message),
                   field("debugId", &ErrorResponse::debugId),
                   field("errorDetails", &ErrorResponse::errorDetails, omitEmpty))

OSTREL_JSON_FIELDS(ActivitySource, field("displayName", &ActivitySource::displayName),
                   field("id", &ActivitySource::id), field("name", &ActivitySource::name),
                   field("originId", &ActivitySource::originId),
                   field("resourceUri", &ActivitySource::resourceUri),
                   field("type", &ActivitySource::type))

OSTREL_JSON_FIELDS(Activity,
                   field("associatedServerUri", &Activity::associatedServerUri, omitEmpty),
                   field("baselineUri", &Activity::baselineUri, omitEmpty),
                   field("createdAt", &Activity::createdAt),
                   field("generation", &Activity::generation), field("id", &Activity::id),
                   field("message", &Activity::message, omitEmpty),
                   field("recommendedAction", &Activity::recommendedAction, omitEmpty),
                   field("source", &Activity::source), field("title", &Activity::title, omitEmpty),
                   field("type", &Activity::type), field("updatedAt", &Activity::updatedAt))

OSTREL_JSON_FIELDS(ActivityList, field("count", &ActivityList::count),
                   field("items", &ActivityList::items), field("offset", &ActivityList::offset),
                   field("total", &ActivityList::total))

OSTREL_JSON_FIELDS(AnalysisComponentRow, field("name", &AnalysisComponentRow::name),
                   field("location", &AnalysisComponentRow::location),
                   field("componentCategory", &AnalysisComponentRow::componentCategory),
                   field("installedVersion", &AnalysisComponentRow::installedVersion),
                   field("baselineVersion", &AnalysisComponentRow::baselineVersion),
                   field("updateCategory", &AnalysisComponentRow::updateCategory),
                   field("fileName", &AnalysisComponentRow::fileName),
                   field("rebootRequired", &AnalysisComponentRow::rebootRequired),
                   field("componentSizeInKB", &AnalysisComponentRow::componentSizeInKB))

// The templated tables come last: clang-format cannot lay out a macro after one of them.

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

// Written by hand: the macro cannot take a type with commas.
template <class Details, class FirmwareUpdate, class Analysis>
[[maybe_unused]] inline const
    auto& ostrelJsonFields(common::json::Tag<BasicServer<Details, FirmwareUpdate, Analysis>>) {
  using S = BasicServer<Details, FirmwareUpdate, Analysis>;
  using common::json::field;
  constexpr common::json::OmitEmpty omitEmpty{};
  static const auto table = std::make_tuple(
      field("analyzeFirmwareUpdateDetails_", &S::analyzeFirmwareUpdateDetails, omitEmpty),
      field("createdAt", &S::createdAt, omitEmpty),
      field("firmwareBundleUri", &S::firmwareBundleUri, omitEmpty),
      field("firmwareInventory", &S::firmwareInventory, omitEmpty),
      field("generation", &S::generation), field("hardware", &S::hardware, omitEmpty),
      field("host", &S::host, omitEmpty), field("id", &S::id),
      field("ipAddress", &S::ipAddress, omitEmpty),
      field("lastAnalysisOperation", &S::lastAnalysisOperation, omitEmpty),
      field("lastFirmwareUpdate", &S::lastFirmwareUpdate, omitEmpty),
      field("lastSeen", &S::lastSeen, omitEmpty), field("name", &S::name), field("oem", &S::oem),
      field("platformFamily", &S::platformFamily, omitEmpty),
      field("powerState", &S::powerState, omitEmpty),
      field("processorVendor", &S::processorVendor, omitEmpty),
      field("resourceUri", &S::resourceUri),
      field("serverGeneration", &S::serverGeneration, omitEmpty),
      field("softwareInventory", &S::softwareInventory, omitEmpty), field("state", &S::state),
      field("type", &S::type), field("updatedAt", &S::updatedAt, omitEmpty),
      field("updatedBaseline", &S::updatedBaseline, omitEmpty));
  return table;
}

template <class Items>
OSTREL_JSON_FIELDS(BasicServerPage<Items>, field("count", &BasicServerPage<Items>::count),
                   field("items", &BasicServerPage<Items>::items),
                   field("limit", &BasicServerPage<Items>::limit),
                   field("offset", &BasicServerPage<Items>::offset),
                   field("total", &BasicServerPage<Items>::total))

template <class Args>
OSTREL_JSON_FIELDS(BasicMessageItem<Args>, field("messageId", &BasicMessageItem<Args>::messageId),
                   field("description", &BasicMessageItem<Args>::description),
                   field("messageArgs", &BasicMessageItem<Args>::messageArgs),
                   field("messageToDisplay", &BasicMessageItem<Args>::messageToDisplay))

template <class Message>
OSTREL_JSON_FIELDS(
    BasicAnalysisSummary<Message>, field("downgrade", &BasicAnalysisSummary<Message>::downgrade),
    field("installSwDrivers", &BasicAnalysisSummary<Message>::installSwDrivers),
    field("rebootRequired", &BasicAnalysisSummary<Message>::rebootRequired),
    field("hasDependencyFailures", &BasicAnalysisSummary<Message>::hasDependencyFailures),
    field("preRequisitesExtended", &BasicAnalysisSummary<Message>::preRequisitesExtended),
    field("componentsToUpdate", &BasicAnalysisSummary<Message>::componentsToUpdate, omitEmpty),
    field("alreadyInstalled", &BasicAnalysisSummary<Message>::alreadyInstalled, omitEmpty))

}  // namespace common::firmware_manager

OSTREL_JSON_EXTERN(common::firmware_manager::LoginResponse)
OSTREL_JSON_EXTERN(common::firmware_manager::JobErrorRecord)
OSTREL_JSON_EXTERN(common::firmware_manager::JobResource)
OSTREL_JSON_EXTERN(common::firmware_manager::JobResponse)
OSTREL_JSON_EXTERN(common::firmware_manager::ErrorResponse)
OSTREL_JSON_EXTERN(common::firmware_manager::ActivityList)
OSTREL_JSON_EXTERN(common::firmware_manager::LastFirmwareUpdate)
OSTREL_JSON_EXTERN(common::firmware_manager::AnalysisComponentRow)
