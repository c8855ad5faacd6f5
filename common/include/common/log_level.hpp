// Severity of log lines, shared by every deliverable's logger: one order, one way to read a
// configured level. Each deliverable keeps its own spelling of the names in its lines.
#pragma once

#include <string_view>

namespace common {

// Lowest first: a threshold admits its own level and every level above it.
enum class LogLevel : int { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3, kFatal = 4 };

// How a deliverable's lines spell the names that differ between deliverables.
struct LogLevelNames {
  std::string_view warning = "WARNING";
  std::string_view unknown = "UNKNOWN";  // a value outside the enum
};

// "DEBUG", "INFO", "WARNING" (or names.warning), "ERROR", "FATAL"; names.unknown otherwise.
std::string_view logLevelName(LogLevel level, const LogLevelNames& names = {});

// Reads a configured level word: blanks trimmed, any letter case; "debug", "info", "warn" or
// "warning", "error", "fatal" or "critical". A word for a level above `highest` (the highest one
// the deliverable has) and any other word, the empty one included, read as info.
LogLevel parseLogLevel(std::string_view word, LogLevel highest = LogLevel::kFatal);

}  // namespace common
