/*
 * Checks both directions between log levels and text: words parsed into levels, and levels turned
 * back into names. What a deliverable supports is passed in, so one word or level can give
 * different results.
 */
#include "common/log_level.hpp"

#include <gtest/gtest.h>

namespace {

using common::LogLevel;

// Surrounding blanks and letter case do not count. A word that is unknown, empty or above highest
// falls back to kInfo, not to highest.
TEST(LogLevel, ReadsWordsUpToTheDeliverablesHighestLevel) {
  struct Case {
    const char* word;
    LogLevel highest;
    LogLevel want;
  };
  const Case cases[] = {
      {" Debug\t", LogLevel::kFatal, LogLevel::kDebug},
      {"WARN", LogLevel::kFatal, LogLevel::kWarning},
      {"warning", LogLevel::kError, LogLevel::kWarning},
      {"error", LogLevel::kError, LogLevel::kError},
      {"critical", LogLevel::kFatal, LogLevel::kFatal},
      {"FATAL", LogLevel::kFatal, LogLevel::kFatal},
      {"fatal", LogLevel::kError, LogLevel::kInfo},  // a level the deliverable lacks
      {"trace", LogLevel::kFatal, LogLevel::kInfo},
      {"", LogLevel::kFatal, LogLevel::kInfo},
  };
  for (const Case& c : cases) EXPECT_EQ(common::parseLogLevel(c.word, c.highest), c.want) << c.word;
}

TEST(LogLevel, NamesFollowTheDeliverablesSpelling) {
  // Names not set here keep their defaults, so kFatal still reads FATAL.
  const common::LogLevelNames shortNames{.warning = "WARN", .unknown = "INFO"};
  EXPECT_EQ(common::logLevelName(LogLevel::kWarning), "WARNING");
  EXPECT_EQ(common::logLevelName(LogLevel::kWarning, shortNames), "WARN");
  EXPECT_EQ(common::logLevelName(LogLevel::kFatal, shortNames), "FATAL");
  EXPECT_EQ(common::logLevelName(static_cast<LogLevel>(9)), "UNKNOWN");
  EXPECT_EQ(common::logLevelName(static_cast<LogLevel>(9), shortNames), "INFO");
}

}  // namespace
