// The per-server adapter log "<log folder>/<key>/server.log" (50 MB, 3 backups). Loggers of one key
// share one writer, which is released when the last of them goes, so no file stays open for a
// server nobody works on and no two writers rotate one file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/server/morvaadapter/models/models.hpp"
#include "common/rotating_writer.hpp"

namespace fm::morvaadapter {

enum class LogLevel { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3 };
// "debug", "info", "warn"/"warning", "error" in any case; anything else reads as info.
LogLevel parseLogLevel(std::string_view text);

// Where lines go that have no server folder (the process-wide log). Empty: standard output.
using ProcessLogSink = std::function<void(std::string_view line)>;

struct LogSettings {
  std::string dir;        // the log folder
  LogLevel threshold = LogLevel::kInfo;
  ProcessLogSink processLog;
};

class AdapterLogger final : public models::Logger {
 public:
  AdapterLogger(std::shared_ptr<common::RotatingWriter> writer, LogSettings settings)
      : writer_(std::move(writer)), settings_(std::move(settings)) {}

  void Debug(std::string_view message, const models::LogPairs& pairs = {},
             std::source_location where = std::source_location::current()) override;
  void Error(std::string_view message, const models::LogPairs& pairs = {},
             std::source_location where = std::source_location::current()) override;
  void Info(std::string_view message, const models::LogPairs& pairs = {},
            std::source_location where = std::source_location::current()) override;
  void Warn(std::string_view message, const models::LogPairs& pairs = {},
            std::source_location where = std::source_location::current()) override;
  void LogCommand(std::string_view operation, std::string_view command,
                  std::source_location where = std::source_location::current()) override;
  void LogResponse(std::string_view operation, int exitCode, std::string_view response,
                   std::source_location where = std::source_location::current()) override;
  void LogRetry(std::string_view operation, int attempt, int maxRetries, std::string_view reason,
                std::source_location where = std::source_location::current()) override;
  // Lets go of this logger's share of the file.
  common::Status Close();
  // The file this logger writes, or empty when it writes to the process-wide log.
  std::string path() const;

 private:
  void write(LogLevel level, std::string_view message, const std::source_location& where);

  std::shared_ptr<common::RotatingWriter> writer_;
  LogSettings settings_;
};

// A logger on "<dir>/<key>/server.log", or on the process-wide log when the key is empty or the
// file cannot be had.
std::shared_ptr<AdapterLogger> NewAdapterLogger(const std::string& key, const LogSettings& settings);

std::string formatKVPairs(const models::LogPairs& values);
std::string redactCredentials(std::string_view args);

}  // namespace fm::morvaadapter
