#include "app/server/morvaadapter/factory.hpp"

#include <filesystem>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace fm::morvaadapter {

common::Result<std::unique_ptr<MORVAAdapter>>
Environment::makeAdapter(const models::AdapterConfig& config) const {
  if (adapterFactory) return adapterFactory(config);
  return NewAdapter(settings, config);
}

Settings SettingsFromConfig(const config::Config& config, cli::Runtime runtime) {
  Settings settings;
  settings.LogDir = config.Logging.Dir;
  settings.LogLevel = config.Logging.Level;
  settings.CLIVersion = config.MORVA.CLIVersion;
  settings.Communication = config.MORVA.Communication;
  settings.Communications = config.MORVA.Communications;
  settings.TimeoutDefaultMs = config.MORVA.Timeouts.DefaultMs;
  settings.TimeoutFlashFwpkgMs = config.MORVA.Timeouts.FlashFwpkgMs;
  settings.TimeoutUploadMs = config.MORVA.Timeouts.MORVAUploadTimeoutMs;
  settings.RetriesDefaultCount = config.MORVA.Retries.DefaultCount;
  settings.RetriesUnavailableCount = config.MORVA.Retries.MORVAUnavailableCount;
  settings.RetriesDelayMs = config.MORVA.Retries.DelayMs;
  settings.RetriesUpdateServiceMaxDelayMin = config.MORVA.Retries.UpdateServiceMaxDelayMin;
  settings.MaxOutputBytes = config.MORVA.MaxOutputBytes;
  settings.Runtime = std::move(runtime);
  return settings;
}

std::string SanitizeServerKey(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '+' || c == '-';
    if (allowed) {
      out += c;
      ++i;
      continue;
    }
    out += '_';
    i += common::text::decodeRune(text.substr(i)).width;  // one "_" per character, not per byte
  }
  return out;
}

bool MORVATypeSupportsAppToken(std::string_view text) {
  const std::vector<std::string_view> words = common::text::splitFields(text);
  if (words.size() != 2 || !common::text::equalsIgnoreCase(words[0], "morva")) return false;
  auto number = common::text::parseInt64(words[1]);
  return number && *number > 6;
}

CommunicationType IdentifyCommunicationType(const Settings& settings,
                                            const models::AdapterConfig& config) {
  if (!config.MORVAType.empty()) {
    auto found = settings.Communications.find(config.MORVAType);
    if (found != settings.Communications.end()) {
      if (config.Logger) {
        config.Logger->Info("identified communication type",
                            {"morvaType", config.MORVAType, "communication", found->second});
      }
      return found->second;
    }
  }
  CommunicationType fallback = settings.Communication.empty() ? "cli" : settings.Communication;
  if (config.Logger)
    config.Logger->Info("using default communication type", {"communication", fallback});
  return fallback;
}

void ApplyServerLogDir(const Settings& settings, models::AdapterConfig& config,
                       const std::string& serverKey, const std::string& address) {
  std::string key = serverKey;
  if (address == "localhost" || address == "127.0.0.1") key = "localhost";
  if (key.empty() || settings.LogDir.empty()) return;
  const std::string safe = SanitizeServerKey(key);
  const std::string folder = (std::filesystem::path(settings.LogDir) / safe).string();
  config.CacheDir = folder;
  config.LogDir = folder;
  config.Logger = NewAdapterLogger(safe);
}

