// logconfig: edits the tool's own logging file (config.json beside the executable) and the live
// levels of the current run. It talks to no controller.
#pragma once

#include <cstdint>
#include <string>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/logging/config.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::logconfig {

inline constexpr const char* kName = "logconfig";

const ArgTable& ValidArgs();

struct parameterValues {
  bool enableLogs = false;
  bool disableLogs = false;
  bool enableDebug = false;
  bool disableDebug = false;
  std::string logdir;
  std::int64_t maxBytes = 0;
  int backupCount = 0;
  bool hasFileSize = false;
  bool hasRetentionCount = false;
};

common::Result<parameterValues> validateAndParseParameters(const model::Args& args);
common::Result<std::int64_t> parseFileSize(std::string_view text);
common::Result<std::string> resolveWritableConfigPath();
common::Result<logging::LoggingConfig> loadConfig(const std::string& path);
// Writes a temporary file beside the target, syncs it and renames it over the target, so a crash
// never leaves a half-written configuration.
common::Status saveConfig(const std::string& path, const logging::LoggingConfig& config);
std::string showConfig(const logging::LoggingConfig& config);

class LogconfigCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override { return "Change the tool's own logging settings"; }
  std::string Name() const override { return kName; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::logconfig
