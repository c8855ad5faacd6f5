#include "app/server/config/config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ostream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "common/files.hpp"
#include "common/signed_settings.hpp"
#include "common/text.hpp"
#include "app/server/version.hpp"

namespace fm::config {
namespace {

namespace fs = std::filesystem;
namespace text = common::text;
using common::Error;

std::ostream& out(const Environment& env) { return env.out != nullptr ? *env.out : std::cout; }

template <class... Args>
void say(const Environment& env, fmt::format_string<Args...> format, Args&&... args) {
  out(env) << fmt::format(format, std::forward<Args>(args)...) << std::flush;
}

std::string normalizedMode(std::string_view raw) { return text::asciiLower(text::trimSpace(raw)); }

Error systemError(std::string_view what, int code) {
  return Error::wrap(std::string(what), Error(std::strerror(code)));
}

std::string versionFolder() {
  std::string folder(kVersion);
  for (char& c : folder) {
    if (c == '.') c = '_';
  }
  return folder;
}

void applySystem(const Environment& env, Config& config, const SystemSettings& system) {
  config.Jobs = buildJobsConfig(system);
  config.Auth = AuthConfig{};
  config.Auth.AutoLogin = system.auth.auto_login;
  if (system.auth.lockout_threshold >= 1)
    config.Auth.LockoutThreshold = system.auth.lockout_threshold;
  if (system.auth.lockout_base_seconds >= 1)
    config.Auth.LockoutBaseSeconds = system.auth.lockout_base_seconds;
  if (system.auth.lockout_increment_seconds >= 1) {
    config.Auth.LockoutIncrementSeconds = system.auth.lockout_increment_seconds;
  }
  config.Logging.Modules = system.logging.modules;
  config.BaselineManager = buildBaselineManagerConfig(env, system);
  config.Localization.StrictMissingKeys = system.localization.strict_missing_keys;
}

SystemSettings systemOrDefaults(const Environment& env, const fs::path& archive) {
  auto system = parseSystemYaml(env, archive);
  if (system) return std::move(system).value();
  say(env, "Warning: Could not load system config from {}: {}. Using built-in defaults.\n",
      archive.string(), system.error().text());
  return SystemSettings{};
}

int pickAtLeastOne(int value, int fallback) { return value >= 1 ? value : fallback; }

}  // namespace

Environment Environment::process() {
  Environment env;
  env.get = [](std::string_view name) -> std::string {
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr ? value : "";
  };
  std::error_code ignored;
  env.workingFolder = fs::current_path(ignored);
  env.out = &std::cout;
  return env;
}

fs::path halvoInstallDir(const Environment& env) {
  std::string home = env.get(std::string(kProductWord) + "_HOME");
  if (!home.empty()) return home;
  return "/opt/ostrel";
}

fs::path resolveFromHome(const Environment& env, const fs::path& path) {
  if (path.is_absolute()) return path;
  return halvoInstallDir(env) / path;
}

fs::path dataDir(const Environment& env) {
  std::string data = env.get("PROGRAMDATA");
  if (!data.empty()) return fs::path(data) / std::string(kProductWord);
  return "/var/lib/ostrel";
}

fs::path defaultDepotDir(const Environment& env) { return dataDir(env) / "depot"; }
fs::path defaultLogDir(const Environment& env) { return dataDir(env) / versionFolder() / "logs"; }
fs::path currentLogDirMarkerDir(const Environment& env) { return dataDir(env); }

Result<std::string> verifySystemTar(const fs::path& archivePath, const fs::path& signaturePath,
                                    const fs::path& publicKeyFile) {
  return common::signed_settings::verifySignedArchive(archivePath, signaturePath, publicKeyFile,
                                                      "system.yaml");
}

Result<std::string> extractFileFromTar(std::string_view archive, std::string_view name) {
  return common::signed_settings::extractFileFromTar(archive, name);
}

Result<SystemSettings> parseSystemYaml(const Environment& env, const fs::path& archivePath) {
  struct stat info {};
  if (::stat(archivePath.c_str(), &info) != 0) return SystemSettings{};
  fs::path signature = archivePath;
  signature += ".sig";
  fs::path key = env.systemKeyFile.empty() ? common::signed_settings::defaultPublicKeyFile()
                                           : env.systemKeyFile;
  auto yaml = verifySystemTar(archivePath, signature, key);
  if (!yaml) {
    say(env, "Warning: Could not verify system.tar at {} ({}). Using built-in defaults.\n",
        archivePath.string(), yaml.error().text());
    return SystemSettings{};
  }
  auto settings = decodeSystemSettings(*yaml);
  if (!settings) {
    return Error::wrap(fmt::format("failed to parse system.yaml from {}", archivePath.string()),
                       settings.error());
  }
  say(env, "Loaded system configuration from {}\n", archivePath.string());
  return settings;
}

JobsConfig buildJobsConfig(const SystemSettings& system) {
  const auto& j = system.jobs;
  const auto& b = system.baseline;
  JobsConfig d;  // the defaults
  JobsConfig c;
  c.OnboardingTimeoutMinutes =
      pickAtLeastOne(j.onboarding_timeout_minutes, d.OnboardingTimeoutMinutes);
  c.OnboardingBatchSize = pickAtLeastOne(j.onboarding_batch_size, d.OnboardingBatchSize);
  c.MaxConcurrentJobs = pickAtLeastOne(j.max_concurrent_jobs, d.MaxConcurrentJobs);
  c.MaxConcurrentOnboarding =
      pickAtLeastOne(j.max_concurrent_onboarding, d.MaxConcurrentOnboarding);
  c.MaxConcurrentFirmwareUpdate =
      pickAtLeastOne(j.max_concurrent_firmware_update, d.MaxConcurrentFirmwareUpdate);
  c.MaxConcurrentAnalyzeFirmware =
      pickAtLeastOne(j.max_concurrent_analyze_firmware, d.MaxConcurrentAnalyzeFirmware);
  c.MaxConcurrentCompliance =
      pickAtLeastOne(j.max_concurrent_compliance, d.MaxConcurrentCompliance);
  c.MaxConcurrentBundleUpload =
      pickAtLeastOne(b.max_concurrent_bundle_upload, d.MaxConcurrentBundleUpload);
  c.MaxConcurrentDeleteServer =
      pickAtLeastOne(j.max_concurrent_delete_server, d.MaxConcurrentDeleteServer);
  c.MaxConcurrentBundleDelete =
      pickAtLeastOne(b.max_concurrent_bundle_delete, d.MaxConcurrentBundleDelete);
  c.MaxConcurrentCustomTRESKBuild =
      pickAtLeastOne(j.max_concurrent_custom_tresk_build, d.MaxConcurrentCustomTRESKBuild);
  c.MetadataGeneratorTimeoutMinutes =
      pickAtLeastOne(j.metadata_generator_timeout_minutes, d.MetadataGeneratorTimeoutMinutes);
  c.MaxOnboardedServers = pickAtLeastOne(j.max_onboarded_servers, d.MaxOnboardedServers);
  c.MaxBaselines = pickAtLeastOne(b.max_baselines, d.MaxBaselines);
  c.BundleUploadSpaceMultiplier = b.bundle_upload_space_multiplier > 0
                                      ? b.bundle_upload_space_multiplier
                                      : d.BundleUploadSpaceMultiplier;
  c.BundleUploadMinReserveMB = b.bundle_upload_min_reserve_mb >= 1 ? b.bundle_upload_min_reserve_mb
                                                                   : d.BundleUploadMinReserveMB;
  c.FirmwareBundleUploadReadTimeoutMinutes = pickAtLeastOne(
      b.firmware_bundle_upload_read_timeout_minutes, d.FirmwareBundleUploadReadTimeoutMinutes);
  c.FirmwareBundleUploadWriteTimeoutMinutes = pickAtLeastOne(
      b.firmware_bundle_upload_write_timeout_minutes, d.FirmwareBundleUploadWriteTimeoutMinutes);
  c.FirmwareUpdateJobTimeoutMinutes =
      pickAtLeastOne(j.firmware_update_job_timeout_minutes, d.FirmwareUpdateJobTimeoutMinutes);
  c.AnalyzeBatchTimeoutMinutes =
      pickAtLeastOne(j.analyze_batch_timeout_minutes, d.AnalyzeBatchTimeoutMinutes);
  return c;
}

BaselineManagerConfig buildBaselineManagerConfig(const Environment& env,
                                                 const SystemSettings& system) {
  BaselineManagerConfig config;
  config.ServiceURL = std::string(text::trimSpace(system.baseline.service_url));
  if (config.ServiceURL.empty()) {
    config.ServiceURL = "http://localhost:63005";
    // The installed tree carries no system archive: its default is no reason to warn.
    std::error_code ignored;
    if (fs::exists(halvoInstallDir(env) / "config" / "system.tar", ignored)) {
      say(env, "Warning: baseline.service_url not set in config file, using default: {}\n",
          config.ServiceURL);
    }
  }
  config.CallbackURL = system.baseline.callback_url;
  config.Port = system.baseline.port;
  return config;
}

MORVACLIVersion normalizeMORVACLIVersion(const Environment& env, std::string_view raw) {
  std::string version = text::asciiLower(text::trimSpace(raw));
  if (version == "v1" || version == "v2") return version;
  if (!version.empty()) {
    say(env, "Warning: unrecognised morva.cli_version {} (expected {} or {}); using {}.\n",
        text::quote(raw), text::quote("v1"), text::quote("v2"), text::quote("v2"));
  }
  return "v2";
}

Status writeUserYaml(const fs::path& path, const UserSettings& settings) {
  auto yaml = encodeUserSettings(settings);
  if (!yaml) return Error::wrap("failed to marshal config", yaml.error());
  // Written in place (not through a temporary) so the operator's file keeps its owner.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error::wrap("failed to write config file", systemError(path.string(), errno));
  std::string_view rest = *yaml;
  while (!rest.empty()) {
    ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return Error::wrap("failed to write config file", systemError(path.string(), code));
    }
    rest.remove_prefix(static_cast<size_t>(wrote));
  }
  if (::close(fd) != 0)
    return Error::wrap("failed to write config file", systemError(path.string(), errno));
  return common::okStatus();
}

