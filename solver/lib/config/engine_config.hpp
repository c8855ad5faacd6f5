// Per-requestor engine configuration and the logger's and catalogue's settings from the
// environment.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "lib/constants/constants.hpp"

namespace solver::config {

struct StageConfig {
  int64_t OverallExecutionTimeInMinutes = 0;
  std::vector<std::string> InstallsetSequence;

  // The list as a JSON array text; the plain text Any for exactly ["Any"]; none when empty.
  std::optional<std::string> GetInstallsetSequenceAsString() const;
};

struct UpdateConfig {
  bool AllowUserToTriggerReboot = false;
  std::vector<std::string> PreInstallsetSequence;
  std::vector<std::string> PostInstallsetSequence;

  std::optional<std::string> GetPreInstallsetSequenceAsString() const;
  std::optional<std::string> GetPostInstallsetSequenceAsString() const;
};

struct EngineConfig {
  std::string EngineName;
  StageConfig Stage;
  UpdateConfig Update;
};

// Builds the table for the four requestor types at most once.
void BuildEngineConfigTable();
// The record for the upper-cased name; "configuration not found for engine: <name>" otherwise.
common::Result<EngineConfig> GetEngineConfig(std::string_view name);

struct RotationConfig {
  int64_t MaxSize = 0;  // megabytes
  int64_t MaxBackups = 0;
  int64_t MaxAge = 0;  // days
  bool Compress = false;
};

struct LoggerConfig {
  constants::LogLevel Level = constants::LogLevel::kInfo;
  std::string ServiceName;
  RotationConfig Rotation;
  std::map<std::string, std::string> RequestorLogPaths;
  // The only folders a request may name as its own log path (with the folders below them).
  std::vector<std::string> LogRoots;

  // The path stored under exactly this text (no change of case); empty when not listed.
  std::string GetLogPathForRequestor(std::string_view requestorType) const;
};

// The folder of the requestors' log file: ZOLTRA_LOG_FOLDER (the firmware manager sets it to a
// folder under its own log folder), else "brisel-zoltra-ormund" under the temporary folder.
std::string DefaultLogFolder();
// ENV_LOG_ROOTS, folders separated by ':', else the firmware manager's log folder that holds its
// per-server folders: the only places a request's own log path may lead.
std::vector<std::string> LoadLogRoots();
// ZOLTRA_DEPOT_FOLDERS, folders separated by ':', else the firmware manager's depot: the only
// places a bundle-details request may name its manifest in.
std::vector<std::string> LoadDepotFolders();
LoggerConfig GetDefaultLoggerConfig();

struct DBConfig {
  std::vector<std::string> Addresses;
  std::string Username;
  std::string Password;  // held in memory only; masked in logs
  bool SSLVerify = true;
  bool UseBasicAuth = false;
  std::string AuthMethod;
  int64_t NumShards = 1;
  int64_t NumReplicas = 2;
};

struct RedisConfig {
  std::string Host;
  int64_t Port = 6379;
  std::string Password;  // held in memory only; masked in logs
  int64_t DB = 0;
  bool TLSEnabled = false;
  std::string RootCertsPath;
  int64_t MaxConnections = 100;
  int64_t ConnectTimeoutSeconds = 5;
  int64_t SocketTimeoutSeconds = 3;
  bool IsCluster = false;
};

struct AppConfig {
  DBConfig DB;
  RedisConfig Redis;
};

DBConfig LoadDBConfig();
RedisConfig LoadRedisConfig();
AppConfig LoadAppConfig();

// Environment readings shared by the loaders.
bool envBool(std::string_view text);
bool envBoolDefault(std::string_view text, bool fallback);
int64_t envInt(std::string_view text, int64_t fallback);

}  // namespace solver::config
