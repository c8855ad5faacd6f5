// Records the firmware manager's API serves and its clients read: one definition, so the writer and
// the readers cannot drift apart. Structs only; their field tables are in
// firmware_manager_json.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_values.hpp"

namespace common::firmware_manager {

struct LoginResponse {
  std::string AccessToken;
  std::string TokenType;
  int64_t ExpiresIn = 0;
  std::string RefreshToken;
};

struct FirmwareInventoryUpdate {
  std::string Name;
  std::string FileName;
  std::string Version;
  std::string Status;
};

struct AlreadyInstalledComponent {
  std::string Name;
  std::string FileName;
  std::string Version;
};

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

using LastFirmwareUpdate = BasicLastFirmwareUpdate<std::vector<AlreadyInstalledComponent>>;

// A server as the servers routes answer it, members in key order, the hub's order. Apart from id,
// name, resourceUri and type, string members and inventories are left out while empty; the hub
// sets hardware and host only when one of their members is set. The three stored JSON members are
// the hub's stored texts passed through: `Details` holds analyzeFirmwareUpdateDetails_,
// `FirmwareUpdate` lastFirmwareUpdate and `Analysis` lastAnalysisOperation, kept as stored by the
// hub and decoded by a reader.
struct ServerBmc {
  std::string hostname;
  std::string ip;
  std::string version;
};

struct ServerHardware {
  std::optional<ServerBmc> bmc;
  std::string indicatorLed;
  std::string model;
  std::string powerState;
  std::string productId;
  std::string serialNumber;
  std::string uuid;
};

struct ServerHost {
  std::string hostname;
  std::string osDescription;
  std::string osName;
  int64_t osType = 0;  // left out while 0
  std::string osVersion;
};

struct ServerOEMQVX {
  bool credentialsRequired = false;
};

struct ServerOEM {
  ServerOEMQVX qvx;
};

struct ServerState {
  bool connected = false;
  std::string connectedModifiedAt;
};

// One row of a server's firmware or software inventory.
struct InventoryItem {
  std::string deviceContext;
  std::string name;
  std::string version;
};

template <class Details, class FirmwareUpdate, class Analysis> struct BasicServer {
  Details analyzeFirmwareUpdateDetails;
  std::string createdAt;
  std::string firmwareBundleUri;
  std::vector<InventoryItem> firmwareInventory;
  int64_t generation = 0;
  std::optional<ServerHardware> hardware;
  std::optional<ServerHost> host;
  std::string id;
  std::string ipAddress;
  Analysis lastAnalysisOperation;
  FirmwareUpdate lastFirmwareUpdate;
  std::string lastSeen;
  std::string name;
  ServerOEM oem;
  std::string platformFamily;
  std::string powerState;
  std::string processorVendor;
  std::string resourceUri;
  std::string serverGeneration;
  std::vector<InventoryItem> softwareInventory;
  ServerState state;
  std::string type;
  std::string updatedAt;
  std::string updatedBaseline;
};

// A page of the server list. `Items` is the list as a reader holds it, or the hub's rows that it
// writes one server at a time.
template <class Items> struct BasicServerPage {
  int64_t count = 0;
  Items items;
  int64_t limit = 0;
  int64_t offset = 0;
  int64_t total = 0;
};

// A job as the jobs routes answer it. resultCode, results and statusDetails are written as {}
// while unset.
struct JobErrorRecord {
  std::string code;
  std::string message;
  std::string timestamp;
};

struct JobResource {
  std::string id;
  std::string type;
};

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

// The error envelope every failure answer is built with; errorDetails is left out when empty.
struct ErrorIssue {
  std::string source;  // "path" or "field"
  std::string subject;
  std::string description;
};

struct ErrorDetail {
  std::string type;
  std::vector<ErrorIssue> issues;
};

struct ErrorResponse {
  int httpStatusCode = 0;
  std::string errorCode;
  std::string message;
  std::string debugId;
  std::vector<ErrorDetail> errorDetails;
};

// One entry of the activity listing; the source's empty optionals are written as null.
struct ActivitySource {
  std::string displayName;
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> originId;
  std::optional<std::string> resourceUri;
  std::optional<std::string> type;
};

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

struct ActivityList {
  int64_t count = 0;
  std::vector<Activity> items;
  int64_t offset = 0;
  int64_t total = 0;
};

// A component row of a server's analysis report (componentsToUpdate and alreadyInstalled).
struct AnalysisComponentRow {
  std::string name, location, componentCategory, installedVersion, baselineVersion, updateCategory,
      fileName;
  bool rebootRequired = false;
  int64_t componentSizeInKB = 0;
};

// A prerequisite message of an analysis. `Args` is typed where the hub writes it and kept raw where
// a reader only passes it on.
template <class Args> struct BasicMessageItem {
  std::string messageId;
  std::string description;
  Args messageArgs;
  std::string messageToDisplay;
};

// A server's last analysis as the hub stores it and serves it inside the server's
// lastAnalysisOperation. `Message` is a prerequisite message: typed where the hub writes it, kept
// raw where a reader only passes it on. The row lists are left out while unset and written as []
// when set but empty.
template <class Message> struct BasicAnalysisSummary {
  bool downgrade = false;
  bool installSwDrivers = false;
  bool rebootRequired = false;
  bool hasDependencyFailures = false;
  std::vector<Message> preRequisitesExtended;
  std::optional<std::vector<AnalysisComponentRow>> componentsToUpdate;
  std::optional<std::vector<AnalysisComponentRow>> alreadyInstalled;
};

}  // namespace common::firmware_manager