Status writeCurrentLogDirMarker(const fs::path& markerDir, std::string_view logDir) {
  if (Status made = common::createFolders(markerDir, 0755); !made) {
    return Error::wrap("creating log directory marker directory", made.error());
  }
  std::string pattern = (markerDir / "current_log_dir.tmp-XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return Error::wrap("creating temp log directory marker", systemError(pattern, errno));
  const fs::path temp = pattern;
  bool open = true;
  auto cleanUp = [&](Error error) -> Status {
    if (open) ::close(fd);
    ::unlink(temp.c_str());
    return error;
  };
  std::string_view rest = logDir;
  while (!rest.empty()) {
    ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return cleanUp(
          Error::wrap("writing temp log directory marker", systemError(temp.string(), errno)));
    }
    rest.remove_prefix(static_cast<size_t>(wrote));
  }
  if (::fchmod(fd, 0644) != 0) {
    return cleanUp(
        Error::wrap("setting log directory marker permissions", systemError(temp.string(), errno)));
  }
  open = false;
  if (::close(fd) != 0) {
    return cleanUp(
        Error::wrap("closing temp log directory marker", systemError(temp.string(), errno)));
  }
  const fs::path marker = markerDir / "current_log_dir";
  if (::rename(temp.c_str(), marker.c_str()) != 0) {
    return cleanUp(Error::wrap("renaming log directory marker into place",
                               systemError(marker.string(), errno)));
  }
  return common::okStatus();
}

