/*
 * Drives the logger through a real file in a temporary folder and through writers held in memory,
 * then checks the text that arrives. Init sets the process-wide configuration, free functions such
 * as Info and named Logger objects write under it, and Shutdown ends it. A line's correlation id
 * comes from the thread's stored context, its module from the source folder or the logger's name.
 * The fixture resets this shared state after each of its tests.
 */
#include "app/server/logger/logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "common/clock.hpp"
#include "support/process.hpp"

namespace fm::logger {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Keeps lines in memory and can be told to refuse them. close only sets a flag that write does not
// look at, so a writer closed through one logger can be reused by another.
class MemoryWriter : public Writer {
 public:
  common::Status write(std::string_view line) override {
    std::lock_guard lock(mutex);
    if (failing) return common::Error("writer closed");
    lines.emplace_back(line);
    return common::okStatus();
  }
  common::Status close() override {
    closed = true;
    return common::okStatus();
  }
  std::mutex mutex;
  std::vector<std::string> lines;
  bool failing = false;
  bool closed = false;
};

class LoggerTest : public ::testing::Test {
 protected:
  void init(const std::string& level, std::map<std::string, std::string> modules = {}) {
    config::LogConfig config;
    config.Dir = folder.path().string();
    config.Level = level;
    config.Modules = std::move(modules);
    ASSERT_TRUE(Init(config).ok());
  }
  std::string logFile() { return fm::testing::readFile(folder.path() / "ostrel.log"); }
  void TearDown() override {
    Shutdown();
    ClearThreadContext();
  }
  fm::testing::TempFolder folder;
};

TEST(LevelNames, ParseAndPrint) {
  // Case is ignored, warn and warning mean the same, and an unknown or empty name falls back to
  // info, even fatal.
  const std::pair<const char*, Level> cases[] = {
      {"debug", Level::kDebug},     {"DEBUG", Level::kDebug},     {"WARN", Level::kWarning},
      {"Warning", Level::kWarning}, {"warning", Level::kWarning}, {"error", Level::kError},
      {"fatal", Level::kInfo},      {"trace", Level::kInfo},      {"", Level::kInfo},
      {"info", Level::kInfo},
  };
  for (const auto& [name, level] : cases) EXPECT_EQ(parseLevel(name), level) << name;
  EXPECT_EQ(levelName(Level::kWarning), "WARNING");
  EXPECT_EQ(levelName(static_cast<Level>(7)), "UNKNOWN");
}

TEST(LineParts, TimeTruncatesMillisecondsAndModuleIsTheFolder) {
  // 999999 microseconds must print as .999; rounding up would give 1000 and spill into the next
  // second.
  auto when = std::chrono::system_clock::from_time_t(0) + std::chrono::microseconds(999999);
  EXPECT_THAT(
      formatTime(when),
      MatchesRegex(
          R"([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.999)"));
  EXPECT_EQ(moduleOf("/src/app/server/api/handlers.cpp"), "api");
  EXPECT_EQ(moduleOf("handlers.cpp"), "unknown");
}

TEST_F(LoggerTest, NothingIsWrittenBeforeInit) {
  Info("before init {}", 1);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "ostrel.log"));
}

TEST_F(LoggerTest, LineLayoutAndPadding) {
  init("debug");
  Debug("d {}", "x");
  Info("plain");
  Warn("w {}", 3);
  Error("e");
  Info("{} stays as given", "{not a format}");
  const std::string text = logFile();
  // time, level padded to 8, correlation id, two spaces, module/file:line, two spaces, message
  EXPECT_THAT(
      text,
      ::testing::ContainsRegex(
          R"([0-9][0-9]:[0-9][0-9]\.[0-9][0-9][0-9] DEBUG    - -  logger/logger_test\.cpp:[0-9]+  d x)"));
  // INFO is padded with four spaces to eight and one more separates it from the id, hence five;
  // WARNING needs one plus one.
  EXPECT_THAT(text, HasSubstr(" INFO     - -  logger/logger_test.cpp:"));
  EXPECT_THAT(text, HasSubstr(" WARNING  - -  logger/"));
  EXPECT_THAT(text, HasSubstr(" ERROR    - -  logger/"));
  EXPECT_THAT(text, HasSubstr("  {not a format} stays as given\n"));
}

TEST_F(LoggerTest, ModuleThresholdsOverrideTheGlobalOne) {
  // The key LOGGER is matched regardless of case against logger, the folder of this source file. A
  // module's own level replaces the global one, so Debug passes here although the global level is
  // error; morvaadapter has no level of its own and follows the global one.
  init("error", {{"LOGGER", "debug"}, {"database", "info"}});
  Debug("from the logger folder");
  EXPECT_THAT(logFile(), HasSubstr("from the logger folder"));

  Logger database("database", {}, false);
  database.Debug("database debug");
  database.Info("database info");
  Logger other("morvaadapter", {}, false);
  other.Warn("other warn");
  other.Error("other error");
  const std::string text = logFile();
  EXPECT_THAT(text, ::testing::Not(HasSubstr("database debug")));
  EXPECT_THAT(text, HasSubstr("database info"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("other warn")));
  EXPECT_THAT(text, HasSubstr("  morvaadapter/logger_test.cpp:"));
}

