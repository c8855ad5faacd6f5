// Making adapters: the per-server folder and log, time-outs and retries from the settings, and the
// choice of tool profile for the target; and the detection of the local controller.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/server/config/config.hpp"
#include "app/server/morvaadapter/adapter.hpp"
#include "app/server/morvaadapter/adapter_logger.hpp"
#include "app/server/morvaadapter/cli/cli_adapter.hpp"
#include "app/server/morvaadapter/models/models.hpp"

namespace fm::morvaadapter {

using CommunicationType = std::string;

// The controller settings of the configuration that the adapter reads.
struct Settings {
  std::string LogDir;    // Logging.Dir
  std::string LogLevel;  // Logging.Level
  std::string CLIVersion = "v1";
  CommunicationType Communication = "cli";
  std::map<std::string, CommunicationType> Communications;  // "Morva5", "Morva6", "Morva7"
  int64_t TimeoutDefaultMs = 0;
  int64_t TimeoutFlashFwpkgMs = 0;
  int64_t TimeoutUploadMs = 0;
  int64_t RetriesDefaultCount = 0;
  int64_t RetriesUnavailableCount = 0;
  int64_t RetriesDelayMs = 0;
  int64_t RetriesUpdateServiceMaxDelayMin = 0;
  std::size_t MaxOutputBytes = 0;        // MORVA.MaxOutputBytes; 0 keeps the adapter's default
  std::shared_ptr<const Pacing> pacing;  // for adapters made without one; null: plain waits
  cli::Runtime Runtime;
};

// The adapter settings of the loaded configuration.
Settings SettingsFromConfig(const config::Config& config, cli::Runtime runtime = {});

inline const common::Error ErrDrellDriverMissing =
    common::Error::sentinel("DRELL driver missing: system may be a VM, laptop, or non-QVX server");
inline const common::Error ErrDrellDLLNotFound = common::Error::sentinel("DRELL DLL not found");
inline const common::Error ErrDrellConnectFailed = common::Error::sentinel("DRELL connect failed");
inline const common::Error ErrNoMorvaDetected =
    common::Error::sentinel("no Morva detected on this system");
inline const common::Error ErrMorvaGenerationUnsupported =
    common::Error::sentinel("Morva generation not supported: must be Morva 5 or later");
inline const common::Error ErrMorvaHighSecurity = common::Error::sentinel(
    "Morva is in High Security mode \xE2\x80\x94 credentials required for localhost login");
inline const common::Error ErrCertificateFingerprintMismatch =
    common::Error::sentinel("certificate fingerprint mismatch");

using AdapterFactory = std::function<common::Result<std::unique_ptr<MORVAAdapter>>(
    const models::AdapterConfig& config)>;

// What the controller functions need: the settings and the adapter maker (replaceable in tests).
struct Environment {
  Settings settings;
  AdapterFactory adapterFactory;  // empty: NewAdapter with `settings`
  common::Result<std::unique_ptr<MORVAAdapter>>
  makeAdapter(const models::AdapterConfig& config) const;
};

common::Result<std::unique_ptr<MORVAAdapter>> NewAdapter(const Settings& settings,
                                                         models::AdapterConfig config);
CommunicationType IdentifyCommunicationType(const Settings& settings,
                                            const models::AdapterConfig& config);
void ApplyServerLogDir(const Settings& settings, models::AdapterConfig& config,
                       const std::string& serverKey, const std::string& address);
std::string SanitizeServerKey(std::string_view text);
bool MORVATypeSupportsAppToken(std::string_view text);

struct LocalhostMORVAInfo {
  models::MORVANodeType MORVANodeType = 0;
  std::string MORVAType;
  std::string SecurityState;
  bool MORVASupportsAppToken = false;
};
common::Result<LocalhostMORVAInfo> LocalhostDetectMORVA(const models::Context& ctx,
                                                        const Environment& env,
                                                        std::shared_ptr<models::Logger> logger);

}  // namespace fm::morvaadapter
