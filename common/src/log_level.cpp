/*
 * Turns log levels into names and words into levels, where words it does not know count as info.
 */
#include "common/log_level.hpp"

#include "common/text.hpp"

#include <string>

namespace common {

std::string_view logLevelName(LogLevel level, const LogLevelNames& names) {
  switch (level) {
  case LogLevel::kDebug: return "DEBUG";
  case LogLevel::kInfo: return "INFO";
  case LogLevel::kWarning: return names.warning;
  case LogLevel::kError: return "ERROR";
  case LogLevel::kFatal: return "FATAL";
  }
  // Reached only by a value that is none of the listed levels.
  return names.unknown;
}

LogLevel parseLogLevel(std::string_view word, LogLevel highest) {
  const std::string lowered = text::asciiLower(text::trimSpace(word));
  LogLevel level = LogLevel::kInfo;
  if (lowered == "debug") level = LogLevel::kDebug;
  if (lowered == "warn" || lowered == "warning") level = LogLevel::kWarning;
  if (lowered == "error") level = LogLevel::kError;
  if (lowered == "fatal" || lowered == "critical") level = LogLevel::kFatal;
  // A level above the highest allowed becomes info; it is not lowered to the highest.
  return level > highest ? LogLevel::kInfo : level;
}

}  // namespace common