namespace {

// A value that is not a whole number of seconds from 1 to 3600 keeps the default.
void applyTaskQueuePollInterval(const Environment& env, MORVATimeouts& timeouts) {
  const std::string raw = env.get("TASKQUEUE_POLL_INTERVAL_SECONDS");
  if (raw.empty()) return;
  int seconds = 0;
  const auto [end, failure] = std::from_chars(raw.data(), raw.data() + raw.size(), seconds);
  if (failure != std::errc() || end != raw.data() + raw.size() || seconds < 1 || seconds > 3600) {
    say(env, "Warning: invalid TASKQUEUE_POLL_INTERVAL_SECONDS={} (1 to 3600); using {}.\n",
        text::quote(raw), timeouts.TaskQueuePollIntervalSeconds);
    return;
  }
  timeouts.TaskQueuePollIntervalSeconds = seconds;
}

// A value that is not a whole number of MiB from 1 to 4096 keeps the default.
void applyMaxOutput(const Environment& env, MORVASettings& morva) {
  const std::string raw = env.get("MORVA_MAX_OUTPUT_MB");
  if (raw.empty()) return;
  int mib = 0;
  const auto [end, failure] = std::from_chars(raw.data(), raw.data() + raw.size(), mib);
  if (failure != std::errc() || end != raw.data() + raw.size() || mib < 1 || mib > 4096) {
    say(env, "Warning: invalid MORVA_MAX_OUTPUT_MB={} (1 to 4096); using the default.\n",
        text::quote(raw));
    return;
  }
  morva.MaxOutputBytes = static_cast<std::size_t>(mib) << 20;
}

}  // namespace

