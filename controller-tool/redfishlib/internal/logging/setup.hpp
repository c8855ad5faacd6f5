// Building the process logger from config.json or the built-in configuration.
#pragma once

#include <memory>
#include <string>

#include "common/error.hpp"
#include "redfishlib/internal/logging/config.hpp"
#include "redfishlib/internal/logging/logger.hpp"
#include "redfishlib/internal/logging/rotation.hpp"

namespace morvarest::logging {

// What a logger build hands back: the logger, its live levels and the closer of its file.
struct LoggerBundle {
  StructuredLogger logger;
  LevelController levels;
  std::shared_ptr<Closer> closer;
};

// Reads config.json (else `embedded`), picks a writable log folder and builds the logger. Never
// fails: problems are reported on standard error and the fallback logger takes over.
LoggerBundle SetupLoggingFromJSON(const std::string& embedded);

// The log folder: the configured one, else the per-user fallback, else ./morvarest_logs.
common::Result<std::string> PrepareLogDirectory(const LoggingConfig& config);
LoggerBundle BuildLogger(const std::string& directory, const LoggingConfig& config);
LoggerBundle FallbackLogger(const std::string& reason);
// A logger whose file lives in `directory`; it becomes the process-wide logger.
common::Result<LoggerBundle> RebuildFileLogger(const std::string& directory);
// A child of the process logger named "[xxxxxxxx]" with a fresh random id.
StructuredLogger NewCommandLogger();

// The per-user fallback folder for logs: $APPDATA's, else the home folder's, else one in the
// temporary folder made for this account alone ("" when one there is a link or someone else's).
std::string resolveFallbackDir();
bool writableDir(const std::string& directory);

// The folder the current logger writes to, and the configuration the set-up used.
std::string ResolvedLogDir();
LoggingConfig StoredConfig();
const std::string& EmbeddedConfigData();

}  // namespace morvarest::logging