common::Result<std::unique_ptr<MORVAAdapter>> NewAdapter(const Settings& settings,
                                                         models::AdapterConfig config) {
  const std::string key =
      SanitizeServerKey(config.MORVAIPAddress.empty() ? "localhost" : config.MORVAIPAddress);
  if (config.CacheDir.empty()) {
    if (settings.LogDir.empty()) {
      return common::Error("adapter cache directory not configured: config.Logging.Dir is empty");
    }
    config.CacheDir = (std::filesystem::path(settings.LogDir) / key).string();
  }
  if (config.LogDir.empty()) config.LogDir = config.CacheDir;
  if (auto status = common::createFolders(config.CacheDir, 0750); !status) {
    return common::Error::wrap(
        "failed to create cache directory " + common::text::quote(config.CacheDir), status.error());
  }
  if (config.LogDir != config.CacheDir) {
    if (auto status = common::createFolders(config.LogDir, 0750); !status) {
      return common::Error::wrap(
          "failed to create log directory " + common::text::quote(config.LogDir), status.error());
    }
  }
  // The tool keeps its own log in this folder below the one it is given and would make it open to
  // every account; made here first, it stays as private as the server's folder.
  if (auto status =
          common::createFolders(std::filesystem::path(config.LogDir) / "morvarest_logs", 0750);
      !status) {
    return common::Error::wrap("failed to create log directory " +
                                   common::text::quote(config.LogDir + "/morvarest_logs"),
                               status.error());
  }
  models::ApplyTimeouts(config, settings.TimeoutDefaultMs, settings.TimeoutFlashFwpkgMs,
                        settings.TimeoutUploadMs, settings.RetriesDefaultCount,
                        settings.RetriesUnavailableCount, settings.RetriesDelayMs,
                        settings.RetriesUpdateServiceMaxDelayMin);
  if (settings.MaxOutputBytes != 0) config.MaxOutputBytes = settings.MaxOutputBytes;
  if (!config.Pacer) config.Pacer = settings.pacing;
  if (!config.Logger) {
    config.Logger = NewAdapterLogger(config.MORVAIPAddress.empty() ? std::string() : key);
  }
  auto selected = [&](const char* cli, const char* mode, const char* reason) {
    config.Logger->Info("MorvaRest CLI selected", {"cli", cli, "mode", mode, "reason", reason});
  };
  auto build = [&](const cli::morvarestProfile& profile,
                   const std::string& toolDir) -> common::Result<std::unique_ptr<MORVAAdapter>> {
    auto adapter = cli::newAdapterForProfile(profile, toolDir, config, settings.Runtime);
    if (!adapter) return std::move(adapter).error();
    return std::unique_ptr<MORVAAdapter>(std::move(adapter).value());
  };
  if (config.Mode == models::NodeMode::kRemote && settings.CLIVersion == "v2") {
    selected("v2-morvarest", "remote", "morva.cli_version=v2");
    return build(cli::morvarestProfileV2(), config.MorvarestCliDir);
  }
  if (config.Mode == models::NodeMode::kRemote) {
    selected("v1-script", "remote", "morva.cli_version=v1");
  } else {
    selected("v1-script", "local", "local/DRELL target requires v1");
  }
  CommunicationType communication = IdentifyCommunicationType(settings, config);
  if (communication == "rest") {
    config.Logger->Warn("REST backend not yet implemented, falling back to CLI adapter");
  } else if (communication != "cli") {
    config.Logger->Warn("unknown communication type, defaulting to CLI adapter",
                        {"communication", communication});
  }
  return build(cli::scriptProfile(), config.MorvaadapterCliDir);
}

common::Result<LocalhostMORVAInfo> LocalhostDetectMORVA(const models::Context& ctx,
                                                        const Environment& env,
                                                        std::shared_ptr<models::Logger> logger) {
  models::AdapterConfig config;
  config.MORVAIPAddress = "localhost";
  config.Mode = models::NodeMode::kLocal;
  config.NoAppToken = true;
  config.LogLevel = env.settings.LogLevel;
  config.Logger = std::move(logger);
  auto adapter = env.makeAdapter(config);
  if (!adapter)
    return common::Error::wrap("failed to create localhost adapter", std::move(adapter).error());
  models::OperationResult detected = (*adapter)->ExecuteDetectMORVA(ctx);
  if (detected.LegacyCode == 34) return ErrDrellDriverMissing;
  if (detected.LegacyCode == 35) return ErrDrellDLLNotFound;
  if (detected.LegacyCode == 149) return ErrNoMorvaDetected;
  if (detected.StatusCode != 0) return common::Error("detectmorva failed: " + detected.Message);
  auto response = common::json::decode<models::DetectMORVAResponse>(detected.Payload.text);
  if (!response)
    return common::Error::wrap("failed to parse detectmorva response", std::move(response).error());
  std::string type = response->MorvaType;
  if (type.empty() || type == "0") return ErrNoMorvaDetected;
  if (type == "5_6") type = "5";
  if (type == "101") type = "8";
  LocalhostMORVAInfo info;
  if (type == "4") {
    info.MORVANodeType = 1;
  } else if (type == "5") {
    info.MORVANodeType = 2;
  } else if (type == "6") {
    info.MORVANodeType = 3;
  } else if (type == "7") {
    info.MORVANodeType = 4;
    info.MORVASupportsAppToken = true;
  } else if (type == "8") {
    info.MORVANodeType = 5;
    info.MORVASupportsAppToken = true;
  } else if (auto number = common::text::parseInt64(type); number && *number >= 8) {
    info.MORVANodeType = 4;
    info.MORVASupportsAppToken = true;
  } else {
    return models::wrapf(ErrMorvaGenerationUnsupported,
                         "detected MorvaType=" + common::text::quote(type));
  }
  info.MORVAType = "Morva " + type;
  info.SecurityState = response->SecurityState;
  return info;
}

}  // namespace fm::morvaadapter