Config loadFromEnv(const Environment& env) {
  Config config;
  std::string mode = normalizedMode(env.get("DEPLOYMENT_MODE"));
  if (!mode.empty() && mode != kModeWendro) {
    say(env, "Warning: invalid DEPLOYMENT_MODE={} (valid values: <empty>, wendro); ignoring.\n",
        text::quote(mode));
    mode.clear();
  }
  config.Mode = mode;
  config.ServerAddress = env.get("SERVER_ADDRESS");
  if (config.ServerAddress.empty()) {
    config.ServerAddress = fmt::format(":{}", mode == kModeWendro ? kWendroPort : kDefaultPort);
  }
  config.Environment = env.get("ENVIRONMENT");
  if (config.Environment.empty()) config.Environment = "development";
  config.LogLevel = env.get("LOG_LEVEL");
  if (config.LogLevel.empty()) config.LogLevel = "info";
  config.DatabasePath = env.get("DATABASE_PATH");
  if (config.DatabasePath.empty())
    config.DatabasePath = (halvoInstallDir(env) / "data" / "ostrel.db").string();
  config.DepotPath = defaultDepotDir(env).string();
  config.Logging.Dir = defaultLogDir(env).string();
  config.Logging.Level = config.LogLevel;
  config.Logging.ArtifactDir = env.get("HALVO_ARTIFACT_DIR");
  applyTaskQueuePollInterval(env, config.MORVA.Timeouts);
  applyMaxOutput(env, config.MORVA);
  return config;
}

Result<Config> loadFromEnvWithSystem(const Environment& env) {
  SystemSettings system = systemOrDefaults(env, halvoInstallDir(env) / "config" / "system.tar");
  Config config = loadFromEnv(env);
  applySystem(env, config, system);
  return config;
}

