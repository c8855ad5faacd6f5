// The server's levelled log: one line format, a rotated file plus the console, thresholds per
// module (the source folder of the code that logs), and the correlation id of the request or job
// in whose thread the line was written.
//
// Formats are compile-time literals; outside text always goes in as an argument:
//   logger::Warn("failed to archive server logs for {}: {}", serverId, error.text());
#pragma once

#include <fmt/format.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include "common/source_location.hpp"
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.hpp"
#include "common/log_level.hpp"
#include "app/server/config/config.hpp"
#include "app/server/logger/correlation.hpp"

namespace fm::logger {

using common::Result;
using common::Status;

using Level = common::LogLevel;

// Logs name servers, addresses and accounts: the service's account writes them and its group may
// read them, nobody else. Per-server folders and the server archive take the same modes.
inline constexpr mode_t kLogFileMode = 0640;
inline constexpr mode_t kLogFolderMode = 0750;

// "DEBUG", "INFO", "WARNING", "ERROR"; "UNKNOWN" for any other value.
std::string_view levelName(Level level);
// Blanks trimmed, any case: debug, warn/warning, error; everything else (fatal too) is INFO.
Level parseLevel(std::string_view name);

// A destination of finished lines. One write call per line, so lines never interleave.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual common::Status write(std::string_view line) = 0;
  virtual common::Status close() { return common::okStatus(); }
};

// A size-rotated file (backups "<stem>-<local stamp><ext>", at most maxBackups kept), opened at the
// first write.
Result<std::shared_ptr<Writer>> rotatingFile(const std::filesystem::path& path, int maxSizeMB,
                                             int maxBackups);

// Sets thresholds and folders and starts writing to <Dir>/<File> and the console.
common::Status Init(const config::LogConfig& config);
// Closes the log file and stops writing anywhere; thresholds and folders stay.
void Shutdown();

// "YYYY-MM-DD HH:MM:SS.mmm" in local time, milliseconds truncated.
std::string formatTime(std::chrono::system_clock::time_point when);
// The folder's last element of a source path ("a/b/api/x.cpp" -> "api"), "unknown" when none.
std::string moduleOf(std::string_view sourcePath);

// A format literal with the position of the code that wrote it.
template <class... Args> struct Format {
  fmt::format_string<Args...> text;
  ::common::source_location where;
  template <class Text>
  consteval Format(const Text& literal, ::common::source_location location =
                                            ::common::source_location::current())  // NOLINT
      : text(literal), where(location) {}
};

namespace detail {
bool enabled(Level level, std::string_view module);
void write(Level level, const ::common::source_location& where, fmt::string_view format,
           fmt::format_args args) noexcept;
}  // namespace detail

template <class... Args> void Debug(Format<std::type_identity_t<Args>...> format, Args&&... args) {
  detail::write(Level::kDebug, format.where, format.text, fmt::make_format_args(args...));
}
template <class... Args> void Info(Format<std::type_identity_t<Args>...> format, Args&&... args) {
  detail::write(Level::kInfo, format.where, format.text, fmt::make_format_args(args...));
}
template <class... Args> void Warn(Format<std::type_identity_t<Args>...> format, Args&&... args) {
  detail::write(Level::kWarning, format.where, format.text, fmt::make_format_args(args...));
}
template <class... Args> void Error(Format<std::type_identity_t<Args>...> format, Args&&... args) {
  detail::write(Level::kError, format.where, format.text, fmt::make_format_args(args...));
}

// A named logger with writers of its own (a server's own log file, for instance). Its module name
// picks its threshold and is printed in place of the source folder.
class Logger {
 public:
  Logger(std::string module, std::vector<std::shared_ptr<Writer>> extraWriters, bool exclusiveExtra,
         int callerSkip = 0);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  template <class... Args>
  void Debug(Format<std::type_identity_t<Args>...> format, Args&&... args) {
    log(Level::kDebug, format.where, format.text, fmt::make_format_args(args...));
  }
  template <class... Args> void Info(Format<std::type_identity_t<Args>...> format, Args&&... args) {
    log(Level::kInfo, format.where, format.text, fmt::make_format_args(args...));
  }
  template <class... Args> void Warn(Format<std::type_identity_t<Args>...> format, Args&&... args) {
    log(Level::kWarning, format.where, format.text, fmt::make_format_args(args...));
  }
  template <class... Args>
  void Error(Format<std::type_identity_t<Args>...> format, Args&&... args) {
    log(Level::kError, format.where, format.text, fmt::make_format_args(args...));
  }

  // Wrappers that log for their caller pass the caller's position here; callerSkip counts such
  // layers for readers of the logger and does not change where the position comes from.
  void logAt(Level level, const ::common::source_location& where,
             std::string_view message) noexcept;
  void SetCallerSkip(int skip) { callerSkip_ = skip; }
  int callerSkip() const { return callerSkip_; }
  const std::string& module() const { return module_; }

  // Closes every extra writer, going on after failures; returns the first failure.
  common::Status Close();
  // Sends a finished line to this logger's writers.
  void emit(std::string_view line) noexcept;

 private:
  void log(Level level, const ::common::source_location& where, fmt::string_view format,
           fmt::format_args args) noexcept;

  std::string module_;
  std::vector<std::shared_ptr<Writer>> extraWriters_;
  bool exclusiveExtra_ = false;
  int callerSkip_ = 0;
};

}  // namespace fm::logger
