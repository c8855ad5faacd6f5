// Process log: levels, line layout, correlation ids and the per-thread request context.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "baseline/internal/logging/logging.hpp"
#include "common/clock.hpp"

namespace baseline::logging {
namespace {

// Tests the process log by writing through it and reading the file back, and the request context
// by moving a manual clock or throwing through it. The log's target and clock are shared by the
// whole process, so tests that redirect them set them back at the end, with init on an empty
// folder name or a null clock; otherwise later tests would inherit them. This helper gives an
// empty string for a file it cannot open.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Logging, ParseLevel) {
  const std::pair<const char*, Level> cases[] = {
      {" WARNING ", Level::kWarning},
      {"warn", Level::kWarning},
      {"DEBUG", Level::kDebug},
      {"error", Level::kError},
      {"Info", Level::kInfo},
      {"verbose", Level::kInfo},
      {"", Level::kInfo},
  };
  for (const auto& [text, level] : cases) EXPECT_EQ(parseLevel(text), level) << text;
  EXPECT_EQ(levelName(static_cast<Level>(7)), "UNKNOWN");
}

TEST(Logging, FileLinesFilteredByLevelAndCarryCorrelation) {
  // The random part keeps runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("baseline-log-" + newRequestID());
  auto closer = init((dir / "nested").string(), "warn");
  ASSERT_TRUE(closer.ok()) << closer.error().text();
  ProcessLogger log;
  log.info("hidden");
  log.warn("outside");
  runWithContext(Context{"abc", nullptr}, [&] { log.error("inside"); });
  ASSERT_TRUE((*closer)->close().ok());

  const std::string text = readAll(dir / "nested" / "baseline.log");
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  std::istringstream lines(text);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  // "YYYY-MM-DD hh:mm:ss.mmm LEVEL--- corr  folder/file:line  message"
  ASSERT_GT(first.size(), 24u);
  EXPECT_EQ(first[4], '-');
  EXPECT_EQ(first[19], '.');
  // The time stamp and its blank take 24 characters (10 + 1 + 8 + 4 + 1). The level is padded to
  // nine, so WARNING with two blanks and ERROR with four put the correlation id in the same
  // column; "- -" means there is none.
  EXPECT_EQ(first.substr(24, 13), "WARNING  - - ") << first;
  EXPECT_NE(first.find("  tests/logging_test.cpp:"), std::string::npos) << first;
  EXPECT_TRUE(first.ends_with("  outside")) << first;
  EXPECT_EQ(second.substr(24, 13), "ERROR    abc ") << second;
  EXPECT_EQ(getCorrelationID(), "- -") << "the context ends with the work";

  ASSERT_TRUE(init("", "info").ok());
  std::filesystem::remove_all(dir);
}

TEST(Logging, InitFailsWhenDirectoryCannotBeMade) {
  const auto file = std::filesystem::temp_directory_path() / ("baseline-file-" + newRequestID());
  std::ofstream(file) << "x";
  auto closer = init((file / "sub").string(), "debug");
  ASSERT_FALSE(closer.ok());
  // Matched from the start only, because the system's own reason follows.
  EXPECT_EQ(
      closer.error().text().rfind("logging: create log dir " + (file / "sub").string() + ": ", 0),
      0u);
  std::filesystem::remove(file);
  ASSERT_TRUE(init("", "info").ok());
}

TEST(Logging, TaskContextExpiresAndIsClearedAfterAFault) {
  common::ManualClock clock;
  setClockForTesting(&clock);
  setTaskContext(Context{"r9", nullptr});
  clock.advance(std::chrono::hours(3) - std::chrono::seconds(1));
  EXPECT_EQ(getCorrelationID(), "r9");
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(getCorrelationID(), "- -");
  // The clock now stands 2 hours and 1 second after the entry was set, within the limit again, so
  // an entry merely skipped while expired would reappear here.
  clock.advance(-std::chrono::hours(1));
  EXPECT_EQ(getCorrelationID(), "- -") << "an expired entry is removed, not hidden";
  setClockForTesting(nullptr);

  EXPECT_THROW(runWithContext(Context{"r2", nullptr}, [] { throw std::runtime_error("fault"); }),
               std::runtime_error);
  EXPECT_EQ(getTaskContext().requestId, "");
}

TEST(Logging, RequestIdsAreRandomHex) {
  const std::string a = newRequestID();
  const std::string b = newRequestID();
  EXPECT_NE(a, b);
  for (const std::string& id : {a, b}) {
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
}

}  // namespace
}  // namespace baseline::logging