Result<Config> Load(const Environment& env) {
  const fs::path userFile = halvoInstallDir(env) / "config" / "user.yaml";
  auto raw = common::readWholeFile(userFile);
  if (!raw) {
    std::error_code ignored;
    if (!fs::exists(userFile, ignored) && !ignored) {
      say(env, "No config file {}: using the defaults that {}.example lists.\n", userFile.string(),
          userFile.string());
    } else {
      say(env, "Warning: Could not read config file {}: {}. Using defaults.\n", userFile.string(),
          raw.error().text());
    }
    return loadFromEnvWithSystem(env);
  }
  auto decoded = decodeUserSettings(*raw);
  if (!decoded)
    return Error::wrap(fmt::format("failed to parse config file {}", userFile.string()),
                       decoded.error());
  UserSettings user = std::move(decoded).value();

  SystemSettings system = systemOrDefaults(env, halvoInstallDir(env) / "config" / "system.tar");

  Config config;
  const std::string fileMode = normalizedMode(user.mode);
  const std::string envMode = normalizedMode(env.get("DEPLOYMENT_MODE"));
  if (fileMode.empty()) {
    if (envMode == kModeWendro) {
      user.mode = std::string(kModeWendro);
      user.server.port = kWendroPort;
      if (Status written = writeUserYaml(userFile, user); !written) {
        return Error::wrap("failed to persist WENDRO mode to config file", written.error());
      }
      say(env, "First-time WENDRO mode detected: updated {} with mode=wendro and port=63004\n",
          userFile.string());
      config.Mode = std::string(kModeWendro);
    } else if (!envMode.empty()) {
      return Error(
          fmt::format("invalid DEPLOYMENT_MODE: {} (valid values: <empty>, wendro)", envMode));
    }
  } else if (fileMode == kModeWendro) {
    config.Mode = std::string(kModeWendro);
  } else {
    return Error(
        fmt::format("invalid mode in config file: {} (valid values: <empty>, wendro)", fileMode));
  }

  // A file without a port listens on the mode's standard port rather than on a random one.
  int port = user.server.port != 0 ? user.server.port
                                   : (config.Mode == kModeWendro ? kWendroPort : kDefaultPort);
  config.ServerAddress = fmt::format("{}:{}", user.server.host, port);
  config.Environment = env.get("ENVIRONMENT");
  if (config.Environment.empty()) config.Environment = user.environment;

  fs::path logDir = user.logging.dir.empty() ? defaultLogDir(env) : fs::path(user.logging.dir);
  if (!logDir.is_absolute() && !env.workingFolder.empty()) logDir = env.workingFolder / logDir;
  if (Status marked = writeCurrentLogDirMarker(currentLogDirMarkerDir(env), logDir.string());
      !marked) {
    say(env, "Warning: could not persist current log directory marker: {}\n",
        marked.error().text());
  }

  std::string artifactDir = env.get("HALVO_ARTIFACT_DIR");
  if (artifactDir.empty()) artifactDir = user.logging.artifact_dir;

  config.DatabasePath = user.database.path.empty()
                            ? (halvoInstallDir(env) / "data" / "ostrel.db").string()
                            : resolveFromHome(env, user.database.path).string();

  MORVASettings morva;
  if (!user.morva.communication.empty()) {
    say(env, "MORVA communication from config file: {}\n", user.morva.communication);
    morva.Communication = user.morva.communication;
  } else {
    say(env, "MORVA communication not set in config file, using default: {}\n", "cli");
    morva.Communication = "cli";
  }
  for (const auto& [type, value] :
       {std::pair{"Morva5", &user.morva.Morva5}, std::pair{"Morva6", &user.morva.Morva6},
        std::pair{"Morva7", &user.morva.Morva7}}) {
    if (!value->empty()) morva.Communications[type] = *value;
  }
  morva.Timeouts = {user.morva.timeouts.default_ms, user.morva.timeouts.morva_upload_timeout_ms,
                    user.morva.timeouts.flash_fwpkg_ms};
  morva.Retries = {user.morva.retries.default_count, user.morva.retries.morva_unavailable_count,
                   user.morva.retries.delay_ms, user.morva.retries.update_service_max_delay_min};
  applyTaskQueuePollInterval(env, morva.Timeouts);
  applyMaxOutput(env, morva);
  morva.CLIVersion = normalizeMORVACLIVersion(env, user.morva.cli_version);

  config.LogLevel = user.logging.level.empty() ? "info" : user.logging.level;
  config.Logging.Dir = logDir.string();
  config.Logging.File = user.logging.file.empty() ? "ostrel.log" : user.logging.file;
  config.Logging.Level = config.LogLevel;
  config.Logging.MaxSizeMB = user.logging.max_size_mb < 1 ? 100 : user.logging.max_size_mb;
  config.Logging.MaxBackups = user.logging.max_backups < 1 ? 5 : user.logging.max_backups;
  config.Logging.ArtifactDir = artifactDir;
  config.Logging.ArchiveMaxCount = user.logging.archive_max_count.value_or(50);
  config.Logging.ArchiveMaxAgeDays = user.logging.archive_max_age_days.value_or(90);
  config.MORVA = std::move(morva);

  applySystem(env, config, system);

  config.DepotPath = user.baseline.depot_path;
  if (config.DepotPath.empty()) {
    config.DepotPath = defaultDepotDir(env).string();
    say(env, "Warning: baseline.depot_path not set in user.yaml, using default: {}\n",
        config.DepotPath);
  }

  say(env, "Loaded configuration from {}\n", userFile.string());
  return config;
}

Result<Config> Load() { return Load(Environment::process()); }

}  // namespace fm::config