// Lines below every threshold are dropped early; a later Init lowering a threshold brings them
// back, for the process-wide lines and a named logger alike.
TEST_F(LoggerTest, ThresholdsFollowEachInit) {
  // Made before the first Init, yet it has to follow the later ones, so its threshold cannot be
  // fixed at construction.
  Logger database("database", {}, false);
  init("error");
  Debug("debug while error");
  database.Info("info while error");
  init("info", {{"database", "debug"}});
  Debug("global debug while info");
  database.Debug("database debug while its module is debug");
  init("debug");
  Debug("debug while debug");
  // Lines written under the second Init are still here after the third, so a new Init on the same
  // folder keeps the existing file.
  const std::string text = logFile();
  EXPECT_THAT(text, ::testing::Not(HasSubstr("debug while error")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("info while error")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("global debug while info")));
  EXPECT_THAT(text, HasSubstr("database debug while its module is debug"));
  EXPECT_THAT(text, HasSubstr("debug while debug"));
}

TEST_F(LoggerTest, ExclusiveAndSharedLoggersAndFailingWriters) {
  init("debug");
  auto own = std::make_shared<MemoryWriter>();
  auto broken = std::make_shared<MemoryWriter>();
  broken->failing = true;
  {
    // With true as the last argument, lines go only to the given writers; with false, as below,
    // they also go to the shared log file.
    Logger exclusive("srv", {own}, true);
    exclusive.Info("only mine");
    EXPECT_TRUE(exclusive.Close().ok());
    EXPECT_TRUE(own->closed);
  }
  ASSERT_EQ(own->lines.size(), 1u);
  EXPECT_THAT(own->lines[0], HasSubstr("  srv/logger_test.cpp:"));
  EXPECT_THAT(logFile(), ::testing::Not(HasSubstr("only mine")));

  // The failing writer comes first to show that its error is reported on stderr and the next
  // writer still gets the line.
  Logger shared("", {broken, own}, false);
  ::testing::internal::CaptureStderr();
  shared.Warn("everywhere");
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "logger: write error: writer closed\n");
  EXPECT_THAT(logFile(), HasSubstr(" - -  logger_test.cpp:"));  // no module: file and line alone
  ASSERT_EQ(own->lines.size(), 2u);
  EXPECT_THAT(own->lines[1], HasSubstr("everywhere"));
}

TEST_F(LoggerTest, CorrelationIdComesFromTheThreadsStoredContext) {
  init("debug");
  SetThreadContext(WithRequestID({}, "abc"));
  Info("in a request");
  // The context belongs to the thread that set it, so a new thread logs the placeholder id.
  std::thread([] { Info("elsewhere"); }).join();
  ClearThreadContext();
  Info("after");
  const std::string text = logFile();
  EXPECT_THAT(text, HasSubstr(" abc  logger/logger_test.cpp:"));
  EXPECT_THAT(text, ::testing::ContainsRegex(R"(- -  logger/logger_test\.cpp:[0-9]+  elsewhere)"));
  EXPECT_THAT(text, ::testing::ContainsRegex(R"(- -  logger/logger_test\.cpp:[0-9]+  after)"));
}

TEST(Correlation, IdSources) {
  Context span;
  span.span = SpanContext{};
  // Byte 15 is the last of the trace id, so 0xab becomes the final two of its 32 hex digits; byte
  // 0 of the span id leads its 16.
  span.span->traceId[15] = 0xab;
  span.span->spanId[0] = 0x01;
  EXPECT_EQ(GetCorrelationID(span), "000000000000000000000000000000ab 0100000000000000");
  span.requestId = "req";
  // The span id is still set, so the trace id alone decides that the request id takes over.
  span.span->traceId = {};
  EXPECT_EQ(GetCorrelationID(span), "req") << "an all-zero trace id is ignored";
  EXPECT_EQ(GetCorrelationID({}), "- -");
}

TEST(ThreadContextStore, EntriesExpireAfterThreeHours) {
  common::ManualClock clock;
  ThreadContextStore store(clock);
  store.set(WithRequestID({}, "job-1"));
  clock.advance(std::chrono::hours(3) - std::chrono::seconds(1));
  EXPECT_EQ(store.get().requestId, "job-1");
  // At exactly three hours the entry is already stale, and the read one second earlier did not
  // extend its life.
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(store.get().isBackground());
  EXPECT_EQ(store.size(), 0u) << "the stale entry is removed";
}

TEST_F(LoggerTest, RotationKeepsTheConfiguredBackups) {
  config::LogConfig config;
  config.Dir = folder.path().string();
  config.File = "r.log";
  config.MaxSizeMB = 1;
  config.MaxBackups = 2;
  ASSERT_TRUE(Init(config).ok());
  const std::string chunk(200 * 1024, 'x');
  ::testing::internal::CaptureStdout();
  // Eight lines of 200 KiB come to about 1.6 MB, more than the 1 MB limit, so at least one
  // rotation must happen.
  for (int i = 0; i < 8; ++i) Info("{}", chunk);
  Shutdown();
  (void)::testing::internal::GetCapturedStdout();
  int backups = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "r.log") {
      EXPECT_THAT(
          name,
          MatchesRegex(
              R"(r-[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]-[0-9][0-9]-[0-9][0-9]\.[0-9][0-9][0-9]\.log)"));
      ++backups;
    }
  }
  EXPECT_GE(backups, 1);
  EXPECT_LE(backups, 2);
}

}  // namespace
}  // namespace fm::logger
