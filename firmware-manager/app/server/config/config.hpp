// The server's settings: the operator's user.yaml, the signed system.yaml and a few environment
// variables, read once at start into one Config record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace fm::config {

using common::Result;
using common::Status;

// ---------------------------------------------------------------------------------------------
// The files as written

struct UserSettings {
  struct Server {
    std::string host;
    int port = 0;
  } server;
  struct Database {
    std::string path;
    std::string backup_path;
    int max_backup_count = 0;
  } database;
  struct Logging {
    std::string dir;
    std::string level;
    std::string file;
    int max_size_mb = 0;
    int max_backups = 0;
    std::string artifact_dir;
    std::optional<int> archive_max_count;
    std::optional<int> archive_max_age_days;
  } logging;
  std::string environment;
  std::string mode;
  struct Morva {
    std::string communication;
    std::string Morva5;
    std::string Morva6;
    std::string Morva7;
    std::string cli_version;
    struct Timeouts {
      int default_ms = 0;
      int morva_upload_timeout_ms = 0;
      int flash_fwpkg_ms = 0;
    } timeouts;
    struct Retries {
      int default_count = 0;
      int morva_unavailable_count = 0;
      int delay_ms = 0;
      int update_service_max_delay_min = 0;
    } retries;
  } morva;
  struct Baseline {
    std::string depot_path;
  } baseline;
};

struct SystemSettings {
  struct Logging {
    std::map<std::string, std::string> modules;
  } logging;
  struct Auth {
    bool auto_login = false;
    int lockout_threshold = 0;
    int lockout_base_seconds = 0;
    int lockout_increment_seconds = 0;
  } auth;
  struct Jobs {
    int metadata_generator_timeout_minutes = 0;
    int onboarding_timeout_minutes = 0;
    int onboarding_batch_size = 0;
    int max_concurrent_jobs = 0;
    int max_concurrent_onboarding = 0;
    int max_concurrent_firmware_update = 0;
    int max_concurrent_analyze_firmware = 0;
    int max_concurrent_compliance = 0;
    int max_concurrent_delete_server = 0;
    int max_concurrent_custom_tresk_build = 0;
    int max_onboarded_servers = 0;
    int firmware_update_job_timeout_minutes = 0;
    int analyze_batch_timeout_minutes = 0;
  } jobs;
  struct Baseline {
    int max_concurrent_bundle_upload = 0;
    int max_concurrent_bundle_delete = 0;
    int max_baselines = 0;
    double bundle_upload_space_multiplier = 0;
    std::int64_t bundle_upload_min_reserve_mb = 0;
    int firmware_bundle_upload_read_timeout_minutes = 0;
    int firmware_bundle_upload_write_timeout_minutes = 0;
    int port = 0;
    std::string service_url;
    std::string callback_url;
  } baseline;
  struct Localization {
    bool strict_missing_keys = false;
  } localization;
};

// Strict decoders: an unknown key or a value of the wrong type is an error naming the key path.
// A text holding no YAML document is an error too.
Result<UserSettings> decodeUserSettings(std::string_view yaml);
Result<SystemSettings> decodeSystemSettings(std::string_view yaml);
// Every key of the user file, absent archive limits as null.
Result<std::string> encodeUserSettings(const UserSettings& settings);

// ---------------------------------------------------------------------------------------------
// The record

using MORVACommunication = std::string;
using MORVACLIVersion = std::string;

struct LogConfig {
  std::string Dir;
  std::string File = "ostrel.log";
  std::string Level = "info";
  int MaxSizeMB = 100;
  int MaxBackups = 5;
  std::map<std::string, std::string> Modules;
  std::string ArtifactDir;
  int ArchiveMaxCount = 50;
  int ArchiveMaxAgeDays = 90;
};

struct MORVATimeouts {
  int DefaultMs = 0;
  int MORVAUploadTimeoutMs = 0;
  int FlashFwpkgMs = 0;
  // Between two reads of the controller's update task queue (TASKQUEUE_POLL_INTERVAL_SECONDS).
  int TaskQueuePollIntervalSeconds = 60;
};

struct MORVARetries {
  int DefaultCount = 0;
  int MORVAUnavailableCount = 0;
  int DelayMs = 0;
  int UpdateServiceMaxDelayMin = 0;
};

struct MORVASettings {
  MORVACommunication Communication = "cli";
  std::map<std::string, MORVACommunication> Communications;
  MORVATimeouts Timeouts;
  MORVARetries Retries;
  MORVACLIVersion CLIVersion = "v2";
  // The most output of one controller-tool run the hub reads, and the largest controller answer
  // the tool reads (MORVA_MAX_OUTPUT_MB): a hostile controller cannot fill the hub's memory.
  // 0: the adapter's default.
  std::size_t MaxOutputBytes = 0;
};

