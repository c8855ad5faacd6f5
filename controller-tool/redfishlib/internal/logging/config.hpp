// The logging file config.json: its records, reading (keys in any letter case) and writing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace morvarest::logging {

inline constexpr std::int64_t kDefaultMaxBytes = 2097152;
inline constexpr int kDefaultBackupCount = 5;
inline constexpr const char* kDefaultTimeFormat = "%H:%M:%S";
inline constexpr const char* kDefaultLogDirName = "morvarest_logs";
inline constexpr const char* kDefaultLogFileName = "MorvaRest.log";

struct StdoutConfig {
  std::string level;
};
struct StderrConfig {
  std::string level;
};
struct FileConfig {
  std::string level;
  std::string filename;
  std::int64_t maxBytes = 0;
  std::int64_t backupCount = 0;
};
struct HandlersConfig {
  StdoutConfig Stdout;
  StderrConfig Stderr;
  FileConfig File;
};
struct EncoderConfig {
  std::string timeFormat;  // strftime layout
  std::string encoding;
};
struct LoggingConfig {
  std::string logdir;
  HandlersConfig handlers;
  std::optional<EncoderConfig> encoder;
};

// The built-in configuration text.
const std::string& DefaultEmbeddedConfig();

// Decodes the text and fills in maxBytes, backupCount and the encoder defaults.
common::Result<LoggingConfig> parseConfig(std::string_view text);
// Reads and decodes a config.json file.
common::Result<LoggingConfig> LoadConfig(const std::string& path);
// The configuration as config.json text: two-space indent, keys in file order, a final line feed.
std::string MarshalConfig(const LoggingConfig& config);

// Hooks behind FindConfigPath, replaceable in tests.
extern std::function<common::Result<std::string>()> osExecutableFn;
extern std::function<common::Result<std::string>(const std::string&)> pathAbsFn;
extern std::function<common::Result<std::string>(const std::string&)> pathEvalSymlinksFn;
// The invocation name (first program argument); main records it.
void SetInvocationName(std::string name);

// The path of an existing config.json beside the executable or the invocation path, or "".
std::string FindConfigPath();

}  // namespace morvarest::logging