struct JobsConfig {
  int OnboardingTimeoutMinutes = 10;
  int OnboardingBatchSize = 10;
  int MaxConcurrentJobs = 40;
  int MaxConcurrentOnboarding = 10;
  int MaxConcurrentFirmwareUpdate = 5;
  int MaxConcurrentAnalyzeFirmware = 5;
  int MaxConcurrentCompliance = 5;
  int MaxConcurrentBundleUpload = 2;
  int MaxConcurrentDeleteServer = 10;
  int MaxConcurrentBundleDelete = 2;
  int MaxConcurrentCustomTRESKBuild = 2;
  int MetadataGeneratorTimeoutMinutes = 5;
  int MaxOnboardedServers = 20;
  int MaxBaselines = 30;
  double BundleUploadSpaceMultiplier = 2.5;
  std::int64_t BundleUploadMinReserveMB = 2048;
  int FirmwareBundleUploadReadTimeoutMinutes = 150;
  int FirmwareBundleUploadWriteTimeoutMinutes = 150;
  int FirmwareUpdateJobTimeoutMinutes = 120;
  int AnalyzeBatchTimeoutMinutes = 30;
};

struct AuthConfig {
  bool Enabled = true;
  int AccessTokenExpiryMinutes = 120;
  int RefreshTokenExpiryHours = 24;
  bool AutoLogin = false;
  int LockoutThreshold = 3;
  int LockoutBaseSeconds = 10;
  int LockoutIncrementSeconds = 10;
};

struct BaselineManagerConfig {
  std::string ServiceURL = "http://localhost:63005";
  std::string CallbackURL;
  int Port = 0;
};

struct LocalizationConfig {
  bool StrictMissingKeys = false;
};

// Settings of the custom bundle service; no file key fills them.
struct CustomTRESKConfig {
  bool Enabled = false;
  std::string Address;
  std::string ForwardedUserHeader;
};

struct Config {
  std::string ServerAddress;
  std::string Environment;
  std::string Mode;
  std::string LogLevel = "info";
  std::string DatabasePath;
  std::string DepotPath;
  LogConfig Logging;
  MORVASettings MORVA;
  JobsConfig Jobs;
  AuthConfig Auth;
  BaselineManagerConfig BaselineManager;
  LocalizationConfig Localization;
};

inline constexpr std::string_view kModeWendro = "wendro";
inline constexpr int kDefaultPort = 63002;
inline constexpr int kWendroPort = 63004;

// ---------------------------------------------------------------------------------------------
// Loading

// What loading reads from the process: the environment, the working folder and where messages go
// (the logger is not running yet). Tests hand in their own.
struct Environment {
  std::function<std::string(std::string_view)> get;  // "" when unset
  std::filesystem::path workingFolder;
  std::ostream* out = nullptr;
  // The public key that signs system.tar; empty means the shared default.
  std::filesystem::path systemKeyFile;

  static Environment process();
};

Result<Config> Load(const Environment& env);
Result<Config> Load();

std::filesystem::path halvoInstallDir(const Environment& env);
std::filesystem::path resolveFromHome(const Environment& env, const std::filesystem::path& path);
std::filesystem::path dataDir(const Environment& env);
std::filesystem::path defaultDepotDir(const Environment& env);
std::filesystem::path defaultLogDir(const Environment& env);
std::filesystem::path currentLogDirMarkerDir(const Environment& env);

Result<SystemSettings> parseSystemYaml(const Environment& env,
                                       const std::filesystem::path& archivePath);
Result<std::string> verifySystemTar(const std::filesystem::path& archivePath,
                                    const std::filesystem::path& signaturePath,
                                    const std::filesystem::path& publicKeyFile);
Result<std::string> extractFileFromTar(std::string_view archive, std::string_view name);
JobsConfig buildJobsConfig(const SystemSettings& system);
BaselineManagerConfig buildBaselineManagerConfig(const Environment& env,
                                                 const SystemSettings& system);
MORVACLIVersion normalizeMORVACLIVersion(const Environment& env, std::string_view raw);
Status writeUserYaml(const std::filesystem::path& path, const UserSettings& settings);
Status writeCurrentLogDirMarker(const std::filesystem::path& markerDir, std::string_view logDir);
Config loadFromEnv(const Environment& env);
Result<Config> loadFromEnvWithSystem(const Environment& env);

}  // namespace fm::config
